#include "dect_updater/dect_product_table.h"
#include "dect_updater/tests/support/engine_fixture.h"

#include <libusb.h>
#include <array>
#include <thread>

namespace dect::testing {
namespace {

constexpr std::uint32_t kMainArea = 0x100000;

class Engine : public EngineFixture {
protected:
    std::vector<std::uint8_t> baseImage(std::uint32_t size = 0x3000, std::uint8_t seed = 1) {
        ImageSpec spec;
        spec.address = kMainArea;
        spec.size = size;
        spec.deviceId = kBaseId;
        spec.seed = seed;
        return makeImage(spec);
    }
    // A docked headset's image at its area.
    static ImageSpec headsetSpec(std::uint32_t size = ImageSpec{}.size) {
        ImageSpec spec;
        spec.address = 0x20000;
        spec.size = size;
        spec.deviceId = kHeadsetId;
        return spec;
    }
    // Runs one target until it succeeds or fails.
    bool updateEnds() {
        return runUntil(
            [&] {
                return statuses.has(QXFST_VERIFYING, 100) || statuses.has(QXFST_CHECKING, 100) ||
                       statuses.has(QXFST_DEVICE_ERROR) || statuses.has(QXFST_TIMEOUT) ||
                       statuses.has(QXFST_VERIFY_FAILED) || statuses.has(QXFST_FILE_MISMATCH) ||
                       statuses.has(QXFST_BAD_FILE) || statuses.has(QXFST_DEVICE_DISCONNECTED);
            },
            std::chrono::seconds(120));
    }
    bool flashHolds(std::uint8_t address, std::uint64_t at, const std::vector<std::uint8_t>& bytes) {
        std::lock_guard lock(base->mutex());
        return base->processor(address).read(at, bytes.size()) == bytes;
    }
    std::vector<int> phases() {
        std::vector<int> out;
        for (int code : statuses.codes())
            if (code >= 1 && code <= 4 && (out.empty() || out.back() != code))
                out.push_back(code);
        return out;
    }
};

TEST_F(Engine, UpdatesAHexTargetEndToEnd) {
    makeBase();
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    EXPECT_EQ(statuses.codes(), (std::vector<int>{QXFST_STARTING, QXFST_HEADSET_INFO, QXFST_DEVICE_CONNECTED}));
    EXPECT_TRUE(statuses.has(QXFST_DEVICE_CONNECTED, 0));
    EXPECT_EQ(engine->engine().fwuState(), FWS_IDLE);

    const auto image = baseImage();
    statuses.clear();
    FirmwareUpdate(3, hexFile("base.hex", kMainArea, image).c_str());
    ASSERT_TRUE(updateEnds());
    EXPECT_TRUE(statuses.has(QXFST_VERIFYING, 100));
    EXPECT_EQ(phases(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(flashHolds(1, kMainArea, image));
    EXPECT_TRUE(flashHolds(1, kMainArea + image.size(), std::vector<std::uint8_t>(0x100, 0xFF)));
    EXPECT_TRUE(log.contains("CRC failed - try different algorithm"));  // this base computes the second variant
    // The verification ends with its last chunk: the machine is idle and asks nothing more.
    run(std::chrono::milliseconds(500));
    EXPECT_EQ(engine->engine().fwuState(), FWS_IDLE);

    statuses.clear();
    FwuBootNormal();
    ASSERT_TRUE(statusSeen(QXFST_REBOOTED));
    DeleteInstance();
    EXPECT_EQ(statuses.codes(), (std::vector<int>{QXFST_REBOOTED, QXFST_DEVICE_DISCONNECTED, QXFST_IO_TERMINATED}));
    EXPECT_EQ(engine->engine().openChannels(), 0u);
    EXPECT_FALSE(base->usbDevice()->claimed());
    EXPECT_TRUE(base->usbDevice()->kernelDriverAttached());
}

TEST_F(Engine, UpdatesABinaryTargetOnTheUsbProcessor) {
    makeBase(0x0B21);
    VirtualProcessor usb = taldorUsbProcessor();
    usb.imageInfoOffset = 0x180;  // its own, not the base's
    base->addProcessor(usb);
    startEngine();
    ASSERT_TRUE(openAndDiscover(0x0B21));
    EXPECT_TRUE(statuses.has(QXFST_USB_INFO));

    ImageSpec spec;
    spec.address = 0x8005000;
    spec.size = 1000;
    spec.imageInfoOffset = 0x180;
    spec.deviceId = usb.deviceId;
    spec.version = "4.5.6";
    const auto bytes = makeImage(spec);
    writeFile(dir / "usb.bin", bytes);
    std::tm time{};
    char text[64] = {};
    ASSERT_EQ(FileVersion((dir / "usb.bin").c_str(), &time, text, sizeof text, 7), 0);
    EXPECT_STREQ(text, "4.5.6");
    statuses.clear();
    FirmwareUpdate(7, (dir / "usb.bin").c_str());
    ASSERT_TRUE(updateEnds());
    EXPECT_TRUE(statuses.has(QXFST_VERIFYING, 100));
    auto padded = bytes;
    padded.resize(1024, 0x00);  // a binary file is loaded in whole 512-byte units
    EXPECT_TRUE(flashHolds(2, 0x8005000, padded));

    // The base answered for itself: its own processor is booted, not the USB processor.
    FwuBootNormal();
    ASSERT_TRUE(runUntil([&] { return log.contains("> FWU_MODE_REQ"); }, std::chrono::seconds(5)));
    EXPECT_TRUE(log.contains("> FWU_MODE_REQ Dest=0x1 Mode=0x3=Other"));
}

// A base whose own processor does not answer while its USB processor does: after 5 s the USB processor
// is asked instead, no headset is looked for, and the final boot goes to the USB processor.
TEST_F(Engine, ASilentBaseProcessorIsReachedThroughItsUsbProcessor) {
    makeBase(0x0B21);
    base->processor(1).silent = true;
    VirtualProcessor usb;
    usb.address = 2;
    usb.deviceId = 0x00B50001;
    usb.areas[0] = VirtualArea{0x8005000, 0x8000, {}, "Usb", "U1"};
    base->addProcessor(usb);
    startEngine();
    CreateInstance(vendorId, 0x0B21, 0);
    run(std::chrono::milliseconds(4900));
    EXPECT_FALSE(log.contains("> FWU_DEVICE_INFO_REQ Dest=0x2"));  // not before the 5 s are over
    ASSERT_TRUE(statusSeen(QXFST_DEVICE_CONNECTED, -1, std::chrono::seconds(2)));
    EXPECT_TRUE(log.contains("> FWU_DEVICE_INFO_REQ Dest=0x2"));
    EXPECT_FALSE(log.contains("> FWU_DEVICE_INFO_REQ Dest=0xA"));
    FwuBootNormal();
    ASSERT_TRUE(runUntil([&] { return log.contains("> FWU_MODE_REQ"); }, std::chrono::seconds(5)));
    EXPECT_TRUE(log.contains("> FWU_MODE_REQ Dest=0x2 Mode=0x3=Other"));
}

// Without a USB processor a silent base leaves nobody else to ask.
TEST_F(Engine, ASilentBaseWithoutAUsbProcessorIsAskedNothingElse) {
    makeBase();
    base->processor(1).silent = true;
    startEngine();
    CreateInstance(vendorId, kPlainBaseProductId, 0);
    run(std::chrono::seconds(12));
    EXPECT_EQ(statuses.codes(), std::vector<int>{QXFST_STARTING});
    EXPECT_EQ(log.count("> FWU_DEVICE_INFO_REQ"), 1u);
}

struct DiscoveryCase {
    const char* name;
    std::function<void(VirtualDectBase&)> shape;
    std::vector<int> statuses;
    std::vector<const char*> logLines;
    std::vector<const char*> absentLines = {};
};

class Discovery : public Engine, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(Discovery, EndsAsTheBaseAnswers) {
    const DiscoveryCase& c = GetParam();
    makeBase();
    c.shape(*base);
    startEngine();
    CreateInstance(vendorId, kPlainBaseProductId, 0);
    run(std::chrono::seconds(5));
    EXPECT_EQ(statuses.codes(), c.statuses);
    for (const char* line : c.logLines)
        EXPECT_TRUE(log.contains(line)) << line;
    for (const char* line : c.absentLines)
        EXPECT_FALSE(log.contains(line)) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Discovery,
    ::testing::Values(DiscoveryCase{"ShortInfoWith4KSectors",
                                    [](VirtualDectBase& b) {
                                        b.processor(1).versioned = false;
                                        b.processor(1).sectorSize = 0x1000;
                                    },
                                    {14, 16, 18},
                                    {"4K sector size found - replaced by 64K !!!"}},
                      DiscoveryCase{"Version00With4KSectors",
                                    [](VirtualDectBase& b) {
                                        b.processor(1).versionMajor = b.processor(1).versionMinor = 0;
                                        b.processor(1).sectorSize = 0x1000;
                                    },
                                    {14, 16, 18},
                                    {"4K sector size found - replaced by 64K !!!"}},
                      DiscoveryCase{"Version0NKeeps4KSectors",
                                    [](VirtualDectBase& b) {
                                        b.processor(1).versionMajor = 0;
                                        b.processor(1).versionMinor = 3;
                                        b.processor(1).sectorSize = 0x1000;
                                    },
                                    {14, 16, 18},
                                    {},
                                    {"4K sector size found - replaced by 64K !!!"}},
                      DiscoveryCase{"RefusedLanguageArea",
                                    [](VirtualDectBase& b) {
                                        b.processor(1).areas[1].reset();
                                        b.processor(1).areas[2].reset();
                                    },
                                    {14, 16, 18},
                                    {"QXP_NACK_CMD Src=0x1 Primitive=0x1"}},
                      DiscoveryCase{"HeadsetPresent",
                                    [](VirtualDectBase& b) { b.addProcessor(standardHeadset()); },
                                    {14, 16, 18},
                                    {"Idle."}},
                      DiscoveryCase{"HeadsetBooting",
                                    [](VirtualDectBase& b) {
                                        auto headset = standardHeadset();
                                        headset.mainMode = true;
                                        b.addProcessor(headset);
                                    },
                                    {14, 16, 18},
                                    {"> FWU_MODE_REQ Dest=0xA Mode=0x3=Other"}},
                      DiscoveryCase{"DefaultAreaAddresses",
                                    [](VirtualDectBase& b) {
                                        for (int area = 1; area <= 3; ++area)
                                            b.processor(1).areas[area]->address = kMainArea;
                                    },
                                    {14, 16, 18},
                                    {"FwuBaseLang.Range.Address: 0xB00000", "FwuBaseGraph.Range.Address: 0x900000",
                                     "FwuBaseVP.Range.Address: 0xB40000"}},
                      // Bases with their own flash layout place the areas they leave to the engine elsewhere.
                      DiscoveryCase{"DefaultAreaAddressesOfACompactBase",
                                    [](VirtualDectBase& b) {
                                        b.processor(1).deviceId = products::kCompactLayoutBaseId;
                                        for (int area = 1; area <= 3; ++area)
                                            b.processor(1).areas[area]->address = kMainArea;
                                    },
                                    {14, 16, 18},
                                    {"FwuBaseLang.Range.Address: 0xA8000", "FwuBaseGraph.Range.Address: 0xA0000",
                                     "FwuBaseVP.Range.Address: 0xB40000"}},
                      DiscoveryCase{"DefaultAreaAddressesOfAWideBase",
                                    [](VirtualDectBase& b) {
                                        b.processor(1).deviceId = products::kWideLayoutBaseIds[1];
                                        for (int area = 1; area <= 3; ++area)
                                            b.processor(1).areas[area]->address = kMainArea;
                                    },
                                    {14, 16, 18},
                                    {"FwuBaseLang.Range.Address: 0x930000", "FwuBaseGraph.Range.Address: 0x920000",
                                     "FwuBaseVP.Range.Address: 0xB40000"}},
                      DiscoveryCase{"ShortConfirmationsAreDropped",
                                    [](VirtualDectBase& b) { b.faults().cutRepliesTo = 12; },
                                    {14},
                                    {"Fwu: dropped a short message (12 bytes) of primitive 0x0"}},
                      DiscoveryCase{"MainModeAsksForUpdateMode",
                                    [](VirtualDectBase& b) { b.processor(1).mainMode = true; },
                                    {14, 6, 19, 20},  // and it restarts: the link is lost and the channel closes
                                    {"> FWU_MODE_REQ Dest=0x1 Mode=0x3=Other"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The harness waits for quiet before it moves the clock. A base that restarted is on the bus as a new
// device, but the host may not yet have learnt that the old one left: until it lets go, nothing is quiet,
// or the clock runs past the disconnect before the engine has reported it.
TEST_F(Engine, ARestartedBaseIsNotQuietWhileItsHostStillHoldsTheDeviceThatLeft) {
    makeBase();
    auto opened = backend.open(vendorId, kPlainBaseProductId, 0);
    ASSERT_TRUE(opened.device);
    base->plug();  // re-enumerates, as after a change of mode
    std::array<std::uint8_t, 64> report{};
    EXPECT_EQ(opened.device->read(report, std::chrono::seconds(2)), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_FALSE(base->idle());
    opened.device.reset();
    EXPECT_TRUE(base->idle());
}

TEST_F(Engine, HeadsetPresenceIsReported) {
    makeBase(kPlainBaseProductId, true);
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    EXPECT_TRUE(statuses.has(QXFST_DEVICE_CONNECTED, 1));
    char name[64] = {};
    std::uint32_t id = 0;
    DeviceName(name, sizeof name, 1, &id);
    EXPECT_STREQ(name, "Headset");
    EXPECT_EQ(id, kHeadsetId);
}

// Init can turn the search for a docked headset off: discovery ends with the base's own processors.
TEST_F(Engine, WithoutTheHeadsetSearchDiscoveryEndsWithTheBase) {
    makeBase(kPlainBaseProductId, true);
    startEngine();
    Init(0, 0, nullptr);
    ASSERT_TRUE(openAndDiscover());
    EXPECT_EQ(statuses.codes(), (std::vector<int>{QXFST_STARTING, QXFST_DEVICE_CONNECTED}));
    EXPECT_TRUE(statuses.has(QXFST_DEVICE_CONNECTED, 0));
    EXPECT_FALSE(log.contains("> FWU_DEVICE_INFO_REQ Dest=0xA"));
}

// Setting the events again turns the search for a docked headset back on, whatever Init said before.
TEST_F(Engine, SettingTheEventsAgainTurnsTheHeadsetSearchBackOn) {
    makeBase(kPlainBaseProductId, true);
    startEngine();
    Init(0, 0, nullptr);
    DectInit(&statuses, &StatusLog::callback);
    ASSERT_TRUE(openAndDiscover());
    EXPECT_TRUE(statuses.has(QXFST_DEVICE_CONNECTED, 1));
    EXPECT_TRUE(log.contains("> FWU_DEVICE_INFO_REQ Dest=0xA"));
}

// A docked headset that does not answer is asked again every 5 s, and discovery waits for it. Like every
// step timer, the wait ends on the first 25 ms tick after its interval: 5025 ms after the last ask.
TEST_F(Engine, ASilentHeadsetIsAskedAgainEveryFiveSeconds) {
    makeBase(kPlainBaseProductId, true);
    base->processor(10).silent = true;
    startEngine();
    CreateInstance(vendorId, kPlainBaseProductId, 0);
    const std::string asked = "> FWU_DEVICE_INFO_REQ Dest=0xA";
    ASSERT_TRUE(runUntil([&] { return log.count(asked) == 1; }, std::chrono::seconds(5)));
    for (std::size_t times = 2; times <= 4; ++times) {
        const auto before = clock.elapsed();
        ASSERT_TRUE(runUntil([&] { return log.count(asked) == times; }, std::chrono::seconds(6))) << times;
        EXPECT_EQ(clock.elapsed() - before, std::chrono::milliseconds(5025)) << times;
    }
    EXPECT_FALSE(statuses.has(QXFST_DEVICE_CONNECTED));
}

// A docked headset found running its application is switched to update mode and given a second to boot
// before it is asked again. The step timer fires on the first tick after its interval has passed: not
// at 1000 ms after the switch, but one 25 ms tick later.
TEST_F(Engine, ABootingHeadsetIsAskedAgainOneSecondAfterItsSwitch) {
    makeBase();
    auto headset = standardHeadset();
    headset.mainMode = true;
    base->addProcessor(headset);
    startEngine();
    CreateInstance(vendorId, kPlainBaseProductId, 0);
    const std::string asked = "> FWU_DEVICE_INFO_REQ Dest=0xA";
    ASSERT_TRUE(
        runUntil([&] { return log.contains("> FWU_MODE_REQ Dest=0xA Mode=0x3=Other"); }, std::chrono::seconds(5)));
    ASSERT_EQ(log.count(asked), 1u);
    run(std::chrono::milliseconds(1000));
    EXPECT_EQ(log.count(asked), 1u);
    run(std::chrono::milliseconds(25));
    EXPECT_EQ(log.count(asked), 2u);
    EXPECT_TRUE(statusSeen(QXFST_DEVICE_CONNECTED, 1));
}

// An idle link keeps itself alive: each time the keep-alive timer runs out, the base gets an empty message.
TEST_F(Engine, AnIdleLinkSendsTheBaseKeepAlives) {
    makeBase();
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    const auto keepAlives = [&] {
        std::lock_guard lock(base->mutex());
        return base->keepAlives();
    };
    const auto before = keepAlives();
    EXPECT_TRUE(runUntil([&] { return keepAlives() >= before + 2; }, std::chrono::seconds(120)));
}

// A base that has left is no longer reported as discovered: no name and no device id.
TEST_F(Engine, ABaseThatLeftHasNoDeviceIdAnyMore) {
    makeBase();
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    char name[32] = {};
    std::uint32_t id = 0;
    DeviceName(name, sizeof name, 3, &id);
    EXPECT_STREQ(name, "Taldor Base");
    EXPECT_EQ(id, kBaseId);
    base->unplug();
    ASSERT_TRUE(statusSeen(QXFST_IO_TERMINATED));
    name[0] = '\0';
    id = 99;
    DeviceName(name, sizeof name, 3, &id);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(id, 0u);
}

// A partner's base carries the USB processor under the partner's own vendor id, with that one product id.
TEST_F(Engine, APartnersBaseHasItsUsbProcessorAsked) {
    const struct {
        std::uint16_t vendor, product;
        bool usbProcessor;
    } rows[] = {{0x0E0F, 0x0B21, true}, {0x0E0F, kPlainBaseProductId, false}, {0x1234, 0x0B21, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.vendor << ":" << row.product);
        vendorId = row.vendor;
        makeBase(row.product);
        base->addProcessor(taldorUsbProcessor());
        startEngine();
        ASSERT_TRUE(openAndDiscover(row.product));
        EXPECT_EQ(statuses.has(QXFST_USB_INFO), row.usbProcessor);
        DeleteInstance();
        stop();
        statuses.clear();
    }
}

// A file's version is read where its target keeps it: a resource's at its area's address or at a fixed one,
// an image's record at the processor's offset into its area, a headset's binary image loaded at 0x8002400.
TEST_F(Engine, FileVersionsAreReadWhereEachTargetKeepsThem) {
    makeBase();
    VirtualProcessor headset = standardHeadset();
    headset.areas[0] = VirtualArea{0x8002400, 0x4000, {}, "Headset", "H1"};
    base->addProcessor(headset);
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    enum Kind { resource, image, binary, missing };
    const struct {
        const char* name;
        std::uint8_t target;
        std::uint32_t address;
        std::uint32_t deviceId;
        Kind kind;
        const char* version;  // none: the file does not identify
    } cases[] = {
        {"graphics", 4, 0x300000, kBaseId, resource, "R4"},
        {"language", 5, 0x200000, kBaseId, resource, "R5"},
        {"base prompts", 27, 0x400000, kBaseId, resource, "R27"},
        {"compact graphics", 9, 0xA0000, kBaseId, resource, "R9"},
        {"compact language", 10, 0xA8000, kBaseId, resource, "R10"},
        {"lower resources", 19, 0x60010000, kBaseId, resource, "R19"},
        {"upper resources", 20, 0x60500000, kBaseId, resource, "R20"},
        {"headset prompts", 28, 0x80000, kHeadsetId, resource, "R28"},
        {"resource image", 18, 0x60400000, kBaseId, image, "I18"},
        {"headset binary", 14, 0x8002400, kHeadsetId, binary, "B14"},
        {"graphics for the headset", 4, 0x300000, kHeadsetId, resource, nullptr},
        {"a base image for the MMI, never discovered", 22, kMainArea, kBaseId, image, nullptr},
        {"a missing file", 3, kMainArea, kBaseId, missing, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageSpec spec;
        spec.address = c.address;
        spec.deviceId = c.deviceId;
        spec.imageInfoOffset = c.target == 18 ? 0 : 0x100;  // 18's record is the image's first bytes
        spec.version = c.version ? c.version : "none";
        std::string path = (dir / "absent.hex").string();
        if (c.kind == resource)
            path = hexFile("version.hex", c.address, makeResource(spec));
        else if (c.kind == image)
            path = hexFile("version.hex", c.address, makeImage(spec));
        else if (c.kind == binary)
            writeFile(path = (dir / "version.bin").string(), makeImage(spec));
        std::tm time{};
        char text[32] = {};
        const int result = DectFileVersion(path.c_str(), &time, text, sizeof text, c.target);
        if (!c.version) {
            EXPECT_EQ(result, -1);
            continue;
        }
        ASSERT_EQ(result, 0);
        EXPECT_STREQ(text, c.version);
        EXPECT_EQ(time.tm_year, 2025);
    }
}

TEST_F(Engine, EndingAnUpdateRestartsHeadsetThenBase) {
    makeBase(kPlainBaseProductId, true);
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    statuses.clear();
    FwuBootNormal();
    ASSERT_TRUE(statusSeen(QXFST_REBOOTED));
    EXPECT_TRUE(log.contains("> FWU_MODE_REQ Dest=0xA Mode=0x3=Other"));
    EXPECT_TRUE(log.contains("> FWU_MODE_REQ Dest=0x1 Mode=0x3=Other"));
    EXPECT_EQ(engine->engine().fwuState(), FWS_NULL);
}

TEST_F(Engine, ABaseInMainFirmwareIsOpenedAgainInUpdateMode) {
    makeBase();
    base->processor(1).mainMode = true;
    base->plug();  // again, now enumerating with its main-firmware id
    startEngine();
    CreateInstance(vendorId, 0x0B20, 0);
    ASSERT_TRUE(statusSeen(QXFST_FWU_MODE));
    // The base restarts: it leaves the bus (the link is lost, the channel closes) and comes back.
    ASSERT_TRUE(statusSeen(QXFST_IO_TERMINATED));
    run(std::chrono::milliseconds(100));
    statuses.clear();
    ASSERT_TRUE(openAndDiscover(kPlainBaseProductId));
    EXPECT_TRUE(statuses.has(QXFST_DEVICE_CONNECTED, 0));
}

TEST_F(Engine, SynchronisesHalfASecondAfterOpeningThenEveryTwoSeconds) {
    makeBase();
    base->faults().silent = true;
    startEngine();
    const auto opened = orvik::time::now();
    CreateInstance(vendorId, kPlainBaseProductId, 0);
    run(std::chrono::milliseconds(5000));
    std::lock_guard lock(base->mutex());
    ASSERT_GE(base->syncTimes.size(), 3u);
    using std::chrono::milliseconds;
    // The link is enabled 500 ms after the channel opened, its first HI_SYNC 200 ms after that, each wait
    // ending on the first 25 ms tick after it: 525 ms, then 225 ms.
    EXPECT_EQ(base->syncTimes[0] - opened, milliseconds(750));
    for (std::size_t k = 1; k < base->syncTimes.size(); ++k)
        EXPECT_EQ(base->syncTimes[k] - base->syncTimes[k - 1], milliseconds(2025)) << k;
}

TEST_F(Engine, AShortInfoWith4KSectorsErasesIn64KUnits) {
    makeBase();
    {
        auto& p = base->processor(1);
        p.versioned = false;
        p.sectorSize = 0x1000;
        p.eraseSize = 0x10000;
    }
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    const auto image = baseImage(0x3000);
    FirmwareUpdate(3, hexFile("base.hex", kMainArea, image).c_str());
    ASSERT_TRUE(statusSeen(QXFST_VERIFYING, 100));
    EXPECT_TRUE(flashHolds(1, kMainArea, image));
    std::lock_guard lock(base->mutex());
    EXPECT_EQ(base->processor(1).eraseAddresses, std::vector<std::uint32_t>{kMainArea});
}

struct UpdateCase {
    const char* name;
    std::function<void(Engine&, VirtualProcessor&, const std::vector<std::uint8_t>&)> shape;
    std::vector<int> phases;
    int lastStatus;  // the status that ends the target
    bool flashEqual;
};

class Update : public Engine, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(Update, EndsAsTheBaseAnswers) {
    const UpdateCase& c = GetParam();
    makeBase();
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    const auto image = baseImage(0x3000);
    {
        std::lock_guard lock(base->mutex());
        c.shape(*this, base->processor(1), image);
    }
    statuses.clear();
    FirmwareUpdate(3, hexFile("base.hex", kMainArea, image).c_str());
    ASSERT_TRUE(updateEnds());
    run(std::chrono::seconds(12));  // whatever follows (a time-out after an error, a link reset)
    EXPECT_EQ(phases(), c.phases);
    const auto codes = statuses.codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_NE(std::find(codes.begin(), codes.end(), c.lastStatus), codes.end()) << ::testing::PrintToString(codes);
    EXPECT_EQ(flashHolds(1, kMainArea, image), c.flashEqual);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Update,
    ::testing::Values(UpdateCase{"UnchangedFileIsOnlyCompared",
                                 [](Engine&, VirtualProcessor& p, const std::vector<std::uint8_t>& image) {
                                     p.load(kMainArea, image);
                                 },
                                 {1},
                                 QXFST_CHECKING,
                                 true},
                      UpdateCase{"LastChunkDiffers",
                                 [](Engine&, VirtualProcessor& p, const std::vector<std::uint8_t>& image) {
                                     auto changed = image;
                                     changed.back() ^= 0x01;
                                     p.load(kMainArea, changed);
                                 },
                                 {1, 2, 3, 4},
                                 QXFST_VERIFYING,
                                 true},
                      UpdateCase{"FirstVariantBase",
                                 [](Engine&, VirtualProcessor& p, auto&) { p.crcVariant = 1; },
                                 {1, 2, 3, 4},
                                 QXFST_VERIFYING,
                                 true},
                      UpdateCase{"VerifyMismatch",
                                 [](Engine&, VirtualProcessor& p, auto&) { p.wrongCrc = true; },
                                 {1, 2, 3, 4},
                                 QXFST_VERIFY_FAILED,
                                 true},
                      UpdateCase{"EraseRefused",
                                 [](Engine&, VirtualProcessor& p, auto&) { p.eraseStatus = 1; },
                                 {1, 2},
                                 QXFST_DEVICE_ERROR,
                                 false},
                      UpdateCase{"WriteShutdown",
                                 [](Engine&, VirtualProcessor& p, auto&) { p.writeStatus = 2; },
                                 {1, 2, 3},
                                 QXFST_DEVICE_ERROR,
                                 false},
                      UpdateCase{"WriteBadAddress",
                                 [](Engine&, VirtualProcessor& p, auto&) { p.writeStatus = 3; },
                                 {1, 2, 3},
                                 QXFST_DEVICE_ERROR,
                                 false},
                      UpdateCase{"WriteUnknownStatus",
                                 [](Engine&, VirtualProcessor& p, auto&) { p.writeStatus = 9; },
                                 {1, 2, 3},
                                 QXFST_DEVICE_ERROR,
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Engine, VerificationFailureEndsInTimeOutAndLinkReset) {
    makeBase();
    base->processor(1).wrongCrc = true;
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    statuses.clear();
    FirmwareUpdate(3, hexFile("base.hex", kMainArea, baseImage()).c_str());
    ASSERT_TRUE(statusSeen(QXFST_DEVICE_DISCONNECTED));
    auto codes = statuses.codes();
    auto at = [&](int code) { return std::find(codes.begin(), codes.end(), code) - codes.begin(); };
    EXPECT_LT(at(QXFST_VERIFY_FAILED), at(QXFST_TIMEOUT));
    EXPECT_LT(at(QXFST_TIMEOUT), at(QXFST_DEVICE_DISCONNECTED));
    // The link comes back and discovery starts afresh.
    ASSERT_TRUE(statusSeen(QXFST_DEVICE_CONNECTED));
}

TEST_F(Engine, SilenceDuringWritingRestartsThreeTimesThenTimesOut) {
    makeBase();
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    base->onRequest = [this](const std::vector<std::uint8_t>& m) {
        if (m[5] == 3)
            base->faults().silent = true;
    };
    statuses.clear();
    FirmwareUpdate(3, hexFile("base.hex", kMainArea, baseImage()).c_str());
    ASSERT_TRUE(statusSeen(QXFST_TIMEOUT, -1, std::chrono::seconds(30)));
    EXPECT_TRUE(log.contains("Restart timeout (0)"));
    EXPECT_TRUE(log.contains("Restart timeout (1)"));
    EXPECT_TRUE(log.contains("Restart timeout (2)"));
    EXPECT_FALSE(log.contains("Restart timeout (3)"));
    EXPECT_FALSE(statuses.has(QXFST_VERIFYING));
}

// Each answer to a write, "Pending" too, gives the device another 5 s: a headset that says "Pending" 3 s
// after each write and "Success" 3 s later is never taken for silent.
TEST_F(Engine, APendingAnswerRestartsTheSilenceTimer) {
    makeBase(kPlainBaseProductId, true);
    base->processor(10).pending = true;
    base->processor(10).programMs = 3000;
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    base->faults().replyDelayMs = 3000;
    const ImageSpec spec = headsetSpec(0x400);
    const auto image = makeImage(spec);
    statuses.clear();
    FirmwareUpdate(1, hexFile("headset.hex", spec.address, image).c_str());
    ASSERT_TRUE(statusSeen(QXFST_VERIFYING, 100, std::chrono::seconds(300)));
    EXPECT_FALSE(log.contains("Restart timeout"));
    EXPECT_TRUE(flashHolds(10, spec.address, image));
}

// The writing phase reports from 0 up, a step per write as each leaves, and 100 only with the last byte.
TEST_F(Engine, WritingPercentagesFollowTheBytesSent) {
    makeBase(kPlainBaseProductId, true);
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    const ImageSpec spec = headsetSpec(0x3A0);  // writes of 256, 256, 256 and 160 bytes
    statuses.clear();
    FirmwareUpdate(1, hexFile("headset.hex", spec.address, makeImage(spec)).c_str());
    ASSERT_TRUE(statusSeen(QXFST_VERIFYING, 100));
    std::vector<int> writing;
    for (const auto& [code, value] : statuses.all()) {
        if (code == QXFST_WRITING)
            writing.push_back(value);
    }
    EXPECT_EQ(writing, (std::vector<int>{0, 27, 55, 82, 100}));
}

TEST_F(Engine, PendingWritesOverlapForTheBaseOnly) {
    makeBase(kPlainBaseProductId, true);
    base->processor(1).pending = true;
    base->processor(10).pending = true;
    startEngine();
    ASSERT_TRUE(openAndDiscover());

    const auto image = baseImage(0x2000);
    FirmwareUpdate(3, hexFile("base.hex", kMainArea, image).c_str());
    ASSERT_TRUE(statusSeen(QXFST_VERIFYING, 100));
    EXPECT_TRUE(flashHolds(1, kMainArea, image));

    const ImageSpec spec = headsetSpec(0x1000);
    const auto headsetImage = makeImage(spec);
    statuses.clear();
    FirmwareUpdate(1, hexFile("headset.hex", spec.address, headsetImage).c_str());
    ASSERT_TRUE(statusSeen(QXFST_VERIFYING, 100));
    EXPECT_TRUE(flashHolds(10, spec.address, headsetImage));

    std::lock_guard lock(base->mutex());
    EXPECT_EQ(base->processor(1).mostProgramming, 2);
    EXPECT_EQ(base->processor(10).mostProgramming, 1);
}

// A base that answers "Pending" takes a second whole write while it programs the first, but a block's
// short tail waits for the "Success" of the write before it. Writes go in pairs, so after fifteen whole
// ones the sixteenth starts at once, while a half one waits. The fifteenth takes seconds to program, so
// the sixteenth overlaps it only if it was sent on the "Pending", however slowly the engine turns.
TEST_F(Engine, APendingWriteHoldsTheBlocksShortTailBack) {
    const struct {
        const char* what;
        double writes;
        int programmingAtTheLast;
    } rows[] = {{"a short tail", 15.5, 0}, {"a one-byte tail", 15 + 1.0 / 512, 0}, {"a whole last write", 16, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        makeBase();
        base->processor(1).pending = true;
        const std::uint32_t writeSize = base->processor(1).writeSize;
        const std::uint32_t fifteenth = kMainArea + 14 * writeSize;
        const int programMs = base->processor(1).programMs;
        std::map<std::uint32_t, int> programmingAt;  // by address of each write
        base->onRequest = [&](const std::vector<std::uint8_t>& m) {
            std::lock_guard lock(base->mutex());
            if (m.size() <= 10 || m[0] != 1 || m[4] != 0x0F || m[5] != 3)
                return;
            const std::uint32_t address = m[6] | m[7] << 8 | m[8] << 16 | std::uint32_t(m[9]) << 24;
            programmingAt[address] = base->processor(1).programming;
            base->processor(1).programMs = address == fifteenth ? 2000 : programMs;
        };
        startEngine();
        ASSERT_TRUE(openAndDiscover());

        const auto image = baseImage(static_cast<std::uint32_t>(row.writes * writeSize));
        FirmwareUpdate(3, hexFile("base.hex", kMainArea, image).c_str());
        ASSERT_TRUE(statusSeen(QXFST_VERIFYING, 100));
        EXPECT_TRUE(flashHolds(1, kMainArea, image));
        {
            std::lock_guard lock(base->mutex());
            base->onRequest = nullptr;
            ASSERT_FALSE(programmingAt.empty());
            EXPECT_EQ(programmingAt.rbegin()->second, row.programmingAtTheLast);
            EXPECT_EQ(base->processor(1).mostProgramming, 2);
        }
        DeleteInstance();
        engine.reset();
        base.reset();
        statuses.clear();
    }
}

// A base that sends one confirmation twice: the repeat of a compare sum lands in the erase, the repeat of
// an erase in the writing, the repeat of a write before the next write's own. None is taken for an answer
// of the phase it lands in: the image is written and verified.
TEST_F(Engine, AConfirmationSentTwiceIsNotTakenForTheNextPhase) {
    const struct {
        const char* what;
        std::uint8_t primitive;
    } rows[] = {{"a compare sum", 4}, {"an erase", 2}, {"a write", 3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        makeBase();
        startEngine();
        ASSERT_TRUE(openAndDiscover());
        base->faults().twicePrimitive = row.primitive;
        base->faults().answerTwice = 1;
        const auto image = baseImage(0x3000);
        statuses.clear();
        FirmwareUpdate(3, hexFile("base.hex", kMainArea, image).c_str());
        ASSERT_TRUE(updateEnds());
        EXPECT_TRUE(statuses.has(QXFST_VERIFYING, 100)) << ::testing::PrintToString(statuses.codes());
        EXPECT_TRUE(flashHolds(1, kMainArea, image));
        {
            // Nothing done twice: a repeat taken for an answer would erase or write again.
            std::lock_guard lock(base->mutex());
            EXPECT_EQ(base->processor(1).erases, 0x3000u / 0x1000);
            EXPECT_EQ(base->processor(1).writes, 0x3000u / 0x200);
        }
        DeleteInstance();
        engine.reset();
        base.reset();
        statuses.clear();
    }
}

// A headset's binary image (target 14, which the headset's second processor at 12 takes) is loaded at
// 0x8002400 and filled with 0xFF to 7168 bytes: a shorter file is written as 7168 bytes, and no more.
TEST_F(Engine, AShortHeadsetBinaryImageIsWrittenAs7168Bytes) {
    makeBase(kPlainBaseProductId, true);
    VirtualProcessor second = processorAt(12, kHeadsetId, 0x800, 0x100);
    second.areas[0] = VirtualArea{0x8002400, 0x4000, {}, "Headset Image", "HB1"};
    base->addProcessor(second);
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    ImageSpec spec = headsetSpec(5000);
    spec.address = 0x8002400;
    const auto bytes = makeImage(spec);
    writeFile(dir / "headset.bin", bytes);
    statuses.clear();
    FirmwareUpdate(14, (dir / "headset.bin").c_str());
    ASSERT_TRUE(updateEnds());
    EXPECT_TRUE(statuses.has(QXFST_VERIFYING, 100)) << ::testing::PrintToString(statuses.codes());
    auto padded = bytes;
    padded.resize(7168, 0xFF);
    EXPECT_TRUE(flashHolds(12, 0x8002400, padded));
    std::lock_guard lock(base->mutex());
    EXPECT_EQ(base->processor(12).writes, 7168u / 0x100);
}

// A resource (targets 18-20) is compared, erased and verified in 64 KiB units, whatever sector size is
// reported: a USB processor whose flash erases 64 KiB at a time takes a 128 KiB resource over old contents
// in two erases, with sums of 64 KiB.
TEST_F(Engine, AResourceIsTakenIn64KUnits) {
    makeBase(0x0B21);
    VirtualProcessor usb = processorAt(2, 0x00B50001, 0x1000, 0x200);
    usb.eraseSize = 0x10000;
    usb.areas[0] = VirtualArea{0x60010000, 0x40000, {}, "Resources", "R1"};
    usb.load(0x60010000, std::vector<std::uint8_t>(0x20000, 0x00));
    base->addProcessor(usb);
    std::vector<std::uint32_t> sums;  // the length of each sum asked for
    base->onRequest = [&](const std::vector<std::uint8_t>& m) {
        if (m.size() >= 14 && m[0] == 2 && m[4] == 0x0F && m[5] == 4)
            sums.push_back(m[10] | m[11] << 8 | m[12] << 16 | std::uint32_t(m[13]) << 24);
    };
    startEngine();
    ASSERT_TRUE(openAndDiscover(0x0B21));
    ImageSpec spec;
    spec.address = 0x60010000;
    spec.size = 0x20000;
    spec.deviceId = kBaseId;
    const auto resource = makeResource(spec);
    statuses.clear();
    FirmwareUpdate(19, hexFile("resource.hex", spec.address, resource).c_str());
    ASSERT_TRUE(updateEnds());
    EXPECT_TRUE(statuses.has(QXFST_VERIFYING, 100)) << ::testing::PrintToString(statuses.codes());
    EXPECT_TRUE(flashHolds(2, spec.address, resource));
    std::lock_guard lock(base->mutex());
    base->onRequest = nullptr;
    EXPECT_EQ(base->processor(2).eraseAddresses, (std::vector<std::uint32_t>{0x60010000, 0x60020000}));
    EXPECT_EQ(sums, (std::vector<std::uint32_t>(3, 0x10000)));  // the first differs, then both verified
}

// Each target of a base's other areas is identified and written at its own area: the area asked of its
// processor, then its record (a resource, or for 18 an image) at the address the area gives, or for 18 and
// 20 at fixed addresses of the USB processor. A file for another device, or one that lies outside the area
// it names, ends the target before any erase.
struct AreaTargetCase {
    const char* name;
    std::uint8_t target;
    std::uint8_t processor;  // the one asked for the area and written
    std::uint8_t area;       // the area asked for
    std::uint32_t address;   // of the file's record
    std::uint32_t deviceId;
    bool image;   // an image with its information record first, else a resource
    int outcome;  // QXFST_VERIFYING or QXFST_FILE_MISMATCH
    std::function<void(VirtualDectBase&)> shape = [](VirtualDectBase&) {};
};

class AreaTarget : public Engine, public ::testing::WithParamInterface<AreaTargetCase> {};

TEST_P(AreaTarget, IsWrittenAtItsAreaOrEndsUnerased) {
    const AreaTargetCase& c = GetParam();
    makeBase(0x0B21, true);
    VirtualProcessor usb = processorAt(2, 0x00B50001, 0x1000, 0x200);
    usb.eraseSize = 0x10000;
    usb.areas[0] = VirtualArea{0x60400000, 0x200000, {}, "Resources", "R1"};
    base->addProcessor(usb);
    c.shape(*base);
    std::vector<std::pair<int, int>> areasAsked;  // processor, area
    base->onRequest = [&](const std::vector<std::uint8_t>& m) {
        if (m.size() >= 8 && m[4] == 0x0F && m[5] == 1)
            areasAsked.emplace_back(m[0], m[7]);
    };
    startEngine();
    ASSERT_TRUE(openAndDiscover(0x0B21));
    {
        std::lock_guard lock(base->mutex());
        areasAsked.clear();
    }
    ImageSpec spec;
    spec.address = c.address;
    spec.imageInfoOffset = 0;
    spec.deviceId = c.deviceId;
    const auto bytes = c.image ? makeImage(spec) : makeResource(spec);
    statuses.clear();
    FirmwareUpdate(c.target, hexFile("area.hex", c.address, bytes).c_str());
    ASSERT_TRUE(updateEnds());
    EXPECT_TRUE(statuses.has(c.outcome, c.outcome == QXFST_VERIFYING ? 100 : 0))
        << ::testing::PrintToString(statuses.codes());
    EXPECT_EQ(engine->engine().fwuState(), FWS_IDLE);
    std::lock_guard lock(base->mutex());
    base->onRequest = nullptr;
    EXPECT_EQ(areasAsked, (std::vector<std::pair<int, int>>{{c.processor, c.area}}));
    if (c.outcome == QXFST_VERIFYING) {
        EXPECT_EQ(base->processor(c.processor).read(c.address, bytes.size()), bytes);
    } else {
        EXPECT_FALSE(statuses.has(QXFST_ERASING));
        EXPECT_EQ(base->processor(c.processor).erases, 0u);
    }
}

// The base leaves its language, graphics and prompt areas to the engine: each reports the main area's place.
void areasLeftToTheEngine(VirtualDectBase& b) {
    for (int area = 1; area <= 3; ++area)
        b.processor(1).areas[area]->address = kMainArea;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AreaTarget,
    ::testing::Values(
        AreaTargetCase{"Graphics", 4, 1, 2, 0x300000, kBaseId, false, QXFST_VERIFYING},
        AreaTargetCase{"Language", 5, 1, 1, 0x200000, kBaseId, false, QXFST_VERIFYING},
        AreaTargetCase{"LanguageOfACompactBase", 10, 1, 0, 0x200000, kBaseId, false, QXFST_VERIFYING},
        AreaTargetCase{"BasePrompts", 27, 1, 3, 0x400000, kBaseId, false, QXFST_VERIFYING},
        AreaTargetCase{"HeadsetPrompts", 28, 10, 3, 0x80000, kHeadsetId, false, QXFST_VERIFYING},
        AreaTargetCase{"ResourceImage", 18, 2, 0, 0x60400000, kBaseId, true, QXFST_VERIFYING},
        AreaTargetCase{"UpperResources", 20, 2, 0, 0x60500000, kBaseId, false, QXFST_VERIFYING},
        AreaTargetCase{"GraphicsForTheHeadset", 4, 1, 2, 0x300000, kHeadsetId, false, QXFST_FILE_MISMATCH},
        AreaTargetCase{"LanguageForTheHeadset", 5, 1, 1, 0x200000, kHeadsetId, false, QXFST_FILE_MISMATCH},
        AreaTargetCase{"BasePromptsForTheHeadset", 27, 1, 3, 0x400000, kHeadsetId, false, QXFST_FILE_MISMATCH},
        AreaTargetCase{"HeadsetPromptsForTheBase", 28, 10, 3, 0x80000, kBaseId, false, QXFST_FILE_MISMATCH},
        AreaTargetCase{"ResourceImageForTheHeadset", 18, 2, 0, 0x60400000, kHeadsetId, true, QXFST_FILE_MISMATCH},
        AreaTargetCase{"UpperResourcesForTheHeadset", 20, 2, 0, 0x60500000, kHeadsetId, false, QXFST_FILE_MISMATCH},
        AreaTargetCase{"GraphicsAtTheirDefaultPlace", 4, 1, 2, 0x900000, kBaseId, false, QXFST_VERIFYING,
                       areasLeftToTheEngine},
        AreaTargetCase{"LanguageAtItsDefaultPlace", 5, 1, 1, 0xB00000, kBaseId, false, QXFST_VERIFYING,
                       areasLeftToTheEngine},
        AreaTargetCase{"BasePromptsAtTheirDefaultPlace", 27, 1, 3, 0xB40000, kBaseId, false, QXFST_VERIFYING,
                       areasLeftToTheEngine},
        AreaTargetCase{"UpperResourcesOutsideTheArea", 20, 2, 0, 0x60500000, kBaseId, false, QXFST_FILE_MISMATCH,
                       [](VirtualDectBase& b) { b.processor(2).areas[0]->size = 0x100000; }}),
    [](const auto& info) { return std::string(info.param.name); });

// The engine never discovers an MMI processor: a target on one (22, at address 3) finds no sector or write
// size and ends with a device error, also after another target has run, with nothing asked of it but its area.
TEST_F(Engine, AnMmiTargetEndsWithADeviceErrorForWantOfItsSizes) {
    makeBase();
    VirtualProcessor mmi = processorAt(3, kBaseId, 0x1000, 0x200);
    mmi.areas[0] = VirtualArea{0x500000, 0x10000, {}, "Mmi", "M1"};
    base->addProcessor(mmi);
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    EXPECT_FALSE(log.contains("> FWU_DEVICE_INFO_REQ Dest=0x3"));
    const auto image = baseImage();
    {
        std::lock_guard lock(base->mutex());
        base->processor(1).load(kMainArea, image);
    }
    FirmwareUpdate(3, hexFile("base.hex", kMainArea, image).c_str());
    ASSERT_TRUE(statusSeen(QXFST_CHECKING, 100));
    ImageSpec spec;
    spec.address = 0x500000;
    spec.deviceId = kBaseId;
    statuses.clear();
    FirmwareUpdate(22, hexFile("mmi.hex", spec.address, makeImage(spec)).c_str());
    ASSERT_TRUE(updateEnds());
    run(std::chrono::seconds(6));
    EXPECT_EQ(statuses.codes(), std::vector<int>{QXFST_DEVICE_ERROR});
    EXPECT_TRUE(log.contains("> FWU_DEVICE_AREA_REQ Dest=0x3"));
    std::lock_guard lock(base->mutex());
    EXPECT_EQ(base->processor(3).erases, 0u);
    EXPECT_EQ(base->processor(3).writes, 0u);
}

// Beyond 16,384,000 bytes the percentages are worked out in 256-byte units, still the share of the bytes
// done: an image of 65 sectors of 256 KiB that the processor already holds is compared in 65 sums, and the
// k-th shows 100 k / 65 percent, rounded down.
TEST_F(Engine, AnImageOverSixteenMegabytesShowsItsShareAtEachSum) {
    constexpr std::uint32_t kSector = 0x40000;
    constexpr int kSums = 65;
    // The sums follow each other with no time of the clock between them: 16 MB summed by the virtual base
    // in one wait, which under the sanitizers on a loaded machine takes well over the usual bound.
    quietBound = std::chrono::seconds(200);
    makeBase(0x0B21);
    VirtualProcessor usb = processorAt(2, 0x00B50001, kSector, 0x200);
    usb.areas[0] = VirtualArea{0x8005000, kSums * kSector, {}, "Usb", "U1"};
    ImageSpec spec;
    spec.address = 0x8005000;
    spec.size = kSums * kSector;
    spec.deviceId = usb.deviceId;
    const auto bytes = makeImage(spec);
    usb.load(spec.address, bytes);
    base->addProcessor(std::move(usb));
    writeFile(dir / "big.bin", bytes);
    startEngine();
    ASSERT_TRUE(openAndDiscover(0x0B21));
    statuses.clear();
    FirmwareUpdate(7, (dir / "big.bin").c_str());
    ASSERT_TRUE(updateEnds());
    std::vector<int> checking;
    for (const auto& [code, value] : statuses.all()) {
        if (code == QXFST_CHECKING && (checking.empty() || checking.back() != value))
            checking.push_back(value);
    }
    std::vector<int> shares;
    for (int k = 0; k <= kSums; ++k)
        shares.push_back(100 * k / kSums);
    EXPECT_EQ(checking, shares);
    EXPECT_EQ(phases(), std::vector<int>{QXFST_CHECKING});
}

// Where the rounding of the percentages decides: a file in parts ends a sum wherever a part ends. At exactly
// 16,384,000 bytes the share is still taken of the bytes themselves (163,839 bytes are 0 %, not 1 %). Above,
// done and total are each rounded to whole 256-byte units: of 16,409,727 bytes (64,100 units), 164,096 bytes
// (641 units) are 1 %, and so are 328,063 bytes (1281 units, the last 255 bytes rounded down); the next
// sum, of 262,144 bytes more, makes 2306 units, 3 %.
TEST_F(Engine, PercentagesAroundSixteenMegabytesRoundWholeUnits) {
    constexpr std::uint32_t kSector = 0x40000, kArea = 0x1000000, kGap = 0x1000;
    quietBound = std::chrono::seconds(200);
    makeBase();
    VirtualProcessor large = processorAt(1, kBaseId, kSector, 0x200);
    large.areas[0] = VirtualArea{kArea, 65 * kSector, {}, "Taldor Base", "1.0.0"};
    ImageSpec spec;
    spec.address = kArea;
    spec.size = 64 * kSector;
    spec.deviceId = kBaseId;
    const auto bytes = makeImage(spec);
    large.load(kArea, bytes);  // the processor holds it already: only sums are asked
    base->addProcessor(std::move(large));
    // The percentage shown as each sum is asked, that is after the sum before it.
    std::vector<int> shown;
    base->onRequest = [&](const std::vector<std::uint8_t>& m) {
        if (m[4] != 0x0F || m[5] != 4)
            return;
        int last = -1;
        for (const auto& [code, value] : statuses.all())
            if (code == QXFST_CHECKING)
                last = value;
        shown.push_back(last);
    };
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    const struct {
        std::vector<std::uint32_t> parts;  // lengths, kGap apart
        std::vector<int> firstShown;
    } cases[] = {
        {{163839, 16220161}, {0, 0, 2}},
        {{164096, 163967, 16081664}, {0, 1, 1, 3}},
        // One byte more than 16,384,000 is counted in units: 163,840 bytes (640 of 64,000 units) are 1 %.
        {{163840, 16220161}, {0, 1}},
    };
    for (const auto& c : cases) {
        std::string hex;
        std::uint32_t at = 0;
        for (std::uint32_t length : c.parts) {
            std::string part = toIntelHex(kArea + at, {bytes.begin() + at, bytes.begin() + at + length}, 255);
            hex += part.substr(0, part.size() - std::string(":00000001FF\r\n").size());
            at += length + kGap;
        }
        writeFile(dir / "parts.hex", hex + ":00000001FF\r\n");
        statuses.clear();
        shown.clear();
        FirmwareUpdate(3, (dir / "parts.hex").c_str());
        ASSERT_TRUE(updateEnds());
        ASSERT_TRUE(statuses.has(QXFST_CHECKING, 100));
        std::lock_guard lock(base->mutex());
        ASSERT_GE(shown.size(), c.firstShown.size());
        EXPECT_EQ(std::vector<int>(shown.begin(), shown.begin() + static_cast<long>(c.firstShown.size())),
                  c.firstShown);
    }
}

TEST_F(Engine, FileChecksBeforeAnyErase) {
    struct Case {
        const char* name;
        std::function<std::string(Engine&)> file;
        int status;
    };
    makeBase();
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    ImageSpec other;
    other.address = kMainArea;
    other.deviceId = kHeadsetId;
    // Slashes repeated before the file's name lengthen its path and still name the same file.
    const auto pathOfLength = [](const std::string& path, std::size_t length) {
        const std::size_t name = path.rfind('/');
        return path.substr(0, name) + std::string(length - path.size(), '/') + path.substr(name);
    };
    const Case cases[] = {
        {"missing", [](Engine& t) { return (t.dir / "absent.hex").string(); }, QXFST_BAD_FILE},
        {"notHex",
         [](Engine& t) {
             writeFile(t.dir / "bad.hex", std::string("not a hex file"));
             return (t.dir / "bad.hex").string();
         },
         QXFST_BAD_FILE},
        {"otherDevice", [&](Engine& t) { return t.hexFile("other.hex", kMainArea, makeImage(other)); },
         QXFST_FILE_MISMATCH},
        {"pathTooLong", [](Engine&) { return "/tmp/" + std::string(300, 'x'); }, QXFST_BAD_FILE},
        // The same file by a path of 259 characters is opened and judged; by one of 260 it is not opened.
        {"pathOf259Characters",
         [&](Engine& t) { return pathOfLength(t.hexFile("other.hex", kMainArea, makeImage(other)), 259); },
         QXFST_FILE_MISMATCH},
        {"pathOf260Characters",
         [&](Engine& t) { return pathOfLength(t.hexFile("other.hex", kMainArea, makeImage(other)), 260); },
         QXFST_BAD_FILE},
    };
    for (const Case& c : cases) {
        statuses.clear();
        FirmwareUpdate(3, c.file(*this).c_str());
        ASSERT_TRUE(statusSeen(c.status)) << c.name;
        EXPECT_FALSE(statuses.has(QXFST_ERASING)) << c.name;
        EXPECT_EQ(engine->engine().fwuState(), FWS_IDLE) << c.name;
    }
    std::lock_guard lock(base->mutex());
    EXPECT_EQ(base->processor(1).erases, 0u);
}

TEST_F(Engine, BlocksAreClippedToTheArea) {
    makeBase();
    base->processor(1).areas[0]->size = 0x2000;
    base->processor(1).writeSize = 4096;  // the engine still writes at most 1014 bytes at a time
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    // The file starts 0x800 before the area and runs 0x800 past its end.
    auto image = baseImage(0x2000);
    std::vector<std::uint8_t> file(0x800, 0xA5);
    file.insert(file.end(), image.begin(), image.end());
    file.insert(file.end(), 0x800, 0x5A);
    FirmwareUpdate(3, hexFile("wide.hex", kMainArea - 0x800, file).c_str());
    ASSERT_TRUE(statusSeen(QXFST_VERIFYING, 100));
    EXPECT_TRUE(flashHolds(1, kMainArea, image));
    EXPECT_TRUE(flashHolds(1, kMainArea - 0x800, std::vector<std::uint8_t>(0x800, 0xFF)));
    EXPECT_TRUE(flashHolds(1, kMainArea + 0x2000, std::vector<std::uint8_t>(0x800, 0xFF)));
    std::lock_guard lock(base->mutex());
    EXPECT_LE(base->processor(1).largestWrite, 1014u);
}

TEST_F(Engine, ABlockOffTheSectorGridIsErasedToItsEnd) {
    makeBase();
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    // Old firmware everywhere: a byte left unerased cannot take the new value.
    {
        std::lock_guard lock(base->mutex());
        base->processor(1).load(kMainArea, std::vector<std::uint8_t>(0x3000, 0x00));
    }
    auto image = baseImage(0x2080);
    image.erase(image.begin(), image.begin() + 0x80);  // the file starts 0x80 into the first sector
    FirmwareUpdate(3, hexFile("offgrid.hex", kMainArea + 0x80, image).c_str());
    ASSERT_TRUE(statusSeen(QXFST_VERIFYING, 100));
    EXPECT_TRUE(flashHolds(1, kMainArea + 0x80, image));
    std::lock_guard lock(base->mutex());
    EXPECT_EQ(base->processor(1).eraseAddresses,
              (std::vector<std::uint32_t>{kMainArea, kMainArea + 0x1000, kMainArea + 0x2000}));
}

// Two parts 1.5 KB apart, too far to be joined into one block, the first ending on a whole write. A base
// answering "Pending" takes the second part's first write while it still programs the first part's last:
// only a short tail waits.
TEST_F(Engine, APartAfterAGapInTheFileIsWrittenAtItsOwnAddress) {
    for (const bool pending : {false, true}) {
        SCOPED_TRACE(pending ? "pending writes" : "plain writes");
        makeBase();
        base->processor(1).pending = pending;
        int programmingAtTheSecond = -1;  // writes being programmed when the second part's first arrives
        base->onRequest = [&](const std::vector<std::uint8_t>& m) {
            if (m.size() > 10 && m[0] == 1 && m[4] == 0x0F && m[5] == 3 && m[6] == 0x00 && m[7] == 0x1C &&
                m[8] == 0x10 && m[9] == 0x00)
                programmingAtTheSecond = base->processor(1).programming;
        };
        startEngine();
        ASSERT_TRUE(openAndDiscover());
        {
            std::lock_guard lock(base->mutex());
            base->processor(1).load(kMainArea, std::vector<std::uint8_t>(0x3000, 0x00));
        }
        const auto image = baseImage();
        const std::vector<std::uint8_t> first(image.begin(), image.begin() + 0x1600);
        const std::vector<std::uint8_t> second(image.begin() + 0x1C00, image.end());
        std::string text = toIntelHex(kMainArea, first);
        text.erase(text.rfind(":00000001FF"));  // one end-of-file record, after both parts
        text += toIntelHex(kMainArea + 0x1C00, second);
        writeFile(dir / "gap.hex", text);
        FirmwareUpdate(3, (dir / "gap.hex").string().c_str());
        ASSERT_TRUE(statusSeen(QXFST_VERIFYING, 100));
        EXPECT_TRUE(flashHolds(1, kMainArea, first));
        EXPECT_TRUE(flashHolds(1, kMainArea + 0x1600, std::vector<std::uint8_t>(0x600, 0xFF)));  // erased, not written
        EXPECT_TRUE(flashHolds(1, kMainArea + 0x1C00, second));
        {
            std::lock_guard lock(base->mutex());
            base->onRequest = nullptr;
            EXPECT_EQ(programmingAtTheSecond, pending ? 1 : 0);
        }
        DeleteInstance();
        engine.reset();
        base.reset();
        statuses.clear();
    }
}

TEST_F(Engine, ZeroSectorOrWriteSizeEndsTheTarget) {
    for (const bool zeroWrite : {false, true}) {
        stop();
        statuses.clear();
        makeBase();
        (zeroWrite ? base->processor(1).writeSize : base->processor(1).sectorSize) = 0;
        startEngine();
        ASSERT_TRUE(openAndDiscover()) << zeroWrite;
        FirmwareUpdate(3, hexFile("base.hex", kMainArea, baseImage()).c_str());
        ASSERT_TRUE(statusSeen(QXFST_DEVICE_ERROR)) << zeroWrite;
        EXPECT_FALSE(statuses.has(QXFST_CHECKING)) << zeroWrite;
    }
}

TEST_F(Engine, OpenFailuresReportNotReadyAndHoldNothing) {
    using orvik::usb::OpenError;
    for (OpenError fault : {OpenError::notFound, OpenError::openFailed, OpenError::detachFailed, OpenError::claimFailed,
                            OpenError::noEndpoints}) {
        makeBase();
        if (fault == OpenError::notFound)
            base->unplug();
        else
            base->usbDevice()->setOpenFault(fault);
        startEngine();
        CreateInstance(vendorId, kPlainBaseProductId, 0);
        run(std::chrono::seconds(1));
        EXPECT_EQ(statuses.codes(), std::vector<int>{QXFST_NOT_READY}) << static_cast<int>(fault);
        EXPECT_EQ(engine->engine().openChannels(), 0u);
        if (base->usbDevice()) {
            EXPECT_FALSE(base->usbDevice()->claimed());
            EXPECT_TRUE(base->usbDevice()->kernelDriverAttached());
        }
        DeleteInstance();
        engine.reset();
        base.reset();
        statuses.clear();
    }
}

TEST_F(Engine, OnlyAnInterruptInEndpointDoesNotOpen) {
    makeBase();
    orvik::usb::SimulatedInterruptConfig config;
    config.vendorId = vendorId;
    config.productId = 0x0B99;
    config.hasOutEndpoint = false;
    struct Silent : orvik::usb::InterruptPeer {
        void received(std::span<const std::uint8_t>) override {}
    } peer;
    auto device = orvik::usb::SimulatedInterruptDevice::create(config, peer);
    backend.plug(device);
    EXPECT_EQ(backend.open(vendorId, 0x0B99, 0).error, orvik::usb::OpenError::noEndpoints);
    startEngine();
    CreateInstance(vendorId, 0x0B99, 0);
    run(std::chrono::milliseconds(100));
    EXPECT_EQ(statuses.codes(), std::vector<int>{QXFST_NOT_READY});
    backend.unplug(device);
}

TEST_F(Engine, UnplugReportsDisconnectedThenClosed) {
    makeBase();
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    statuses.clear();
    base->unplug();
    run(std::chrono::milliseconds(200));
    EXPECT_EQ(statuses.codes(), (std::vector<int>{QXFST_DEVICE_DISCONNECTED, QXFST_IO_TERMINATED}));
    EXPECT_EQ(engine->engine().openChannels(), 0u);
    DeleteInstance();  // nothing left to close
    EXPECT_EQ(statuses.codes().size(), 2u);
}

TEST_F(Engine, UnplugBeforeTheLinkIsUpReportsADeviceError) {
    makeBase();
    startEngine();
    CreateInstance(vendorId, kPlainBaseProductId, 0);
    base->unplug();
    // The clock stands until the engine has heard of the unplug: its input thread learns of it in real time,
    // and a clock moved meanwhile (a loaded machine) brought the link up first, which is another case.
    const auto realBound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!statuses.has(QXFST_DEVICE_ERROR) && std::chrono::steady_clock::now() < realBound)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    run(std::chrono::seconds(1));
    EXPECT_EQ(statuses.codes(), (std::vector<int>{QXFST_DEVICE_ERROR, QXFST_IO_TERMINATED}));
    EXPECT_TRUE(log.contains("HpContext is nil, kill hptimer"));
}

TEST_F(Engine, OpeningAgainClosesTheFirstDeviceAndDeleteClosesOnce) {
    makeBase();
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    statuses.clear();
    ASSERT_TRUE(openAndDiscover());
    EXPECT_EQ(statuses.codes().front(), QXFST_DEVICE_DISCONNECTED);
    EXPECT_TRUE(statuses.has(QXFST_IO_TERMINATED));
    EXPECT_EQ(base->usbDevice()->opens(), 2u);
    EXPECT_EQ(engine->engine().openChannels(), 1u);
    statuses.clear();
    DeleteInstance();
    DeleteInstance();
    EXPECT_EQ(statuses.codes(), (std::vector<int>{QXFST_DEVICE_DISCONNECTED, QXFST_IO_TERMINATED}));
}

TEST_F(Engine, LocationIdPicksTheBase) {
    makeBase();
    startEngine();
    CreateInstance(vendorId, kPlainBaseProductId, 0x0F000000);  // nothing on that port
    run(std::chrono::milliseconds(100));
    EXPECT_TRUE(statuses.has(QXFST_NOT_READY));
    statuses.clear();
    CreateInstance(vendorId, kPlainBaseProductId, base->usbDevice()->config().locationId);
    ASSERT_TRUE(statusSeen(QXFST_DEVICE_CONNECTED));
}

struct FaultCase {
    const char* name;
    std::function<void(VirtualDectBase&)> inject;
};

class LinkFault : public Engine, public ::testing::WithParamInterface<FaultCase> {};

// Whatever goes wrong on the way, a target never reports success with flash that differs from the file.
TEST_P(LinkFault, NeverSucceedsWithAWrongFlash) {
    makeBase();
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    int writes = 0;
    base->onRequest = [&](const std::vector<std::uint8_t>& m) {
        if (m[5] == 3 && ++writes == 5)
            GetParam().inject(*base);
    };
    const auto image = baseImage(0x4000);
    statuses.clear();
    FirmwareUpdate(3, hexFile("base.hex", kMainArea, image).c_str());
    ASSERT_TRUE(updateEnds());
    if (statuses.has(QXFST_VERIFYING, 100)) {
        EXPECT_TRUE(flashHolds(1, kMainArea, image));
    }
    // Every way out leaves the engine able to go on: idle after success, or rediscovering after a reset.
    run(std::chrono::seconds(30));
    const FwuState state = engine->engine().fwuState();
    EXPECT_TRUE(state == FWS_IDLE || state == FWS_NULL) << FwuStateName(state);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkFault,
    ::testing::Values(FaultCase{"LostFromHost", [](VirtualDectBase& b) { b.faults().dropFromHost = 1; }},
                      FaultCase{"LostToHost", [](VirtualDectBase& b) { b.faults().dropToHost = 1; }},
                      FaultCase{"DoubledFromHost", [](VirtualDectBase& b) { b.faults().doubleFromHost = 3; }},
                      FaultCase{"DoubledToHost", [](VirtualDectBase& b) { b.faults().doubleToHost = 2; }},
                      FaultCase{"ShortToHost", [](VirtualDectBase& b) { b.faults().shortToHost = 1; }},
                      FaultCase{"LateDuplicateAck", [](VirtualDectBase& b) { b.faults().lateDuplicateAck = true; }},
                      FaultCase{"HiReset", [](VirtualDectBase& b) { b.sendReset(); }},
                      FaultCase{"BaseRestarts", [](VirtualDectBase& b) { b.restart(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Engine, LateDuplicateAcknowledgesStillUpdate) {
    makeBase();
    base->faults().lateDuplicateAck = true;
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    const auto image = baseImage();
    FirmwareUpdate(3, hexFile("base.hex", kMainArea, image).c_str());
    ASSERT_TRUE(statusSeen(QXFST_VERIFYING, 100));
    EXPECT_TRUE(flashHolds(1, kMainArea, image));
}

// Bases keep the link in their own ways: one synchronises itself, one acknowledges each message after it
// has confirmed it (the host's next request then waits for that acknowledge), one acknowledges only after
// the host has sent each message a second time. An update still ends once, in bounded time, with each
// block written once.
struct LinkHabit {
    const char* name;
    std::function<void(BaseFaults&)> set;
    // Of the clock, from the request to the last sum: 21 messages, each waiting for its acknowledge.
    std::chrono::seconds bound;
    bool fromTheStart = false;  // else from the update on
};

class BaseLinkHabit : public Engine, public ::testing::WithParamInterface<LinkHabit> {};

TEST_P(BaseLinkHabit, UpdatesOnceWritingEachBlockOnce) {
    makeBase();
    const bool fromTheStart = GetParam().fromTheStart;
    if (fromTheStart)
        GetParam().set(base->faults());
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    if (!fromTheStart) {
        std::lock_guard lock(base->mutex());
        GetParam().set(base->faults());
    }
    const auto image = baseImage(0x2000);
    statuses.clear();
    const auto requested = clock.elapsed();
    FirmwareUpdate(3, hexFile("base.hex", kMainArea, image).c_str());
    ASSERT_TRUE(updateEnds());
    EXPECT_LE(clock.elapsed() - requested, GetParam().bound);
    run(std::chrono::seconds(10));
    const auto all = statuses.all();
    EXPECT_EQ(std::count(all.begin(), all.end(), std::pair{int{QXFST_VERIFYING}, 100}), 1);
    EXPECT_FALSE(statuses.has(QXFST_DEVICE_DISCONNECTED));
    EXPECT_FALSE(log.contains("HpReset due"));
    EXPECT_TRUE(flashHolds(1, kMainArea, image));
    std::lock_guard lock(base->mutex());
    EXPECT_EQ(base->processor(1).writes, image.size() / 0x200);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BaseLinkHabit,
    ::testing::Values(
        LinkHabit{"SynchronisesItself", [](BaseFaults& f) { f.syncsItself = true; }, std::chrono::seconds(1), true},
        LinkHabit{"AcknowledgesAfterConfirming", [](BaseFaults& f) { f.ackDelayMs = 1500; }, std::chrono::seconds(35)},
        LinkHabit{"AcknowledgesOnlyARepeat", [](BaseFaults& f) { f.ackDelayMs = 2500; }, std::chrono::seconds(57)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Engine, VersionQueries) {
    makeBase();
    startEngine();
    std::tm time{};
    char text[64];
    EXPECT_EQ(DectDeviceVersion(&time, text, sizeof text, 3), -1);  // nothing before discovery
    ASSERT_TRUE(openAndDiscover());
    ASSERT_EQ(DectDeviceVersion(&time, text, sizeof text, 3), 0);
    EXPECT_STREQ(text, "1.0.0");
    EXPECT_EQ(time.tm_year, 2024);
    EXPECT_EQ(time.tm_mon, 1);
    EXPECT_EQ(DectDeviceVersion(&time, text, 5, 3), -1);  // does not fit
    EXPECT_EQ(DeviceVersion(&time, text, 4, 3), 0);
    EXPECT_STREQ(text, "1.0");

    const std::string file = hexFile("base.hex", kMainArea, baseImage());
    ASSERT_EQ(DectFileVersion(file.c_str(), &time, text, sizeof text, 3), 0);
    EXPECT_STREQ(text, "2.0.1");
    EXPECT_EQ(time.tm_year, 2025);
    EXPECT_EQ(DectFileVersion(nullptr, &time, text, sizeof text, 3), -1);
    EXPECT_EQ(DectFileVersion(file.c_str(), &time, text, sizeof text, 25), -1);
    time.tm_year = 99;
    EXPECT_EQ(FileVersion(file.c_str(), &time, text, sizeof text, 1), -1);  // not a headset image
    EXPECT_EQ(time.tm_year, 0);
}

// Each processor keeps its image information at its own offset: a headset image is read at the headset's.
TEST_F(Engine, AHeadsetFileIsReadAtTheHeadsetsInfoOffset) {
    makeBase();
    VirtualProcessor headset = standardHeadset();
    headset.imageInfoOffset = 0x180;
    base->addProcessor(headset);
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    ImageSpec spec = headsetSpec();
    spec.imageInfoOffset = 0x180;
    spec.version = "3.1.4";
    const std::string file = hexFile("headset.hex", spec.address, makeImage(spec));
    std::tm time{};
    char text[64] = {};
    ASSERT_EQ(FileVersion(file.c_str(), &time, text, sizeof text, 1), 0);
    EXPECT_STREQ(text, "3.1.4");
}

TEST_F(Engine, TargetListsCopyTheirEntries) {
    makeBase();
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    EXPECT_EQ(DectStartUpdate(nullptr, 0, 0), -1);
    EXPECT_EQ(engine->engine().DectStartUpdate({}, true), -1);  // nothing to update: not even the final boot
    EXPECT_EQ(DectGetCurrentTarget(), -1);
    const auto image = baseImage();
    std::string path = hexFile("base.hex", kMainArea, image);
    // A list without the final boot ends with its last entry.
    DectUpdateEntry plain[] = {{3, path.c_str()}};
    ASSERT_EQ(DectStartUpdate(plain, 1, 0), 0);
    ASSERT_TRUE(statusSeen(QXFST_VERIFYING, 100));
    engine->engine().runtime().PostMessage(kMsgArmNextUpdate);
    run(std::chrono::seconds(2));
    EXPECT_FALSE(log.contains("> FWU_MODE_REQ"));
    EXPECT_FALSE(statuses.has(QXFST_REBOOTED));
    statuses.clear();
    {
        std::vector<char> scratch(path.begin(), path.end());
        scratch.push_back('\0');
        DectUpdateEntry entries[] = {{3, scratch.data()}};
        ASSERT_EQ(DectStartUpdate(entries, 1, 1), 0);
        std::fill(scratch.begin(), scratch.end(), 'x');  // the caller's list is gone
    }
    ASSERT_TRUE(statusSeen(QXFST_CHECKING, 100));  // the same image again: only compared
    EXPECT_EQ(DectGetCurrentTarget(), 0);
    // Arming timer 0x83 runs the next entry: past the end, the final boot.
    engine->engine().runtime().PostMessage(kMsgArmNextUpdate);
    ASSERT_TRUE(statusSeen(QXFST_REBOOTED));
    EXPECT_EQ(DectGetCurrentTarget(), 1);
}

class SyncRequest : public Engine {
protected:
    // Sends the request from a worker thread, as the BlueCore workers do, while the test runs the clock.
    // With length, the engine's own call, which also gives back the reply's length.
    int send(std::vector<std::uint8_t> request, std::vector<std::uint8_t>& reply, std::size_t* length = nullptr) {
        std::atomic<bool> done{false};
        int result = -1;
        std::thread worker([&] {
            result = length ? engine->engine().SendGenericQxpEvent(request, reply, length)
                            : SendGenericQxpEvent(request.size(), request.data(), reply.size(), reply.data());
            done = true;
        });
        // The clock moves only while the request waits for its reply, so its 1.5 s are the clock's own.
        const auto realBound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && !engine->engine().waitingForReply() && std::chrono::steady_clock::now() < realBound)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        runUntil([&] { return done.load() || !engine->engine().waitingForReply(); }, std::chrono::seconds(3));
        worker.join();
        return result;
    }
};

TEST_F(SyncRequest, RepliesRefusalsWrongPartiesAndSilence) {
    makeBase();
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    std::vector<std::uint8_t> reply(64, 0);

    EXPECT_EQ(send(MakeInfoRequest(1), reply), 0);
    EXPECT_EQ(reply[1], 1);
    EXPECT_EQ(reply[5], FWU_DEVICE_INFO);

    EXPECT_EQ(send(MakeInfoRequest(7), reply), 0);  // nobody at 7: the caller reads the refusal
    EXPECT_EQ(reply[4], kGroupNack);
    EXPECT_EQ(reply[5], kNoDevicePrimitive);
    EXPECT_TRUE(log.contains("No device found at address: 0x7"));

    base->processor(1).areas[1].reset();  // a refusal of the request itself is its answer too
    EXPECT_EQ(send(MakeAreaRequest(1, 1), reply), 0);
    EXPECT_EQ(reply[4], kGroupNack);
    EXPECT_EQ(reply[5], FWU_DEVICE_AREA);

    EXPECT_EQ(send(MakeModeRequest(1, kModeCurrent), reply), 0);  // a confirmation of the header alone
    EXPECT_EQ(reply[5], FWU_MODE);

    auto foreign = MakeInfoRequest(1);
    foreign[1] = 5;  // the reply goes to the host, not to 5
    EXPECT_EQ(send(foreign, reply), 3);
    EXPECT_TRUE(log.contains("Received reply from wrong party"));

    base->faults().silent = true;
    const auto before = clock.elapsed();
    EXPECT_EQ(send(MakeInfoRequest(1), reply), 3);
    EXPECT_GE(clock.elapsed() - before, std::chrono::milliseconds(1500));
    EXPECT_LT(clock.elapsed() - before, std::chrono::milliseconds(1600));
}

TEST_F(SyncRequest, ALateReplyIsNotTakenForTheNextRequest) {
    makeBase();
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    std::vector<std::uint8_t> reply(64, 0);
    base->faults().replyDelayMs = 2000;
    EXPECT_EQ(send(MakeInfoRequest(1), reply), 3);
    base->faults().replyDelayMs = 0;
    run(std::chrono::seconds(1));  // the late info confirmation arrives with nobody waiting
    EXPECT_EQ(send(MakeAreaRequest(1, 0), reply), 0);
    EXPECT_EQ(reply[5], FWU_DEVICE_AREA);

    base->faults().replyDelayMs = 2000;
    EXPECT_EQ(send(MakeInfoRequest(1), reply), 3);
    base->faults().replyDelayMs = 1000;  // now it lands while the next request waits
    EXPECT_EQ(send(MakeAreaRequest(1, 0), reply), 0);
    EXPECT_EQ(reply[5], FWU_DEVICE_AREA);
    EXPECT_EQ(engine->engine().fwuState(), FWS_IDLE);
}

// Each request waits 1.5 s of the clock of its own: a reply after 1.4 s still counts, also when it
// comes after the deadline of the request before; silence ends the request at 1.5 s, not later, with
// no length.
TEST_F(SyncRequest, EachRequestWaitsItsOwnOneAndAHalfSeconds) {
    makeBase();
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    std::vector<std::uint8_t> reply(64, 0);
    std::size_t length = 99;
    base->faults().replyDelayMs = 800;
    auto before = clock.elapsed();
    EXPECT_EQ(send(MakeInfoRequest(1), reply, &length), 0);
    EXPECT_GE(clock.elapsed() - before, std::chrono::milliseconds(800));
    EXPECT_GE(length, 6u);
    EXPECT_EQ(reply[5], FWU_DEVICE_INFO);

    base->faults().replyDelayMs = 1400;  // lands 0.7 s after the first request's deadline
    before = clock.elapsed();
    length = 99;
    EXPECT_EQ(send(MakeAreaRequest(1, 0), reply, &length), 0);
    EXPECT_GE(clock.elapsed() - before, std::chrono::milliseconds(1400));
    EXPECT_EQ(reply[5], FWU_DEVICE_AREA);
    EXPECT_GE(length, 6u);

    base->faults().silent = true;
    length = 99;
    const auto sent = clock.now();
    std::atomic<int> result{-1};
    std::thread worker([&] { result = engine->engine().SendGenericQxpEvent(MakeInfoRequest(1), reply, &length); });
    const auto ended = [&](std::chrono::seconds realBound) {
        const auto until = std::chrono::steady_clock::now() + realBound;
        while (result == -1 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        return result != -1;
    };
    // Nothing moves the clock until the request's deadline is on it.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !clock.hasTaskAt(sent + std::chrono::milliseconds(1500)) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    EXPECT_EQ(result, -1);
    run(std::chrono::milliseconds(1500));
    EXPECT_TRUE(ended(std::chrono::seconds(10))) << "the request outlived its 1.5 s";
    runUntil([&] { return result != -1; }, std::chrono::seconds(1));
    worker.join();
    EXPECT_EQ(result, 3);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(clock.now() - sent, std::chrono::milliseconds(1500));
}

// Only a confirmation of the awaited primitive is the reply: not an indication of it that comes first.
// A confirmation of 64 bytes (its length field wraps to 0) is one, and a caller keeping only two bytes of
// the reply still learns who answered.
TEST_F(SyncRequest, OnlyAConfirmationIsTheReply) {
    makeBase();
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    std::vector<std::uint8_t> reply(64, 0);
    std::size_t length = 0;
    base->faults().indicationFirst = 1;
    EXPECT_EQ(send(MakeInfoRequest(1), reply, &length), 0);
    EXPECT_EQ(reply[3], 0xC0 | length);
    EXPECT_EQ(reply[5], FWU_DEVICE_INFO);

    base->blueCore = [](const std::vector<std::uint8_t>& request) {
        std::vector<std::uint8_t> answer(64, 0x5A);
        answer[4] = 0x0F;
        answer[5] = request[5];
        return answer;
    };
    const std::vector<std::uint8_t> blueCoreRead = {1, 0, 0, 0xC6, 0x0F, 6};
    EXPECT_EQ(send(blueCoreRead, reply, &length), 0);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(reply[3], 0xC0);
    EXPECT_EQ(reply[63], 0x5A);

    std::vector<std::uint8_t> two(2, 0);
    EXPECT_EQ(send(MakeInfoRequest(1), two, &length), 0);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(two, (std::vector<std::uint8_t>{0, 1}));
}

// Without a reply buffer a request is only sent: the call returns at once, and the confirmation that
// follows is nobody's reply.
TEST_F(SyncRequest, WithoutAReplyBufferARequestIsOnlySent) {
    makeBase();
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    int infoRequests = 0;
    base->onRequest = [&](const std::vector<std::uint8_t>& m) { infoRequests += m[5] == FWU_DEVICE_INFO ? 1 : 0; };
    std::vector<std::uint8_t> none;
    const auto before = clock.elapsed();
    EXPECT_EQ(send(MakeInfoRequest(1), none), 0);
    EXPECT_EQ(clock.elapsed(), before);
    run(std::chrono::milliseconds(100));
    {
        std::lock_guard lock(base->mutex());
        base->onRequest = nullptr;
        EXPECT_EQ(infoRequests, 1);
    }
    EXPECT_EQ(engine->engine().fwuState(), FWS_IDLE);
}

// The engine's link carries messages of up to 1024 bytes; a longer one is never sent.
TEST_F(SyncRequest, AMessageOf1024BytesIsSentAndALongerOneNot) {
    makeBase();
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    std::vector<std::size_t> lengths;
    base->onRequest = [&](const std::vector<std::uint8_t>& m) {
        if (m.size() > 64)
            lengths.push_back(m.size());
    };
    std::vector<std::uint8_t> none;
    for (const std::size_t length : {std::size_t{1025}, std::size_t{1024}}) {
        auto request = MakeInfoRequest(1);
        request.resize(length, 0);
        EXPECT_EQ(send(request, none), 0);
        run(std::chrono::milliseconds(500));
    }
    std::lock_guard lock(base->mutex());
    base->onRequest = nullptr;
    EXPECT_EQ(lengths, std::vector<std::size_t>{1024});
}

TEST_F(SyncRequest, FailsAtOnceOnTheMessageThread) {
    makeBase();
    startEngine();
    ASSERT_TRUE(openAndDiscover());
    std::vector<std::uint8_t> reply(64, 0);
    const auto request = MakeInfoRequest(1);
    int result = -1;
    engine->engine().runtime().RunOnMessageThread(
        [&] { result = SendGenericQxpEvent(request.size(), request.data(), reply.size(), reply.data()); });
    EXPECT_EQ(result, 3);
}

}  // namespace
}  // namespace dect::testing
