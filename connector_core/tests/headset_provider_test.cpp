// The headset provider on virtual devices: its device list, the selected headset, which events reach the
// call manager, the presence preference, and the answers built from device bytes.
#include "QXStatusAppDO.h"
#include "QXUtilities.h"
#include "c_object.h"
#include "connector_test_support.h"
#include "provider_bus.h"
#include "simulated_device_service.h"

#include <gtest/gtest.h>

namespace {

using connectortest::Outputs;
using connectortest::RecordingLink;

class HeadsetProvider : public connectortest::ProviderBus {
public:
    void TearDown() override {
        provider.reset();
        QXSoftPhoneCallManager::resetSharedInstance();
        other.reset();
        ProviderBus::TearDown();
    }
    void start() {
        provider = std::make_unique<QXHeadSetProvider>(QByteArray::fromStdString(configuration), settingsPath.string());
        QXSoftPhoneCallManager::getSharedInstance()->setSoftphoneInterface(&link);
        run();
    }
    c_QXDevice* deviceOf(int index) const { return provider->availableDevices().at(index)->device(); }
    static QString usbName(c_QXDevice* device) { return QString::fromStdString(device->c_QXDevice_GetUSBDeviceName()); }
    static QString presence() { return QXUtilities::getValueFromUserDefaultForKey("PresenceUpdateEnabled").toString(); }
    // A device that reports children behind it: its own product id as type id, and its own QXP address.
    static orvik::hid::VirtualHeadsetConfig parentConfig(std::uint16_t productId, std::uint8_t port,
                                                         std::uint8_t address) {
        auto config = headsetConfig(productId, port);
        config.address = address;
        config.productTypeId = productId;
        return config;
    }
    // The Corvane Bluetooth adapter on port 4, at address 8.
    static orvik::hid::VirtualHeadsetConfig corvaneConfig() { return parentConfig(0x0D40, 4, 8); }
    // Text as devices send it: its characters and a 0.
    static std::vector<std::uint8_t> zeroEnded(const std::string& value) {
        std::vector<std::uint8_t> bytes(value.begin(), value.end());
        bytes.push_back(0);
        return bytes;
    }

    std::unique_ptr<connectortest::OtherConnector> other;
    RecordingLink link;
};

}  // namespace

TEST_F(HeadsetProvider, ListsDevicesAndKeepsThePresencePreferenceInLine) {
    start();
    auto first = solenne(2), second = veyra(5);
    plug(first);
    ASSERT_EQ(provider->availableDevices().size(), 1u);
    const bool lineBusy = deviceOf(0)->c_QXDevice_IsParameterSupported("TEL_LINE_BUSY");
    EXPECT_EQ(presence() == "TRUE", lineBusy) << "one device: on when it has a line-busy button";
    QXUtilities::saveUserDefaultsValueWithKey("PresenceUpdateEnabled", QStringLiteral("TRUE"));
    plug(second);
    EXPECT_EQ(presence(), "FALSE") << "two devices";
    const auto devices = provider->getDeviceList();
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 2);
    EXPECT_EQ((*devices)[0].productID, "QX0A10");
    EXPECT_EQ((*devices)[0].serialNumber, "SN-42");
    EXPECT_EQ((*devices)[1].productID, "QX0C30");
    unplug(first);
    ASSERT_EQ(provider->availableDevices().size(), 1u);
    EXPECT_EQ(provider->availableDevices()[0]->device()->deviceInfo->productId, "QX0C30");
    EXPECT_EQ(presence() == "TRUE", deviceOf(0)->c_QXDevice_IsParameterSupported("TEL_LINE_BUSY"));
    QXUtilities::saveUserDefaultsValueWithKey("PresenceUpdateEnabled", QStringLiteral("TRUE"));
    unplug(second);
    EXPECT_FALSE(provider->getDeviceList());
    EXPECT_EQ(presence(), "FALSE") << "no device";
}

TEST_F(HeadsetProvider, OnlyTheSelectedHeadsetsButtonsReachTheCallManager) {
    start();
    auto headset = solenne();
    plug(headset);
    c_QXDevice* device = deviceOf(0);
    auto* manager = QXSoftPhoneCallManager::getSharedInstance();

    manager->fromSoftphoneIncomingCall(12);  // no headset selected yet: recorded for the one selected next
    EXPECT_EQ(manager->allCalls().size(), 1);
    run();
    EXPECT_FALSE(Outputs::of(*headset).ringer);
    EXPECT_FALSE(provider->onSelectedDeviceFound("Built-in Microphone"));
    ASSERT_TRUE(provider->onSelectedDeviceFound(usbName(device)));
    provider->onSelectedDevice(usbName(device));
    ASSERT_EQ(provider->selectedHeadset(), provider->availableDevices()[0].get());

    run();
    EXPECT_TRUE(Outputs::of(*headset).ringer);
    headset->setButton(0x20, true);  // hook off on the selected headset answers
    run();
    EXPECT_TRUE(link.commands.contains("accept 12")) << link.commands.join(", ").toStdString();

    // Skype moves to a device that is not a headset: the held headset is reset and let go.
    manager->fromSoftphoneCallInProgress(12);
    run();
    provider->onSelectedDevice("Built-in Output");
    EXPECT_EQ(provider->selectedHeadset(), nullptr);
    const auto outputs = Outputs::of(*headset);
    EXPECT_FALSE(outputs.hook);
    EXPECT_FALSE(outputs.ringer);
    EXPECT_FALSE(provider->availableDevices()[0]->isHeadSetlocked());

    link.commands.clear();
    headset->setButton(0x20, false);
    run();
    EXPECT_TRUE(link.commands.isEmpty()) << "not the selected headset: " << link.commands.join(", ").toStdString();
}

TEST_F(HeadsetProvider, AHeadsetHeldByAnotherConnectorIsNotSelected) {
    start();
    plug(solenne());
    c_QXDevice* device = deviceOf(0);
    device->ConstructLockFilePath();
    other = std::make_unique<connectortest::OtherConnector>(device);
    ASSERT_TRUE(other->locked());
    provider->onSelectedDevice(usbName(device));
    EXPECT_EQ(provider->selectedHeadset(), nullptr);
}

TEST_F(HeadsetProvider, WithoutAConfigurationThereAreNoDevicesAndEveryAnswerIsEmpty) {
    provider = std::make_unique<QXHeadSetProvider>(std::nullopt, settingsPath.string());
    plug(solenne());
    EXPECT_EQ(provider->manager(), nullptr);
    EXPECT_FALSE(provider->getDeviceList());
    EXPECT_FALSE(provider->getHeadsetList());
    EXPECT_FALSE(provider->getDeviceDFUInfo("QX0A10", 1));
    EXPECT_FALSE(provider->getPairingList("QX0D40", 1));
    EXPECT_TRUE(provider->getDBrecord("QX0D40", 1).isEmpty());
    EXPECT_EQ(provider->getAutoPairingValue("QX0D40", 1), 0);
}

TEST_F(HeadsetProvider, PanicTraceCodesReadOnlyBytesThatArrived) {
    const std::vector<std::uint8_t> value{2,    0, 0, 0, 0x0A, 0x00, 0x01, 0x02, 0x00, 0x01, 0x00, 0x00,
                                          0xFF, 0, 0, 0, 0,    0,    0,    0,    0,    0,    0,    0};
    EXPECT_EQ(QXHeadSetProvider::getdeviceErrorCode(value).value_or(QStringList()),
              (QStringList{"210A", "0010", "000FF", "0000", "0000"}));
    EXPECT_FALSE(QXHeadSetProvider::getdeviceErrorCode(std::vector<std::uint8_t>(value.begin(), value.end() - 1)));
    EXPECT_FALSE(QXHeadSetProvider::getdeviceErrorCode({}));
}

TEST_F(HeadsetProvider, PairedRecordsStopAtAMissingOrShortAnswerAndAtTheLastRecord) {
    using Record = QXHeadSetProvider::DbRecord;
    auto record = [](std::uint8_t next0, std::uint8_t next1, std::uint8_t third, const std::string& name) {
        Record r;
        r.record = {next0, next1, third, 0, 0, 1, 2, 3, 4, 5, 6, 7};
        r.name = {0, 0};
        r.name.insert(r.name.end(), name.begin(), name.end());
        return std::optional<Record>(r);
    };
    auto names = [](const QVariantList& records) {
        QStringList keys;
        for (const auto& entry : records)
            keys << entry.toMap().firstKey();
        return keys;
    };
    EXPECT_EQ(names(QXHeadSetProvider::dbRecordsFromAnswers(
                  {record(0, 1, 0, "A"), record(0, 2, 0, ""), record(0xFF, 0xFF, 1, "B")})),
              (QStringList{"A", "B"}));
    EXPECT_EQ(names(QXHeadSetProvider::dbRecordsFromAnswers({record(0, 1, 0, "A"), record(0xFF, 0xFF, 0, "B")})),
              QStringList{"A"})
        << "a last record whose third byte is 0 is empty";
    EXPECT_EQ(
        names(QXHeadSetProvider::dbRecordsFromAnswers({record(0, 1, 0, "A"), std::nullopt, record(0, 3, 0, "C")})),
        QStringList{"A"});
    Record shortOne;
    shortOne.record = {0, 1, 0};
    EXPECT_TRUE(QXHeadSetProvider::dbRecordsFromAnswers({shortOne, record(0, 3, 0, "C")}).isEmpty());
    const auto address = QXHeadSetProvider::dbRecordsFromAnswers({record(0xFF, 0xFF, 1, "B")})[0].toMap()["B"];
    EXPECT_EQ(address.toByteArray(), QByteArray("\x01\x02\x03\x04\x05\x06\x07", 7));
}

TEST_F(HeadsetProvider, SearchResultsUnderEightBytesAreIgnoredAndNamesClampedToWhatArrived) {
    QXHeadSetProvider searching(std::nullopt, settingsPath.string());
    auto event = [&](std::vector<std::uint8_t> bytes) {
        c_object value;
        value.c_object_SetArrayValue(bytes.data(), bytes.size());
        QXHeadSetProvider::deviceEvent(nullptr, k_buttonBluetoothSearchResult, false, &searching, value);
    };
    event({1, 2, 3, 4, 5, 6, 7});
    EXPECT_TRUE(searching.getSearchList().isEmpty());
    event({1, 2, 3, 4, 5, 6, 7, 200, 'O', 'r', 'v'});
    event({1, 2, 3, 4, 5, 6, 7, 2, 'H', 'S', 'X'});
    const auto list = searching.getSearchList();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].toMap().firstKey(), "Orv");
    EXPECT_EQ(list[1].toMap().firstKey(), "HS");
    EXPECT_EQ(list[1].toMap()["HS"].toByteArray(), QByteArray("\x01\x02\x03\x04\x05\x06\x07", 7));

    for (int i = 0; i < 400; ++i)
        event({1, 2, 3, 4, 5, 6, 7, 2, 'H', 'S'});
    EXPECT_EQ(searching.getSearchList().size(), QXHeadSetProvider::kMaxSearchResults)
        << "a device that keeps reporting does not grow the list without bound";
}

TEST_F(HeadsetProvider, ABaseReportsOneBatteryAndEachChildOfAnAdapterOneOfItsOwn) {
    // The adapter serves headsets at addresses 1 and 2.
    const std::string one = "<ignoreChildAddresses><address>0x01</address>";
    const auto list = configuration.find(one);
    ASSERT_NE(list, std::string::npos);
    configuration.insert(list + one.size(), "<address>0x02</address>");
    // A base that tells its docked headset's type: our configuration keeps that parameter from clients.
    const std::string hidden = "name=\"DOCKED_HEADSET_DEVICE_TYPE\" hidden=\"true\"";
    const auto docked = configuration.find(hidden);
    ASSERT_NE(docked, std::string::npos);
    configuration.replace(docked, hidden.size(), "name=\"DOCKED_HEADSET_DEVICE_TYPE\"");
    start();
    auto create = [&](const orvik::hid::VirtualHeadsetConfig& config) {
        auto device = connectortest::VirtualHeadset::create(config);
        device->setParameter(0x02, 0x10, zeroEnded("PARENT-1"));
        return device;
    };

    // A DECT base with a docked headset: one dictionary, the base's own.
    auto base = create(parentConfig(0x0B20, 3, 4));
    plug(base);
    ASSERT_EQ(provider->availableDevices().size(), 1u);
    base->sendPacket({0x04, 0x00, 0x00, 0x08, 0x05, 0x03, 0x00, 80});  // battery level 80 %
    run();
    auto reports = provider->batteryReports(deviceOf(0));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].value("IS_DECT_DEVICE").toBool());
    EXPECT_EQ(reports[0].value("BATTERY_LEVEL_PCT").toInt(), 80);
    EXPECT_EQ(reports[0].value("LocIdKey").toULongLong(), deviceOf(0)->deviceInfo->locationId);
    EXPECT_EQ(reports[0].value("ProdTypeIdKey").toString(), "0B20");
    unplug(base);

    // An adapter with a known headset (its product id comes from its type id) at 1, an unknown one at 2.
    auto adapter = create(corvaneConfig());
    adapter->setParameter(0x02, 0x14, {0x0A, 0x31}, 1);
    adapter->setParameter(0x02, 0x11, zeroEnded("Orvik Taldor HS"), 1);
    adapter->setParameter(0x02, 0x12, zeroEnded("3.1"), 1);
    adapter->setParameter(0x02, 0x10, zeroEnded("HS-7"), 1);
    adapter->setParameter(0x02, 0x14, {0x0B, 0x29}, 2);
    adapter->setParameter(0x02, 0x11, zeroEnded("Orvik Taldor HS 2"), 2);
    adapter->setParameter(0x02, 0x10, zeroEnded("HS-8"), 2);
    plug(adapter);
    ASSERT_EQ(provider->availableDevices().size(), 1u);
    for (std::uint8_t address : {1, 2}) {
        adapter->sendPacket({0x08, 0x00, 0x00, 0x07, 0x05, 0x01, address});  // ATTACH_EVENT
        run();
    }
    c_QXDevice* device = deviceOf(0);
    ASSERT_EQ(device->attachedHeadsets.size(), 2u);
    reports = provider->batteryReports(device);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].value("ProdIdKey").toString(), "QX0A41");
    EXPECT_EQ(reports[0].value("SERIAL_NUMBER").toString(), "HS-7");
    EXPECT_FALSE(reports[1].contains("ProdIdKey")) << "nothing of the first headset";
    EXPECT_EQ(reports[1].value("UpdateStatusKey").toInt(), 3) << "an unknown headset cannot be updated";
    EXPECT_EQ(reports[1].value("SERIAL_NUMBER").toString(), "HS-8");
    for (const auto& report : reports) {
        EXPECT_FALSE(report.contains("IS_DECT_DEVICE"));
        EXPECT_EQ(report.value("BATTERY_LEVEL_PCT"), reports[0].value("BATTERY_LEVEL_PCT"));
        EXPECT_TRUE(report.contains("BATTERY_CHARGING"));
    }
}

TEST_F(HeadsetProvider, AnAdaptersHeadsetIsNamedAsTheAdapterReportsItAndByItsOwnNameBefore) {
    start();
    auto adapter = connectortest::VirtualHeadset::create(corvaneConfig());
    adapter->setParameter(0x02, 0x10, zeroEnded("CORV-1"));
    // A Solenne 60 at 1: configured as "Solenne 60 BT", a name without the brand word.
    adapter->setParameter(0x02, 0x14, {0x0E, 0x60}, 1);
    adapter->setParameter(0x02, 0x11, zeroEnded("Solenne 60"), 1);
    adapter->setParameter(0x02, 0x12, zeroEnded("2.2"), 1);
    plug(adapter);
    adapter->sendPacket({0x08, 0x00, 0x00, 0x07, 0x05, 0x01, 0x01});  // ATTACH_EVENT
    run();
    c_QXDevice* device = deviceOf(0);
    ASSERT_EQ(device->attachedHeadsets.size(), 1u);
    const auto named = [&] {
        const auto reports = provider->batteryReports(device);
        return reports.size() == 1 ? reports[0].value("componentNameKey").toString().toStdString() : "(none)";
    };
    EXPECT_EQ(named(), "Solenne 60 BT") << "the headset's own name while the adapter has named none";

    // The adapter names the headset it connected (CONNECTED_HEADSET_NAME): the name the device service
    // hears at once, and a later name replaces it.
    SimulatedDeviceService service;
    ASSERT_TRUE(service.registerName());
    const auto report = [&](const std::string& name) {
        std::vector<std::uint8_t> packet{0x08, 0x00, 0x00, 0x00, 0x05, 0x04};
        const auto bytes = zeroEnded(name);
        packet.insert(packet.end(), bytes.begin(), bytes.end());
        packet[3] = static_cast<std::uint8_t>(packet.size());
        adapter->sendPacket(packet);
        run();
    };
    report("Orvik Solenne 60");
    EXPECT_EQ(named(), "Orvik Solenne 60");
    const auto told = [&] {
        std::vector<std::string> names;
        for (const auto& call : service.calls())
            if (call.arguments.value(0).toMap().contains("componentNameKey"))
                names.push_back(call.arguments.value(0).toMap().value("componentNameKey").toString().toStdString());
        return names;
    };
    EXPECT_EQ(told(), std::vector<std::string>{"Orvik Solenne 60"});
    report("Orvik Solenne 60 (2)");
    EXPECT_EQ(named(), "Orvik Solenne 60 (2)");
    EXPECT_EQ(device->c_QXDevice_GetStringParameter("CONNECTED_HEADSET_NAME"), "Orvik Solenne 60 (2)");
}

TEST_F(HeadsetProvider, AdapterAddressesOfOtherThanSevenBytesAreNotSentAndConnectWaitsThreeSeconds) {
    start();
    auto adapter = connectortest::VirtualHeadset::create(corvaneConfig());
    adapter->setParameter(0x02, 0x10, {'A', 'D', 0});
    adapter->setParameter(0x06, 0x08, {0xFF, 0xFF, 0x01, 0, 0, 1, 2, 3, 4, 5, 6, 7});  // the only record
    plug(adapter);
    ASSERT_EQ(provider->availableDevices().size(), 1u);
    const auto location = static_cast<std::int64_t>(deviceOf(0)->deviceInfo->locationId);

    provider->bluetoothDisconnectAddr("QX0D40", location, QByteArray("\x03\x11\x22\x33\x44\x55", 6));
    EXPECT_TRUE(requestsFor(*adapter, 0x06, 0x06).empty()) << "six bytes are no address";
    provider->bluetoothDisconnectAddr("QX0D40", location, QByteArray("\x03\x11\x22\x33\x44\x55\x66", 7));
    auto sent = requestsFor(*adapter, 0x06, 0x06);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::vector<std::uint8_t>(sent[0].begin() + 6, sent[0].begin() + 13),
              (std::vector<std::uint8_t>{0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}))
        << "the first byte becomes its bit 1";

    const auto before = clock.now();
    provider->bluetoothConnectAddr("QX0D40", location, QByteArray("\x02\x11\x22\x33\x44\x55\x66", 7), true);
    EXPECT_GE(clock.now() - before, std::chrono::seconds(3));
    ASSERT_EQ(requestsFor(*adapter, 0x06, 0x05).size(), 1u);
    provider->bluetoothConnectAddr("QX0D40", location, QByteArray("\x02\x11", 2), true);
    EXPECT_EQ(requestsFor(*adapter, 0x06, 0x05).size(), 1u);

    EXPECT_EQ(provider->getDBrecord("QX0D40", location).size(), 0) << "a last record without a name is no entry";
    EXPECT_TRUE(provider->getDBrecord("QX0D40", location + 1).isEmpty());
}

TEST_F(HeadsetProvider, UpdateInformationOfAnAttachedDeviceAndOfOneThatIsNot) {
    start();
    plug(solenne());
    const auto location = static_cast<std::int64_t>(deviceOf(0)->deviceInfo->locationId);
    const auto info = provider->getDeviceDFUInfo("QX0A10", location);
    ASSERT_TRUE(info);
    ASSERT_GE(info->size(), 4);
    EXPECT_EQ((*info)[0].toString(), "") << "no URL anywhere";
    EXPECT_TRUE((*info)[1].toMap().contains("BASE"));
    EXPECT_EQ((*info)[1].toMap().value("SupportedDockedHS").toString(), "FALSE");
    EXPECT_EQ((*info)[2].toString(), "TRUE") << "CSR_DFU is a known protocol";
    EXPECT_EQ(provider->getFirmwareUpdateProtocol("QX0A10", location), 1);
    EXPECT_FALSE(provider->getDeviceDFUInfo("QX0A10", location + 1)) << "an ordinary product id not attached";
    EXPECT_FALSE(provider->getDockedHSFirmwareVersion("QX0A10", location));
}

TEST_F(HeadsetProvider, TheConfiguredUrlAnswersWhenTheDeviceGivesNone) {
    configureFirmwareUrl("https://updates.example/solenne.xml");
    start();
    plug(solenne());
    const auto location = static_cast<std::int64_t>(deviceOf(0)->deviceInfo->locationId);
    const auto info = provider->getDeviceDFUInfo("QX0A10", location);
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)[0].toString(), "https://updates.example/solenne.xml");
}

TEST_F(HeadsetProvider, RedialGoesToSkypeOnlyWhenTheDeviceServiceNamesItPreferred) {
    start();
    auto headset = solenne();
    plug(headset);
    provider->onSelectedDevice(usbName(deviceOf(0)));
    ASSERT_NE(provider->selectedHeadset(), nullptr);
    auto* manager = QXSoftPhoneCallManager::getSharedInstance();

    // The device service names the user's choice when it is ready, else the first softphone that is.
    struct Case {
        const char* preferred;  // nullptr: no device service
        int bria, skype;        // their softphone status codes (9 ready, 7 not running)
        bool dials;
    };
    for (const Case c : {Case{nullptr, 9, 9, false}, Case{"Bria", 9, 9, false}, Case{"Skype", 9, 9, true},
                         Case{"Bria", 7, 9, true}, Case{"Skype", 9, 7, false}, Case{"Skype", 7, 7, false}}) {
        SCOPED_TRACE(QStringLiteral("%1 Bria %2 Skype %3")
                         .arg(c.preferred ? c.preferred : "no device service")
                         .arg(c.bria)
                         .arg(c.skype)
                         .toStdString());
        std::unique_ptr<SimulatedDeviceService> service;
        if (c.preferred) {
            service = std::make_unique<SimulatedDeviceService>();
            service->setPreferredSoftphone(c.preferred);
            ASSERT_TRUE(service->registerName());
            QXStatusAppDO().sendSoftphoneInfo("Bria", c.bria);
            QXStatusAppDO().sendSoftphoneInfo("Skype", c.skype);
        }
        manager->setRedialNumber("echo123");
        link.commands.clear();
        headset->pressButton(0x24);  // the headset's redial button
        run();
        EXPECT_EQ(link.commands.contains("call echo123"), c.dials) << link.commands.join(", ").toStdString();
        if (c.dials)
            manager->fromSoftphoneCallEnded(0);
        provider->availableDevices()[0]->unlockHeadSet(nullptr);
    }
}
