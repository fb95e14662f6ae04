/*
 * Checks how a device's facts and a firmware package become an ordered list of flash targets, and
 * how the set of parts needing an update is found. Each table row names a device, its files and
 * its facts; inputs() writes the files to a scratch folder and fills the input structure,
 * QXFwuBuildTargetList builds the list, and described() turns it back into the row's short names
 * for comparison. Files are named after their roles, so a wrong choice of file shows by name.
 * Further tests cover refused file names, how often the device is asked, and the version
 * comparison itself.
 */
#include "firmware_assistant/QXFwuUIController/QXFwuUIProductGroups.h"
#include "firmware_assistant/UIAssistants/QXFwuComponentSet.h"
#include "firmware_assistant/UIAssistants/QXFwuTargetLists.h"
#include "hid_device_library/Sources/QXProductTable.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace pt = QXProductTable;

// Short names of the package's file-name roles; each role's file is "<short>.bin".
const std::map<std::string, QString> kRoles = {
    {"hs", "headsetFirmwareFilename"},
    {"dg", "dongleFirmwareFilename"},
    {"gr", "graphicsFilename"},
    {"bp", "baseProcessorFirmwareFilename"},
    {"ef", "baseProcessorExtFlashFirmwareFilename"},
    {"bt", "bluetoothFirmwareFilename"},
    {"usb", "usbControllerFirmwareFilename"},
    {"bps", "basePsKeysFilename"},
    {"hps", "headsetPsKeysFilename"},
    {"h2", "headset2ndProcessorFilename"},
    {"btu", "baseTunePackFilename"},
    {"htu", "headsetTunePackFilename"},
    {"bll", "BOOTLOADERLOADER"},
    {"bl", "BOOTLOADER"},
};

// Decides what inputs() puts into dfuFile: the package folder, the path of the single file fw.dfu,
// or nothing at all.
enum class Firmware { Package, DfuFile, None };

// One expected target. Its protocol can differ from the device's: rows for protocol 8 expect
// targets of protocols 1 and 4. Order counts, as the lists are compared as a whole.
struct Target {
    int id;
    int protocol;
    std::string file;  // a role's short name, "lp" the region's file, "lang" the language's, "fw.dfu"
};

struct Device {
    const char* name;
    int protocol;
    int dfuPid;
    Firmware firmware;
    // Each name must be a key of kRoles, since inputs() looks it up with at(), which throws
    // otherwise. A role listed here gets both an entry in the package's file names and a file on
    // disk.
    std::vector<std::string> roles;
    std::vector<const char*> components;  // the component set's keys
};

// Rows set these by designated initialisers, which have to follow the order of declaration, so
// moving a member breaks the rows that name it.
struct Facts {
    bool region = false;    // a region is chosen, its file "lp.bin"
    bool language = false;  // a language is chosen, its file "lang.bin"
    bool isDfuDevice = false;
    std::string recordDeviceType{};           // recovery
    std::vector<std::uint8_t> deviceBytes{};  // the manager's device-type bytes
    bool bootLoaderNeeded = false;
    bool productIsBootLoaderPid = false;
    // False makes the package's version 1.3 against the device's 1.2; true makes both 1.2.
    bool sameVersions = true;
    // No value and an empty list are different results: the row with nothing to write expects an
    // empty list, while a device for which nothing is built expects none.
    std::optional<std::vector<Target>> expected{};  // none: the controller's list stays
    int protocolAfter = 0;                          // 0: unchanged
    bool givesBootLoaderPid = false;
};

struct Row {
    Device device;
    Facts facts;
};

QXXmlBuildVectorRegionInfo region(const QString& id, const QString& file) {
    QXXmlBuildVectorRegionInfo info;
    info.regionId = id;
    info.regionfileName = file;
    return info;
}

QXXmlLanguageInfo language(const QString& code, const QString& file) {
    QXXmlLanguageInfo info;
    info.languageCode = code;
    info.firmwareFileName = file;
    return info;
}

// GoogleTest prints a failing row through this operator; without it the parameter would appear as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.device.name;
}

// Compared as text so that a failure shows both lists whole, for example "[(29,3,hs)(30,3,bt)]".
// An absent list reads "unchanged" and an empty one "[]", which keeps the two apart.
std::string describe(const std::optional<std::vector<Target>>& targets) {
    if (!targets)
        return "unchanged";
    std::ostringstream out;
    out << "[";
    for (const auto& t : *targets)
        out << "(" << t.id << "," << t.protocol << "," << t.file << ")";
    out << "]";
    return out.str();
}

// The ids come from the production tables, so the rows follow a change there. Where a table lists
// several products, one entry serves for its family.
constexpr int kVarnokHeadset = pt::k_varnokHeadsetDfuProductId;
constexpr int kVarnokBlueCore = pt::k_varnokBlueCoreDfuProductId;
constexpr int kCompanion = QXFwuUIProductGroups::varnokCompanionAdapter;
constexpr int kBootLoaderDfu = pt::k_bootLoaderProducts[0].productId;
constexpr int kThreePart = pt::k_threePartDfuProductIds[0];
constexpr int kGraphics3 = pt::k_graphicsBase3DfuProductId;
constexpr int kGraphics0 = pt::k_graphicsBase0DfuProductId;
constexpr int kDual = pt::k_dualProcessorDfuProductId;
constexpr int kFourPart = pt::k_fourPartDfuProductId;
constexpr int kTunes = pt::k_tunePackProductIds[1];
// Ten of the fourteen roles; "dg", "ef", "bll" and "bl" are left out. The package offers more than
// a family needs, so the expected lists show which parts each family picks. Defined ahead of
// kRows, which copies it while the statics of this file are initialised in order.
const std::vector<std::string> kFullBase = {"hs", "gr", "bp", "usb", "bt", "bps", "hps", "h2", "btu", "htu"};
using T = std::vector<Target>;
using F = Firmware;

// clang-format off
const Row kRows[] = {
    // Single-part devices.
    {{"csr varnok headset takes the headset file", 1, kVarnokHeadset, F::Package, {"hs", "dg"}, {}}, {.expected = T{{-1, 1, "hs"}}}},
    {{"csr companion adapter takes the dongle file", 1, kCompanion, F::Package, {"hs", "dg"}, {}}, {.expected = T{{-1, 1, "dg"}}}},
    {{"csr other pid with a dfu file", 1, 0x0A11, F::DfuFile, {}, {}}, {.expected = T{{-1, 1, "fw.dfu"}}}},
    {{"csr other pid with a package", 1, 0x0A11, F::Package, {"hs"}, {}}, {.expected = T{{-1, 1, "hs"}}}},
    {{"st dfu with a dfu file", 2, 0x0A11, F::DfuFile, {}, {}}, {.expected = T{{-1, 2, "fw.dfu"}}}},
    {{"st dfu with a package builds nothing", 2, 0x0A11, F::Package, {"hs"}, {}}, {}},
    {{"conexant with a dfu file", 7, 0, F::DfuFile, {}, {}}, {.expected = T{{7, 7, "fw.dfu"}}}},
    {{"conexant package with the headset role", 7, 0, F::Package, {"hs"}, {}}, {.expected = T{{7, 7, "hs"}}}},
    {{"conexant package without the headset role", 7, 0, F::Package, {"gr"}, {}}, {}},
    {{"protocol 0", 0, 0, F::Package, {"hs"}, {}}, {}},
    {{"protocol 5", 5, 0, F::Package, {"hs"}, {}}, {}},
    {{"protocol 9", 9, 0, F::Package, {"hs"}, {}}, {}},
    // Varnok (protocol 3).
    {{"varnok bluecore pid is built as protocol 3", 1, kVarnokBlueCore, F::Package, {"hs", "bt"}, {"HEADSET"}}, {.expected = T{{29, 3, "hs"}, {30, 3, "bt"}}, .protocolAfter = 3}},
    {{"varnok every part in order", 3, 0, F::Package, {"hs", "gr", "ef", "bp", "bt"}, {"HEADSET", "GRAPHICS", "LANGUAGEPACK"}}, {.region = true,
     .expected = T{{29, 3, "hs"}, {33, 3, "gr"}, {34, 3, "lp"}, {32, 3, "ef"}, {31, 3, "bp"}, {30, 3, "bt"}}}},
    {{"varnok parts needing no update leave the base parts", 3, 0, F::Package, {"hs", "gr", "ef", "bp", "bt"}, {}}, {.region = true,
     .expected = T{{32, 3, "ef"}, {31, 3, "bp"}, {30, 3, "bt"}}}},
    {{"varnok with nothing to write gets an empty list", 3, 0, F::Package, {"hs", "gr"}, {}}, {.expected = T{}}},
    {{"varnok without a firmware folder", 3, 0, F::None, {"hs", "bt"}, {"HEADSET"}}, {}},
    {{"varnok with no file names", 3, 0, F::Package, {}, {"HEADSET"}}, {}},
    // Vantor advanced (protocol 8).
    {{"vantor in dfu mode writes only bluetooth", 8, 0, F::Package, {"gr", "ef", "bp", "bt"}, {"GRAPHICS", "CHILDADDRESS2"}}, {.region = true, .language = true, .isDfuDevice = true,
     .expected = T{{37, 1, "bt"}}}},
    {{"vantor same versions: no bluetooth, headset of the language", 8, 0, F::Package, {"gr", "bp", "bt"}, {}}, {.language = true,
     .expected = T{{36, 1, "lang"}, {17, 4, "bp"}}}},
    {{"vantor newer version: every needed part in order", 8, 0, F::Package, {"gr", "ef", "bp", "bt"}, {"GRAPHICS", "LANGUAGEPACK", "CHILDADDRESS2"}}, {.region = true, .language = true, .sameVersions = false,
     .expected = T{{36, 1, "lang"}, {19, 4, "gr"}, {20, 4, "lp"}, {18, 4, "ef"}, {17, 4, "bp"}, {37, 1, "bt"}}}},
    {{"vantor in recovery takes the package's components", 8, 0, F::Package, {"gr", "ef", "bp", "bt"}, {}}, {.recordDeviceType = "\x01\x02",
     .expected = T{{19, 4, "gr"}, {17, 4, "bp"}, {37, 1, "bt"}}}},
    {{"vantor with no file names", 8, 0, F::Package, {}, {"GRAPHICS"}}, {}},
    // Sitel (protocol 4).
    {{"sitel no dfu pid and no boot loader match", 4, 0, F::Package, kFullBase, {"HEADSET"}}, {}},
    {{"sitel boot loader by dfu pid", 4, kBootLoaderDfu, F::Package, {"hs", "bp", "bll", "bl"}, {"HEADSET"}}, {.bootLoaderNeeded = true,
     .expected = T{{38, 4, "bll"}, {39, 4, "bl"}, {3, 4, "hs"}}, .givesBootLoaderPid = true}},
    {{"sitel boot loader by the recorded boot-loader pid", 4, 0, F::Package, {"hs", "bp", "bll", "bl"}, {"HEADSET"}}, {.bootLoaderNeeded = true, .productIsBootLoaderPid = true,
     .expected = T{{38, 4, "bll"}, {39, 4, "bl"}, {3, 4, "hs"}}, .givesBootLoaderPid = true}},
    {{"sitel boot loader files missing: the main target alone", 4, kBootLoaderDfu, F::Package, {"hs", "bp", "bll"}, {"HEADSET"}}, {.bootLoaderNeeded = true,
     .expected = T{{3, 4, "hs"}}, .givesBootLoaderPid = true}},
    {{"sitel boot loader not needed, headset needs none", 4, kBootLoaderDfu, F::Package, {"hs", "bp", "bll", "bl"}, {}}, {}},
    {{"sitel three-part", 4, kThreePart, F::Package, kFullBase, {"HEADSET", "CHILDADDRESS2"}}, {.expected = T{{1, 4, "hs"}, {7, 4, "usb"}, {6, 4, "bp"}}}},
    {{"sitel three-part with a dfu file", 4, kThreePart, F::DfuFile, kFullBase, {"HEADSET", "CHILDADDRESS2"}}, {}},
    {{"sitel graphics base 3 in dfu mode", 4, kGraphics3, F::Package, kFullBase, {"HEADSET", "GRAPHICS", "LANGUAGEPACK", "CHILDADDRESS2"}}, {.region = true, .isDfuDevice = true,
     .expected = T{{1, 4, "hs"}, {2, 4, "bt"}, {5, 4, "lp"}, {4, 4, "gr"}, {3, 4, "bp"}}}},
    {{"sitel graphics base 0, device type 0 12", 4, kGraphics0, F::Package, kFullBase, {"CHILDADDRESS2"}}, {.deviceBytes = {0, 12},
     .expected = T{{2, 4, "bt"}, {0, 4, "bp"}}}},
    {{"sitel graphics, other device type: no bluetooth", 4, kGraphics0, F::Package, kFullBase, {"CHILDADDRESS2"}}, {.deviceBytes = {0, 11},
     .expected = T{{0, 4, "bp"}}}},
    {{"sitel without a base file nothing is filtered", 4, kGraphics3, F::Package, {"hs", "gr"}, {}}, {.region = true,
     .expected = T{{1, 4, "hs"}, {5, 4, "lp"}, {4, 4, "gr"}}}},
    {{"sitel dual processor", 4, kDual, F::Package, kFullBase, {"HEADSET", "CHILDADDRESS2"}}, {.expected = T{{14, 4, "h2"}, {13, 4, "hs"}, {16, 4, "hps"}, {12, 4, "bp"}, {11, 4, "bt"}, {15, 4, "bps"}}}},
    {{"sitel dual processor, headset needs none", 4, kDual, F::Package, kFullBase, {}}, {.expected = T{{12, 4, "bp"}, {15, 4, "bps"}}}},
    {{"sitel dual processor without a headset file", 4, kDual, F::Package, {"h2", "hps", "bp"}, {"HEADSET"}}, {.expected = T{{12, 4, "bp"}}}},
    {{"sitel four-part", 4, kFourPart, F::Package, kFullBase, {"GRAPHICS", "LANGUAGEPACK", "CHILDADDRESS2"}}, {.region = true,
     .expected = T{{10, 4, "lp"}, {9, 4, "gr"}, {7, 4, "usb"}, {8, 4, "bp"}}}},
    {{"sitel tune packs", 4, kTunes, F::Package, kFullBase, {"HEADSET", "GRAPHICS", "LANGUAGEPACK", "BASETUNESPACK", "HEADSETTUNESPACK"}}, {.region = true,
     .expected = T{{1, 4, "hs"}, {28, 4, "htu"}, {0, 4, "bp"}, {5, 4, "lp"}, {4, 4, "gr"}, {27, 4, "btu"}}}},
    {{"sitel family without a firmware folder", 4, kFourPart, F::None, kFullBase, {"GRAPHICS"}}, {}},
    {{"sitel with no file names", 4, kFourPart, F::Package, {}, {}}, {}},
};
// clang-format on

class TargetLists : public ::testing::TestWithParam<Row> {
protected:
    // A package folder holding every file the row names, and the row's inputs over it.
    QXFwuTargetListInputs inputs(const Row& row) {
        const Device& device = row.device;
        const Facts& facts = row.facts;
        const auto package = scratch / "package";
        std::filesystem::create_directories(package);
        // Lies beside the package folder, not in it.
        std::ofstream(scratch / "fw.dfu") << "dfu";
        QXXmlBuildVectorInfo vector;
        for (const auto& role : device.roles) {
            // For the role "hs" the entry is headsetFirmwareFilename with "hs.bin", and the file
            // of that name holds the text "hs".
            vector.firmwareFileNames.insert(kRoles.at(role), QString::fromStdString(role + ".bin"));
            std::ofstream(package / (role + ".bin")) << role;
        }
        // The region's and the language's files are there for every row; whether they become
        // targets depends on the choices made further down.
        std::ofstream(package / "lp.bin") << "lp";
        std::ofstream(package / "lang.bin") << "lang";

        QXFwuTargetListInputs in;
        in.updateProtocol = device.protocol;
        in.dfuProductId = device.dfuPid;
        // The same for all rows, and used again below as the recorded boot-loader id.
        in.productID = 0x0B20;
        in.isDfuDevice = facts.isDfuDevice;
        // Empty except in the recovery row. That row keeps equal versions and gives an empty
        // component set, and still expects graphics, base and Bluetooth targets.
        in.deviceType = facts.recordDeviceType;
        in.currentFwVersion = "1.2";
        // The versions decide on Bluetooth for protocol 8 outside DFU mode and recovery: the row
        // with equal versions expects no target 37 although the package has the file, while the
        // row with 1.3 does.
        in.firmwareVersionAvailable = facts.sameVersions ? "1.2" : "1.3";
        in.isDfuFile = device.firmware == Firmware::DfuFile;
        if (device.firmware == Firmware::DfuFile)
            in.dfuFile = QString::fromStdString((scratch / "fw.dfu").string());
        else if (device.firmware == Firmware::Package)
            in.dfuFile = QString::fromStdString(package.string());
        in.buildVector = vector;
        // The package's own list of component versions. The recovery row depends on GRAPHICS being
        // here, as its component callback names no parts.
        in.subVersionInfo = {{"GRAPHICS", "2.0"}};
        // Without the fact selectedRegion stays unset, which is not the same as a chosen region
        // whose file name is empty; that one is refused with alert 106 below.
        if (facts.region)
            in.selectedRegion = region("2", "lp.bin");
        if (facts.language)
            in.selectedLanguage = language("0409", "lang.bin");
        // Makes the product match the recorded boot-loader id, the second way to the boot-loader
        // targets: that row has a DFU product id of 0 and still expects 38 and 39 ahead of the
        // headset.
        if (facts.productIsBootLoaderPid)
            in.bootLoaderPID = in.productID;
        in.isBootLoaderUpdateNeeded = facts.bootLoaderNeeded;
        // Copied, because the callback lives on in the returned structure while row may be a
        // temporary, as in the tests that build one in the call.
        const auto components = device.components;
        // The keys say which parts need an update. With a base file in the package they filter the
        // list for protocol 4; without one, the row "sitel without a base file nothing is
        // filtered" gets its graphics target from an empty set.
        in.componentsForUpdate = [components] {
            QVariantMap set;
            for (const char* key : components)
                set.insert(key, "9");
            return set;
        };
        const auto bytes = facts.deviceBytes;
        // Empty bytes in the row mean the device gave no type. For graphics base 0 the bytes {0,
        // 12} let the Bluetooth file in and {0, 11} keep it out. The return type is written out
        // because the two returns have different types.
        in.deviceTypeBytes = [bytes]() -> std::optional<std::vector<std::uint8_t>> {
            if (bytes.empty())
                return std::nullopt;
            return bytes;
        };
        return in;
    }

    std::optional<std::vector<Target>> described(const QXFwuTargetListResult& result) {
        // Passes an absent list on as absent, so describe() can tell it from an empty one.
        if (!result.targets)
            return std::nullopt;
        std::vector<Target> out;
        for (const auto& target : *result.targets) {
            const std::filesystem::path file = target->targetFile();
            std::string name = file.filename().string();
            // Cuts the four characters of ".bin", so "hs.bin" becomes "hs". The single DFU file
            // keeps its full name, which is how the rows write it.
            if (name != "fw.dfu")
                name = name.substr(0, name.size() - 4);
            // Checked here for each target, so all tests that describe a list also prove that its
            // package files lie directly in the package folder.
            EXPECT_TRUE(name == "fw.dfu" || file.parent_path() == scratch / "package") << file;
            out.push_back({target->targetID(), target->targetProtocol(), name});
        }
        return out;
    }

    orvik::testing::TempDir scratch;
};

TEST_P(TargetLists, BuildsTheRowsList) {
    const Row& row = GetParam();
    const auto result = QXFwuBuildTargetList(inputs(row));
    // Holds for the rows that expect no list as well: having nothing to build is not an error.
    EXPECT_FALSE(result.alert) << result.reason.toStdString();
    EXPECT_EQ(describe(described(result)), describe(row.facts.expected));
    // One row changes the protocol: the Varnok BlueCore id comes in with protocol 1 and must leave
    // with 3. A protocolAfter of 0 means the device's own is expected back.
    EXPECT_EQ(result.updateProtocol, row.facts.protocolAfter ? row.facts.protocolAfter : row.device.protocol);
    // Independent of the boot-loader targets: the row whose package lacks the "bl" file expects
    // the headset alone and still the boot-loader id.
    EXPECT_EQ(result.giveBootLoaderPID, row.facts.givesBootLoaderPid);
}

// Test names may hold letters, digits and underscores, so "protocol 0" becomes "protocol_0". Two
// rows whose names differ in punctuation alone would collide and be rejected.
INSTANTIATE_TEST_SUITE_P(ByProtocol, TargetLists, ::testing::ValuesIn(kRows), [](const auto& info) {
    std::string name = info.param.device.name;
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

// A package whose info names a file outside its folder is refused before anything is written, whichever
// of its names it is; so is a target whose file is not in the folder.
TEST_F(TargetLists, RefusesHostileNamesAndMissingFiles) {
    struct Case {
        const char* name;
        std::function<void(QXFwuTargetListInputs&)> change;
        std::int64_t alert;
    };
    // 104 is expected for a name that is more than a bare file name, even "sub/gr.bin", which
    // would stay inside the package. 106 is expected where the name is acceptable but no such file
    // exists, or where no file is named.
    const Case cases[] = {
        {"role climbing out",
         [](auto& in) { in.buildVector->firmwareFileNames["baseProcessorFirmwareFilename"] = "../../etc/passwd"; },
         104},
        {"role with a folder", [](auto& in) { in.buildVector->firmwareFileNames["graphicsFilename"] = "sub/gr.bin"; },
         104},
        {"absolute region file", [](auto& in) { in.selectedRegion->regionfileName = "/etc/passwd"; }, 104},
        {"language file climbing out", [](auto& in) { in.selectedLanguage->firmwareFileName = ".."; }, 104},
        {"role file not in the package",
         [](auto& in) { in.buildVector->firmwareFileNames["baseProcessorFirmwareFilename"] = "absent.bin"; }, 106},
        {"chosen region without a file", [](auto& in) { in.selectedRegion->regionfileName.clear(); }, 106},
    };
    // Region and language are both chosen because the changes above reach through those optionals,
    // which must hold a value.
    const Row row{{"vantor", 8, 0, F::Package, {"gr", "ef", "bp", "bt"}, {"GRAPHICS", "LANGUAGEPACK"}},
                  {.region = true, .language = true}};
    for (const auto& c : cases) {
        // Built anew for each case, so that one case's bad name does not carry over into the next.
        auto in = inputs(row);
        c.change(in);
        const auto result = QXFwuBuildTargetList(in);
        EXPECT_EQ(result.alert, c.alert) << c.name;
        EXPECT_FALSE(result.targets) << c.name;
        EXPECT_FALSE(result.reason.isEmpty()) << c.name;
    }

    // A single-part device whose package lacks its role gets no target that names nothing.
    auto in = inputs({{"csr", 1, kVarnokHeadset, F::Package, {"dg"}, {}}, {}});
    const auto result = QXFwuBuildTargetList(in);
    EXPECT_EQ(result.alert, 106);
    EXPECT_FALSE(result.targets);
}

// Device facts are asked only of the families that read them.
TEST_F(TargetLists, AsksTheDeviceOnlyWhenNeeded) {
    int asked = 0;
    auto in = inputs({{"sitel without base", 4, kGraphics0, F::Package, {"hs", "bt"}, {}}, {}});
    // Replaces the callback that inputs() installed. Both callbacks raise the same counter, so a
    // single ask in total is allowed, whichever is called.
    in.componentsForUpdate = [&asked] { return ++asked, QVariantMap{}; };
    in.deviceTypeBytes = [&asked]() -> std::optional<std::vector<std::uint8_t>> { return ++asked, std::nullopt; };
    const auto result = QXFwuBuildTargetList(in);
    EXPECT_EQ(asked, 1);  // the device type, for the Bluetooth file; no base file means no component set
    // With the device type unknown the Bluetooth file is left out. The headset file stays although
    // the component set would have been empty, because without a base file nothing is filtered.
    EXPECT_EQ(describe(described(result)), describe(T{{1, 4, "hs"}}));
}

// One comparison of package and device. Null pointers stand for choices not made, and an absent
// expected set differs from an empty one: the former goes with a package that has no versions at
// all, the latter means that nothing needs an update.
struct ComponentRow {
    const char* name;
    std::optional<QVariantMap> subversions;
    std::map<std::string, std::string> device;
    const char* regionId;  // null: nothing chosen
    const char* tunesRegionId;
    const char* languageCode;
    int productID;
    std::optional<QVariantMap> expected;
};

// Versions are compared for difference, not order: against a device with 1.9 and 2.0, both the
// newer "1.10" and the older "1.0" are listed. A part the device does not report is left out.
TEST(ComponentSet, ComparesVersionsAndChoices) {
    const int plain = 0x0B20, docked = pt::k_dockedHeadsetLanguageProductIds[0];
    // Shared by most rows; the language pack row brings its own versions, 8.0 on the device
    // against 8.1 in the package, and there the package's version wins over the chosen region 5.
    const std::map<std::string, std::string> device = {{"HEADSET", "1.9"}, {"GRAPHICS", "2.0"}};
    // The device reports region 3, language 12 (0x0C), its docked headset language 9.
    // clang-format off
    const ComponentRow rows[] = {
        {"no package versions", std::nullopt, device, "1", {}, {}, plain, std::nullopt},
        {"same versions, no choices", QVariantMap{{"HEADSET", "1.9"}, {"GRAPHICS", "2.0"}}, device, {}, {}, {}, plain, QVariantMap{}},
        {"newer and older both listed", QVariantMap{{"HEADSET", "1.10"}, {"GRAPHICS", "1.0"}}, device, {}, {}, {}, plain,
         QVariantMap{{"HEADSET", "1.10"}, {"GRAPHICS", "1.0"}}},
        {"a part the device does not report", QVariantMap{{"CHILDADDRESS2", "4.0"}}, device, {}, {}, {}, plain, QVariantMap{}},
        {"tune choice alone", QVariantMap{}, device, {}, "7", {}, plain,
         QVariantMap{{"BASETUNESPACK", "7"}, {"HEADSETTUNESPACK", "7"}}},
        {"region as the device has it", QVariantMap{}, device, "3", {}, {}, plain, QVariantMap{}},
        {"another region", QVariantMap{}, device, "5", {}, {}, plain, QVariantMap{{"LANGUAGEPACK", "5"}}},
        {"package language pack wins over the region", QVariantMap{{"LANGUAGEPACK", "8.1"}}, {{"LANGUAGEPACK", "8.0"}}, "5", {}, {}, plain,
         QVariantMap{{"LANGUAGEPACK", "8.1"}}},
        {"language 0C is the device's 12", QVariantMap{}, device, {}, {}, "0C", plain, QVariantMap{}},
        {"another language", QVariantMap{}, device, {}, {}, "0409", plain, QVariantMap{{"HEADSET", "0409"}}},
        {"docked headset's language is asked of the base", QVariantMap{}, device, {}, {}, "09", docked, QVariantMap{}},
        {"unreadable language code", QVariantMap{}, device, {}, {}, "zz", plain, QVariantMap{{"HEADSET", "zz"}}},
    };
    // clang-format on
    for (const auto& row : rows) {
        QXFwuComponentSetInputs in;
        in.subversions = row.subversions;
        in.componentVersion = row.device;
        // A null pointer leaves the choice unset. Region "3" equals the code reported below and
        // adds nothing, while "5" adds LANGUAGEPACK with that id.
        if (row.regionId)
            in.selectedRegion = region(row.regionId, "");
        if (row.tunesRegionId) {
            // The optional has to hold a value before its regionId can be set. A tunes choice is
            // not compared with the device: "7" is entered for both the base and the headset pack.
            in.selectedTunes = QXXmlBuildVectorTunesInfo();
            in.selectedTunes->regionId = row.tunesRegionId;
        }
        if (row.languageCode)
            in.selectedLanguage = language(row.languageCode, "");
        in.productID = row.productID;
        // The three answers differ on purpose of telling the callbacks apart: "0C" is hexadecimal
        // for 12 and matches the plain product, while "09" matches the docked one through the last
        // callback. A code that is no number, "zz", matches nothing and is listed.
        in.currentRegionCode = [] { return 3; };
        in.currentLanguageCode = [] { return 12; };
        in.dockedHeadsetLanguageCode = [] { return 9; };
        // Compares the optionals themselves, so an absent set does not pass for an empty one.
        EXPECT_EQ(QXFwuComponentsForUpdate(in), row.expected) << row.name;
    }
}

}  // namespace
