// The status client against the simulated device service on a private bus: what each push carries on
// the bus, a service that is not there, one that dies in the middle of a call, and the preferred
// softphone.

#include "QXServiceProtocols.h"
#include "QXStatusAppDO.h"
#include "QXStatusRecords.h"
#include "QXTrace.h"
#include "simulated_device_service.h"

#include "platform/files/atomic_file.h"
#include "platform/ipc/names.h"
#include "platform/ipc/peer.h"
#include "platform/ipc/session_bus.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QTimer>
#include <functional>
#include <string>

ORVIK_USE_PRIVATE_BUS();

namespace {

// Above the signed 64-bit maximum, so a location id that passes through a signed or narrower type
// on its way shows up as a changed value or a different D-Bus signature.
constexpr std::uint64_t kTopBitLocation = 0x8000000000000012ULL;

// Each test runs on its own fixture object and so with its own folder and log: a line that
// traced() finds was written during that test, not by an earlier one.
class StatusClient : public ::testing::Test {
protected:
    void SetUp() override {
        QXTrace::setTraceFilePath(QString::fromStdString((dir / "connector.log").string()));
        QXTrace::setLogSeverity(6);
        QXTrace::setTraceOn(true);
    }
    // The trace settings belong to the process, not to the fixture, so tracing is switched off
    // here, before the fixture's destruction removes the folder that holds the log.
    void TearDown() override { QXTrace::setTraceOn(false); }
    std::string trace() const { return orvik::files::readAll(dir / "connector.log").value_or(""); }
    bool traced(const std::string& line) const { return trace().find(line) != std::string::npos; }

    orvik::testing::TempDir dir;
    QXStatusAppDO client;
};

// The simulated device service as a second program, for a service that dies in the middle of a call.
class DyingService {
public:
    DyingService() {
        // Runs in the child before the program starts. If the test process dies without reaching
        // the destructor, the kernel kills the service too.
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process_.start(QStringLiteral(ORVIK_SIMULATED_DEVICE_SERVICE), {QStringLiteral("die")});
        // The program prints its line after trying to register the name, so once this returns with
        // "registered" a push can reach it. On a timeout the status stays empty and the test's
        // check of it fails.
        if (process_.waitForReadyRead(15000))
            status_ = QString::fromLatin1(process_.readLine()).trimmed();
    }
    ~DyingService() {
        // Waiting for the end matters in loops: the next DyingService needs the same bus name,
        // which is released when this process is gone.
        process_.kill();
        process_.waitForFinished(5000);
    }
    const QString& status() const { return status_; }
    bool died() {
        // Waits only while the process still runs, as it may have ended during the push. Exit code
        // 3 comes from record(); a service that reached its own 60 second limit would leave with 0
        // and not count as died.
        if (process_.state() != QProcess::NotRunning)
            process_.waitForFinished(10000);
        return process_.state() == QProcess::NotRunning && process_.exitCode() == 3;
    }

private:
    QProcess process_;
    QString status_;
};

// One push of the client with what it must look like on the bus and the trace line it must write
// when the service answers or is absent.
struct Push {
    const char* name;
    std::function<void(QXStatusAppDO&)> send;
    const char* member;
    QStringList signatures;
    const char* sentLine;
    const char* absenceLine;
};

// The order matters: the tests address entries by index, 1 for the device and 3 for the softphone,
// and compare the battery's arguments with call 2.
const Push kPushes[] = {
    {"reset",
     [](QXStatusAppDO& c) { c.sendResetDeviceSoftphoneInfo(); },
     "resetDeviceSoftphoneInfo",
     {},
     "Reset Sent.....\n",
     "sendResetDeviceSoftphoneInfo: Nobody out there to hear it.\n"},
    {"device",
     [](QXStatusAppDO& c) {
         c.sendDeviceInfo(QStringLiteral("Solenne 20 USB"), QStringLiteral("QX0A10"), kTopBitLocation,
                          QStringLiteral("SN-42"), 0, 3);
     },
     "updateDeviceInfo_productID_locatonID_serialNumber_deviceState_headSetType",
     {"s", "s", "t", "s", "i", "i"},
     "Device Information Sent.....\n",
     "sendDeviceInfo: Nobody out there to hear it.\n"},
    {"battery",
     [](QXStatusAppDO& c) {
         // The level is given as a 64-bit integer and the charging flag as an int on purpose. The
         // first test expects them to arrive as int and bool, so the client has to convert them.
         c.sendHsBatteryInfo({{"LocIdKey", QVariant::fromValue<qulonglong>(kTopBitLocation)},
                              {"BATTERY_LEVEL_PCT", qlonglong{80}},
                              {"BATTERY_CHARGING", 0},
                              {"SERIAL_NUMBER", QStringLiteral("HS-7")}});
     },
     "updateHeadsetBatteryInfo",
     {"a{sv}"},
     "sendHeadsetBatteryStatus : Device Information Sent.....\n",
     "sendHeadsetBatteryStatus : Nobody out there to hear it.\n"},
    {"softphone",
     [](QXStatusAppDO& c) { c.sendSoftphoneInfo(QStringLiteral("Skype"), QXSoftphoneReady); },
     "updateSoftphoneInfo_softphoneStatus",
     {"s", "i"},
     "Softphone info Sent.....\n",
     "sendSoftphoneInfo: Nobody out there to hear it.\n"},
};

// Service and client share this thread, and each push returns only after its call was served, so
// the calls can be checked straight after the loop without waiting.
TEST_F(StatusClient, EachPushArrivesAsItsMemberWithItsTypes) {
    SimulatedDeviceService service;
    ASSERT_TRUE(service.registerName());
    for (const Push& push : kPushes)
        push.send(client);

    // An assertion rather than an expectation, because the checks below index into calls() by
    // position.
    ASSERT_EQ(service.calls().size(), std::size(kPushes));
    for (std::size_t i = 0; i < std::size(kPushes); ++i) {
        SCOPED_TRACE(kPushes[i].name);
        EXPECT_EQ(service.calls()[i].member, kPushes[i].member);
        EXPECT_EQ(service.calls()[i].signatures, kPushes[i].signatures);
        EXPECT_TRUE(traced(kPushes[i].sentLine));
    }
    // A location id with the top bit set arrives unchanged, as the device's and as the battery's.
    EXPECT_EQ(service.calls()[1].arguments[2].toULongLong(), kTopBitLocation);
    ASSERT_EQ(service.devices().size(), 1u);
    EXPECT_EQ(service.devices()[0].locationId, kTopBitLocation);
    // The battery dictionary's values arrive in the kinds the device service reads them as.
    const QVariantMap battery = service.calls()[2].arguments[0].toMap();
    EXPECT_EQ(battery.value("LocIdKey").toULongLong(), kTopBitLocation);
    // The type is compared itself, since toULongLong() or toInt() would convert a value of another
    // kind and hide the difference.
    EXPECT_EQ(battery.value("LocIdKey").metaType(), QMetaType::fromType<qulonglong>());
    EXPECT_EQ(battery.value("BATTERY_LEVEL_PCT").metaType(), QMetaType::fromType<int>());
    EXPECT_EQ(battery.value("BATTERY_CHARGING").metaType(), QMetaType::fromType<bool>());
    EXPECT_EQ(battery.value("SERIAL_NUMBER").toString(), "HS-7");

    // The detach carries the same values with state 1; the service forgets the device.
    client.sendDeviceInfo(QStringLiteral("Solenne 20 USB"), QStringLiteral("QX0A10"), kTopBitLocation,
                          QStringLiteral("SN-42"), 1, 3);
    // The simulated service matched the detach by location id alone, so an id altered on the way
    // would leave the device in the list.
    EXPECT_TRUE(service.devices().empty());
}

// No service is registered here, so nobody owns the name. The client must report that as absence
// and not as a failed call, which is why no "Exception" may appear in the trace.
TEST_F(StatusClient, WithoutTheServiceEachOperationWritesItsAbsenceLine) {
    for (const Push& push : kPushes) {
        push.send(client);
        EXPECT_TRUE(traced(push.absenceLine)) << push.name;
    }
    EXPECT_FALSE(client.getPrefSoftphone(QStringLiteral("Skype")));
    EXPECT_TRUE(traced("getPrefSoftphone: Nobody out there to hear it.\n"));
    EXPECT_TRUE(traced("I am not preffered one\n"));
    EXPECT_FALSE(traced("Exception"));
}

TEST_F(StatusClient, AServiceDyingInTheMiddleOfACallCostsThatCallOnly) {
    for (const Push& push : kPushes) {
        // Every push needs a new process, because the first call it receives ends it.
        DyingService service;
        ASSERT_EQ(service.status(), "registered");
        push.send(client);
        EXPECT_TRUE(service.died());
        // A service that was there when the call went out is neither absent nor served, so neither
        // of the two usual lines may be written; the failure is traced as an exception instead.
        EXPECT_FALSE(traced(push.absenceLine)) << push.name;
        EXPECT_FALSE(traced(push.sentLine)) << push.name;
    }
    EXPECT_NE(trace().find("sendDeviceInfo: Exception"), std::string::npos);
    // The query for the preferred softphone returns a value, so it is checked apart from the
    // pushes: a lost answer must count as not preferred.
    DyingService service;
    ASSERT_EQ(service.status(), "registered");
    EXPECT_FALSE(client.getPrefSoftphone(QStringLiteral("Skype")));
    EXPECT_TRUE(traced("getPrefSoftphone: Exception"));
}

// Each case arranges the softphone list through the client's own pushes and then asks whether
// Skype is the preferred one.
TEST_F(StatusClient, PreferredSoftphone) {
    const struct {
        const char* name;
        std::function<void(SimulatedDeviceService&, QXStatusAppDO&)> arrange;
        bool preferred;
    } cases[] = {
        {"no softphone ready", [](auto&, auto&) {}, false},
        {"another softphone ready",
         [](auto&, QXStatusAppDO& c) { c.sendSoftphoneInfo(QStringLiteral("Bria"), QXSoftphoneReady); }, false},
        {"Skype ready", [](auto&, QXStatusAppDO& c) { c.sendSoftphoneInfo(QStringLiteral("Skype"), QXSoftphoneReady); },
         true},
        {"Skype ready but another chosen and ready",
         [](SimulatedDeviceService& s, QXStatusAppDO& c) {
             // Both are ready and Skype was reported first, so without a choice the answer would
             // be Skype. Choosing Bria makes the service answer "Bria", and the client must return
             // false.
             c.sendSoftphoneInfo(QStringLiteral("Skype"), QXSoftphoneReady);
             c.sendSoftphoneInfo(QStringLiteral("Bria"), QXSoftphoneReady);
             s.setPreferredSoftphone(QStringLiteral("Bria"));
         },
         false},
        {"the call fails",
         [](SimulatedDeviceService& s, QXStatusAppDO& c) {
             c.sendSoftphoneInfo(QStringLiteral("Skype"), QXSoftphoneReady);
             // Failing starts only after Skype was reported ready, so the false result comes from
             // the failed query and not from an empty list.
             s.failEveryCall(true);
         },
         false},
    };
    for (const auto& c : cases) {
        // A new service for each case starts with empty lists and no choice. The previous one is
        // destroyed at the end of its iteration, which frees the name for this registration.
        SimulatedDeviceService service;
        ASSERT_TRUE(service.registerName());
        c.arrange(service, client);
        EXPECT_EQ(client.getPrefSoftphone(QStringLiteral("Skype")), c.preferred) << c.name;
    }
    // The log spans all cases: this line comes from the failing call, the next one from the case
    // where Skype is preferred.
    EXPECT_TRUE(traced("getPrefSoftphone: Exception"));
    EXPECT_TRUE(traced("I am preffered one\n"));
}

// A device callback served while a push waits (a second device attaching) pushes too: sent without
// waiting, as a second wait could not serve the device service's call back into this connector.
TEST_F(StatusClient, APushMadeWhileAnotherWaitsIsSentWithoutWaiting) {
    SimulatedDeviceService service;
    ASSERT_TRUE(service.registerName());
    bool insideWait = false;
    // A zero timer fires only when events are processed, and the first chance for that is the wait
    // inside the device push below. The lambda therefore runs in the middle of that push, which
    // insideWait confirms.
    QTimer::singleShot(0, [&] {
        insideWait = orvik::ipc::callWaiting();
        client.sendSoftphoneInfo(QStringLiteral("Skype"), QXSoftphoneReady);
    });
    kPushes[1].send(client);
    // The inner push does not wait for its answer, so it may still be on its way when the outer
    // one returns; the event loop has to run until both calls are recorded.
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return service.calls().size() == 2; }, std::chrono::seconds(10)))
        << service.calls().size();
    EXPECT_TRUE(insideWait);
    // The device call went out before its wait began, so it must be recorded ahead of the
    // softphone call made during that wait.
    EXPECT_EQ(service.calls()[0].member, kPushes[1].member);
    EXPECT_EQ(service.calls()[1].member, kPushes[3].member);
    EXPECT_FALSE(traced("Exception"));
}

TEST(StatusRecords, TravelAsDictionariesKeyedByTheirPropertyNames) {
    QXStatusDevice device(QStringLiteral("Solenne 20 USB"), QStringLiteral("QX0A10"), 0, kTopBitLocation, false);
    EXPECT_TRUE(device.serialNumber.isNull());
    EXPECT_EQ(device.headsetType, 0);
    device.serialNumber = QStringLiteral("SN-42");
    const QVariantMap archive = device.toVariantMap();
    // QVariantMap keeps its keys sorted, so the expected list is alphabetical and not in the order
    // of the constructor's arguments.
    EXPECT_EQ(archive.keys(),
              (QStringList{"headsetType", "lid", "locked", "name", "productID", "serialNumber", "state"}));
    EXPECT_EQ(QXStatusDevice::fromVariantMap(archive), device);
    const QXStatusSoftphone softphone(QStringLiteral("Skype"), QXSoftphoneReady);
    EXPECT_EQ(softphone.toVariantMap().keys(), (QStringList{"name", "state"}));
    EXPECT_EQ(QXStatusSoftphone::fromVariantMap(softphone.toVariantMap()), softphone);
}

}  // namespace

namespace {

// What the simulated device service answers, as the bus tells it: every method is one the protocol
// declares, with as many arguments.
TEST(SimulatedDeviceServiceIntrospection, AnswersOnlyDeclaredMethods) {
    SimulatedDeviceService service;
    ASSERT_TRUE(service.registerName());
    QDBusMessage introspect = QDBusMessage::createMethodCall(
        orvik::ipc::busName(QString::fromLatin1(QXServiceProtocols::kDeviceServiceName)), QStringLiteral("/"),
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    // Asked asynchronously, because the service answers from this thread's event loop: a call that
    // blocked the thread would keep the service from replying.
    QDBusPendingCallWatcher watcher(orvik::ipc::sessionBus().asyncCall(introspect, 5000));
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return watcher.isFinished(); }));
    const QString whole = watcher.reply().arguments().value(0).toString();
    const QString open =
        QStringLiteral("<interface name=\"%1\">")
            .arg(orvik::ipc::interfaceName(QString::fromLatin1(QXServiceProtocols::kApplicationServiceDelegate)));
    const auto from = whole.indexOf(open);
    ASSERT_GE(from, 0) << whole.toStdString();
    // Cuts out the delegate's interface alone, so that methods of other interfaces in the same
    // reply are not counted.
    const QString xml = whole.mid(from, whole.indexOf(QStringLiteral("</interface>"), from) - from);
    int methods = 0;
    for (const auto& method : QXServiceProtocols::applicationServiceDelegate().methods) {
        const QString member = QStringLiteral("<method name=\"%1\">").arg(orvik::ipc::memberName(method.selector));
        const auto at = xml.indexOf(member);
        // The protocol may declare methods that the simulation does not answer; those are passed
        // over.
        if (at < 0)
            continue;
        ++methods;
        const auto end = xml.indexOf(QStringLiteral("</method>"), at);
        // Only the arguments a caller sends are counted, so a return value does not disturb the
        // comparison: updateDeviceInfo must show six and resetDeviceSoftphoneInfo none.
        EXPECT_EQ(xml.mid(at, end - at).count(QStringLiteral("direction=\"in\"")),
                  static_cast<qsizetype>(method.arguments.size()))
            << method.selector.toStdString();
    }
    EXPECT_EQ(methods, 5);
    // Together with the count above this rules out undeclared methods: a sixth one unknown to the
    // protocol would leave methods at 5 but make this count 6.
    EXPECT_EQ(xml.count(QStringLiteral("<method ")), 5);
}

}  // namespace
