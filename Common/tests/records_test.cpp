// The device, battery and softphone records as they cross processes: a{sv} round trips.

#include "QXDevice.h"
#include "QXSoftphone.h"

#include "platform/ipc/values.h"
#include "platform/tests/support/local_servers.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServer>
#include <QDBusVirtualObject>

namespace {

// Builds device and softphone records, turns them into variant maps and back, and compares the
// result with what went in. The first tests call toVariantMap and fromVariantMap directly; the
// last sends the same maps through DBusEcho, which passes them over a socket to an object in this
// process and returns the reply. Fields that are none, empty or zero are checked apart from one
// another, since equality of the records alone does not separate a null text from an empty one.
TEST(QXRecords, freshDeviceHasNoInformationStateAndEnglish) {
    QXDevice device(QStringLiteral("Vantor 40"), QStringLiteral("QX0A1F"), 0x14200000);
    EXPECT_EQ(device.devFwuState, 2);
    // The registration and language codes can hold no value at all, and an empty optional does not
    // equal 0, so this line also proves that a value is present.
    EXPECT_EQ(device.devRegCode, 0);
    EXPECT_EQ(device.devLangCode, 1033);
    EXPECT_EQ(device.headsetType, 0);
    EXPECT_TRUE(device.curFwVersion.isNull());
    EXPECT_FALSE(device.batteryInfo.has_value());
    EXPECT_FALSE(device.subCompFwVersions.has_value());
}

// The expected record is a copy of the original with the unsent fields blanked, so a field newly
// left out of the map fails here until it is blanked too.
TEST(QXRecords, deviceRoundTripKeepsEverySentFieldAndDropsTheLocalOnes) {
    QXDevice device(QStringLiteral("Vantor 40"), QStringLiteral("QX0A1F"), 0x8000000012345678ULL);
    device.serialNumber = QStringLiteral("SN0001234567");
    device.releaseNotesURL = QStringLiteral("https://updates.example/notes.html");
    device.curFwVersion = QStringLiteral("1.2.3");
    device.subCompFwVersions = QVariantMap{{QStringLiteral("HEADSET"), QStringLiteral("4.5.6")}};
    device.fwXMLURL = QStringLiteral("");  // empty, which is not the same as none
    // These four differ from what a fresh device holds (2, 0, 1033 and 0), so a field lost on the
    // way would come back as its default and be noticed.
    device.devFwuState = 0;
    device.devRegCode = 7;
    device.devLangCode = 1031;
    device.headsetType = 3;
    QXBatteryInformation battery(QStringLiteral("0x21"));
    battery.isDECTDevice = true;
    battery.isCharging = true;
    battery.hsBatteryPCT = 55;
    device.batteryInfo = battery;

    const QVariantMap archive = device.toVariantMap();
    // With its top bit set the location is negative as a signed number, so the check compares the
    // 64 bits and not the magnitude.
    EXPECT_EQ(archive.value(QStringLiteral("locationID")).toLongLong(), static_cast<qint64>(0x8000000012345678ULL));
    EXPECT_FALSE(archive.contains(QStringLiteral("dfuFileURL")));
    EXPECT_FALSE(archive.contains(QStringLiteral("downloadUrl")));  // none is left out

    // Everything sent comes back; what stays inside DeviceHub does not.
    QXDevice expected = device;
    expected.serialNumber = QString();
    expected.releaseNotesURL = QString();
    const QXDevice restored = QXDevice::fromVariantMap(archive);
    EXPECT_EQ(restored, expected);
    // Equality does not tell a null text from an empty one.
    EXPECT_TRUE(restored.serialNumber.isNull());
    // Null here means the key was never in the map, while the firmware XML address below was sent
    // as an empty text and has to stay non-null.
    EXPECT_TRUE(restored.releaseNotesURL.isNull());
    EXPECT_FALSE(restored.fwXMLURL.isNull());
    EXPECT_TRUE(restored.dfuFileURL.isNull());
}

TEST(QXRecords, wiredDeviceWithNoneFieldsComesBackWithNone) {
    QXDevice device;
    // Cleared by hand so that the missing value must come back as missing and not as a number such
    // as 0.
    device.devRegCode.reset();
    const QXDevice restored = QXDevice::fromVariantMap(device.toVariantMap());
    EXPECT_EQ(restored, device);
    EXPECT_FALSE(restored.batteryInfo.has_value());
    EXPECT_FALSE(restored.devRegCode.has_value());
    EXPECT_TRUE(restored.name.isNull());
}

TEST(QXRecords, softphoneRoundTripLeavesCpnameAbsent) {
    QXSoftphone softphone(QStringLiteral("Bria"), 9);
    EXPECT_FALSE(softphone.cpname.isNull());
    EXPECT_TRUE(softphone.cpname.isEmpty());
    // Given a real text first: were it sent, it would show up in the restored record, which has to
    // end with a null one.
    softphone.cpname = QStringLiteral("CounterPath Bria");

    const QVariantMap archive = softphone.toVariantMap();
    // QVariantMap keeps its keys sorted, so the list compares in alphabetical order. The name has
    // to be restored from these two entries alone.
    EXPECT_EQ(archive.keys(), (QStringList{QStringLiteral("state"), QStringLiteral("subcategory")}));
    const QXSoftphone restored = QXSoftphone::fromVariantMap(archive);
    EXPECT_EQ(restored.name, QStringLiteral("Bria"));
    EXPECT_EQ(restored.state, 9);
    EXPECT_TRUE(restored.cpname.isNull());
}

// Sends each value over a real D-Bus connection (peer to peer, no bus daemon) to an object that
// hands it back, both ways in the form the named-service layer uses.
class DBusEcho {
public:
    // The handler is attached before the client connects, so the connection cannot arrive
    // unnoticed. It works on a copy because registering an object is not a const call; copies of a
    // QDBusConnection refer to the same connection.
    DBusEcho() : server_(QStringLiteral("unix:tmpdir=") + QString::fromStdString(folder_.path().string())) {
        QObject::connect(&server_, &QDBusServer::newConnection, [this](const QDBusConnection& connection) {
            QDBusConnection(connection).registerVirtualObject(QStringLiteral("/echo"), &echo_);
        });
        client_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToPeer(server_.address(), QStringLiteral("records")));
    }
    // The name must match the one given to connectToPeer, as Qt looks connections up by it
    // throughout the process.
    ~DBusEcho() { QDBusConnection::disconnectFromPeer(QStringLiteral("records")); }

    bool connected() const { return client_->isConnected(); }

    // Gives nothing on a timeout, an error reply or a reply that is not a map, so a caller has to
    // check the result before reading it.
    std::optional<QVariantMap> roundTrip(const QVariantMap& archive) {
        // The service name stays empty because a peer-to-peer link has no bus daemon to give out
        // names.
        QDBusMessage call = QDBusMessage::createMethodCall(QString(), QStringLiteral("/echo"),
                                                           QStringLiteral("com.orvik.Echo"), QStringLiteral("echo"));
        call.setArguments({orvik::ipc::toWire(archive)});
        // Sent without blocking, since the echo object answers in this same process: a blocking
        // call here would keep it from being served.
        QDBusPendingCall pending = client_->asyncCall(call, 5000);
        if (!orvik::testing::waitUntil([&] { return pending.isFinished(); }, std::chrono::seconds(5)) ||
            pending.isError())
            return std::nullopt;
        const auto value = orvik::ipc::fromWire(pending.reply().arguments().value(0));
        // The exact type is required because toMap on another type would quietly give an empty
        // map, which could pass for a record with no fields.
        if (!value || value->metaType() != QMetaType::fromType<QVariantMap>())
            return std::nullopt;
        return value->toMap();
    }

private:
    class Echo : public QDBusVirtualObject {
    public:
        QString introspect(const QString&) const override { return {}; }
        // Decodes and encodes again instead of returning the raw argument, so one round trip runs
        // both conversions twice. The result of send tells QtDBus whether the message was handled.
        bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
            const auto value = orvik::ipc::fromWire(message.arguments().value(0));
            return QDBusConnection(connection)
                .send(message.createReply(QVariantList{orvik::ipc::toWire(value.value_or(QVariant()))}));
        }
    };

    // Declared before the server, whose address is built from this path; members are destroyed in
    // reverse, so the folder also outlives the socket in it.
    orvik::testing::TempDir folder_;
    QDBusServer server_;
    Echo echo_;
    // A pointer, because the connection can be opened only in the constructor's body, once the
    // handler is in place.
    std::unique_ptr<QDBusConnection> client_;
};

TEST(QXRecords, recordsSurviveTheBusWithNoneEmptyAndHighBitsKept) {
    // QtDBus delivers messages through the event loop, so the application object has to exist
    // before the connection is opened.
    orvik::testing::ensureApplication();
    DBusEcho bus;
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return bus.connected(); }, std::chrono::seconds(5)));

    // Both the highest and the lowest bit are set: a detour through a double, with its 53 bits of
    // precision, would lose the final 1.
    QXDevice device(QStringLiteral("Vantor 40"), QStringLiteral("QX0A1F"), 0xF000000000000001ULL);
    device.curFwVersion = QStringLiteral("");
    // One text and one number, so the nested map has to keep a type for each value.
    device.subCompFwVersions =
        QVariantMap{{QStringLiteral("HEADSET"), QStringLiteral("4.5.6")}, {QStringLiteral("SupportedDockedHS"), 2}};
    device.devLangCode.reset();
    device.headsetType = -1;
    QXBatteryInformation battery(QStringLiteral("0x21"));
    battery.isBatteryLow = true;
    battery.hsBatteryPCT = 5;
    device.batteryInfo = battery;

    const auto received = bus.roundTrip(device.toVariantMap());
    ASSERT_TRUE(received.has_value());
    const QXDevice restored = QXDevice::fromVariantMap(*received);
    EXPECT_EQ(restored, device);
    // D-Bus has no null string, so an empty text is sent as such and a none is told only by its
    // missing key.
    EXPECT_FALSE(restored.curFwVersion.isNull());
    EXPECT_FALSE(restored.devLangCode.has_value());
    EXPECT_TRUE(restored.fwXMLURL.isNull());

    // The opposite case: no battery record and no firmware texts, so most optional entries are
    // absent from the map.
    const QXDevice wired(QStringLiteral("Dock"), QStringLiteral("QX0B01"), 7);
    const auto wiredReceived = bus.roundTrip(wired.toVariantMap());
    ASSERT_TRUE(wiredReceived.has_value());
    EXPECT_EQ(QXDevice::fromVariantMap(*wiredReceived), wired);

    const auto softphone = bus.roundTrip(QXSoftphone(QStringLiteral("Skype"), 7).toVariantMap());
    ASSERT_TRUE(softphone.has_value());
    EXPECT_EQ(QXSoftphone::fromVariantMap(*softphone).name, QStringLiteral("Skype"));
    EXPECT_EQ(QXSoftphone::fromVariantMap(*softphone).state, 7);
}

}  // namespace
