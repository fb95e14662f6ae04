// The controller as the update manager's delegate, on the manager's bench: virtual products on the
// simulated HID and USB buses, one virtual clock. Report edge cases no product can send go straight to the
// delegate methods.
#include "dfu_library/tests/dfu_file_builders.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/tests/controller_bench.h"
#include "firmware_assistant/tests/scripted_alerts.h"
#include "fwu_manager/QXFwuCodes.h"
#include "fwu_manager/tests/update_bench.h"
#include "platform/workers/worker_pool.h"
#include "status_menu/QXSheetResources.h"

#include <QWidget>

namespace {

using namespace fwu_testing;
using namespace std::chrono_literals;
using orvik::hid::VirtualHeadset;
using orvik::hid::VirtualHeadsetConfig;

// An assistant that records what the controller tells it.
class Recorder : public QXFwuUIBaseAssistant {
public:
    // The name matters: the controller tells a page called QXFwuUIDeviceSelection of removals it
    // keeps from one called QXFwuUIUpdateFirmware. Tests choose the name to take either role.
    explicit Recorder(QString name = "QXFwuUIDeviceSelection") : name_(std::move(name)) {}
    std::int32_t prepareAssistant() override {
        // An empty widget is enough of a view for the controller to show, and the 0 returned below
        // lets addAssistant() succeed.
        setView(new QWidget);
        return 0;
    }
    QString assistantName() const override { return name_; }
    void updateAssistant(const std::vector<std::shared_ptr<QXFwuUIDevice>>& devices) override {
        // Keeps the count and not the devices, so the recorder does not prolong the life of a
        // device the controller has dropped.
        told.push_back(devices.size());
    }
    void onFwuOperationCompleted(std::int32_t phase) override { completed.push_back(phase); }
    void fwuOperationProgress(std::int32_t phase, double done, double total) override {
        progress.push_back({phase, done, total});
    }

    std::vector<std::size_t> told;  // list sizes, one per telling
    std::vector<int> completed;
    struct Progress {
        int phase;
        double done, total;
    };
    std::vector<Progress> progress;

private:
    QString name_;
};

// The report descriptor of a headset that also takes firmware data on output report 8.
std::vector<std::uint8_t> withReport8Output(std::vector<std::uint8_t> descriptor) {
    // Appended behind what is there, so the headset keeps the reports it already had. The
    // descriptor is taken by value and the caller's own copy stays unchanged.
    descriptor.insert(descriptor.end(), {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
                                         0x75, 0x08, 0x95, 0x3F, 0x85, 0x08, 0x09, 0x01, 0x91, 0x02, 0xC0});
    return descriptor;
}

// Products are plugged into simulated buses, settle() lets the manager and controller work through
// the news, and the tests then read the controller's public state, the alerts, the quits and what
// a Recorder was told. A device's location is its identity here, because several tests attach the
// same product more than once.
class DeviceTracking : public ControllerBench {
protected:
    static constexpr const char* kSolenneUrl = "https://updates.orvik.test/solenne20.xml";

    void SetUp() override {
        UpdateBench::SetUp();
        // Configured before the controller starts, so it is in place from the controller's first
        // look at its configuration. The settle() at the end leaves the start-up work finished
        // before a test plugs anything in.
        configureFirmwareUrl(kSolenneUrl);
        startController();
        settle();
    }

    std::shared_ptr<Recorder> addRecorder(const QString& name = "QXFwuUIDeviceSelection") {
        auto recorder = std::make_shared<Recorder>(name);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function with
        // a result cannot do.
        EXPECT_EQ(controller->addAssistant(recorder), 0);
        return recorder;
    }
    // Returns once the controller has dealt with the arrival. A test that needs two devices found
    // together has to plug them itself, since the settle() here would separate them.
    std::shared_ptr<VirtualHeadset> plugProduct(VirtualHeadsetConfig config) {
        auto device = VirtualHeadset::create(std::move(config));
        plug(device);
        settle();
        return device;
    }
    VirtualHeadsetConfig solenneAt(std::uint8_t port) {
        auto config = headsetConfig(0x0A10, port);
        // 0x0A10 is the Solenne's id in normal mode and 0x0A11 its id in update mode. Tests about
        // files, identical devices and the suite rely on this pair.
        config.productTypeId = 0x0A10;
        config.firmwareProductId = 0x0A11;
        config.firmwareVersion = "1.2.3";
        return config;
    }
    // Null when nothing is listed at the location, so callers check the result before using it.
    std::shared_ptr<QXFwuUIDevice> listedAt(std::uint64_t locationId) const {
        for (const auto& device : controller->attachedDeviceList)
            if (device->locationID() == locationId)
                return device;
        return nullptr;
    }
    std::vector<std::int64_t> alertCodes() const {
        std::vector<std::int64_t> codes;
        for (const auto& alert : alerts.shown)
            codes.push_back(alert.code);
        return codes;
    }
};

TEST_F(DeviceTracking, NormalModeProductsAreListedWithTheirFacts) {
    struct Case {
        const char* what;
        // Takes the port because each row is plugged into the next one, starting at 2.
        std::function<VirtualHeadsetConfig(std::uint8_t port)> make;
        // Prepares the product's answers before it is plugged in, so they are there when the
        // controller first asks. Null when the row needs nothing special.
        std::function<void(VirtualHeadset&)> script;
        // 0 is expected for products that are listed but cannot be updated here.
        int protocol;
        int firmwareModePid;
        std::string deviceType;
        std::string version;
    };
    auto tandril = [](std::uint8_t port) {
        // Its update-mode id comes from the shipped configuration, whatever the base would answer.
        auto config = headsetConfig(0x0B56, port);
        config.productTypeId = 0x0B56;
        config.firmwareProductId = 0;
        return config;
    };
    // Leaves firmwareProductId as headsetConfig() set it; the rows expect the normal-mode id
    // 0x0A30 for update mode as well.
    auto serel = [](std::uint8_t port) {
        auto config = headsetConfig(0x0A30, port);
        config.productTypeId = 0x0A30;
        return config;
    };
    auto typed = [](std::vector<std::uint8_t> type) {
        // The bytes are captured by copy, because the returned function runs long after typed()
        // has ended.
        return [type](VirtualHeadset& device) { device.setParameter(0x02, 0x14, type); };
    };
    // A device type is two characters of which the first is a zero byte, so the expected string is
    // built with an explicit length; from the bare literal it would end at once. The answer 0x00
    // 0x44 is kept as the type, while a single byte is too short and leaves it empty.
    const Case cases[] = {
        {"supported headset", [this](std::uint8_t port) { return solenneAt(port); }, nullptr, 1, 0x0A11, "", "1.2.3"},
        {"product the updater does not offer",
         [](std::uint8_t port) {
             auto config = headsetConfig(0x0B55, port);
             config.productTypeId = 0x0B55;
             config.firmwareProductId = 0x0B54;
             return config;
         },
         nullptr, 0, 0x0B54, "", "1.2.3"},
        {"Conexant headset: its own id in update mode", serel, nullptr, 7, 0x0A30, "", "1.2.3"},
        {"Conexant headset taking firmware on report 8: not updatable here",
         [serel](std::uint8_t port) {
             auto config = serel(port);
             config.reportDescriptor = withReport8Output(config.reportDescriptor);
             return config;
         },
         nullptr, 0, 0x0A30, "", "1.2.3"},
        {"Varnok base: its BlueCore part is its update mode",
         [](std::uint8_t port) {
             auto config = headsetConfig(0x0E20, port);
             config.productTypeId = 0x0E20;
             config.firmwareProductId = 0;
             return config;
         },
         nullptr, 3, 0x0E02, "", "1.2.3"},
        {"TandrilOffice base in normal mode", tandril, typed({0x00, 0x44}), 8, 0x0B52, std::string("\0D", 2), "1.2.3"},
        {"TandrilOffice base in recovery", tandril, typed({0x00, 0x43}), 8, 0x0B52, "", "1.2.3"},
        {"TandrilOffice base with a one-byte type", tandril, typed({0x00}), 8, 0x0B52, "", "1.2.3"},
    };
    auto recorder = addRecorder();
    std::uint8_t port = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder->told.clear();
        // The order is create, script, plug: once plugged in, the product may be read at any time.
        auto device = VirtualHeadset::create(c.make(port));
        if (c.script)
            c.script(*device);
        plug(device);
        settle();
        const auto at = location(port);
        // One entry and no more, because the row before has unplugged its product. Everything
        // below relies on the entry being this row's.
        ASSERT_EQ(controller->attachedDeviceList.size(), 1u);
        // The cast also checks the class: a product in normal mode must be listed as a
        // QXFwuUINormalDevice.
        auto listed = std::dynamic_pointer_cast<QXFwuUINormalDevice>(listedAt(at));
        ASSERT_TRUE(listed);
        EXPECT_FALSE(listed->isDfuDevice());
        EXPECT_EQ(listed->productID(), device->config().properties.productId);
        EXPECT_EQ(listed->updateProtocol(), c.protocol);
        EXPECT_EQ(listed->firmwareModePID(), c.firmwareModePid);
        EXPECT_EQ(listed->deviceType(), c.deviceType);
        EXPECT_EQ(listed->currentFwVersion(), c.version);
        EXPECT_FALSE(listed->deviceName().empty());
        EXPECT_EQ(recorder->told, std::vector<std::size_t>{1});

        unplug(device);
        settle();
        EXPECT_TRUE(controller->attachedDeviceList.empty());
        EXPECT_EQ(recorder->told, (std::vector<std::size_t>{1, 0}));  // the device selection hears of it
        ++port;
    }
    EXPECT_TRUE(alerts.shown.empty());
}

TEST_F(DeviceTracking, TheAssistantHearsOnceEveryAttachedDeviceIsListed) {
    auto recorder = addRecorder();
    auto first = VirtualHeadset::create(solenneAt(2));
    auto second = VirtualHeadset::create(solenneAt(3));
    // Both are plugged into the bus before anything runs, so the controller meets them together.
    // One telling with size 2 is expected; telling after each arrival would give 1 and then 2.
    backend->plug(first);
    backend->plug(second);
    run();
    settle();
    EXPECT_EQ(controller->attachedDeviceList.size(), 2u);
    EXPECT_EQ(recorder->told, std::vector<std::size_t>{2});
}

// Two identical headsets are attached, one of them current, and one is removed. Losing the current
// device clears it and is told to any page; in suite mode it also raises alert 301, stores 40 as
// the failed result and quits with 1. Losing the other device leaves the current one alone and is
// told to the device selection but not to the update page.
TEST_F(DeviceTracking, RemovalsKeepTheCurrentDeviceConsistent) {
    struct Case {
        const char* what;
        bool suite;
        bool removeCurrent;
        QString assistant;
        bool cleared;
        // List sizes the page hears after the removal. One device always remains, so this is
        // either a single 1 or nothing.
        std::vector<std::size_t> told;
        std::vector<std::int64_t> alerts;
        std::vector<int> quits;
    };
    const Case cases[] = {
        {"current device gone", false, true, "QXFwuUIUpdateFirmware", true, {1}, {}, {}},
        {"current device gone in suite mode", true, true, "QXFwuUIUpdateFirmware", true, {1}, {301}, {1}},
        {"another device gone under the update", false, false, "QXFwuUIUpdateFirmware", false, {}, {}, {}},
        {"another device gone under the device selection", false, false, "QXFwuUIDeviceSelection", false, {1}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from a clean controller. The assistants, the device list, the alerts,
        // the quits and the failed result are all cleared, or the row before would show in this
        // one's checks.
        controller->reset();
        controller->attachedDeviceList.clear();
        alerts.shown.clear();
        quits.clear();
        controller->failedResultCode = 0;
        auto recorder = addRecorder(c.assistant);
        auto current = plugProduct(solenneAt(2));
        auto other = plugProduct(solenneAt(3));
        // The location and the device must be set as a pair, since a removal is matched to the
        // current device through its place.
        controller->currLocationID = location(2);
        controller->currentDevice = listedAt(location(2));
        // Set after both arrivals, so suite mode bears on the removal alone.
        controller->isRunningFromSDK = c.suite;
        ASSERT_TRUE(controller->currentDevice);
        // Forgets the tellings of the two arrivals, which are not what the row is about.
        recorder->told.clear();

        unplug(c.removeCurrent ? current : other);
        settle();
        EXPECT_EQ(controller->attachedDeviceList.size(), 1u);
        EXPECT_EQ(controller->currentDevice == nullptr, c.cleared);
        EXPECT_EQ(recorder->told, c.told);
        EXPECT_EQ(alertCodes(), c.alerts);
        EXPECT_EQ(quits, c.quits);
        // The one suite row is also one that removes the current device, so the flag alone gives
        // the expected value.
        EXPECT_EQ(controller->failedResultCode, c.suite ? 40 : 0);
        // Frees the remaining port, as the next row plugs into 2 and 3 again. What this removal
        // causes falls after the checks and is cleared at the top of the loop.
        unplug(c.removeCurrent ? other : current);
        settle();
    }
}

TEST_F(DeviceTracking, IncompleteReportsAreDropped) {
    auto recorder = addRecorder();
    // Each call spoils one part of a report that would otherwise be accepted: the name, the
    // product id or the location. State 0 is an arrival and 1 a removal.
    controller->updateDeviceInfo("", "QX0A10", location(2), 0, 0);
    controller->updateDeviceInfo("Headset", "", location(2), 0, 0);
    controller->updateDeviceInfo("Headset", "QX0A10", 0, 0, 0);
    // An id of zero and an id without digits are both as good as none.
    controller->updateDeviceInfo("Headset", "QX0000", location(2), 0, 0);
    controller->updateDeviceInfo("Headset", "QX", location(2), 0, 0);
    // Raw reports give the product id in decimal: 2577 is 0x0A11, the Solenne in update mode. The
    // other reports write it as QX and hexadecimal digits.
    controller->updateRawDeviceInfo("", "2577", location(2), 0);
    controller->updateRawDeviceInfo("Headset", "2577", 0, 0);
    controller->updateDeviceInfo("Headset", "QX0A10", location(2), 7, 0);  // no such state
    EXPECT_TRUE(controller->attachedDeviceList.empty());
    EXPECT_TRUE(recorder->told.empty());
    // A removal of something never listed changes nothing and tells nobody.
    controller->updateDeviceInfo("Headset", "QX0A10", location(2), 1, 0);
    controller->updateRawDeviceInfo("Headset", "2577", location(2), 1);
    EXPECT_TRUE(recorder->told.empty());
}

// The three parts appear as separate products but stand for one device. 0x0E01, the headset, is
// listed while it is alone; 0x0E03 is not listed; 0x0E02, the BlueCore part, takes the headset's
// place and keeps it out from then on. At most one entry exists at any step, whichever part
// arrives.
TEST_F(DeviceTracking, VarnokPartsInUpdateModeFollowTheFamilyRules) {
    auto recorder = addRecorder();
    auto headset = dfuPart(3, 0x0E01, 0x0E01);
    settle();
    ASSERT_EQ(controller->attachedDeviceList.size(), 1u);
    auto listed = listedAt(location(3));
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->isDfuDevice());
    EXPECT_EQ(listed->productID(), 0x0E01);
    EXPECT_EQ(listed->currentFwVersion(), "Unknown");
    // Makes the headset the current device, so that its replacement below has something to clear.
    controller->currLocationID = location(3);
    controller->currentDevice = listed;

    dfuPart(4, 0x0E03, 0x0E03);  // the STM32 part is never a device of its own
    settle();
    EXPECT_EQ(controller->attachedDeviceList.size(), 1u);

    recorder->told.clear();
    dfuPart(5, 0x0E02, 0x0E02);
    settle();
    ASSERT_EQ(controller->attachedDeviceList.size(), 1u);
    EXPECT_EQ(controller->attachedDeviceList[0]->productID(), 0x0E02);
    EXPECT_EQ(controller->attachedDeviceList[0]->updateProtocol(), QXFwu::kProtocolCsrStDfu);
    EXPECT_EQ(controller->currentDevice, nullptr);
    // The change is told in two steps: 0 when the headset leaves the list, then 1 when the
    // BlueCore part enters. A page must cope with the empty list in between.
    EXPECT_EQ(recorder->told, (std::vector<std::size_t>{0, 1}));

    dfuPart(6, 0x0E01, 0x0E01);  // ignored while the BlueCore part is listed
    settle();
    EXPECT_EQ(controller->attachedDeviceList.size(), 1u);
}

TEST_F(DeviceTracking, AnUpdateModeDeviceAtTheCurrentLocationBecomesTheCurrentDevice) {
    // An object of the test's own, not one from the list. It plays the device as it was known
    // before the update mode.
    auto current = std::make_shared<QXFwuUIDfuDevice>();
    current->setProductID(0x0A11);
    controller->currentDevice = current;
    controller->currLocationID = location(2);
    dfuPart(2, 0x0A11, 0x0A11);
    settle();
    ASSERT_EQ(controller->attachedDeviceList.size(), 1u);
    // Compares the pointers: the old object has to be replaced by the listed one, not just agree
    // with it in its values. The link is currLocationID, which equals the place where the part
    // appeared.
    EXPECT_EQ(controller->currentDevice, controller->attachedDeviceList[0]);
    EXPECT_EQ(controller->currentDevice->updateProtocol(), 1);

    // Removal at the same place undoes both, so no current device outlives its list entry.
    usb->unplug(1, {2});
    settle();
    EXPECT_TRUE(controller->attachedDeviceList.empty());
    EXPECT_EQ(controller->currentDevice, nullptr);
}

// A result other than 0 becomes an alert and a quit with status 1, and the page hears nothing of
// it. Result 0 goes to the page with its phase, without alert or quit.
TEST_F(DeviceTracking, UpdateResultsEndInTheirAlerts) {
    struct Case {
        int result;
        std::vector<std::int64_t> alerts;
        int failedResultCode;
    };
    // Results 22, 29 and 34 have alerts of their own and leave failedResultCode at 0. Result 5
    // ends in alert 103 and is kept as the failed code.
    const Case cases[] = {{22, {104}, 0}, {29, {101}, 0}, {34, {501}, 0}, {5, {103}, 5}};
    auto recorder = addRecorder("QXFwuUIUpdateFirmware");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        alerts.shown.clear();
        quits.clear();
        controller->failedResultCode = 0;
        controller->QXFwuCompleted(4, 7, c.result);
        EXPECT_EQ(alertCodes(), c.alerts);
        EXPECT_EQ(quits, std::vector<int>{1});
        EXPECT_EQ(controller->failedResultCode, c.failedResultCode);
    }
    EXPECT_TRUE(recorder->completed.empty());

    alerts.shown.clear();
    quits.clear();
    controller->QXFwuCompleted(2, 4, 0);
    controller->QXFwuCompleted(5, 12, 0);
    // The page gets the first argument, the phase, and not the second: the calls carry 4 and 12
    // there, yet 2 and 5 arrive.
    EXPECT_EQ(recorder->completed, (std::vector<int>{2, 5}));
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_TRUE(quits.empty());

    // 50 of 200 gives the text "25.00". The page receives the raw 50 and 200 and not the share, so
    // it can work out its own.
    controller->QXFwuProgress(4, 7, 0, 50, 200);
    EXPECT_EQ(controller->progressInfo, "25.00");
    controller->QXFwuProgress(4, 7, 0, 50, 0);  // no total: no share
    EXPECT_EQ(controller->progressInfo, "0.00");
    ASSERT_EQ(recorder->progress.size(), 2u);
    EXPECT_EQ(recorder->progress[0].phase, 4);
    EXPECT_EQ(recorder->progress[0].done, 50);
}

TEST_F(DeviceTracking, AStartedUpdateHoldsTheApplicationUntilItFails) {
    auto recorder = addRecorder("QXFwuUIUpdateFirmware");
    // Nothing is attached and no target is set; the start is refused before any work begins.
    EXPECT_EQ(controller->QXFwuStartDownload(), QXFwuUIController::kTargetListEmpty);
    auto hid = plugProduct(solenneAt(2));
    usbIdentity(2, 0x0A10, false);
    settle();
    controller->currentDevice = listedAt(location(2));
    controller->currLocationID = location(2);
    ASSERT_TRUE(controller->currentDevice);
    // A current device alone is not enough: the target list is still empty, and a refused start
    // must not leave the update marked as in progress.
    EXPECT_EQ(controller->QXFwuStartDownload(), QXFwuUIController::kTargetListEmpty);
    EXPECT_FALSE(controller->isUpdateInProgress());

    auto target = std::make_shared<QXFwuTarget>(QXFwu::kProtocolCsrDfu);
    // The file does not exist and need not, because the update fails while switching modes, before
    // the file is wanted.
    target->setTargetFile((scratch / "never-read.dfu").string());
    controller->updateTargetList = {target};
    ASSERT_EQ(controller->QXFwuStartDownload(), 0);
    EXPECT_TRUE(controller->isUpdateInProgress());
    // Virtual time, so the test does not really wait. At 10 s the switch is well inside its 45 s,
    // and the update must still hold the application.
    pump(10s);
    EXPECT_TRUE(controller->isUpdateInProgress());
    // The headset never shows in its update mode: the switch gives up after 45 s.
    ASSERT_TRUE(pumpUntil([&] { return !alerts.shown.empty(); }, 60s));
    // The same alert that result 29 leads to in the table of update results.
    EXPECT_EQ(alertCodes(), std::vector<std::int64_t>{101});
    EXPECT_EQ(quits, std::vector<int>{1});
    EXPECT_FALSE(controller->isUpdateInProgress());
    EXPECT_FALSE(recorder->progress.empty());  // the switch's own progress came first
}

// ---- facts ----

TEST_F(DeviceTracking, TheSuitesDeviceInUpdateModeIsFoundAtItsLocation) {
    dfuPart(2, 0x0A11, 0x0A11);
    settle();
    controller->currLocationID = location(2);
    controller->avlFwVersionFromZqs = "2.0.1";
    // The place alone does not decide: the product found there, 0x0A11, must also be in this list.
    controller->supprtedPIDList = {0x0B21};
    EXPECT_EQ(controller->getDFUDeviceAt(), nullptr);  // not the product the suite named

    controller->supprtedPIDList = {0x0A11};
    const auto device = controller->getDFUDeviceAt();
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->isDfuDevice());
    EXPECT_EQ(device->productID(), 0x0A11);
    EXPECT_EQ(device->locationID(), location(2));
    EXPECT_FALSE(device->deviceName().empty());
    EXPECT_EQ(device->updateProtocol(), 1);
    EXPECT_EQ(device->currentFwVersion(), "Unknown");
    // The offered version is the one the suite handed over in avlFwVersionFromZqs. The installed
    // one cannot be read in update mode and stays "Unknown".
    EXPECT_EQ(device->firmwareVersionAvailable(), "2.0.1");
    // A side effect of the lookup: the id found is noted as the one firmware files are checked
    // against.
    EXPECT_EQ(controller->currentDfuPID, std::vector<int>{0x0A11});

    controller->currLocationID = location(3);
    EXPECT_EQ(controller->getDFUDeviceAt(), nullptr);

    // Its firmware information is found in update mode as in normal mode.
    controller->currentDevice = device;
    EXPECT_EQ(controller->firmwareURLPath(), QString(kSolenneUrl));
    plugProduct(solenneAt(4));
    controller->currentDevice = listedAt(location(4));
    EXPECT_EQ(controller->firmwareURLPath(), QString(kSolenneUrl));
    // Without a current device there is no address at all, which is told apart from an empty one.
    controller->currentDevice = nullptr;
    EXPECT_EQ(controller->firmwareURLPath(), std::nullopt);
}

TEST_F(DeviceTracking, DfuFilesBelongToTheSelectedDeviceByProductAndVendor) {
    struct Case {
        const char* what;
        std::uint16_t vendor, product;
        std::string comment;
        bool valid;
        std::string available;
    };
    // Two independent answers are checked: whether the file belongs to the device, by vendor and
    // product in its suffix, and which version its comment names. A foreign file is refused, yet
    // its version is still taken.
    const auto maker = orvik::hid::makerVendorId();
    const Case cases[] = {
        {"the device's file", maker, 0x0A11, "Solenne 2.0.1 release", true, "2.0.1"},
        {"another vendor's file, version still read", std::uint16_t(maker + 1), 0x0A11, "Solenne 2.0.1", false,
         "2.0.1"},
        {"another product's file", maker, 0x0B21, "Taldor 3.0", false, "3.0"},
        {"a comment of one word (blank-padded: an empty second word)", maker, 0x0A11, "Solenne", true, "Unknown"},
        {"a comment of the word 1", maker, 0x0A11, "1", true, "Unknown"},
    };
    controller->currentDevice = std::make_shared<QXFwuUINormalDevice>();
    // The product the files are compared with. It is set by hand here; elsewhere the device lookup
    // or setdfuPIDForSelectedDevice() fills it.
    controller->currentDfuPID = {0x0A11};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto image = dfu_test::csrImage("CSR-dfu2", 2, 104, c.comment, {});
        const auto path = scratch / ("f" + std::to_string(n++) + ".dfu");
        dect::testing::writeFile(path, dfu_test::withSuffix(image, c.vendor, c.product, 0x0100));
        controller->dfuFile = QString::fromStdString(path.string());
        // A marker no file contains, so each row shows that the version was written anew, even for
        // a refused file.
        controller->currentDevice->setFirmwareVersionAvailable("stale");
        EXPECT_EQ(controller->isValidFwDfuFile(), c.valid);
        EXPECT_EQ(controller->currentDevice->firmwareVersionAvailable(), c.available);
    }
    SCOPED_TRACE("not a DFU file");
    const auto junk = scratch / "junk.dfu";
    // 40 blanks are longer than the 16 bytes of a DFU suffix, so the file fails for its content
    // and not merely for being too short.
    dect::testing::writeFile(junk, std::vector<std::uint8_t>(40, 0x20));
    controller->dfuFile = QString::fromStdString(junk.string());
    EXPECT_FALSE(controller->isValidFwDfuFile());
    EXPECT_EQ(controller->currentDevice->firmwareVersionAvailable(), "Unknown");
}

// The function sees the comment as it stands. "Solenne" has no second word and is refused here,
// while the same comment inside a file passes in the test above, because the image pads it with
// blanks and the split then finds an empty second word. An empty second word is accepted and gives
// "Unknown".
TEST_F(DeviceTracking, DfuCommentsNameTheirVersionInTheSecondWord) {
    struct Case {
        std::optional<QString> comment;
        bool valid;
        QString version;
    };
    const Case cases[] = {
        {"Solenne 2.0.1 release", true, "2.0.1"},
        {"Solenne  2.0.1", true, "Unknown"},  // two blanks: the second word is empty
        {"1", true, "Unknown"},
        {"Solenne", false, "none"},
        {"", false, "none"},
        {std::nullopt, false, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment.value_or("(nil)").toStdString());
        // Stays "none" in the refused rows: a refusal must not touch the caller's version.
        QString version = "none";
        EXPECT_EQ(controller->isValidDfuComment(c.comment, version), c.valid);
        EXPECT_EQ(version, c.version);
    }
}

TEST_F(DeviceTracking, DockingAndIdenticalDevicesOnVirtualProducts) {
    // A Varnok base answers its docked headset's version while the headset sits in it; without the
    // headset the read is refused.
    auto varnok = headsetConfig(0x0E20, 2);
    varnok.productTypeId = 0x0E20;
    auto base = plugProduct(varnok);
    controller->currentDevice = listedAt(location(2));
    ASSERT_TRUE(controller->currentDevice);
    EXPECT_FALSE(controller->isHeadsetDocked());
    EXPECT_EQ(controller->readComponentsVersionAt(location(2)), std::nullopt);
    // The product answers with text and a closing zero byte; the zero must not end up in the
    // version, which is read back as "1.4.0".
    base->setParameter(0x02, 0x28, {'1', '.', '4', '.', '0', 0});
    EXPECT_TRUE(controller->isHeadsetDocked());
    EXPECT_EQ(controller->readComponentsVersionAt(location(2)),
              (std::map<std::string, std::string>{{"HEADSET", "1.4.0"}}));
    // A base in recovery (it has a device type) needs no headset.
    base->setParameter(0x02, 0x28, {});
    // Built with its length, because the text starts with a zero byte and would otherwise come out
    // empty, which means no type.
    controller->currentDevice->setDeviceType(std::string("\0C", 2));
    EXPECT_TRUE(controller->isHeadsetDocked());

    // A headset without a headset sub-version on offer needs no docking check.
    auto headset = plugProduct(solenneAt(3));
    controller->currentDevice = listedAt(location(3));
    controller->subVersionInfo.clear();
    EXPECT_TRUE(controller->isHeadsetDocked());
    controller->subVersionInfo["HEADSET"] = "1.0";
    EXPECT_FALSE(controller->isHeadsetDocked());  // the Solenne has no docked headset to report

    // Identical devices: by update-mode id, never the selected one itself.
    controller->currLocationID = location(3);
    // Fills both lists from the current device, 0x0A11 for update mode and 0x0A10 for normal mode,
    // so a twin is recognised in either.
    controller->setdfuPIDForSelectedDevice();
    EXPECT_EQ(controller->currentDfuPID, std::vector<int>{0x0A11});
    EXPECT_EQ(controller->supprtedPIDList, std::vector<int>{0x0A10});
    // The Varnok base is still attached on port 2, so a mere second device is not enough; it has
    // to be the same product.
    EXPECT_FALSE(controller->isAnotherIdenticalDeviceConnected());
    auto twin = plugProduct(solenneAt(4));
    EXPECT_TRUE(controller->isAnotherIdenticalDeviceConnected());
    // The twin has to go first, or it would account for the result by itself. One settle() below
    // covers its removal and the new arrival.
    unplug(twin);
    dfuPart(5, 0x0A11, 0x0A11);  // one already in its update mode
    settle();
    EXPECT_TRUE(controller->isAnotherIdenticalDeviceConnected());
}

TEST_F(DeviceTracking, ComponentsNewerOnOfferAreUpdatable) {
    auto device = std::make_shared<QXFwuUINormalDevice>();
    // Versions compare number by number: 1.10 on offer beats 1.9, where a comparison as text would
    // say the opposite. GRAPHICS is equal and LANGUAGEPACK is older on offer, so HEADSET alone
    // remains.
    device->setComponentVersion({{"HEADSET", "1.9"}, {"GRAPHICS", "2.0"}, {"LANGUAGEPACK", "1.10"}});
    controller->currentDevice = device;
    const QVariantMap offered{{"HEADSET", "1.10"}, {"GRAPHICS", "2.0"}, {"LANGUAGEPACK", "1.9"}};
    for (int protocol : {3, 4, 8}) {
        device->setUpdateProtocol(protocol);
        EXPECT_EQ(controller->getUpdatableComponentList(offered), QStringList{"HEADSET"});
    }
    device->setUpdateProtocol(1);
    // Protocol 1 has no list of components, even though the same newer HEADSET is offered.
    EXPECT_EQ(controller->getUpdatableComponentList(offered), std::nullopt);
    device->setUpdateProtocol(3);
    // Nothing newer gives no value instead of an empty list, so callers have one case to test for.
    EXPECT_EQ(controller->getUpdatableComponentList({{"GRAPHICS", "2.0"}}), std::nullopt);
    controller->currentDevice = nullptr;
    EXPECT_EQ(controller->getUpdatableComponentList(offered), std::nullopt);
}

TEST_F(DeviceTracking, DevicePicturesComeFromTheSharedResources) {
    const auto defaultPicture = QXSheetResources::png("DefaultFWUDevice").toImage();
    // Without this, a missing resource would go unnoticed: two null pictures are equal and the
    // comparisons below would still pass.
    ASSERT_FALSE(defaultPicture.isNull());
    EXPECT_TRUE(controller->getDeviceImage(std::nullopt, 1, 0).isNull());
    // The same product as in the Solenne lines below, but with 5 as the second argument the
    // default picture is used.
    EXPECT_EQ(controller->getDeviceImage(0x0A10, 5, 0), defaultPicture);
    EXPECT_EQ(controller->getDeviceImage(0x0B20, 1, 0), QXSheetResources::png("Taldor50").toImage());
    // The third argument picks the variant of one product: 72 gives the Duo picture and 71 the
    // Convert one. QImage compares contents, so a picture loaded a second time still counts as
    // equal.
    EXPECT_EQ(controller->getDeviceImage(0x0A10, 1, 72), QXSheetResources::png("Solenne20_Duo").toImage());
    EXPECT_EQ(controller->getDeviceImage(0x0A10, 1, 71), QXSheetResources::png("Solenne20_Convert").toImage());
    EXPECT_EQ(controller->getDeviceImage(0x7777, 1, 0), defaultPicture);  // no picture of its own
}

}  // namespace
