#pragma once
// The simulated one-X program (simulated_onex_main.cpp) as a test drives it: started owning
// "ASCHeadSetConnection" on the test's bus, controlled through its "SimulatedOneXControl" protocol, and killed
// with the test (also when the test dies). Main thread; waits run the test's event loop.
//
//     SimulatedOneX softphone;
//     ASSERT_TRUE(softphone.start());
//     softphone.post("kASCIncomingCallSession", {{"callIdKey", 4}});

#include "QXOneXInterface.h"

#include "platform/ipc/peer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <signal.h>
#include <sys/prctl.h>
#include <chrono>
#include <functional>

// Runs the event loop until `done` holds, at most `ms` milliseconds.
inline bool waitFor(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class SimulatedOneX {
public:
    bool start() {
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });  // gone with the test
        process.start(QStringLiteral(ORVIK_SIMULATED_ONEX), {});
        return process.waitForStarted(5000) &&
               waitFor([] { return orvik::ipc::ownerOf(onex::kServiceName).has_value(); });
    }
    ~SimulatedOneX() {
        process.kill();
        process.waitForFinished(5000);
    }
    orvik::ipc::Reply control(const QString& selector, const QVariantList& arguments = {}) {
        return orvik::ipc::Peer(onex::kServiceName, QStringLiteral("SimulatedOneXControl"))
            .call(selector, arguments, std::chrono::seconds(5));
    }
    QStringList record() { return control("record").value.toStringList(); }
    void post(const QString& name, const QVariantMap& info = {}) { control("post:userInfo:", {name, info}); }

    QProcess process;
};
