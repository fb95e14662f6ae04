#include "device_list_bus.h"

#include "platform/bundle/bundle.h"
#include "platform/files/atomic_file.h"
#include "platform/paths/paths.h"
#include "platform/tests/support/full_disk.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace fwu_testing;
using DeviceList = DeviceListBus;

TEST_F(DeviceList, AttachIsListedBeforeTheControllerHearsAndDetachIsReported) {
    startList(configuration);
    auto headset = solenne();
    int productIdSeenInReport = -1;
    controller.onReport = [&](const Report& report) {
        if (report.state == 0)
            productIdSeenInReport = list->getNormalModeProductID(report.locationId);
    };
    plug(headset);
    ASSERT_EQ(controller.reports.size(), 1u);
    EXPECT_EQ(controller.reports[0].productId, "QX0A10");
    EXPECT_EQ(controller.reports[0].locationId, locationOf(headset));
    EXPECT_EQ(productIdSeenInReport, 0x0A10);
    EXPECT_EQ(list->getNormalModeDevicesCount(), 1);

    unplug(headset);
    ASSERT_EQ(controller.reports.size(), 2u);
    EXPECT_EQ(controller.reports[1].state, 1);
    EXPECT_EQ(list->availableDeviceCount(), 0u);
}

// On a full disk the settings file cannot be made: the list starts all the same and devices are listed.
TEST_F(DeviceList, StartsAndListsDevicesOnAFullDisk) {
    encipher(configuration);  // while the disk still takes it
    auto headset = solenne();
    {
        orvik::testing::FullDisk full;
        startList();
        plug(headset);
    }
    EXPECT_EQ(list->getNormalModeDevicesCount(), 1);
    ASSERT_EQ(controller.reports.size(), 1u);
    EXPECT_EQ(controller.reports[0].productId, "QX0A10");
}

// The user's settings copy is seeded whole or not at all: a copy cut short by a full disk would pass for the
// user's settings at every later start. The next start seeds it in full; the user's own file is kept.
TEST(DeviceListSettingsSeed, IsWrittenWholeOrNotAtAll) {
    const auto seed = orvik::Bundle::main().resource("DeviceSettings", "xml");
    ASSERT_TRUE(seed);
    const auto seeded = orvik::files::readAll(*seed);
    ASSERT_TRUE(seeded);
    ASSERT_GT(seeded->size(), 64u) << "the seed must be larger than what the full disk takes";
    const auto copy = orvik::paths::userApplicationSupport() / "DeviceSettings.xml";
    std::filesystem::remove_all(copy.parent_path());
    {
        orvik::testing::FullDisk full;
        EXPECT_EQ(QXDeviceList::bundleServiceFiles().deviceSettings, copy);
    }
    EXPECT_FALSE(std::filesystem::exists(copy)) << "a cut-short copy is left";
    for (const auto& entry : std::filesystem::directory_iterator(copy.parent_path()))
        ADD_FAILURE() << "left behind: " << entry.path();

    // A copy that cannot be made says why (here a file stands where its folder should be).
    std::filesystem::remove_all(copy.parent_path());
    ASSERT_TRUE(orvik::files::writeAtomically(copy.parent_path(), "not a folder"));
    ::testing::internal::CaptureStderr();
    QXDeviceList::bundleServiceFiles();
    const std::string failed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(failed.find("DeviceSettings copy failed: cannot create a temporary file for " + copy.string()),
              std::string::npos)
        << failed;
    std::filesystem::remove(copy.parent_path());

    ::testing::internal::CaptureStderr();
    QXDeviceList::bundleServiceFiles();
    const std::string seeding = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(seeding.find("copy failed"), std::string::npos) << seeding;
    EXPECT_EQ(orvik::files::readAll(copy), seeded);

    const std::string users = "<deviceSettings formatVersion=\"2\"/>\n";
    ASSERT_TRUE(orvik::files::writeAtomically(copy, users));
    QXDeviceList::bundleServiceFiles();
    EXPECT_EQ(orvik::files::readAll(copy), users);
}

TEST_F(DeviceList, ConfigurationMissingOrBrokenLeavesAnEmptyList) {
    for (const bool broken : {false, true}) {
        if (broken) {
            files.deviceParameters = folder / "garbage";
            std::ofstream(*files.deviceParameters) << "not enciphered at all";
        }
        startList();
        auto headset = solenne();
        plug(headset);
        EXPECT_TRUE(controller.reports.empty());
        EXPECT_EQ(list->getNormalModeDevicesCount(), -1);
        EXPECT_EQ(list->getFirmwareVersion(locationOf(headset)), std::nullopt);
        // Questions about an update-mode id, which only the configuration answers, are answered "unknown".
        EXPECT_FALSE(list->isDeviceSelfPowered("2849", static_cast<std::int64_t>(locationOf(headset))));
        EXPECT_EQ(list->getFirmwareUpdateProtocol("2849", static_cast<std::int64_t>(locationOf(headset))), 0);
        unplug(headset);
        list.reset();
    }
}

TEST_F(DeviceList, QueriesWithoutTheDeviceGiveTheirNoDeviceValues) {
    startList(configuration);
    for (const bool withOtherDevice : {false, true}) {
        std::shared_ptr<VirtualHeadset> other;
        if (withOtherDevice)
            plug(other = solenne());
        const std::uint64_t nowhere = 0x99000000;
        EXPECT_EQ(list->getFirmwareVersion(nowhere), std::nullopt);
        EXPECT_EQ(list->getNormalModeProductID(nowhere), 0);
        EXPECT_EQ(list->getFirmwareModeProductID(nowhere), -1);
        EXPECT_EQ(list->getProductTypeID(nowhere), std::nullopt);
        EXPECT_EQ(list->getCurrentRegionCode(nowhere), 0);
        EXPECT_EQ(list->getCurrentTunesCode(nowhere), 0);
        EXPECT_FALSE(list->isHeadsetDocked(nowhere));
        EXPECT_EQ(list->getDockedHeadsetFwVersion(nowhere), std::nullopt);
        EXPECT_EQ(list->getDeviceType(nowhere), std::nullopt);
        EXPECT_EQ(list->getHeadsetType(nowhere), 0);
        EXPECT_FALSE(list->hasOutputValueArrayReportId(nowhere, 4));
        EXPECT_EQ(list->switchDeviceToDFUMode(nowhere), 1);
        EXPECT_EQ(list->isDeviceLockAt(nowhere), 2);
        EXPECT_FALSE(list->detachVantorHeadsetBus(nowhere));
        EXPECT_FALSE(list->rebootVarnokDevice(nowhere));
        EXPECT_EQ(list->getVantorAdvancedPermission(nowhere, "BASE_STM32_FIRMWARE_UPDATE_PERMISSION"), 1);
        const std::uint8_t request[4] = {0x20, 2, 0x00, 0x38};
        EXPECT_EQ(list->readFirmwareData(request, 4, nowhere), std::nullopt);
        EXPECT_EQ(list->writeFirmwareData(request, 4, nowhere), 0);
        if (other)
            unplug(other);
    }
}

TEST_F(DeviceList, AttachedDeviceQueries) {
    startList(configuration);
    auto headset = solenne();
    plug(headset);
    const auto at = locationOf(headset);
    EXPECT_EQ(list->getFirmwareVersion(at), "1.2.3");
    EXPECT_EQ(list->getNormalModeProductID(at), 0x0A10);
    EXPECT_EQ(list->getFirmwareModeProductID(at), 0x0A11);
    EXPECT_EQ(list->getCurrentTunesCode(at), 1);
    EXPECT_FALSE(list->isDeviceSelfPowered("QX0A10", static_cast<std::int64_t>(at)));
    EXPECT_EQ(list->getExtendedFirmwareVersion(at), std::nullopt);
    EXPECT_TRUE(list->hasOutputValueArrayReportId(at, 4));
    // Only the configuration knows a device in its update mode.
    EXPECT_TRUE(list->isDeviceSelfPowered(std::to_string(0x0B21), 0));
    EXPECT_FALSE(list->isDeviceSelfPowered("QX0B20", 0));
}

TEST_F(DeviceList, FirmwareVersionFallsBackToTheDevice) {
    startList(configuration);
    struct Case {
        std::string stored, onDevice, expected;
    };
    // The device's record comes first; only a record without a dotted version asks the device.
    const Case cases[] = {{"1.2.3", "4.5.6", "1.2.3"}, {"1", "4.5.6", "4.5.6"}, {"1", "7", "0.0.0"}};
    for (const auto& c : cases) {
        auto headset = solenne(c.stored);
        plug(headset);
        headset->setParameter(0x02, 0x03, text(c.onDevice));
        EXPECT_EQ(list->getFirmwareVersion(locationOf(headset)), c.expected) << c.onDevice;
        unplug(headset);
    }
}

TEST_F(DeviceList, UpdateProtocolLookups) {
    startList(configuration);
    auto headset = solenne();
    plug(headset);
    const auto at = static_cast<std::int64_t>(locationOf(headset));
    struct Case {
        const char* name;
        std::optional<std::string> productId;
        std::int64_t location;
        int protocol;
    };
    const Case cases[] = {
        {"attached device's own protocol", "QX0A10", at, 1},
        {"update-mode id known to the configuration", std::to_string(0x0A11), 0, 1},
        {"DECT base in update mode", std::to_string(0x0B21), 0, 4},
        {"Sitel recovery id unknown to the configuration", std::to_string(0x0B30), 0, 4},
        {"recovery id with a leading zero is not one", "0" + std::to_string(0x0B30), 0, 0},
        {"normal-mode id not in the list", "QX0A10", 0, 0},
        {"unknown update-mode id", "1", 0, 0},
        {"one character", "Q", 0, 0},
        {"empty", "", 0, 0},
        {"none", std::nullopt, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(list->getFirmwareUpdateProtocol(c.productId, c.location), c.protocol) << c.name;
}

TEST_F(DeviceList, FirmwareUrlLookups) {
    configureFirmwareUrl("https://updates.example/solenne");
    // The DECT base's entry carries a URL too, which its recovery ids borrow.
    const std::string after = "<defaultValue>SITEL_HID</defaultValue></parameter>";
    const auto at = configuration.find(after);
    ASSERT_NE(at, std::string::npos);
    configuration.insert(at + after.size(),
                         "<parameter name=\"FIRMWARE_UPDATE_CHECK_URL\"><deviceDatatype>string</deviceDatatype>"
                         "<deviceAccess>ReadOnly</deviceAccess><defaultValue>https://updates.example/taldor"
                         "</defaultValue></parameter>");
    startList(configuration);
    auto headset = solenne();
    plug(headset);
    const auto location = static_cast<std::int64_t>(locationOf(headset));
    struct Case {
        const char* name;
        std::optional<std::string> productId;
        std::int64_t location;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"attached device", "QX0A10", location, "https://updates.example/solenne"},
        {"update-mode id", std::to_string(0x0A11), 0, "https://updates.example/solenne"},
        {"recovery id through its pair", std::to_string(0x0B30), 0, "https://updates.example/taldor"},
        {"normal-mode id not in the list", "QX0A10", 0, std::nullopt},
        {"one character", "7", 0, std::nullopt},
        {"none", std::nullopt, 0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(list->getfirmwareURLPath(c.productId, c.location), c.url) << c.name;
}

// A device whose own table names no URL takes the one its product id's configuration entry names: here a
// later-firmware entry of the same product, listed first, carries the URL the headset's own entry lacks.
TEST_F(DeviceList, FirmwareUrlFallsBackToTheProductsConfiguredUrl) {
    const std::string solenneEntry =
        "<device vendorId=\"0x2D1F\" productId=\"QX0A10\" productSubId=\"0xFF00\" productTypeId=\"0A10\" "
        "deviceVersion=\"1.0+\">";
    const auto at = configuration.find(solenneEntry);
    ASSERT_NE(at, std::string::npos);
    configuration.insert(
        at,
        "<device vendorId=\"0x2D1F\" productId=\"QX0A10\" productSubId=\"0xFF00\" productTypeId=\"0A10\" "
        "deviceVersion=\"9.0+\"><productName>Solenne 20 USB (later)</productName><parameters>"
        "<parameter name=\"USB_PRODUCT_ID\"><deviceDatatype>int16</deviceDatatype><deviceAccess>ReadOnly"
        "</deviceAccess><defaultValue>0x0A10</defaultValue></parameter>"
        "<parameter name=\"FIRMWARE_UPDATE_CHECK_URL\"><deviceDatatype>string</deviceDatatype><deviceAccess>"
        "ReadOnly</deviceAccess><defaultValue>https://updates.example/solenne</defaultValue></parameter>"
        "</parameters></device>");
    startList(configuration);
    auto headset = solenne("1.2.3");
    plug(headset);
    const auto location = static_cast<std::int64_t>(locationOf(headset));
    EXPECT_EQ(list->getfirmwareURLPath("QX0A10", location), "https://updates.example/solenne");
    // The fallback is only for a device in the list.
    EXPECT_EQ(list->getfirmwareURLPath("QX0A10", 0), std::nullopt);
}

TEST_F(DeviceList, SwitchToUpdateModeByQxpOrNotAtAll) {
    startList(configuration);
    auto headset = solenne();
    auto speaker = speakerphone();
    plug(headset);
    plug(speaker);
    const auto before = headset->requests().size();
    EXPECT_EQ(list->switchDeviceToDFUMode(locationOf(headset)), 0);
    EXPECT_GT(headset->requests().size(), before);
    // The QXP event that fails answers the failure: refused with a transfer error, or to a headset gone from
    // the bus before the list heard (the library only traces that one).
    const auto sent = headset->requests().size();
    headset->failOutputReports(orvik::hid::Result::error);
    EXPECT_EQ(list->switchDeviceToDFUMode(locationOf(headset)), 1);
    headset->failOutputReports(orvik::hid::Result::success);
    backend->unplug(headset);
    EXPECT_EQ(list->switchDeviceToDFUMode(locationOf(headset)), 1);
    EXPECT_EQ(headset->requests().size(), sent);
    const auto speakerBefore = speaker->requests().size();
    EXPECT_EQ(list->switchDeviceToDFUMode(locationOf(speaker)), 2);
    EXPECT_EQ(speaker->requests().size(), speakerBefore);
    // Nothing configured to detach: the device matches but is sent nothing.
    EXPECT_TRUE(list->detachVantorHeadsetBus(locationOf(speaker)));
    EXPECT_EQ(speaker->requests().size(), speakerBefore);
}

// A headset whose table names the mode command is told to switch only as its table allows: "sent" means a
// request went out; a command the table refuses or cannot select answers a failure and sends nothing, as
// does a send that fails: to a headset gone from the bus that the list has not heard leave yet (the library
// only traces that failure), or to one that stalls the report (the library raises a transfer error).
enum class ModeCommandHeadset { onTheBus, goneFromTheBus, stallsOutputReports };
struct ModeCommandCase {
    const char* name;
    const char* access;
    int commands;  // fitting event commands the table names
    int result;
    ModeCommandHeadset headset = ModeCommandHeadset::onTheBus;
};

void PrintTo(const ModeCommandCase& c, std::ostream* os) {
    *os << c.name;
}

class ModeCommandInTheTable : public DeviceListBus, public ::testing::WithParamInterface<ModeCommandCase> {};

TEST_P(ModeCommandInTheTable, IsSentOrAnswersAFailure) {
    const auto& c = GetParam();
    const std::string general = "<parameter id=\"0x10\" name=\"LED_OFF_HOOK\">";
    const auto first = configuration.find(general);
    ASSERT_NE(first, std::string::npos);
    configuration.insert(first, std::string("<parameter id=\"0x7E\" name=\"ENTER_FIRMWARE_UPDATE_MODE\"><datatype>bool"
                                            "</datatype><access>") +
                                    c.access + "</access></parameter>");
    std::string parameter = "<parameter name=\"ENTER_FIRMWARE_UPDATE_MODE\">";
    for (int i = 0; i < c.commands; ++i)
        parameter +=
            "<qxpCommand attribute=\"event\" mainCmd=\"0x07\" subCmd=\"0x00\" dataStart=\"0x06\" dataLength=\"0x01\"/>";
    const std::string after = "<defaultValue>CSR_DFU</defaultValue></parameter>";
    const auto at = configuration.find(after);
    ASSERT_NE(at, std::string::npos);
    configuration.insert(at + after.size(), parameter + "</parameter>");
    startList(configuration);
    auto headset = solenne();
    plug(headset);
    const auto before = headset->requests().size();
    if (c.headset == ModeCommandHeadset::goneFromTheBus)
        backend->unplug(headset);  // the list hears of it only when the main loop turns
    if (c.headset == ModeCommandHeadset::stallsOutputReports)
        headset->failOutputReports(orvik::hid::Result::error);
    EXPECT_EQ(list->switchDeviceToDFUMode(locationOf(headset)), c.result);
    EXPECT_EQ(requestsFor(*headset, 0x07, 0x00).size(), c.result == 0 ? 1u : 0u);
    if (c.result != 0) {
        EXPECT_EQ(headset->requests().size(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceList, ModeCommandInTheTable,
                         ::testing::Values(ModeCommandCase{"OneEventCommand", "WriteOnly", 1, 0},
                                           ModeCommandCase{"ReadOnly", "ReadOnly", 1, 1},
                                           ModeCommandCase{"TwoCommandsFit", "WriteOnly", 2, 1},
                                           ModeCommandCase{"NoCommand", "WriteOnly", 0, 1},
                                           ModeCommandCase{"GoneFromTheBus", "WriteOnly", 1, 1,
                                                           ModeCommandHeadset::goneFromTheBus},
                                           ModeCommandCase{"StallsOutputReports", "WriteOnly", 1, 1,
                                                           ModeCommandHeadset::stallsOutputReports}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceList, FirmwareDataLengthAndSilence) {
    startList(configuration);
    auto headset = solenne();
    plug(headset);
    const auto at = locationOf(headset);
    std::vector<std::uint8_t> tooLong(64, 0x11);
    EXPECT_EQ(list->writeFirmwareData(tooLong.data(), tooLong.size(), at), -1);
    EXPECT_TRUE(headset->firmwareBlocks().empty());
    const std::uint8_t request[4] = {0x20, 2, 0x00, 0x38};
    // The headset has no answerer: silence is no reply, never a reply of zeros.
    EXPECT_EQ(list->readFirmwareData(request, 4, at), std::nullopt);
    headset->setFirmwareDataAnswerer([](const std::vector<std::uint8_t>&) {
        return std::vector<std::vector<std::uint8_t>>{{0x40, 0x12}};
    });
    // A request longer than one element is not sent at all; one of a whole element (63 bytes) is.
    EXPECT_EQ(list->readFirmwareData(tooLong.data(), tooLong.size(), at), std::nullopt);
    EXPECT_TRUE(list->readFirmwareData(tooLong.data(), tooLong.size() - 1, at));
    const auto reply = list->readFirmwareData(request, 4, at);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[0], 0x40);
    EXPECT_EQ((*reply)[1], 0x12);
}

}  // namespace

namespace {

using namespace fwu_testing;

class UpdatePreparation : public DeviceListBus {
protected:
    std::shared_ptr<VirtualHeadset> varnok(std::uint8_t dockedPermission, std::uint8_t port = 6) {
        auto config = headsetConfig(0x0E20, port);
        config.productTypeId = 0x0E20;
        auto base = VirtualHeadset::create(config);
        base->setParameter(0x02, 0x40, {1});
        base->setParameter(0x02, 0x41, {dockedPermission});
        base->setParameter(0x02, 0x42, {7});
        base->setParameter(0x02, 0x43, {9});
        return base;
    }
    // The permission reads (0x02 0x40..0x43) the device received, in order.
    static std::vector<int> permissionReads(const VirtualHeadset& device) {
        std::vector<int> subs;
        for (const auto& request : device.requests())
            if (request[4] == 0x02 && request[5] >= 0x40 && request[5] <= 0x43)
                subs.push_back(request[5]);
        return subs;
    }
};

TEST_F(UpdatePreparation, VarnokSwitchReadsItsPermissionsInOrder) {
    startList(configuration);
    struct Case {
        std::uint8_t docked;
        int result;
        std::vector<int> reads;
    };
    const Case cases[] = {
        {0, 0, {0x40, 0x41, 0x42, 0x43}},
        {4, 0, {0x40, 0x41, 0x42, 0x43}},
        {1, 4, {0x40, 0x41}},
        {2, 4, {0x40, 0x41}},
        {5, 4, {0x40, 0x41}},
    };
    for (const auto& c : cases) {
        auto base = varnok(c.docked);
        plug(base);
        EXPECT_EQ(list->switchDeviceToDFUMode(locationOf(base)), c.result) << int(c.docked);
        EXPECT_EQ(permissionReads(*base), c.reads) << int(c.docked);
        EXPECT_EQ(list->getVantorAdvancedPermission(locationOf(base), "BASE_STM32_FIRMWARE_UPDATE_PERMISSION"), 0);
        EXPECT_EQ(list->getVantorAdvancedPermission(locationOf(base), "DOCKED_HEADSET_FIRMWARE_UPDATE_PERMISSION"),
                  c.result);
        EXPECT_EQ(list->getVantorAdvancedPermission(locationOf(base), "NOT_A_PERMISSION"), 1);
        unplug(base);
    }
}

// A permission read the base does not answer is no grant: neither the switch nor a part's question goes on.
TEST_F(UpdatePreparation, AnUnansweredVarnokPermissionIsARefusal) {
    startList(configuration);
    using Fault = VirtualHeadset::Fault;
    for (const auto kind : {VirtualHeadset::FaultKind::silence, VirtualHeadset::FaultKind::nack}) {
        SCOPED_TRACE(int(kind));
        auto base = varnok(0);
        plug(base);
        base->setEveryFault(Fault{.kind = kind});
        EXPECT_EQ(list->switchDeviceToDFUMode(locationOf(base)), 1);
        EXPECT_EQ(list->getVantorAdvancedPermission(locationOf(base), "BASE_STM32_FIRMWARE_UPDATE_PERMISSION"), 1);
        EXPECT_EQ(list->getVantorAdvancedPermission(locationOf(base), "DOCKED_HEADSET_FIRMWARE_UPDATE_PERMISSION"), 1);
        base->setEveryFault(std::nullopt);
        EXPECT_EQ(list->switchDeviceToDFUMode(locationOf(base)), 0);
        unplug(base);
    }
}

// What a base tells of its docked headset, and whether it has its own power: a device without the parameter
// is not docked and not self-powered, and a version it reads as empty is no version.
TEST_F(UpdatePreparation, DockedHeadsetAndPowerAsTheDeviceTellsThem) {
    startList(configuration);
    auto headset = solenne();
    plug(headset);
    EXPECT_FALSE(list->isHeadsetDocked(locationOf(headset)));
    auto varnokBase = varnok(0);
    plug(varnokBase);
    const auto at = locationOf(varnokBase);
    EXPECT_FALSE(list->isDeviceSelfPowered("QX0E20", static_cast<std::int64_t>(at)));
    const struct {
        std::vector<std::uint8_t> read;
        std::optional<std::string> version;
    } versions[] = {{{'2', '.', '1', '.', '0', 0}, "2.1.0"}, {{0}, std::nullopt}};
    for (const auto& v : versions) {
        varnokBase->setParameter(0x02, 0x28, v.read);
        EXPECT_EQ(list->getDockedHeadsetFwVersion(at), v.version);
    }
    auto config = headsetConfig(0x0B20, 3);
    config.productTypeId = 0x0B20;
    config.address = 0;
    auto dectBase = VirtualHeadset::create(config);
    plug(dectBase);
    EXPECT_TRUE(list->isDeviceSelfPowered("QX0B20", static_cast<std::int64_t>(locationOf(dectBase))));
    // In its update mode the base is no HID device of the list: its configuration tells, by its update-mode id.
    EXPECT_TRUE(list->isDeviceSelfPowered("2849", 0x7700000));
    EXPECT_FALSE(list->isDeviceSelfPowered("2577", 0x7700000));
    for (const bool docked : {true, false}) {
        dectBase->setParameter(0x02, 0x15, {static_cast<std::uint8_t>(docked)});
        EXPECT_EQ(list->isHeadsetDocked(locationOf(dectBase)), docked);
    }
}

// A headset whose docked state is a HID feature, gone from the bus before the list heard: the failed feature
// read tells nothing, so the headset is not taken for docked.
TEST_F(UpdatePreparation, ADockedFeatureThatCannotBeReadIsNotDocked) {
    const std::string after = "<defaultValue>CSR_DFU</defaultValue></parameter>";
    const auto at = configuration.find(after);
    ASSERT_NE(at, std::string::npos);
    configuration.insert(
        at + after.size(),
        "<parameter name=\"IS_HEADSET_DOCKED\"><hidCommand usageType=\"button\" reportType=\"feature\" "
        "absolute=\"true\" page=\"0x0B\" usage=\"0x20\"/></parameter>");
    startList(configuration);
    auto headset = solenne();
    plug(headset);
    backend->unplug(headset);
    EXPECT_FALSE(list->isHeadsetDocked(locationOf(headset)));
}

// The docked headset's language is what the base answers for it (a 16-bit code, low byte first); a base that
// does not answer, or a device without it, tells none (0).
TEST_F(UpdatePreparation, TheDockedHeadsetsLanguageIsTheBasesAnswer) {
    const std::string general = "<parameter id=\"0x10\" name=\"LED_OFF_HOOK\">";
    const auto first = configuration.find(general);
    ASSERT_NE(first, std::string::npos);
    configuration.insert(first,
                         "<parameter id=\"0x77\" name=\"DOCKED_HEADSET_LANGUAGE_CODE\"><datatype>int"
                         "</datatype><access>ReadOnly</access></parameter>");
    const std::string after = "<defaultValue>CSR_ST_DFU</defaultValue></parameter>";
    const auto at = configuration.find(after);
    ASSERT_NE(at, std::string::npos);
    configuration.insert(at + after.size(),
                         "<parameter name=\"DOCKED_HEADSET_LANGUAGE_CODE\"><deviceDatatype>int16</deviceDatatype>"
                         "<deviceAccess>ReadOnly</deviceAccess><qxpCommand attribute=\"read\" mainCmd=\"0x02\" "
                         "subCmd=\"0x2A\" type=\"int16\" dataStart=\"0x06\" dataLength=\"0x02\"/></parameter>");
    startList(configuration);
    auto base = varnok(0);
    base->setParameter(0x02, 0x2A, {0x09, 0x04});
    auto headset = solenne();
    plug(base);
    plug(headset);
    EXPECT_EQ(list->getDockedHeadsetLanguageCode(locationOf(base)), 1033);
    EXPECT_EQ(list->getDockedHeadsetLanguageCode(locationOf(headset)), 0);
    base->setEveryFault(VirtualHeadset::Fault{.kind = VirtualHeadset::FaultKind::silence});
    EXPECT_EQ(list->getDockedHeadsetLanguageCode(locationOf(base)), 0);
}

TEST_F(UpdatePreparation, VarnokCompletionAndBusDetachAreSent) {
    startList(configuration);
    auto base = varnok(0);
    auto headset = solenne();
    plug(base);
    plug(headset);
    EXPECT_TRUE(list->rebootVarnokDevice(locationOf(base)));
    EXPECT_TRUE(list->detachVantorHeadsetBus(locationOf(base)));
    EXPECT_FALSE(requestsFor(*base, 0x02, 0x44).empty());
    EXPECT_FALSE(requestsFor(*base, 0x02, 0x45).empty());
    EXPECT_FALSE(list->rebootVarnokDevice(locationOf(headset)));
    // A device without the permission: refused, not permitted.
    EXPECT_EQ(list->getVantorAdvancedPermission(locationOf(headset), "SYSTEM_FIRMWARE_UPDATE_PERMISSION"), 1);
    EXPECT_EQ(list->getFirmwareUpdateProtocol("QX0E20", static_cast<std::int64_t>(locationOf(base))), 3);
    // The restart is done only when it went out: not when the base refuses it (a transfer error, a time-out,
    // access denied), nor once the base left the bus before the list heard.
    for (const auto refusal : {orvik::hid::Result::error, orvik::hid::Result::timeout, orvik::hid::Result::notPermitted,
                               orvik::hid::Result::busy}) {
        base->failOutputReports(refusal);
        EXPECT_FALSE(list->rebootVarnokDevice(locationOf(base))) << static_cast<int>(refusal);
    }
    base->failOutputReports(orvik::hid::Result::success);
    const auto sent = requestsFor(*base, 0x02, 0x44).size();
    backend->unplug(base);
    EXPECT_FALSE(list->rebootVarnokDevice(locationOf(base)));
    EXPECT_EQ(requestsFor(*base, 0x02, 0x44).size(), sent);
}

TEST_F(UpdatePreparation, ConexantDeviceLockIsTakenAndAnotherProcessKeepsIt) {
    startList(configuration);
    auto config = headsetConfig(0x0A30, 7);
    config.productTypeId = 0x0A30;
    auto conexant = VirtualHeadset::create(config);
    plug(conexant);
    const auto at = locationOf(conexant);
    EXPECT_EQ(list->getFirmwareUpdateProtocol("QX0A30", static_cast<std::int64_t>(at)), 7);

    // A helper process takes the device lock and holds it while it lives.
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        char taken = list->isDeviceLockAt(at) == 0 ? 'y' : 'n';
        (void)!::write(toParent[1], &taken, 1);
        char ignored;
        (void)!::read(toChild[0], &ignored, 1);
        ::_exit(0);
    }
    char taken = 0;
    ASSERT_EQ(::read(toParent[0], &taken, 1), 1);
    EXPECT_EQ(taken, 'y');
    EXPECT_EQ(list->isDeviceLockAt(at), 36);
    (void)!::write(toChild[1], "x", 1);
    ::waitpid(helper, nullptr, 0);
    // The helper is gone, and its lock with it: this process takes the lock now.
    EXPECT_EQ(list->isDeviceLockAt(at), 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        ::close(fd);
}

}  // namespace

namespace {

TEST_F(UpdatePreparation, WhatTheLibraryThrowsStopsAtTheListsEdge) {
    startList(configuration);
    auto headset = solenne();
    plug(headset);
    const auto at = locationOf(headset);
    // Gone from the bus, but neither the library nor the list has heard yet: what the library raises on
    // the way is a failed transfer or a "no device" answer, never the caller's problem.
    backend->unplug(headset);
    const std::vector<std::uint8_t> block(10, 0x60);
    EXPECT_NE(list->writeFirmwareData(block.data(), block.size(), at), 0);
    EXPECT_EQ(list->readFirmwareData(block.data(), block.size(), at), std::nullopt);
    EXPECT_EQ(list->getCurrentRegionCode(at), 0);
    // Each query gives its own "nothing known" value, never a made-up answer.
    EXPECT_EQ(list->getHeadsetType(at), 0);
    EXPECT_FALSE(list->isHeadsetDocked(at));
    EXPECT_FALSE(list->isDeviceSelfPowered("QX0A10", static_cast<std::int64_t>(at)));
    EXPECT_EQ(list->getDeviceType(at), std::nullopt);
    // A DECT base with its headset docked that does not answer the read, or refuses it, tells nothing of it nor
    // of its type.
    auto config = headsetConfig(0x0B20, 3);
    config.productTypeId = 0x0B20;
    config.address = 0;
    auto base = VirtualHeadset::create(config);
    base->setParameter(0x02, 0x15, {1});
    base->setParameter(0x02, 0x14, {0x00, 0x43});
    plug(base);
    ASSERT_TRUE(list->isHeadsetDocked(locationOf(base)));
    ASSERT_EQ(list->getDeviceType(locationOf(base)), (std::vector<std::uint8_t>{0x00, 0x43}));
    for (const auto kind : {VirtualHeadset::FaultKind::silence, VirtualHeadset::FaultKind::nack}) {
        SCOPED_TRACE(int(kind));
        base->setEveryFault(VirtualHeadset::Fault{.kind = kind});
        EXPECT_FALSE(list->isHeadsetDocked(locationOf(base)));
        EXPECT_EQ(list->getDeviceType(locationOf(base)), std::nullopt);  // no type, not an empty one
    }
    unplug(base);
    run();
    EXPECT_EQ(list->availableDeviceCount(), 0u);
}

}  // namespace
