// The headset provider's update and panic-trace answers on virtual devices: panic traces as the devices
// send them (a headset, a DECT base with a docked headset, a Bluetooth adapter outside the Pelagon family),
// and the update information of devices in normal mode, in their update or boot-loader mode, of the
// Conexant headset and of the advanced variant in its update mode.

#include "QXUtilities.h"
#include "connector_test_support.h"
#include "provider_bus.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using connectortest::VirtualHeadset;
using Bytes = std::vector<std::uint8_t>;

// A panic-trace value: the count, three bytes, then the codes' bytes, filled to `size` with zeros.
Bytes panicTrace(std::uint8_t count, Bytes codes, std::size_t size = 24) {
    // The header is four bytes with the count in the first. With the default size of 24 that
    // leaves 20 bytes, which is four for each of the five codes that kBaseCodes lists.
    Bytes value{count, 0, 0, 0};
    value.insert(value.end(), codes.begin(), codes.end());
    // Pads a short value and cuts a long one, so the result is exactly `size` bytes. panicTrace(2,
    // kTwoCodes) grows from 12 bytes to 24, while panicTrace(3, kTwoCodes, 10) loses its last two
    // and still announces three codes.
    value.resize(std::max(size, value.size()), 0);
    value.resize(size);
    return value;
}
// Taken four bytes to a code, last byte first and one hex digit from each, 0A 00 01 02 reads as
// 210A and 00 01 00 00 as 0010, the first two strings of kBaseCodes.
const Bytes kTwoCodes{0x0A, 0x00, 0x01, 0x02, 0x00, 0x01, 0x00, 0x00};

// Adds helpers that edit the XML text in `configuration`. The provider receives that text when it
// is constructed, so every edit has to come before that.
class ProviderUpdates : public connectortest::ProviderBus {
public:
    using ManagerBus::configureFirmwareUrl;

    // Builds the inner XML of a read-only parameter whose value is fetched with the command pair
    // main and sub. The type appears twice, as the datatype and as the command's type, and both
    // have to agree, so it is passed once.
    static std::string qxpRead(std::uint8_t main, std::uint8_t sub, const std::string& type = "byteArray") {
        auto hex = [](std::uint8_t byte) {
            // Four characters and the terminator: a byte never needs more than two hex digits, so
            // 0x08 becomes "0x08" and nothing is cut.
            char text[5];
            std::snprintf(text, sizeof text, "0x%02X", byte);
            return std::string(text);
        };
        return "<deviceDatatype>" + type +
               "</deviceDatatype><deviceAccess>ReadOnly</deviceAccess><qxpCommand "
               "attribute=\"read\" mainCmd=\"" +
               hex(main) + "\" subCmd=\"" + hex(sub) + "\" type=\"" + type +
               "\" dataStart=\"0x06\" dataLength=\"0x20\"/>";
    }
    // The firmware URL of a product listed only under its USB product id, in an entry of its own ahead of
    // the device's: the device itself gives none.
    void urlByProductIdOnly(const std::string& productId, std::uint16_t usbProductId, const std::string& url) {
        // The search text includes the closing quote of the product id, so a longer id with the
        // same beginning does not match. The assertion needs a function returning void, and on
        // failure it leaves only this helper, with the configuration unchanged.
        const auto entry = configuration.find("<device vendorId=\"0x2D1F\" productId=\"" + productId + "\"");
        ASSERT_NE(entry, std::string::npos);
        char id[8];
        // Six characters and the terminator fit in the eight bytes; 0x0A30 becomes "0x0A30".
        std::snprintf(id, sizeof id, "0x%04X", usbProductId);
        // Inserting at the offset found puts the new entry directly before the device's own tag.
        // Its product id, QX7FFF, differs from the device's, so USB_PRODUCT_ID is the only value
        // that links the two.
        configuration.insert(entry,
                             "<device vendorId=\"0x2D1F\" productId=\"QX7FFF\" productSubId=\"0xFF00\" "
                             "productTypeId=\"7FFF\" deviceVersion=\"*\"><productName>URL only</productName>"
                             "<parameters><parameter name=\"USB_PRODUCT_ID\"><deviceDatatype>int16"
                             "</deviceDatatype><deviceAccess>ReadOnly</deviceAccess><defaultValue>" +
                                 std::string(id) + "</defaultValue></parameter>" + urlParameter(url) +
                                 "</parameters></device>\n    ");
    }
    static std::string urlParameter(const std::string& url) {
        // The URL is pasted in as XML text without escaping, so it must not contain characters
        // such as & or <.
        return "<parameter name=\"FIRMWARE_UPDATE_CHECK_URL\"><deviceDatatype>string</deviceDatatype><deviceAccess>"
               "ReadOnly</deviceAccess><defaultValue>" +
               url + "</defaultValue></parameter>";
    }
};

// ---- panic traces ----

struct PanicRow {
    // Also becomes the suffix of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    // "QX" and four hex digits; the test takes the USB product id from the digits.
    const char* productId;
    std::uint8_t address;
    std::function<void(ProviderUpdates&)> configure;   // before the provider starts
    std::function<void(VirtualHeadset&)> deviceHolds;  // what the device answers
    // Keys that are in the answer but in neither list are not checked, so a row names only what
    // its case is about.
    QVariantMap expected;                              // these keys with these values
    QStringList absent;                                // and not these
};

// GoogleTest finds this overload through the row's namespace and prints the name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const PanicRow& row, std::ostream* out) {
    *out << row.name;
}

// Has the signature of the configure step in both tables, for rows that use the configuration as
// it is.
void nothingMore(ProviderUpdates&) {}

// All five places are listed even though kTwoCodes fills two; the rest read as 0000.
const QStringList kBaseCodes{"210A", "0010", "0000", "0000", "0000"};

// The total and the codes are separate answers. A count of zero, or no answer from the device,
// gives a total of 0 and no code list. A trace too short for its codes keeps its total, 3 in that
// row, but also gives no list.
const PanicRow kPanicRows[] = {
    {"HeadsetWithTwoCodes",
     "QX0A10",
     1,
     nothingMore,
     [](VirtualHeadset& d) { d.setParameter(0x08, 0x01, panicTrace(2, kTwoCodes)); },
     {{"basetotalerrorcodekey", 2.0}, {"baseerrorcodekey", kBaseCodes}, {"SKUIDKEY", "N/A"}, {"ProdIdKey", "QX0A10"}},
     {"hstotalerrorcodekey", "usbtotalerrorcodekey", "bttotalerrorcodekey", "HEADSET"}},
    {"CountZeroGivesOnlyTheTotal",
     "QX0A10",
     1,
     nothingMore,
     [](VirtualHeadset& d) { d.setParameter(0x08, 0x01, panicTrace(0, {})); },
     {{"basetotalerrorcodekey", 0.0}},
     {"baseerrorcodekey"}},
    {"ATraceShorterThanItsCodesGivesNoCodes",
     "QX0A10",
     1,
     nothingMore,
     [](VirtualHeadset& d) { d.setParameter(0x08, 0x01, panicTrace(3, kTwoCodes, 10)); },
     {{"basetotalerrorcodekey", 3.0}},
     {"baseerrorcodekey"}},
    {"ASilentTraceCountsZero",
     "QX0A10",
     1,
     nothingMore,
     [](VirtualHeadset&) {},
     {{"basetotalerrorcodekey", 0.0}},
     {"baseerrorcodekey"}},
    {"BaseWhoseHeadsetIsNotDocked",
     "QX0B20",
     4,
     nothingMore,
     [](VirtualHeadset& d) {
         d.setParameter(0x08, 0x01, panicTrace(1, kTwoCodes));
         // The headset's own trace, read through the base. Its count of 2 is not passed on while
         // the headset is undocked: the total becomes -1, yet the codes are still listed.
         d.setParameter(0x08, 0x03, panicTrace(2, kTwoCodes));
         d.setParameter(0x02, 0x15, {0});
     },
     {{"basetotalerrorcodekey", 1.0}, {"hstotalerrorcodekey", -1}, {"hserrorcodekey", kBaseCodes}},
     {"bttotalerrorcodekey", "usbtotalerrorcodekey"}},
    {"BaseWithItsHeadsetDocked",
     "QX0B20",
     4,
     nothingMore,
     [](VirtualHeadset& d) {
         d.setParameter(0x08, 0x01, panicTrace(0, {}));
         d.setParameter(0x08, 0x03, panicTrace(2, kTwoCodes));
         // The only change on the headset side from the undocked row is this 1 instead of 0, and
         // the headset total is now the real count, 2.
         d.setParameter(0x02, 0x15, {1});
     },
     {{"basetotalerrorcodekey", 0.0}, {"hstotalerrorcodekey", 2}, {"hserrorcodekey", kBaseCodes}},
     {"baseerrorcodekey"}},
    {"BaseWithoutHeadsetCodesKeepsTheCount",
     "QX0B20",
     4,
     nothingMore,
     [](VirtualHeadset& d) {
         d.setParameter(0x08, 0x01, panicTrace(0, {}));
         // Undocked as in the -1 row, but without codes. The total stays 0, so -1 stands in only
         // for a count that has codes behind it.
         d.setParameter(0x08, 0x03, panicTrace(0, {}));
         d.setParameter(0x02, 0x15, {0});
     },
     {{"hstotalerrorcodekey", 0}},
     {"hserrorcodekey"}},
    {"AdapterOutsideThePelagonFamily",
     "QX0D40",
     8,
     [](ProviderUpdates& p) {
         // On this adapter the pair 0x08, 0x01 ends up under the usb keys, not the base keys as on
         // the other devices. The base keys are filled from 0x08, 0x05 instead.
         p.addParameter("QX0D40", "0x40", "GET_PANIC_TRACE", "binary", ProviderUpdates::qxpRead(0x08, 0x01),
                        "ReadOnly");
         p.addParameter("QX0D40", "0xA0", "GET_CHILD_ADDRESS_2_PANIC_TRACE", "binary",
                        ProviderUpdates::qxpRead(0x08, 0x05), "ReadOnly");
         // With this parameter configured the answer carries the device's SKU; the first row,
         // which adds none, expects "N/A".
         p.addParameter("QX0D40", "0xA1", "SKU_ID", "string",
                        ProviderUpdates::qxpRead(0x02, 0x30, "asciiStringZeroTerminated"), "ReadOnly");
     },
     [](VirtualHeadset& d) {
         // A count of 1 with zero bytes for codes still gives a full list of five 0000 entries.
         // The different counts, 1 here and 2 below, show which trace reached which keys.
         d.setParameter(0x08, 0x05, panicTrace(1, {}));  // the base trace of this family
         d.setParameter(0x08, 0x01, panicTrace(2, kTwoCodes));
         // The closing 0 ends the string, since the parameter is declared as zero terminated.
         d.setParameter(0x02, 0x30, {'S', 'K', 'U', '7', 0});
     },
     {{"basetotalerrorcodekey", 1.0},
      {"baseerrorcodekey", QStringList{"0000", "0000", "0000", "0000", "0000"}},
      {"usbtotalerrorcodekey", 2},
      {"usberrorcodekey", kBaseCodes},
      {"SKUIDKEY", "SKU7"}},
     {"bttotalerrorcodekey", "hstotalerrorcodekey"}},
};

// The parameter is mixed in here and not in ProviderUpdates, so that plain TEST_F cases can use
// the same fixture.
class PanicTraces : public ProviderUpdates, public ::testing::WithParamInterface<PanicRow> {};

TEST_P(PanicTraces, Row) {
    const PanicRow& row = GetParam();
    // The order matters: the configuration is edited first, then the device is given its answers,
    // and only then is it attached, so that both are in place when the provider meets it.
    row.configure(*this);
    const std::string productId = row.productId;
    // Drops "QX" and reads the rest as hex: "QX0B20" gives 0x0B20.
    auto headset = device(static_cast<std::uint16_t>(std::stoi(productId.substr(2), nullptr, 16)), row.address);
    row.deviceHolds(*headset);
    const auto location = attach(headset);

    const auto info = provider->getDevPanicTraceInfo(QString::fromStdString(productId), location);
    // Ends the test here when there is no answer, because the lines below dereference it.
    ASSERT_TRUE(info);
    for (auto it = row.expected.begin(); it != row.expected.end(); ++it) {
        // Checked apart from the value, because value() returns an invalid QVariant for a missing
        // key, which would not say clearly that the key is absent.
        EXPECT_TRUE(info->contains(it.key())) << it.key().toStdString();
        EXPECT_EQ(info->value(it.key()), it.value()) << it.key().toStdString();
    }
    for (const QString& key : row.absent)
        EXPECT_FALSE(info->contains(key)) << key.toStdString();
    EXPECT_EQ(info->value("LocIdKey").toULongLong(), static_cast<qulonglong>(location));
}

INSTANTIATE_TEST_SUITE_P(Rows, PanicTraces, ::testing::ValuesIn(kPanicRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProviderUpdates, PanicTracesOfADeviceWithoutThemOrNotAttachedAreNoneAndClearingSendsTheCommand) {
    auto headset = solenne();
    const auto location = attach(headset);
    // Product id and location must both match: the right product one place further on gives
    // nothing, and neither does another product at the right place.
    EXPECT_FALSE(provider->getDevPanicTraceInfo("QX0A10", location + 1));
    EXPECT_FALSE(provider->getDevPanicTraceInfo("QX0B20", location)) << "another product at that place";
    provider->resetDevPanicTrace("QX0A10", location);
    // Exactly one request, so a repeated clear command would fail as well as a missing one.
    EXPECT_EQ(requestsFor(*headset, 0x08, 0x02).size(), 1u) << "CLEAR_PANIC_TRACE";

    unplug(headset);
    auto speakerphone = veyra();
    const auto other = attach(speakerphone);
    EXPECT_FALSE(provider->getDevPanicTraceInfo("QX0C30", other)) << "no GET_PANIC_TRACE";
}

// ---- update information ----

const char* const kUrl = "https://updates.example/firmware.xml";

struct UpdateRow {
    // Used as the test name suffix too, with the same limits as in the panic table.
    const char* name;
    std::function<void(ProviderUpdates&)> configure;
    // A nullptr in the row makes an empty function, which tests false and sends the test down the
    // branch without a device.
    std::function<std::shared_ptr<VirtualHeadset>(ProviderUpdates&)> attached;  // none: nothing attached
    // Products in update or boot-loader mode are given by their USB id as decimal text:
    // QString::number(0x0A11) is "2577". The form "QX0A10" is an ordinary product id, and without
    // an attached device it yields no information.
    QString productId;                                                          // "": the attached device's
    int protocol;                                                               // its update protocol number
    // Empty means that no answer is expected at all. One element means the answer is the URL alone
    // and is compared whole. In longer lists only the first and third elements are compared; the
    // second is the version dictionary, which has fields of its own below.
    std::optional<QVariantList> info;  // the answer; a list of more than one element is checked by its head
    // Null in rows whose test returns before the dictionary is read. An empty string matches both
    // a missing key and an empty value.
    const char* advancedMode;          // "VantorADVDFUMode" of the version dictionary, when the list has one
    // The default lets rows that expect no extra entries leave this out.
    QVariantMap versions = {};         // entries the version dictionary holds
};

void PrintTo(const UpdateRow& row, std::ostream* out) {
    *out << row.name;
}

std::shared_ptr<VirtualHeadset> serel(ProviderUpdates& p, bool firmwareReports) {
    auto config = ProviderUpdates::headsetConfig(0x0A30, 3);
    config.productTypeId = 0x0A30;
    // Cuts the last 28 bytes, so it relies on those two reports standing at the end of the
    // descriptor that headsetConfig builds. Any change to that ending has to be matched here.
    // Without them the protocol drops from 7 to 0 and the third element of the answer is "FALSE".
    if (!firmwareReports)
        config.reportDescriptor.resize(config.reportDescriptor.size() - 28);  // without reports 4 and 5
    (void)p;
    return VirtualHeadset::create(config);
}
std::shared_ptr<VirtualHeadset> taldor(ProviderUpdates& p, Bytes deviceType) {
    auto base = p.device(0x0B20, 4);
    // The one value that separates the two rows of the advanced variant; product id and address
    // are the same in both.
    base->setParameter(0x02, 0x14, deviceType);  // DEVICE_TYPE
    return base;
}

// The length of the answer shows the mode. A device that is already in its update mode, or that
// needs only the URL, gets a list of one element; the others get the longer list with the version
// dictionary.
const UpdateRow kUpdateRows[] = {
    {"ConexantHeadsetWithItsFirmwareReports", [](ProviderUpdates& p) { p.urlByProductIdOnly("QX0A30", 0x0A30, kUrl); },
     [](ProviderUpdates& p) { return serel(p, true); }, "", 7, QVariantList{kUrl}, nullptr},
    {"ConexantHeadsetWithoutThemCannotBeUpdated",
     [](ProviderUpdates& p) { p.urlByProductIdOnly("QX0A30", 0x0A30, kUrl); },
     [](ProviderUpdates& p) { return serel(p, false); }, "", 0, QVariantList{kUrl, QVariant(), "FALSE"}, ""},
    {"AdvancedVariantInItsUpdateMode", [](ProviderUpdates& p) { p.addToDevice("QX0B20", p.urlParameter(kUrl)); },
     [](ProviderUpdates& p) {
         // With this device type the base counts as being in its update mode. The protocol stays
         // 4, but the answer shrinks to the URL.
         return taldor(p, {0x00, 'D'});
     },
     "", 4, QVariantList{kUrl}, nullptr},
    {"AdvancedVariantInNormalMode", [](ProviderUpdates& p) { p.addToDevice("QX0B20", p.urlParameter(kUrl)); },
     [](ProviderUpdates& p) {
         // The two bytes of the product id 0x0B20, so the base counts as being in normal mode and
         // gives the longer list.
         return taldor(p, {0x0B, 0x20});
     },
     "", 4, QVariantList{kUrl, QVariant(), "TRUE"}, ""},
    {"MultiPartBaseWithAGraphicsVersion",
     [](ProviderUpdates& p) {
         p.addToDevice("QX0E20", p.urlParameter(kUrl));
         // Configured and answered by the device, this version is expected in the dictionary under
         // "GRAPHICS", without the closing zero byte.
         p.addParameter("QX0E20", "0xB0", "GRAPHICS_VERSION", "string",
                        ProviderUpdates::qxpRead(0x02, 0x50, "asciiStringZeroTerminated"), "ReadOnly");
     },
     [](ProviderUpdates& p) {
         auto base = p.device(0x0E20, 1);
         base->setParameter(0x02, 0x50, {'G', '3', '.', '1', 0});
         return base;
     },
     "", 3, QVariantList{kUrl, QVariant(), "TRUE"}, "", QVariantMap{{"GRAPHICS", "G3.1"}}},
    {"SpeakerphoneWithoutProtocol", nothingMore, [](ProviderUpdates& p) { return p.veyra(); }, "", 0,
     QVariantList{"", QVariant(), "FALSE"}, ""},
    {"HeadsetInItsUpdateMode", [](ProviderUpdates& p) { p.configureFirmwareUrl(kUrl); }, nullptr,
     QString::number(0x0A11), 1, QVariantList{kUrl}, nullptr},
    {"BaseInItsBootLoader", [](ProviderUpdates& p) { p.addToDevice("QX0B20", p.urlParameter(kUrl)); }, nullptr,
     QString::number(0x0B30), 4, QVariantList{kUrl}, nullptr},
    {"BootLoaderWithoutAConfiguredUrl", nothingMore, nullptr, QString::number(0x0B32), 4, std::nullopt, nullptr},
    {"UnknownUpdateModeProduct", [](ProviderUpdates& p) { p.configureFirmwareUrl(kUrl); }, nullptr,
     QString::number(0x1234), 0, std::nullopt, nullptr},
    {"OrdinaryProductIdNotAttached", [](ProviderUpdates& p) { p.configureFirmwareUrl(kUrl); }, nullptr, "QX0A10", 0,
     std::nullopt, nullptr},
};

class UpdateInformation : public ProviderUpdates, public ::testing::WithParamInterface<UpdateRow> {};

TEST_P(UpdateInformation, Row) {
    const UpdateRow& row = GetParam();
    row.configure(*this);
    // Stands in as the location when nothing is attached; attaching a device replaces it.
    std::int64_t location = 0x01230000;
    QString productId = row.productId;
    if (row.attached) {
        auto headset = row.attached(*this);
        location = attach(headset);
        // Takes the id from the provider's own device, so the queries below use the form the
        // provider knows. The row's empty id is never passed on.
        productId = QString::fromStdString(provider->availableDevices().at(0)->device()->deviceInfo->productId);
    } else {
        // No device is attached in this branch, so the provider is created here, after the row's
        // configure step has edited the text it reads.
        provider = std::make_unique<QXHeadSetProvider>(QByteArray::fromStdString(configuration), settingsPath.string());
        run();
    }

    EXPECT_EQ(provider->getFirmwareUpdateProtocol(productId, location), row.protocol);
    const auto info = provider->getDeviceDFUInfo(productId, location);
    // Compared before anything is dereferenced. After this line either both are empty and the test
    // is done, or both hold a list.
    ASSERT_EQ(info.has_value(), row.info.has_value());
    if (!info)
        return;
    if (row.info->size() == 1) {
        EXPECT_EQ(*info, *row.info);
        return;
    }
    // Guards the indexing below, which reaches element 2.
    ASSERT_GE(info->size(), 4);
    EXPECT_EQ((*info)[0], (*row.info)[0]);
    EXPECT_EQ((*info)[2], (*row.info)[2]);
    const QVariantMap versions = (*info)[1].toMap();
    // Only the presence of a dot is asked for, so the row does not depend on the exact version
    // number of the virtual device.
    EXPECT_TRUE(versions.value("BASE").toString().contains('.'));
    EXPECT_EQ(versions.value("VantorADVDFUMode").toString(), row.advancedMode);
    for (auto it = row.versions.begin(); it != row.versions.end(); ++it)
        EXPECT_EQ(versions.value(it.key()), it.value()) << it.key().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rows, UpdateInformation, ::testing::ValuesIn(kUpdateRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
