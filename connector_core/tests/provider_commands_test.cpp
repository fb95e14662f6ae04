// The device service's commands to the headset provider, carried out on virtual devices: the preferred
// softphone through the device's telephony control or its preferred-softphone setting, and the Bluetooth
// adapter's pairing mode, search list, auto pairing and list of connected headsets.

#include "c_object.h"
#include "connector_test_support.h"
#include "provider_bus.h"
#include "simulated_device_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using connectortest::VirtualHeadset;
using Bytes = std::vector<std::uint8_t>;

class ProviderCommands : public connectortest::ProviderBus {
public:
    // The XML for one device parameter that is read and written by the same command pair.
    // `command` carries the attributes and the closing of the element, so it completes both the
    // read and the write entry. The data is declared to start at 0x06, the index at which
    // written() looks for the value.
    static std::string qxp(std::uint8_t main, std::uint8_t sub, const std::string& type) {
        auto hex = [](std::uint8_t byte) {
            // Room for exactly "0x", two digits and the closing zero.
            char text[5];
            std::snprintf(text, sizeof text, "0x%02X", byte);
            return std::string(text);
        };
        const std::string command = "mainCmd=\"" + hex(main) + "\" subCmd=\"" + hex(sub) + "\" type=\"" + type +
                                    "\" dataStart=\"0x06\" dataLength=\"0x20\"/>";
        return "<deviceDatatype>" + type + "</deviceDatatype><deviceAccess>ReadWrite</deviceAccess>" +
               "<qxpCommand attribute=\"read\" " + command + "<qxpCommand attribute=\"write\" " + command;
    }

    // The Solenne 20 without the telephony control feature of its HID interface.
    std::shared_ptr<VirtualHeadset> headsetWithoutTelephonyControl() {
        auto config = headsetConfig(0x0A10, 2);
        config.productTypeId = 0x0A10;
        // These bytes must occur in the descriptor exactly as they stand here. If the
        // configuration's descriptor changes, the search fails and the test says so.
        const Bytes feature{0x85, 0x02, 0x0A, 0xFF, 0xFF, 0x95, 0x01, 0xB1, 0x02, 0x95, 0x07, 0xB1, 0x03};
        auto& descriptor = config.reportDescriptor;
        const auto at = std::search(descriptor.begin(), descriptor.end(), feature.begin(), feature.end());
        EXPECT_NE(at, descriptor.end());
        // EXPECT does not stop the function, and ASSERT cannot be used where a value is returned.
        // The check keeps erase() away from the end iterator, and the headset is then made with
        // its descriptor whole.
        if (at != descriptor.end())
            descriptor.erase(at, at + static_cast<std::ptrdiff_t>(feature.size()));
        return VirtualHeadset::create(config);
    }
    // The data byte of every QXP write the device received for (main, sub).
    static Bytes written(const VirtualHeadset& headset, std::uint8_t main, std::uint8_t sub) {
        Bytes values;
        // The top two bits of the fourth byte tell a write from the other requests, and the low
        // six are ignored. A byte of 0x87 masks to 0x80 and counts; 0x07 masks to 0 and is passed
        // over. A write too short to have a byte at index 6 is entered as 0xFF instead of being
        // dropped.
        for (const auto& request : requestsFor(headset, main, sub))
            if ((request[3] & 0xC0) == 0x80)
                values.push_back(request.size() > 6 ? request[6] : 0xFF);
        return values;
    }
    // Counts requests of every kind, reads included. It suits a command such as
    // CONFIGURATION_UPDATE_COMPLETED, which is write-only and carries no value to compare.
    static std::size_t sent(const VirtualHeadset& headset, std::uint8_t main, std::uint8_t sub) {
        return requestsFor(headset, main, sub).size();
    }
};

// ---- the preferred softphone ----

struct PreferredRow {
    const char* name;
    bool telephonyControl;  // a base with the telephony control feature, else a headset without it
    std::int32_t softphoneId;
    // Edits the configuration text, so it has to run before attach() builds the provider from it.
    std::function<void(ProviderCommands&)> configure;
    std::function<void(VirtualHeadset&)> deviceHolds;
    int control;            // telephony control written: -1 not, else its value
    Bytes integration;      // ENABLE_SOFTPHONE_INTEGRATION written
    Bytes preferred;        // PREFERRED_SOFTPHONE written
    std::size_t completed;  // CONFIGURATION_UPDATE_COMPLETED sent
};

// Keeps a failing row's report down to its name.
void PrintTo(const PreferredRow& row, std::ostream* out) {
    *out << row.name;
}

// The headset lists the softphones it accepts; with `permission`, it also guards its configuration.
std::function<void(ProviderCommands&)> listsSoftphones(bool permission) {
    return [permission](ProviderCommands& p) {
        p.addParameter("QX0A10", "0xA2", "GET_AVAILABLE_SOFTPHONES", "binary",
                       ProviderCommands::qxp(0x04, 0x07, "byteArray"));
        // Without these two entries the provider has no permission to ask for and nothing to
        // complete: the rows with `false` expect the id to be written straight away and no
        // completion sent.
        if (permission) {
            p.addParameter("QX0A10", "0x32", "CONFIGURATION_UPDATE_PERMISSION", "bool",
                           ProviderCommands::qxp(0x04, 0x03, "bool"));
            p.addParameter("QX0A10", "0x33", "CONFIGURATION_UPDATE_COMPLETED", "bool",
                           "<deviceAccess>WriteOnly</deviceAccess><qxpCommand mainCmd=\"0x04\" subCmd=\"0x04\" "
                           "dataStart=\"0x00\"/>");
        }
    };
}
// For the rows with the telephony control. They expect permission to be respected and completion
// to be sent with nothing added, so the base's own configuration has to provide both.
void nothingToAdd(ProviderCommands&) {}

// Takes exactly two bytes, integration first and permission second; {1, 0} is a device with
// integration on that refuses changes. Both are read by index, so a shorter list would be read
// past its end.
std::function<void(VirtualHeadset&)> holds(Bytes integrationAndPermission) {
    return [integrationAndPermission](VirtualHeadset& d) {
        d.setParameter(0x04, 0x02, {integrationAndPermission[0]});  // ENABLE_SOFTPHONE_INTEGRATION
        d.setParameter(0x04, 0x03, {integrationAndPermission[1]});  // CONFIGURATION_UPDATE_PERMISSION
    };
}
// `available` goes to the device as given and its count is not matched to the ids behind it. That
// lets a row announce more than it holds: {6, 1, 5} promises six ids and brings two. Permission is
// granted unless a row passes 0.
std::function<void(VirtualHeadset&)> accepts(std::uint8_t current, Bytes available, std::uint8_t permission = 1) {
    return [=](VirtualHeadset& d) {
        d.setParameter(0x04, 0x01, {current});  // PREFERRED_SOFTPHONE
        d.setParameter(0x04, 0x07, available);  // GET_AVAILABLE_SOFTPHONES: a count, then the ids
        d.setParameter(0x04, 0x03, {permission});
    };
}

// Completion goes with a wanted change, not with a successful one. For softphone 8 on a device
// holding {1, 0}, the integration would have to go from 1 to 0; permission is refused, so nothing
// is written, yet completion is sent once. For softphone 3 on {1, 1} the integration already fits,
// so neither is sent.
const PreferredRow kPreferredRows[] = {
    // The telephony control: on for softphones 2, 5 and 7; the integration is off only for 8.
    {"ControlOnIntegrationAlreadyOn", true, 2, nothingToAdd, holds({1, 1}), 1, {}, {}, 0},
    {"ControlOffForAnotherSoftphone", true, 3, nothingToAdd, holds({1, 1}), 0, {}, {}, 0},
    {"SwitchingIntegrationOffWithPermission", true, 8, nothingToAdd, holds({1, 1}), 0, {0}, {}, 1},
    {"SwitchingIntegrationOffWithoutPermission", true, 8, nothingToAdd, holds({1, 0}), 0, {}, {}, 1},
    {"SwitchingIntegrationBackOn", true, 5, nothingToAdd, holds({0, 1}), 1, {1}, {}, 1},
    // The preferred-softphone setting: the id when the headset lists it, else 255.
    {"AlreadyPreferred", false, 5, listsSoftphones(false), accepts(5, {2, 1, 5}), -1, {}, {}, 0},
    {"ListedIdIsWritten", false, 5, listsSoftphones(false), accepts(1, {2, 1, 5}), -1, {}, {5}, 0},
    {"UnlistedIdBecomesOther", false, 6, listsSoftphones(false), accepts(1, {2, 1, 5}), -1, {}, {255}, 0},
    {"OnlyTheIdsThatArrivedAreListed", false, 9, listsSoftphones(false), accepts(1, {6, 1, 5}), -1, {}, {255}, 0},
    {"AnEmptyListAcceptsNothing", false, 5, listsSoftphones(false), accepts(1, {}), -1, {}, {255}, 0},
    {"WithPermissionTheIdIsWrittenAndCompleted",
     false,
     5,
     listsSoftphones(true),
     accepts(1, {2, 1, 5}),
     -1,
     {},
     {5},
     1},
    {"WithoutPermissionOnlyCompleted", false, 5, listsSoftphones(true), accepts(1, {2, 1, 5}, 0), -1, {}, {}, 1},
};

class PreferredSoftphone : public ProviderCommands, public ::testing::WithParamInterface<PreferredRow> {};

TEST_P(PreferredSoftphone, Row) {
    const PreferredRow& row = GetParam();
    // The order is fixed: the configuration is edited before attach() hands it to the provider,
    // and the device gets its values before it is plugged, so they are there whenever the provider
    // first reads them.
    row.configure(*this);
    auto headset = row.telephonyControl ? device(0x0B20, 4) : headsetWithoutTelephonyControl();
    row.deviceHolds(*headset);
    const auto location = attach(headset);
    // Plugging the headset causes traffic of its own. It is dropped here so that the counts below
    // cover the commands alone.
    headset->clearTransfers();

    provider->setPreferredSoftphone(row.softphoneId, location + 1);  // no device there: nothing happens
    EXPECT_TRUE(headset->transfers().empty());
    provider->setPreferredSoftphone(row.softphoneId, location);

    std::size_t features = 0;
    // Adds one for each transfer that is a feature report, as the comparison yields 0 or 1. A
    // control of -1 demands none at all; otherwise there must be exactly one, so writing it twice
    // fails too.
    for (const auto& transfer : headset->transfers())
        features += transfer.type == orvik::hid::ReportType::feature;
    EXPECT_EQ(features, row.control < 0 ? 0u : 1u);
    if (row.control >= 0) {
        // Read back from the device's side. at() throws if no value arrived, so a missing one
        // cannot pass for 0.
        EXPECT_EQ(headset->hostValue(0xFF30, 0xFFFF, orvik::hid::ReportType::feature).at(0), row.control);
    }
    // Whole lists are compared, so a repeated write fails as surely as a wrong value.
    EXPECT_EQ(written(*headset, 0x04, 0x02), row.integration);
    EXPECT_EQ(written(*headset, 0x04, 0x01), row.preferred);
    EXPECT_EQ(sent(*headset, 0x04, 0x04), row.completed);
}

INSTANTIATE_TEST_SUITE_P(Rows, PreferredSoftphone, ::testing::ValuesIn(kPreferredRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// ---- the Bluetooth adapter ----

namespace {

// The adapter at address 8 on port 4. The configuration must hold product 0x0D40.
std::shared_ptr<VirtualHeadset> corvane(ProviderCommands& p) {
    return p.device(0x0D40, 8, 4);
}
// A search result as the adapter sends it: seven address bytes, the name's length, the name.
void searchResult(VirtualHeadset& adapter, std::uint8_t last, const std::string& name) {
    // `last` is the only address byte that differs between results, which lets a test tell which
    // packet an entry came from. The name's length has to fit in one byte.
    Bytes packet{0x08, 0x00, 0x00, 0x00, 0x06, 0x02, 1, 2, 3, 4, 5, 6, last, static_cast<std::uint8_t>(name.size())};
    packet.insert(packet.end(), name.begin(), name.end());
    // The fourth byte is the length of the whole packet and can be filled in only once the name is
    // appended. For "Ear" it is 6 header bytes, 7 address bytes, 1 length byte and 3 letters, 17
    // in all.
    packet[3] = static_cast<std::uint8_t>(packet.size());
    adapter.sendPacket(packet);
}

}  // namespace

TEST_F(ProviderCommands, PairingModeStartsAnEmptySearchListThatGrowsWithEachResult) {
    auto adapter = corvane(*this);
    const auto location = attach(adapter);
    // Puts an entry in the list first, so that finding it empty later shows that pairing mode
    // cleared it and not that it had never been filled.
    searchResult(*adapter, 7, "Before");
    run();
    ASSERT_EQ(provider->getSearchList().size(), 1);

    provider->setInPairingMode("QX0D40", location);
    const auto enable = requestsFor(*adapter, 0x06, 0x01);  // DEVICE_SEARCH_ENABLE: mode 5 for 30 s
    ASSERT_EQ(enable.size(), 1u);
    EXPECT_EQ(Bytes(enable[0].begin() + 6, enable[0].end()), (Bytes{0x05, 0x1E}));
    // Checked before run(), so the list must be emptied by the call itself and not by a later
    // answer from the adapter.
    EXPECT_TRUE(provider->getSearchList().isEmpty());
    searchResult(*adapter, 8, "Orvik Solenne 60");
    searchResult(*adapter, 9, "Ear");
    adapter->sendPacket({0x08, 0x00, 0x00, 0x07, 0x06, 0x03, 0x01});  // search complete: no entry
    run();
    const auto list = provider->getSearchList();
    ASSERT_EQ(list.size(), 2);
    // Each entry is a map with one key, the name, whose value is the seven address bytes without
    // the length byte. Entries stand in the order in which the results came.
    EXPECT_EQ(list[0].toMap().value("Orvik Solenne 60").toByteArray(), QByteArray("\x01\x02\x03\x04\x05\x06\x08", 7));
    EXPECT_EQ(list[1].toMap().firstKey(), "Ear");
}

// The adapter's auto-pairing parameter is named with a trailing blank; under the plain name it is not ours.
class AutoPairing : public ProviderCommands, public ::testing::WithParamInterface<std::string> {};

TEST_P(AutoPairing, OnlyUnderItsNameWithTheTrailingBlank) {
    const std::string name = GetParam();
    // The same command is declared under either name and the adapter holds 1 in both runs, so the
    // blank alone makes the difference.
    addParameter("QX0D40", "0xA3", name, "bool", qxp(0x06, 0x09, "bool"));
    auto adapter = corvane(*this);
    adapter->setParameter(0x06, 0x09, {1});
    const auto location = attach(adapter);
    const bool named = name.back() == ' ';

    // Under the plain name the answer is 0 although the adapter holds 1: the value is not fetched
    // from it. A 0 therefore means either off or no such parameter.
    EXPECT_EQ(provider->getAutoPairingValue("QX0D40", location), named ? 1 : 0);
    provider->enableAutoPairing("QX0D40", location, 0);
    EXPECT_EQ(written(*adapter, 0x06, 0x09), named ? Bytes{0} : Bytes{});
    provider->enableAutoPairing("QX0D40", location, 1);
    // written() goes over everything since the adapter was made, so the 0 of the first call is
    // still in the list before the 1.
    EXPECT_EQ(written(*adapter, 0x06, 0x09), named ? (Bytes{0, 1}) : Bytes{});
    EXPECT_EQ(provider->getAutoPairingValue("QX0D40", location + 1), 0) << "no adapter there";
}

// The parameter cannot name the test, since a blank is not allowed in a test name; the index picks
// a readable one.
INSTANTIATE_TEST_SUITE_P(Names, AutoPairing, ::testing::Values("ENABLE_AUTO_PAIRING ", "ENABLE_AUTO_PAIRING"),
                         [](const auto& info) { return info.index == 0 ? "WithTheBlank" : "WithoutIt"; });

TEST_F(ProviderCommands, ConnectedHeadsetsOfAnAdapterAreListedByName) {
    auto adapter = corvane(*this);
    const std::string name = "Solenne 60 BT";  // the configuration's name of the child
    Bytes text(name.begin(), name.end());
    text.push_back(0);
    // The last argument, 1, places these values with the headset behind the adapter, at the number
    // its attach event carries. They are set beforehand so that the provider finds them on that
    // event. The two bytes 0x0E 0x60 come back below as the product id QX0E60.
    adapter->setParameter(0x02, 0x14, {0x0E, 0x60}, 1);
    adapter->setParameter(0x02, 0x11, text, 1);
    adapter->setParameter(0x02, 0x12, {'2', '.', '2', 0}, 1);
    const auto location = attach(adapter);
    // With no headset connected the result is no list at all, not an empty one.
    EXPECT_FALSE(provider->getPairingList("QX0D40", location)) << "no headset yet";
    EXPECT_FALSE(provider->getHeadsetList());

    adapter->sendPacket({0x08, 0x00, 0x00, 0x07, 0x05, 0x01, 0x01});  // ATTACH_EVENT of the headset at 1
    run();
    const auto pairing = provider->getPairingList("QX0D40", location);
    ASSERT_TRUE(pairing);
    EXPECT_EQ(*pairing, (QVariantList{QVariantMap{{"componentNameKey", QString::fromStdString(name)}}}));
    EXPECT_FALSE(provider->getPairingList("QX0D50", location)) << "another product at that place";

    const auto headsets = provider->getHeadsetList();
    ASSERT_TRUE(headsets);
    ASSERT_EQ(headsets->size(), 1);
    const QVariantMap headset = headsets->at(0).toMap();
    EXPECT_EQ(headset.value("componentNameKey").toString(), QString::fromStdString(name));
    EXPECT_EQ(headset.value("currentVersionKey").toString(), "2.2");
    EXPECT_EQ(headset.value("UpdateForHeadset").toString(), "TRUE");
    EXPECT_EQ(headset.value("XMLURLKey").toString(), "");
    EXPECT_EQ(headset.value("ProdIdKey").toString(), "QX0E60");

    // The headset is not one of the provider's devices; its going is still told, under its product id.
    SimulatedDeviceService service;
    // The service is registered only now, after the attach event, so the single call expected
    // below is the one for the detach.
    ASSERT_TRUE(service.registerName());
    adapter->sendPacket({0x08, 0x00, 0x00, 0x07, 0x05, 0x02, 0x01});  // DETACH_EVENT of the headset at 1
    run();
    ASSERT_EQ(service.calls().size(), 1u);
    const auto& told = service.calls()[0].arguments;
    EXPECT_EQ(told.value(0).toString(), QString::fromStdString(name));
    EXPECT_EQ(told.value(1).toString(), "QX0E60");
    EXPECT_EQ(told.value(4).toInt(), 1) << "detached";
    EXPECT_EQ(provider->availableDevices().size(), 1u) << "the adapter stays";
    EXPECT_FALSE(provider->getPairingList("QX0D40", location));
}

TEST_F(ProviderCommands, PairedHeadsetsAreReadRecordByRecordFromTheAdapter) {
    auto adapter = corvane(*this);
    adapter->setParameter(0x06, 0x08, {0xFF, 0xFF, 0x01, 0, 0, 1, 2, 3, 4, 5, 6, 7});  // GET_DB_RECORD: the last one
    // The two bytes before the letters are not part of the name, which comes out as "HS-1".
    adapter->setParameter(0x06, 0x0A, {0, 0, 'H', 'S', '-', '1'});                     // GET_DB_NAME
    const auto location = attach(adapter);

    const auto records = provider->getDBrecord("QX0D40", location);
    ASSERT_EQ(records.size(), 1);
    // The value is the last seven bytes of the record; the five before them do not appear in the
    // entry.
    EXPECT_EQ(records[0].toMap().value("HS-1").toByteArray(), QByteArray("\x01\x02\x03\x04\x05\x06\x07", 7));
    const auto asked = requestsFor(*adapter, 0x06, 0x08);
    ASSERT_EQ(asked.size(), 1u) << "the last record ends the walk";
    EXPECT_EQ(Bytes(asked[0].begin() + 6, asked[0].end()), (Bytes{0x00, 0x00})) << "the first record's address";
}
