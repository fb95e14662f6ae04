// The launch against the update manager on its bench (virtual products on the simulated buses): the suite's
// device waiting in its update mode becomes the current device, the log menu reaches the manager, and an
// update holds quitting.
#include "firmware_assistant/AppDelegate.h"
#include "firmware_assistant/tests/scripted_alerts.h"
#include "fwu_manager/QXFwuCodes.h"
#include "fwu_manager/tests/update_bench.h"
#include "hid_device_library/Sources/c_QXDeviceLibraryTrace.h"
#include "platform/workers/worker_pool.h"

#include <QWidget>

namespace {

// Runs the application delegate's launch against a controller with the real update manager on
// simulated buses. SetUp() builds the device list and hands it to the manager through the
// controller's factory; launch() then creates a delegate around that controller and takes it
// through both launch steps. Quit requests land in a vector, so a test can check them without the
// process ending. Controller and delegate live apart: one controller serves the whole test, while
// each launch() brings a new delegate.
class StartupOnBench : public fwu_testing::UpdateBench {
protected:
    void SetUp() override {
        UpdateBench::SetUp();
        startList(configuration);
        // The factory moves the list out of the fixture, so startList() must have run before it,
        // and it can supply a manager only once per test.
        controller = std::make_unique<QXFwuUIController>([this](QXFwuControllerDelegate* delegate) {
            return std::make_unique<QXFwuManager>(delegate, std::move(list), pool);
        });
        settle();
    }
    void TearDown() override {
        // The delegate reaches the controller through a reference, so it goes first. Work still
        // queued or running in the pool is then finished before the bench underneath is taken
        // down.
        delegate.reset();
        controller.reset();
        settle();
        pool.waitIdle();
        UpdateBench::TearDown();
    }

    AppDelegate& launch(const QStringList& arguments) {
        struct Page : QXFwuUIBaseAssistant {
            std::int32_t prepareAssistant() override {
                setView(new QWidget);
                return 0;
            }
        };
        // A further call in the same test replaces the delegate and adds another blank page to the
        // same controller.
        delegate = std::make_unique<AppDelegate>(AppDelegate::Outside{
            .controller = [this]() -> QXFwuUIController& { return *controller; },
            .quit = [this](int status) { quits.push_back(status); },
            .requestQuit = [] { return true; },
            .addAssistants = [](const QXFwuLaunchRecord&,
                                QXFwuUIController& c) { c.addAssistant(std::make_shared<Page>()); }});
        delegate->applicationWillFinishLaunching(arguments);
        delegate->applicationDidFinishLaunching();
        settle();
        return *delegate;
    }
    QStringList suiteArguments(std::uint64_t location, const char* productId) {
        // The location is written in decimal and the product id as the given text, such as
        // "0x0A11". The first arg() inserts digits only, so it cannot bring in a new placeholder
        // for the second one to fill.
        return {"RunningFromZqs", QString(R"({ "LocIdKey" = "%1"; "ProdIdKey" = "%2"; "downloadURLKey" = "fw.dfu"; })")
                                      .arg(location)
                                      .arg(productId)};
    }

    orvik::WorkerPool pool;
    ScriptedAlerts alerts;
    std::unique_ptr<QXFwuUIController> controller;
    std::unique_ptr<AppDelegate> delegate;
    std::vector<int> quits;
};

TEST_F(StartupOnBench, TheSuitesDeviceInItsUpdateModeBecomesTheCurrentDevice) {
    dfuPart(3, 0x0A11, 0x0A11);
    settle();
    struct Case {
        const char* what;
        std::uint64_t location;
        const char* productId;
        bool found;
    };
    // The part waits on port 3 with id 0x0A11. The first row matches both values and the other two
    // change one each, which shows that location and id must both agree.
    const Case cases[] = {
        {"its location and update-mode id", location(3), "0x0A11", true},
        {"another location", location(4), "0x0A11", false},
        {"another product id", location(3), "0x0A12", false},
    };
    for (const auto& test : cases) {
        launch(suiteArguments(test.location, test.productId));
        ASSERT_EQ(controller->currentDevice != nullptr, test.found) << test.what;
        if (test.found) {
            EXPECT_EQ(controller->currentDevice->productID(), 0x0A11);
            EXPECT_EQ(controller->currentDevice->locationID(), location(3));
        }
        // The controller outlives the launch, so a device left from the first row would make the
        // next rows look found.
        controller->currentDevice.reset();
    }
}

TEST_F(StartupOnBench, TheLogMenuSwitchesTheManagersLoggingToo) {
    auto& delegate = launch({});
    EXPECT_FALSE(c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_IsTraceOn()) << "logging starts off";
    const auto items = delegate.enableLog()->actions();
    // Entry 1 turns logging on and entry 0 turns it off; the trace flag is read from the device
    // library itself, which shows that the switch got past the menu.
    items[1]->trigger();
    EXPECT_TRUE(c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_IsTraceOn());
    items[0]->trigger();
    EXPECT_FALSE(c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_IsTraceOn());
}

TEST_F(StartupOnBench, QuittingIsRefusedFromAnAcceptedStartUntilTheUpdateEnds) {
    auto& delegate = launch({});
    plug(solenne());
    usbIdentity(2, 0x0A10, false);
    settle();
    // The launched page is blank and selects nothing, so the test picks the device by its location
    // on port 2.
    for (const auto& device : controller->attachedDeviceList)
        if (device->locationID() == location(2))
            controller->currentDevice = device;
    ASSERT_TRUE(controller->currentDevice);
    controller->currLocationID = location(2);
    auto target = std::make_shared<QXFwuTarget>(QXFwu::kProtocolCsrDfu);
    target->setTargetFile((scratch / "never-read.dfu").string());
    controller->updateTargetList = {target};
    // Quitting is allowed before the start, so the refusal further down can be put down to the
    // accepted download.
    EXPECT_TRUE(delegate.applicationShouldTerminate());

    ASSERT_EQ(controller->QXFwuStartDownload(), 0);
    EXPECT_FALSE(delegate.applicationShouldTerminate());
    // The update fails: its alert ends the application, and nothing holds the quit any more.
    controller->QXFwuCompleted(4, 7, 22);
    // With no scripted answers the presenter returns the first button at once, so the failure
    // alert does not block and the quit is recorded with status 1.
    EXPECT_EQ(quits, std::vector<int>{1});
    EXPECT_TRUE(delegate.applicationShouldTerminate());
}

}  // namespace
