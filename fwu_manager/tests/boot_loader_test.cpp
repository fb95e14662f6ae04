#include "dfu_library/tests/dfu_file_builders.h"
#include "fwu_manager/QXFwuCodes.h"
#include "fwu_manager/QXFwuSitelBootLoaderController.h"
#include "update_bench.h"

#include <algorithm>
#include <atomic>

namespace {

using namespace fwu_testing;
using namespace std::chrono_literals;
using orvik::hid::VirtualHeadset;

constexpr std::uint16_t kBootLoaderPid = 0x0B32;
constexpr std::uint8_t kPort = 6;

std::shared_ptr<QXFwuTarget> target(std::int32_t id, const std::string& file) {
    auto t = std::make_shared<QXFwuTarget>(QXFwu::kProtocolSitelHid);
    t->setTargetID(id);
    t->setTargetFile(file);
    return t;
}

class BootLoader : public UpdateBench {
protected:
    void SetUp() override {
        UpdateBench::SetUp();
        startList(configuration);
    }
    void TearDown() override {
        if (bootLoader)
            bootLoader->stop();
        list->setControllerDelegate(&controller);  // the run's owner takes the reports back
        dfu.setControllerDelegate(&controller);
        bootLoader.reset();
        settle();
        UpdateBench::TearDown();
    }
    void make() { bootLoader = QXFwuSitelBootLoaderController::create(&delegate, *list, dfu, kBootLoaderPid); }
    std::shared_ptr<QXFwuUIDfuDevice> inBootLoader(std::uint8_t port = kPort) {
        auto device = std::make_shared<QXFwuUIDfuDevice>();
        device->setIsDfuDevice(true);
        device->setProductID(kBootLoaderPid);
        device->setLocationID(location(port));
        return device;
    }
    // A base attached at the port in its boot loader, as USB device and as DECT base.
    dect::testing::VirtualDectBase& baseInBootLoaderAt(std::uint8_t port) {
        usbIdentity(port, kBootLoaderPid, true);
        return dectBase(port, kBootLoaderPid, kBootLoaderPid, true);
    }
    bool ended() const {
        return std::any_of(delegate.calls.begin(), delegate.calls.end(), [](const Call& c) {
            return c.kind == 'C' && (c.result != 0 || c.phase == QXFwu::QXFwuManifest);
        });
    }

    // The base in normal mode: the Taldor 50 on HID and as a composite USB device.
    std::shared_ptr<VirtualHeadset> plugNormalBase() {
        auto config = headsetConfig(0x0B20, kPort);
        config.productTypeId = 0x0B20;
        config.address = 0;
        auto hid = VirtualHeadset::create(config);
        plug(hid);
        normalUsb = usbIdentity(kPort, 0x0B20, false);
        return hid;
    }
    std::shared_ptr<QXFwuUINormalDevice> normalRecord(int firmwareModePID = 0x0B23) {
        auto device = std::make_shared<QXFwuUINormalDevice>();
        device->setProductID(0x0B20);
        device->setFirmwareModePID(firmwareModePID);  // the table gives 0x0B32
        device->setLocationID(location(kPort));
        return device;
    }
    static bool modeCommandSent(const VirtualHeadset& hid) {
        for (const auto& request : hid.requests())
            if (request.size() >= 6 && request[4] == 0x07 && request[5] == 0x00)
                return true;
        return false;
    }
    // The base takes the mode command and comes back a moment later in its boot loader.
    dect::testing::VirtualDectBase& switchToBootLoader(const std::shared_ptr<VirtualHeadset>& hid) {
        unplug(hid);
        usb->unplug(normalUsb);
        return baseInBootLoaderAt(kPort);
    }
    std::vector<Call> completions() const { return delegate.of('C'); }

    QXFwuDfuInterface dfu;
    std::shared_ptr<QXFwuSitelBootLoaderController> bootLoader;
    std::shared_ptr<orvik::usb::VirtualDfuDevice> normalUsb;
};

TEST_F(BootLoader, SwitchesFromNormalModeAndStartsAtTheWatchsFirstLook) {
    auto hid = plugNormalBase();
    std::vector<std::uint8_t> image;
    make();
    auto record = normalRecord();
    record->setHeadsetType(71);
    ASSERT_EQ(bootLoader->startDownloadtoDevice(record, {target(38, baseImageFile("a.hex", 4, &image))}), 0);
    ASSERT_TRUE(modeCommandSent(*hid));
    // The base hears the DECT production-test command before the mode command.
    const auto& requests = hid->requests();
    const auto at = [&](std::uint8_t main, std::uint8_t sub) {
        return std::find_if(requests.begin(), requests.end(), [&](const std::vector<std::uint8_t>& r) {
            return r.size() >= 6 && r[4] == main && r[5] == sub;
        });
    };
    EXPECT_LT(at(0x10, 0x03), at(0x07, 0x00));
    pump(3s);
    auto& base = switchToBootLoader(hid);
    pump(11s);
    EXPECT_TRUE(completions().empty());  // the watch looks first at 15 s
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 120s));
    pump(5s);

    std::vector<double> switchTicks;
    for (const auto& call : delegate.calls)
        if (call.kind == 'P' && call.phase == 2) {
            EXPECT_EQ(call.operation, 1);
            EXPECT_EQ(call.total, 15);
            switchTicks.push_back(call.done);
        }
    // One tick every 2 s until the base answered in its boot loader (15 s): 0 .. 6.
    EXPECT_EQ(switchTicks, (std::vector<double>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(completions(), (std::vector<Call>{{'C', 2, 4, 0}, {'C', 4, 10, 0}, {'C', 5, 6, 0}}));
    EXPECT_TRUE(flashHolds(base, image));
    // While it runs it hears the device list in its owner's stead: the base leaving its normal mode reaches the
    // run's delegate, with the headset type of the device the run updates.
    EXPECT_TRUE(std::any_of(delegate.calls.begin(), delegate.calls.end(), [](const Call& c) {
        return c.kind == 'N' && c.productId == "QX0B20" && c.result == QXFwu::kDeviceRemoved && c.done == 71;
    })) << ::testing::PrintToString(delegate.calls);
}

// The switch's ticks stand for the wait on the base's restart: once the base answered in its boot loader they
// stop, though the write then takes longer than the ticks the switch had left.
TEST_F(BootLoader, TheSwitchTicksStopOnceTheBaseIsFoundInItsBootLoader) {
    auto hid = plugNormalBase();
    make();
    ASSERT_EQ(
        bootLoader->startDownloadtoDevice(normalRecord(), {target(38, baseImageFile("a.hex", 4, nullptr, 0x4000))}), 0);
    pump(3s);
    auto& base = switchToBootLoader(hid);
    {
        std::lock_guard lock(base.mutex());
        base.faults().replyDelayMs = 300;
    }
    std::optional<orvik::time::Duration> found;
    ASSERT_TRUE(pumpUntil(
        [&] {
            const auto done = completions();
            if (!found && std::find(done.begin(), done.end(), Call{'C', 2, 4, 0}) != done.end())
                found = clock.elapsed();
            return ended();
        },
        300s));
    ASSERT_TRUE(found);
    EXPECT_GT(clock.elapsed() - *found, 6s);  // three ticks' time
    pump(5s);
    EXPECT_EQ(completions().back(), (Call{'C', 5, 6, 0}));

    const auto& calls = delegate.calls;
    const auto connected = std::find(calls.begin(), calls.end(), Call{'C', 2, 4, 0});
    std::vector<double> before;
    for (auto c = calls.begin(); c != connected; ++c)
        if (c->kind == 'P' && c->phase == QXFwu::QXFwuReconfigure)
            before.push_back(c->done);
    ASSERT_GE(before.size(), 7u) << ::testing::PrintToString(before);  // one every 2 s up to the look at 15 s
    EXPECT_LT(before.back(), 14);
    EXPECT_TRUE(std::none_of(connected, calls.end(), [](const Call& c) {
        return c.kind == 'P' && c.phase == QXFwu::QXFwuReconfigure;
    })) << ::testing::PrintToString(calls);
}

// A report of the device list that comes before any run carries no headset type: there is no device of a run
// to take it from.
TEST_F(BootLoader, ADeviceReportBeforeAnyRunCarriesNoHeadsetType) {
    make();
    plugNormalBase();
    settle();
    const auto reports = delegate.of('N');
    ASSERT_FALSE(reports.empty());
    for (const auto& report : reports)
        EXPECT_EQ(report.done, 0) << report.productId;
}

// While its run lasts the controller hears the DFU facade in its owner's stead and passes its reports on; once the
// run ended, nothing the facade reports reaches the run's delegate any more.
TEST_F(BootLoader, TheDfuFacadesReportsPassOnlyWhileTheRunLasts) {
    constexpr std::uint8_t kPartPort = kPort + 3, kLaterPartPort = kPort + 4;
    dfuPart(kPartPort, 0x0A11, 0x0A10);
    dfuPart(kLaterPartPort, 0x0A11, 0x0A10);
    const auto path = scratch / "part.dfu";
    dect::testing::writeFile(path, dfu_test::withSuffix(dfu_test::csrImage("CSR-dfu2", 2, 104, "part", {},
                                                                           std::vector<std::uint8_t>(3000, 7)),
                                                        orvik::hid::makerVendorId(), 0x0A11, 0x0100));
    plugNormalBase();
    make();
    ASSERT_EQ(bootLoader->startDownloadtoDevice(normalRecord(), {target(38, baseImageFile("a.hex", 1))}), 0);
    dfu.listConnectedDFUDevices();
    settle();
    ASSERT_TRUE(dfu.startDownload(path.c_str(), location(kPartPort)));
    // The facade's start and its first figure of the part's write (the switch's own ticks are phase 2).
    ASSERT_TRUE(pumpUntil(
        [&] {
            const auto& calls = delegate.calls;
            return std::count(calls.begin(), calls.end(), Call{'S', QXFwu::QXFwuReconfigure, 1, 0}) == 1 &&
                   std::any_of(calls.begin(), calls.end(),
                               [](const Call& c) { return c.kind == 'P' && c.phase == QXFwu::QXFwuDownload; });
        },
        60s))
        << ::testing::PrintToString(delegate.calls);

    // Its owner ends the run; what the facade reports afterwards, of that part and of another one, goes no further.
    bootLoader->stop();
    const auto heard = delegate.calls;
    // The facade takes one run at a time: the later part starts once the first one's run is over.
    ASSERT_TRUE(pumpUntil([&] { return dfu.startDownload(path.c_str(), location(kLaterPartPort)); }, 60s));
    pump(30s);
    EXPECT_EQ(delegate.calls, heard) << ::testing::PrintToString(delegate.calls);
}

TEST_F(BootLoader, StartsThatCannotGoOn) {
    auto hid = plugNormalBase();
    make();
    const auto targets = std::vector{target(38, baseImageFile("a.hex", 1))};
    // No acceptable boot-loader id, no targets, nothing left once the first target is skipped.
    EXPECT_EQ(bootLoader->startDownloadtoDevice(normalRecord(0x0A11), targets), 2);
    EXPECT_EQ(bootLoader->startDownloadtoDevice(normalRecord(), {}), 2);
    usbIdentity(kPort + 1, kBootLoaderPid, true);
    auto inLoader = inBootLoader();
    inLoader->setLocationID(location(kPort + 1));
    EXPECT_EQ(bootLoader->startDownloadtoDevice(inLoader, targets), 3);
    // Its HID side gone while its USB side stays: the mode command cannot go, and nothing runs afterwards.
    unplug(hid);
    EXPECT_EQ(bootLoader->startDownloadtoDevice(normalRecord(), targets), 2);
    // The device went before the switch.
    usb->unplug(normalUsb);
    EXPECT_EQ(bootLoader->startDownloadtoDevice(normalRecord(), targets), 29);
    // A device whose table offers no way into its boot loader (it needs switching by hand): nothing waits for it.
    auto config = headsetConfig(0x0C30, kPort + 2);
    config.reportDescriptor = orvik::hid::headsetReportDescriptor(0x0B, false);
    plug(VirtualHeadset::create(config));
    usbIdentity(kPort + 2, 0x0C30, false);
    auto byHand = normalRecord();
    byHand->setProductID(0x0C30);
    byHand->setLocationID(location(kPort + 2));
    EXPECT_EQ(bootLoader->startDownloadtoDevice(byHand, targets), 2);
    pump(50s);
    EXPECT_TRUE(completions().empty());
    EXPECT_TRUE(delegate.of('P').empty());
}

// The same controller started again runs anew: its looks, its switch ticks and its end count from the start.
TEST_F(BootLoader, NoBootLoaderWithinThreeLooksFailsOnce) {
    auto hid = plugNormalBase();
    make();
    for (const char* run : {"first run", "second run"}) {
        SCOPED_TRACE(run);
        delegate.calls.clear();
        ASSERT_EQ(bootLoader->startDownloadtoDevice(normalRecord(), {target(38, baseImageFile("a.hex", 1))}), 0);
        pump(44s);
        EXPECT_TRUE(completions().empty());
        pump(2s);
        EXPECT_EQ(completions(), (std::vector<Call>{{'C', 2, 3, 29}}));
        std::vector<double> switchTicks;
        for (const auto& call : delegate.of('P'))
            if (call.phase == 2)
                switchTicks.push_back(call.done);
        EXPECT_EQ(switchTicks, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
        const auto calls = delegate.calls.size();
        pump(60s);
        EXPECT_EQ(delegate.calls.size(), calls);  // every timer of the run stopped
    }
}

// A base slow to restart in its boot loader (seen only at the watch's third look, 45 s after the start) and
// slow to write (past the time of the watch's fourth look, and longer than the engine is given to find it): the
// run takes it then, writes it once, and neither its watch (a look during the write would start the target
// over) nor the engine's detection (it would fail the run) looks any more once the base was found.
TEST_F(BootLoader, ABootLoaderSeenAtTheThirdLookIsWrittenOnce) {
    auto hid = plugNormalBase();
    std::vector<std::uint8_t> image;
    make();
    const auto started = clock.elapsed();
    ASSERT_EQ(
        bootLoader->startDownloadtoDevice(normalRecord(), {target(38, baseImageFile("a.hex", 4, &image, 0x4000))}), 0);
    pump(40s);
    ASSERT_TRUE(completions().empty());
    auto& base = switchToBootLoader(hid);
    {
        std::lock_guard lock(base.mutex());
        base.faults().replyDelayMs = 900;  // each confirmation still leaves before the restart that follows it
    }
    const auto found = clock.elapsed();
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 300s));
    EXPECT_GT(clock.elapsed() - found, 20s);  // the write outlasts the watch's interval
    // and the look the watch would take at 60 s, and the engine's thirty seconds from 45 s
    EXPECT_GT(clock.elapsed() - started, 80s);
    pump(20s);
    const auto done = completions();
    EXPECT_EQ(done, (std::vector<Call>{{'C', 2, 4, 0}, {'C', 4, 10, 0}, {'C', 5, 6, 0}}))
        << ::testing::PrintToString(done);
    EXPECT_TRUE(flashHolds(base, image));
    // One write from its start to its end: neither the update's share nor the write's own figure goes back.
    const auto percents = delegate.downloadPercents();
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << ::testing::PrintToString(percents);
    const auto written = delegate.stepFigures(QXFwu::kOpWriting);
    EXPECT_TRUE(std::is_sorted(written.begin(), written.end())) << ::testing::PrintToString(written);
    EXPECT_EQ(std::count(written.begin(), written.end(), 100.0), 1) << ::testing::PrintToString(written);
}

TEST_F(BootLoader, AnEngineThatNeverConnectsFailsAfterFifteenTicks) {
    baseInBootLoaderAt(kPort).faults().silent = true;
    make();
    ASSERT_EQ(
        bootLoader->startDownloadtoDevice(inBootLoader(), {target(38, "x"), target(39, baseImageFile("b.hex", 1))}), 0);
    pump(29s);
    EXPECT_TRUE(completions().empty());
    pump(2s);
    EXPECT_EQ(completions(), (std::vector<Call>{{'C', 4, 8, 38}}));
    pump(30s);
    EXPECT_EQ(completions().size(), 1u);
}

TEST_F(BootLoader, EngineFailuresEndTheRunWithTheirResult) {
    struct Case {
        const char* name;
        std::function<std::string(dect::testing::VirtualDectBase&)> prepare;
        int result;
    };
    const Case cases[] = {
        {"bad file",
         [this](dect::testing::VirtualDectBase&) {
             const auto path = scratch / "bad.hex";
             dect::testing::writeFile(path, std::string("not a firmware file\n"));
             return path.string();
         },
         22},
        {"other device's image", [this](dect::testing::VirtualDectBase&) { return otherDevicesImageFile(); }, 21},
        {"verify fails", [this](dect::testing::VirtualDectBase& base) { return imageFailingVerification(base, 5); },
         16},
        {"write refused",
         [this](dect::testing::VirtualDectBase& base) {
             std::lock_guard lock(base.mutex());
             base.processor(1).writeStatus = 3;
             return baseImageFile("w.hex", 6);
         },
         23},
        {"falls silent while written",
         [this](dect::testing::VirtualDectBase& base) {
             base.onRequest = [&base](const std::vector<std::uint8_t>& m) {
                 if (m.size() > 5 && m[4] == 0x0F && m[5] == 3)
                     base.faults().silent = true;
             };
             return baseImageFile("s.hex", 7);
         },
         QXFwu::kResultPageout},
    };
    std::uint8_t port = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.calls.clear();
        auto& base = baseInBootLoaderAt(port);
        auto device = inBootLoader(port++);
        make();
        ASSERT_EQ(bootLoader->startDownloadtoDevice(device, {target(38, "x"), target(39, c.prepare(base))}), 0);
        ASSERT_TRUE(pumpUntil([&] { return ended(); }, 120s));
        pump(3s);
        const auto done = completions();
        expectOneFailureEndingIn(done, (Call{'C', 4, 6, c.result}));
        // The controller outlives its run: the ended run must not keep the base from other programs.
        {
            std::lock_guard lock(base.mutex());
            ASSERT_TRUE(base.usbDevice());
            EXPECT_FALSE(base.usbDevice()->claimed()) << "the ended run let go of the base";
        }
        bootLoader->stop();
    }
}

// The engine cannot open the base in its boot loader. On the run's first target (after the switch from
// normal mode) the engine was never ready; on a later one (a base already in its boot loader starts at
// the second) the target could not go on.
TEST_F(BootLoader, ABaseTheEngineCannotOpenFailsByItsTarget) {
    const auto failures = [&] {
        const auto done = completions();
        return std::count_if(done.begin(), done.end(), [](const Call& call) { return call.result != 0; });
    };
    {
        SCOPED_TRACE("first target");
        auto hid = plugNormalBase();
        make();
        ASSERT_EQ(bootLoader->startDownloadtoDevice(normalRecord(), {target(38, baseImageFile("a.hex", 1))}), 0);
        ASSERT_TRUE(modeCommandSent(*hid));
        pump(3s);
        switchToBootLoader(hid).usbDevice()->setOpenFault(orvik::usb::OpenError::openFailed);
        ASSERT_TRUE(pumpUntil([&] { return ended(); }, 120s));
        pump(3s);
        EXPECT_EQ(completions().back(), (Call{'C', 4, 6, 34}));
        EXPECT_EQ(failures(), 1);
        bootLoader->stop();
    }
    {
        SCOPED_TRACE("later target");
        delegate.calls.clear();
        const std::uint8_t port = kPort + 1;
        usbIdentity(port, kBootLoaderPid, true);
        dectBase(port, kBootLoaderPid, kBootLoaderPid, true)
            .usbDevice()
            ->setOpenFault(orvik::usb::OpenError::openFailed);
        auto device = inBootLoader();
        device->setLocationID(location(port));
        make();
        ASSERT_EQ(bootLoader->startDownloadtoDevice(device, {target(38, "x"), target(39, baseImageFile("b.hex", 2))}),
                  0);
        ASSERT_TRUE(pumpUntil([&] { return ended(); }, 120s));
        pump(3s);
        EXPECT_EQ(completions().back(), (Call{'C', 4, 6, 40}));
        EXPECT_EQ(failures(), 1);
    }
}

// Unplugged in the middle of any step of the target (its check, its write, its verification): one failure,
// as removed during the write, and no hang.
TEST_F(BootLoader, UnplugDuringAWriteFailsOnceWithoutHanging) {
    struct Case {
        const char* name;
        int step;  // the operation the step's figures come under
    };
    const Case cases[] = {
        {"checking", QXFwu::kOpReconfigureDone}, {"writing", QXFwu::kOpWriting}, {"verifying", QXFwu::kOpManifest}};
    std::uint8_t port = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.calls.clear();
        auto& base = baseInBootLoaderAt(port);
        base.faults().replyDelayMs = 100;  // a slow target, so the unplug lands inside its step
        auto device = inBootLoader(port++);
        make();
        ASSERT_EQ(bootLoader->startDownloadtoDevice(device, {target(38, "x"), target(39, baseImageFile("b.hex", 1))}),
                  0);
        ASSERT_TRUE(pumpUntil(
            [&] {
                const auto figures = delegate.stepFigures(c.step);
                return !figures.empty() && figures.back() < 100;
            },
            60s));
        base.unplug();
        ASSERT_TRUE(pumpUntil([&] { return ended(); }, 60s));
        pump(30s);
        expectOneFailureEndingIn(completions(), (Call{'C', 4, 6, 43}));
        bootLoader->stop();
    }
}

// Gone after the base was found but before the sent target's first status: one failure, no hang.
TEST_F(BootLoader, UnplugBeforeTheTargetsFirstStatusFailsOnce) {
    auto& base = baseInBootLoaderAt(kPort);
    base.faults().replyDelayMs = 2000;  // the target's first answer is still on its way at the unplug
    make();
    ASSERT_EQ(
        bootLoader->startDownloadtoDevice(inBootLoader(), {target(38, "x"), target(39, baseImageFile("e.hex", 1))}), 0);
    bool unplugged = false;
    ASSERT_TRUE(pumpUntil(
        [&] {
            const auto done = completions();
            if (!unplugged && std::count(done.begin(), done.end(), Call{'C', 2, 4, 0}) > 0) {
                base.unplug();
                unplugged = true;
            }
            return ended();
        },
        120s));
    pump(30s);
    const auto done = completions();
    expectOneFailureEndingIn(done, (Call{'C', 4, 6, 43}));
}

// The same after a written target: the next target's base goes once its target was sent, before its first
// status. Nothing of the last target's statuses counts for it: one failure, no hang.
TEST_F(BootLoader, UnplugBeforeTheNextTargetsFirstStatusFailsOnce) {
    auto& base = baseInBootLoaderAt(kPort);
    make();
    const auto targets =
        std::vector{target(38, "x"), target(39, baseImageFile("f.hex", 1)), target(38, baseImageFile("g.hex", 2))};
    ASSERT_EQ(bootLoader->startDownloadtoDevice(inBootLoader(), targets), 0);
    std::shared_ptr<orvik::usb::SimulatedInterruptDevice> first;
    bool slowed = false, unplugged = false;
    ASSERT_TRUE(pumpUntil(
        [&] {
            {
                std::lock_guard lock(base.mutex());
                auto device = base.usbDevice();
                if (!first)
                    first = device;
                if (!slowed && device && device != first) {  // restarted after the written target
                    base.faults().replyDelayMs = 2000;  // the next target's first answer is on its way at the unplug
                    slowed = true;
                }
            }
            const auto done = completions();
            if (slowed && !unplugged && std::count(done.begin(), done.end(), Call{'C', 2, 4, 0}) == 2) {
                base.unplug();
                unplugged = true;
            }
            return ended();
        },
        300s));
    pump(30s);
    EXPECT_TRUE(unplugged);
    expectOneFailureEndingIn(completions(), (Call{'C', 4, 6, 43}));
    EXPECT_FALSE(targets[1]->isTargetNeedsUpdate());
    EXPECT_TRUE(targets[2]->isTargetNeedsUpdate());
}

// The boot-loader target is written through the boot loader's configured id, whatever id the record's update
// mode maps to: a base whose loader shows as 0x0B36, recorded in normal mode as the Taldor whose loader is
// 0x0B32, is found and written.
TEST_F(BootLoader, TheBootLoaderTargetOpensTheConfiguredLoader) {
    constexpr std::uint16_t kOtherLoader = 0x0B36;
    usbIdentity(kPort, kOtherLoader, true);
    auto& base = dectBase(kPort, kOtherLoader, kOtherLoader, true);
    bootLoader = QXFwuSitelBootLoaderController::create(&delegate, *list, dfu, kOtherLoader);
    std::vector<std::uint8_t> image;
    ASSERT_EQ(bootLoader->startDownloadtoDevice(normalRecord(),
                                                {target(38, "x"), target(39, baseImageFile("l.hex", 4, &image))}),
              0);
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 120s));
    EXPECT_EQ(completions().back(), (Call{'C', 5, 6, 0})) << ::testing::PrintToString(completions());
    EXPECT_TRUE(flashHolds(base, image));
}

// Each target's base gets the engine's fifteen looks of its own: two bases slow to be found (nine looks each,
// eighteen in all) are both written.
TEST_F(BootLoader, EachTargetsBaseHasItsOwnLooks) {
    auto& base = baseInBootLoaderAt(kPort);
    make();
    std::vector<std::uint8_t> last;
    const auto targets = std::vector{target(38, "x"), target(39, baseImageFile("s.hex", 1)),
                                     target(38, baseImageFile("t.hex", 2, &last))};
    std::size_t connected = 0;
    const auto slowUntilConnected = [&] {
        const auto done = completions();
        const auto now = static_cast<std::size_t>(std::count(done.begin(), done.end(), Call{'C', 2, 4, 0}));
        std::lock_guard lock(base.mutex());
        if (now != connected)
            base.faults().replyDelayMs = 0;  // found: the write goes at its pace
        else if (base.usbDevice() && base.usbDevice()->opens() == 0)
            base.faults().replyDelayMs = 3000;  // not yet opened: its discovery will be slow
        connected = now;
    };
    slowUntilConnected();
    ASSERT_EQ(bootLoader->startDownloadtoDevice(inBootLoader(), targets), 0);
    ASSERT_TRUE(pumpUntil(
        [&] {
            slowUntilConnected();
            return ended();
        },
        600s));
    EXPECT_EQ(completions().back(), (Call{'C', 5, 6, 0})) << ::testing::PrintToString(completions());
    EXPECT_EQ(connected, 2u);
    EXPECT_TRUE(flashHolds(base, last));
}

// The engine's I/O with the base ends (the base goes while the engine still discovers it) before the last
// target was written: the run fails once, with no success of any phase, well before the engine's watch would
// give up, and nothing is written.
TEST_F(BootLoader, InputOutputEndingBeforeTheLastTargetIsWrittenFailsOnce) {
    auto& base = baseInBootLoaderAt(kPort);
    std::atomic<bool> asked = false;
    {
        std::lock_guard lock(base.mutex());
        base.faults().replyDelayMs = 2000;  // discovery's first answer is still on its way at the unplug
        base.onRequest = [&asked](const std::vector<std::uint8_t>&) { asked = true; };
    }
    make();
    const auto targets = std::vector{target(38, "x"), target(39, baseImageFile("t.hex", 1))};
    ASSERT_EQ(bootLoader->startDownloadtoDevice(inBootLoader(), targets), 0);
    ASSERT_TRUE(pumpUntil([&] { return asked.load(); }, 60s));
    base.unplug();
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 20s));  // the engine's watch gives up only at 30 s
    pump(40s);
    const auto done = completions();
    EXPECT_EQ(done, (std::vector<Call>{{'C', 4, 6, 1}})) << ::testing::PrintToString(delegate.calls);
    EXPECT_TRUE(targets[1]->isTargetNeedsUpdate());
    std::lock_guard lock(base.mutex());
    EXPECT_EQ(base.processor(1).writes, 0u);
}

// A base that refuses the sent target's area answers that it is idle again: the target is not sent once
// more (it would be refused again, without end); the run fails once and nothing is written.
TEST_F(BootLoader, ARefusedTargetAreaFailsOnce) {
    auto& base = baseInBootLoaderAt(kPort);
    std::atomic<int> refusals = 0;
    {
        std::lock_guard lock(base.mutex());
        base.onRequest = targetAreaWatch([&base, &refusals](std::uint8_t processor, std::uint8_t area) {
            base.processor(processor).areas[area].reset();
            ++refusals;
        });
    }
    make();
    ASSERT_EQ(
        bootLoader->startDownloadtoDevice(inBootLoader(), {target(38, "x"), target(39, baseImageFile("r.hex", 1))}), 0);
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 120s));
    pump(30s);
    const auto done = completions();
    expectOneFailureEndingIn(done, (Call{'C', 4, 6, 3}));
    EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& call) { return call.phase == 5; }), 0);
    EXPECT_EQ(refusals, 1);
    std::lock_guard lock(base.mutex());
    EXPECT_EQ(base.processor(1).writes, 0u);
    EXPECT_EQ(base.processor(1).erases, 0u);
}

// The next target's base opens from the loop a second after the last target's engine I/O ended (its base
// restarted into the loader, leaving the bus): not at once, not later, and once: that second's timer does not
// repeat, so a target whose write takes longer than a second is not opened again under its write.
TEST_F(BootLoader, TheNextTargetOpensASecondAfterTheLastOneEndedAndOnce) {
    auto& base = baseInBootLoaderAt(kPort);
    {
        std::lock_guard lock(base.mutex());
        base.faults().replyDelayMs = 100;  // each target takes seconds
    }
    std::vector<std::uint8_t> third;
    const auto targets = std::vector{target(38, "x"), target(39, baseImageFile("b.hex", 2)),
                                     target(38, baseImageFile("c.hex", 3, &third))};
    make();
    ASSERT_EQ(bootLoader->startDownloadtoDevice(inBootLoader(), targets), 0);
    // The base's USB device as the engine sees it: when each one left the bus, when and how often each opened.
    std::vector<std::shared_ptr<orvik::usb::SimulatedInterruptDevice>> shown;
    std::vector<orvik::time::Duration> left, opened;
    ASSERT_TRUE(pumpUntil(
        [&] {
            std::lock_guard lock(base.mutex());
            auto device = base.usbDevice();
            if (device && (shown.empty() || device != shown.back())) {
                if (!shown.empty())
                    left.push_back(clock.elapsed());
                shown.push_back(device);
            }
            if (!shown.empty() && shown.back()->opens() > 0 && opened.size() < shown.size())
                opened.push_back(clock.elapsed());
            return ended();
        },
        300s));
    pump(5s);
    EXPECT_EQ(completions().back(), (Call{'C', 5, 6, 0}));
    EXPECT_TRUE(flashHolds(base, third));
    ASSERT_GE(left.size(), 1u);
    ASSERT_GE(opened.size(), 2u);
    EXPECT_GE(opened[1] - left[0], 1s);
    EXPECT_LE(opened[1] - left[0], 1s + kStep);
    EXPECT_EQ(shown[1]->opens(), 1u);
}

TEST_F(BootLoader, WritesEveryTargetAfterTheFirstWhenAlreadyInTheBootLoader) {
    auto& base = baseInBootLoaderAt(kPort);
    std::vector<std::uint8_t> second, third;
    const auto targets =
        std::vector{target(38, baseImageFile("a.hex", 1)), target(39, baseImageFile("b.hex", 2, &second)),
                    target(38, baseImageFile("c.hex", 3, &third))};
    make();
    ASSERT_EQ(bootLoader->startDownloadtoDevice(inBootLoader(), targets), 0);
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 120s));
    pump(5s);  // nothing more after the last completion

    const auto completions = delegate.of('C');
    ASSERT_FALSE(completions.empty());
    EXPECT_EQ(completions.back(), (Call{'C', 5, 6, 0}));
    EXPECT_EQ(std::count(completions.begin(), completions.end(), Call{'C', 5, 6, 0}), 1);
    EXPECT_EQ(std::count(completions.begin(), completions.end(), Call{'C', 2, 4, 0}), 2);  // one per opened target
    EXPECT_EQ(std::count(completions.begin(), completions.end(), Call{'C', 4, 10, 0}), 1);
    EXPECT_TRUE(flashHolds(base, third));
    EXPECT_FALSE(targets[0]->isTargetNeedsUpdate() == false);  // skipped, never written
    EXPECT_FALSE(targets[2]->isTargetNeedsUpdate());

    const auto percents = delegate.downloadPercents();
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_NEAR(percents.back(), 100.0, 1e-9);
    // Each written target's erase and write run to their own ends, each as its own step, whatever share of the
    // update the target is.
    const auto erased = delegate.stepFigures(QXFwu::kOpDownloadStarted);
    EXPECT_EQ(std::count(erased.begin(), erased.end(), 100.0), 2) << ::testing::PrintToString(erased);
    const auto written = delegate.stepFigures(QXFwu::kOpWriting);
    EXPECT_EQ(std::count(written.begin(), written.end(), 100.0), 2) << ::testing::PrintToString(written);
    // Each written target's base restarts once, told to boot normally after the figures of its last step.
    std::size_t restarts = 0;
    for (std::size_t i = 1; i < delegate.calls.size(); ++i) {
        if (delegate.calls[i] == Call{'P', QXFwu::QXFwuManifest, QXFwu::kOpManifestReset, 0}) {
            ++restarts;
            EXPECT_EQ(delegate.calls[i - 1].phase, QXFwu::QXFwuDownload) << delegate.calls[i - 1];
        }
    }
    EXPECT_EQ(restarts, 2u) << ::testing::PrintToString(delegate.calls);

    // A second start on the same controller is a run of its own, from its own first target.
    delegate.calls.clear();
    std::vector<std::uint8_t> again;
    ASSERT_EQ(bootLoader->startDownloadtoDevice(inBootLoader(), {target(38, baseImageFile("d.hex", 5)),
                                                                 target(38, baseImageFile("e.hex", 6, &again))}),
              0);
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 120s));
    EXPECT_EQ(delegate.of('C').back(), (Call{'C', 5, 6, 0}));
    EXPECT_TRUE(flashHolds(base, again));
}

}  // namespace

namespace {

// A target its base already holds is checked, not written: its base is told to boot normally as after a write,
// and being the last target it ends the run as a written one does.
TEST_F(BootLoader, ATargetTheBaseAlreadyHoldsIsNotWrittenAgain) {
    auto& base = baseInBootLoaderAt(kPort);
    std::vector<std::uint8_t> held;
    const auto file = baseImageFile("held.hex", 4, &held);
    {
        std::lock_guard lock(base.mutex());
        base.processor(1).load(0x100000, held);
    }
    make();
    ASSERT_EQ(
        bootLoader->startDownloadtoDevice(inBootLoader(), {target(38, baseImageFile("a.hex", 1)), target(38, file)}),
        0);
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 120s)) << ::testing::PrintToString(completions());
    pump(5s);
    const auto done = completions();
    EXPECT_EQ(done.back(), (Call{'C', 5, 6, 0})) << ::testing::PrintToString(done);
    EXPECT_EQ(std::count(done.begin(), done.end(), Call{'C', 4, 10, 0}), 1);
    EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& c) { return c.result != 0; }), 0);
    const auto progress = delegate.of('P');
    EXPECT_EQ(std::count(progress.begin(), progress.end(), Call{'P', QXFwu::QXFwuManifest, QXFwu::kOpManifestReset, 0}),
              1);
    const auto percents = delegate.downloadPercents();
    ASSERT_FALSE(percents.empty());
    EXPECT_NEAR(percents.back(), 100.0, 1e-9) << "the checked target's whole share";
    std::lock_guard lock(base.mutex());
    EXPECT_EQ(base.processor(1).erases, 0u);
    EXPECT_EQ(base.processor(1).writes, 0u);
    EXPECT_TRUE(std::equal(held.begin(), held.end(), base.processor(1).read(0x100000, held.size()).begin()));
}

// A second run with the same target records (a retry): the target the first run wrote is marked written. The
// retry does not wait for ever on it: the engine finds it held, nothing is erased or written again, and the
// run ends as a successful one.
TEST_F(BootLoader, ARetryWithTargetsAlreadyWrittenEndsWithoutWritingThemAgain) {
    auto& base = baseInBootLoaderAt(kPort);
    std::vector<std::uint8_t> last;
    const auto targets = std::vector{target(38, "x"), target(39, baseImageFile("c.hex", 3, &last))};
    make();
    ASSERT_EQ(bootLoader->startDownloadtoDevice(inBootLoader(), targets), 0);
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 120s));
    ASSERT_EQ(completions().back(), (Call{'C', 5, 6, 0}));
    ASSERT_FALSE(targets[1]->isTargetNeedsUpdate());
    std::size_t erases = 0, writes = 0;
    {
        std::lock_guard lock(base.mutex());
        erases = base.processor(1).erases;
        writes = base.processor(1).writes;
    }

    delegate.calls.clear();
    ASSERT_EQ(bootLoader->startDownloadtoDevice(inBootLoader(), targets), 0);
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 120s)) << ::testing::PrintToString(completions());
    pump(5s);
    const auto done = completions();
    EXPECT_EQ(done.back(), (Call{'C', 5, 6, 0})) << ::testing::PrintToString(done);
    EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& c) { return c.result != 0; }), 0);
    EXPECT_TRUE(flashHolds(base, last));
    std::lock_guard lock(base.mutex());
    EXPECT_EQ(base.processor(1).erases, erases);
    EXPECT_EQ(base.processor(1).writes, writes);
}

}  // namespace
