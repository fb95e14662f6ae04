#pragma once
// Starts ipc_test_peer as a second program on the test bus and stops it when the test ends.

#include <signal.h>
#include <sys/prctl.h>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>

namespace orvik::testing {

inline const QString kTestProtocol = QStringLiteral("ipc_test_protocol");

class PeerProcess {
public:
    explicit PeerProcess(const QString& service,
                         const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        process_.setProcessEnvironment(environment);
        // Gone with the test program, even when it crashes.
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(ORVIK_IPC_TEST_PEER), {service});
        if (process_.waitForReadyRead(15000))
            status_ = QString::fromLatin1(process_.readLine()).trimmed();
    }
    ~PeerProcess() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // "registered", "taken", "no bus", "refused", or empty when the program did not start.
    const QString& status() const { return status_; }
    // True once the program has ended, also when the event loop that ran a call already saw it end
    // (QProcess answers false for a program that finished before the wait).
    bool waitForExit(int milliseconds = 10000) {
        return process_.state() == QProcess::NotRunning || process_.waitForFinished(milliseconds);
    }
    // The program's next line of output; empty when none comes in time.
    QString nextLine(int milliseconds) {
        QDeadlineTimer deadline(milliseconds);
        while (!process_.canReadLine() && !deadline.hasExpired())
            if (!process_.waitForReadyRead(static_cast<int>(deadline.remainingTime())) &&
                process_.state() == QProcess::NotRunning)
                break;
        return QString::fromLatin1(process_.readLine()).trimmed();
    }

private:
    QProcess process_;
    QString status_;
};

}  // namespace orvik::testing
