/*
 * Checks QXDisObj, the client side of calls to the device service, while that service is absent,
 * answering from a script, restarted, dying in the middle of a call, or registered but silent. The
 * scripted hub maps selectors to answers and records the calls it receives, so a test can compare
 * both what the client returned and what was really sent. Each hub must own the service name
 * before the client is used, because a hub that failed to register would give the same empty
 * results as the failures under test.
 */
#include "status_menu/QXDisObj.h"

#include "Common/QXServiceProtocols.h"
#include "platform/ipc/service.h"
#include "platform/tests/support/private_bus.h"
#include "status_menu/tests/scripted_device_hub.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <QElapsedTimer>
#include <QProcess>
#include <functional>
#include <map>
#include <memory>
#include <optional>

ORVIK_USE_PRIVATE_BUS();

namespace {

using status_menu_testing::ScriptedDeviceHub;
using status_menu_testing::SilentDeviceHub;
constexpr char kName[] = "OrvikDeviceService";

// Builds one device record; only the name varies, so a test can tell which hub an answer came
// from.
QVariantMap device(const QString& name) {
    return {{"ProdIdKey", "QX0ABC"}, {"DeviceName", name}};
}

}  // namespace

TEST(DeviceServiceClient, WithoutTheServiceEveryOperationGivesItsFailureResultAtOnce) {
    QXDisObj client;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(client.getDeviceInfoFromApplicationService(kName));
    EXPECT_FALSE(client.getSoftphoneInfoFromApplicationService(kName));
    client.manualCheckForUpdateFromApplicationService(kName);
    client.AutoCheckForUpdateFromApplicationService(kName);
    client.saveLastCheckPackageVersion();
    EXPECT_FALSE(client.getUpdateAvailableInfoFromAppService());
    EXPECT_FALSE(client.getUpdateURLInfoFromAppService());
    EXPECT_FALSE(client.getPanicTraceInfoFromAppService("QX0ABC", 1));
    client.resetPanicTraceFromAppService("QX0ABC", 1);
    client.setQXHIDForConnectedDevices(1);
    client.logZQSSettingsToServer();
    client.bluetoothConnect("QX0ABC", 1);
    client.bluetoothConnectAddr("QX0ABC", 1, QByteArray(6, '\1'), true);
    client.bluetoothDisconnect("QX0ABC", 1);
    client.bluetoothDisconnectAddr("QX0ABC", 1, QByteArray(6, '\1'));
    client.enableAutoPairing("QX0ABC", 1, 1);
    // This getter returns a plain number, not an optional, so its failure result is 0 and cannot
    // be told from a stored 0.
    EXPECT_EQ(client.getAutoPairingValue("QX0ABC", 1), 0);
    client.clearPairingList("QX0ABC", 1);
    client.setInPairingMode("QX0ABC", 1);
    EXPECT_FALSE(client.getDBrecord("QX0ABC", 1));
    EXPECT_FALSE(client.getSearchList("QX0ABC", 1));
    EXPECT_FALSE(client.getPairingList("QX0ABC", 1));
    // One limit covers the whole sequence, so even a single operation that waited for a time-out
    // like the silent hub's 25 seconds below would break it.
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST(DeviceServiceClient, AnotherServiceNameAsksNothing) {
    ScriptedDeviceHub hub({{"getDeviceInfoFromAppService", QVariantList{device("A")}}});
    ASSERT_TRUE(hub.registered);
    QXDisObj client;
    // Another service's name, the right name in the wrong case, and a null string: the match must
    // be exact.
    for (const QString& name : {QString("StatusAppServer"), QString("orvikdeviceservice"), QString()}) {
        EXPECT_FALSE(client.getDeviceInfoFromApplicationService(name)) << name.toStdString();
        EXPECT_FALSE(client.getSoftphoneInfoFromApplicationService(name));
        client.manualCheckForUpdateFromApplicationService(name);
        client.AutoCheckForUpdateFromApplicationService(name);
    }
    // The condition is never true, so this spends the full 200 ms; a request sent by mistake gets
    // time to arrive before the call list is checked.
    orvik::testing::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(hub.calls.empty());
    // The right name gets an answer from the same client and hub, which shows that the silence
    // above came from the names.
    EXPECT_EQ(client.getDeviceInfoFromApplicationService(kName), QVariantList{device("A")});
}

TEST(DeviceServiceClient, AServiceRestartedBetweenCallsIsFoundByTheNextCall) {
    QXDisObj client;
    {
        // The inner scope destroys this hub before the next call, so the same client meets a
        // missing service and then a new owner of the name.
        ScriptedDeviceHub first({{"getDeviceInfoFromAppService", QVariantList{device("first")}}});
        ASSERT_TRUE(first.registered);
        EXPECT_EQ(client.getDeviceInfoFromApplicationService(kName), QVariantList{device("first")});
    }
    EXPECT_FALSE(client.getDeviceInfoFromApplicationService(kName));
    ScriptedDeviceHub second({{"getDeviceInfoFromAppService", QVariantList{device("second")}}});
    ASSERT_TRUE(second.registered);
    EXPECT_EQ(client.getDeviceInfoFromApplicationService(kName), QVariantList{device("second")});
}

TEST(DeviceServiceClient, ArgumentsTravelInTheProtocolsTypes) {
    ScriptedDeviceHub hub({{"getAutoPairingValue:locationId:", QVariant::fromValue<uchar>(7)},
                           {"getPanicTraceInfo:locationId:", QVariantMap{{"PanicCount", 2}}}});
    ASSERT_TRUE(hub.registered);
    QXDisObj client;
    // With the top bit set this location id is negative as a signed 64-bit number; it must arrive
    // with all its bits, neither cut to 32 bits nor changed in type.
    const std::int64_t topBitSet = static_cast<std::int64_t>(0x8000000000123456ULL);
    // The length is given because the first byte is zero; without it the array would stop there
    // and be empty.
    const QByteArray address("\x00\x1b\xdc\xff\x01\x02", 6);

    EXPECT_EQ(client.getPanicTraceInfoFromAppService("QX0ABC", topBitSet), (QVariantMap{{"PanicCount", 2}}));
    EXPECT_EQ(client.getAutoPairingValue("QX0ABC", -1), 7);
    client.bluetoothConnectAddr("QX0ABC", topBitSet, address, true);
    client.enableAutoPairing("QX0ABC", 5, 255);
    client.setQXHIDForConnectedDevices(-2);  // nothing waits for its end
    // Some of these calls return without an answer, so the hub's list is polled until all five
    // have arrived.
    EXPECT_TRUE(orvik::testing::waitUntil([&] { return hub.calls.size() == 5; }, std::chrono::seconds(5)));

    struct Expected {
        QString selector;
        QVariantList arguments;
    } expected[] = {
        {"getPanicTraceInfo:locationId:", {"QX0ABC", qlonglong(topBitSet)}},
        {"getAutoPairingValue:locationId:", {"QX0ABC", qlonglong(-1)}},
        {"bluetoothConnectAddr:locationId:btAddr:connectMode:", {"QX0ABC", qlonglong(topBitSet), address, true}},
        {"enableAutoPairing:locationId:withValue:", {"QX0ABC", qlonglong(5), QVariant::fromValue<uchar>(255)}},
        {"setQXHIDForConnectedDevices:", {-2}},
    };
    // The sizes must agree before the loop, which indexes both lists with the same n.
    ASSERT_EQ(hub.calls.size(), std::size(expected));
    for (std::size_t n = 0; n < std::size(expected); ++n) {
        const auto& call = hub.calls[n];
        EXPECT_EQ(call.selector, expected[n].selector);
        ASSERT_EQ(call.arguments.size(), expected[n].arguments.size()) << call.selector.toStdString();
        for (qsizetype a = 0; a < call.arguments.size(); ++a) {
            // Types are compared apart from values because QVariant treats numbers of different
            // types as equal: an int 5 would pass for a qlonglong 5.
            EXPECT_EQ(call.arguments[a].metaType(), expected[n].arguments[a].metaType())
                << call.selector.toStdString() << " argument " << a << ": " << call.arguments[a].typeName();
            EXPECT_EQ(call.arguments[a], expected[n].arguments[a]) << call.selector.toStdString() << " argument " << a;
        }
    }
}

TEST(DeviceServiceClient, OneWayRequestsReachTheServiceAndAnswersOfAnotherTypeAreNone) {
    // Both answers have the wrong type, a number and a string, and must end as no result instead
    // of being converted.
    ScriptedDeviceHub hub({{"getFwUpdateAvailableInfo", 5}, {"getFwUpdateComponentList", "not a list"}});
    ASSERT_TRUE(hub.registered);
    QXDisObj client;
    client.manualCheckForUpdateFromApplicationService(kName);
    client.saveLastCheckPackageVersion();
    EXPECT_TRUE(orvik::testing::waitUntil([&] { return hub.calls.size() == 2; }, std::chrono::seconds(5)));
    ASSERT_EQ(hub.calls.size(), 2u);
    EXPECT_EQ(hub.calls[0].selector, "requestForManualCheckForUpdate");
    EXPECT_EQ(hub.calls[1].selector, "saveLastCheckedPkgVersion");
    EXPECT_FALSE(client.getUpdateAvailableInfoFromAppService());
    EXPECT_FALSE(client.getUpdateURLInfoFromAppService());
}

TEST(DeviceServiceClient, AServiceDyingDuringACallGivesNoneAndTheNextCallFindsNobody) {
    // This hub runs as its own process because it ends with std::_Exit, which would take the test
    // down too if it ran here.
    QProcess hub;
    // Runs in the child before the program starts: the kernel kills the child if the test dies
    // first, so no stray hub is left behind.
    hub.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    hub.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    hub.start(QStringLiteral(ORVIK_DYING_DEVICE_HUB));
    ASSERT_TRUE(hub.waitForReadyRead(15000));
    ASSERT_EQ(hub.readLine().trimmed(), "registered");

    QXDisObj client;
    // An answered call first proves the service was alive, so the next failure can only come from
    // its death during the call.
    EXPECT_EQ(client.getDeviceInfoFromApplicationService(kName),
              (QVariantList{QVariantMap{{"DeviceName", "Solenne 20"}}}));
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(client.getSoftphoneInfoFromApplicationService(kName));
    // Well under the 25 seconds a silent service costs, so the client must notice the lost peer
    // and not sit out the time-out.
    EXPECT_LT(timer.elapsed(), 10000);
    // The state is tested first because waitForFinished returns false for a process that has
    // already ended.
    EXPECT_TRUE(hub.state() == QProcess::NotRunning || hub.waitForFinished(5000));
    EXPECT_TRUE(orvik::testing::waitUntil([&] { return !client.getDeviceInfoFromApplicationService(kName); },
                                          std::chrono::seconds(5)));
}

// DeviceHub holds its name and answers nothing: a user's one-off call waits once, to its time-out; after
// it every operation fails at once, waiting or not, until DeviceHub speaks again.
TEST(DeviceServiceClient, ASilentServiceIsWaitedForOnceThenFailsAtOnce) {
    SilentDeviceHub hub;
    ASSERT_TRUE(hub.registered);
    QXDisObj client;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(client.getPanicTraceInfoFromAppService("QX0ABC", 1));
    // The lower limit proves that the call really waited for an answer and did not fail at once.
    EXPECT_GE(timer.elapsed(), 25000);
    EXPECT_LT(timer.elapsed(), 60000);

    timer.restart();
    EXPECT_FALSE(client.getDBrecord("QX0ABC", 1));
    EXPECT_FALSE(client.getUpdateURLInfoFromAppService());
    // The outer optional tells whether the callback ran, the inner one what it delivered, so
    // "called with nothing" differs from "not called yet".
    std::optional<std::optional<QVariantList>> devices;
    client.getDeviceInfoFromApplicationService(kName, nullptr,
                                               [&](const std::optional<QVariantList>& list) { devices = list; });
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return devices.has_value(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(devices->has_value());
    EXPECT_LT(timer.elapsed(), 5000);
    // Only the first request reached the hub; the later ones failed in the client without being
    // sent.
    EXPECT_EQ(hub.asked.size(), 1u);
}
