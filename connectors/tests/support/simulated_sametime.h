#pragma once
// The far end of SametimeBridge's line protocol for tests: the suite's Sametime plug-in as a TCP server
// on 127.0.0.1 (ephemeral port), and Sametime "installed" and "running" in a scratch XDG tree.
//
// The plug-in records every byte and request line it reads and writes event lines when told, with the
// faults a real peer shows: several events in one write, a line split over writes, LF or CR LF endings,
// raw bytes (bad UTF-8, a long line without LF), reads held back, a close, and not listening at all. It
// lives on the test's thread and works while the test runs the Qt event loop (orvik::testing::waitUntil).
//
//     SimulatedSametimePlugin plugin;
//     SametimeDesktop desktop;  desktop.run();
//     plugin.send({"LoginEvent 0 alice"});
//     waitUntil([&] { return plugin.requests().size() == 1; });

#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/types.h>
#include <cstdint>
#include <filesystem>

namespace orvik::testing {

class SimulatedSametimePlugin {
public:
    SimulatedSametimePlugin();  // listening
    ~SimulatedSametimePlugin();
    SimulatedSametimePlugin(const SimulatedSametimePlugin&) = delete;
    SimulatedSametimePlugin& operator=(const SimulatedSametimePlugin&) = delete;

    std::uint16_t port() const { return port_; }
    // Listens again on the same port, or stops listening (a connect is then refused).
    bool listen();
    void stopListening();

    int connections() const { return connections_; }
    bool isConnected() const;
    // Closes the current connection from this end.
    void close();

    // Every byte read from the connector, across connections.
    const QByteArray& received() const { return received_; }
    // The complete request lines read so far, each with its line ending.
    QList<QByteArray> requests() const;

    // "\n" (the default) or "\r\n", appended to each event line.
    void setLineEnding(const QByteArray& ending) { ending_ = ending; }
    // All lines in one write.
    void send(const QStringList& lines);
    // One write per line, each flushed before the next.
    void sendEach(const QStringList& lines);
    // Bytes exactly as given, in one write.
    void sendRaw(const QByteArray& bytes);

    // While held, nothing more is read from the connection, so the connector's writes back up.
    void holdReads(bool hold);
    // Caps the kernel's receive buffer of the connections accepted from now on (it otherwise grows to
    // net.ipv4.tcp_rmem's largest), so that held reads back up into the connector's send buffer soon.
    bool limitReceiveBuffer(int bytes);

private:
    void accept();
    void write(const QByteArray& bytes);

    QTcpServer server_;
    std::uint16_t port_ = 0;
    QPointer<QTcpSocket> connection_;
    int connections_ = 0;
    bool holding_ = false;
    QByteArray received_;
    QByteArray ending_ = "\n";
};

// Sametime as an installed application ("com.ibm.Sametime", version 9.0) in a scratch XDG data folder;
// run() starts its program (a copy of sleep with a name of its own) until stop() or the end of the test; stop()
// also ends the copies the connector started through the desktop entry.
class SametimeDesktop {
public:
    SametimeDesktop();
    ~SametimeDesktop();
    SametimeDesktop(const SametimeDesktop&) = delete;
    SametimeDesktop& operator=(const SametimeDesktop&) = delete;

    void run();
    void stop();
    bool running() const { return pid_ > 0; }

private:
    TempDir dir_;
    ScopedEnv dataHome_;
    ScopedEnv dataDirs_;
    std::filesystem::path program_;
    pid_t pid_ = -1;
};

// A bundle folder whose Info.plist holds "In Port" (omitted when `port` is negative).
class SametimeBundle {
public:
    explicit SametimeBundle(long long port);
    const std::filesystem::path& folder() const { return dir_.path(); }

private:
    TempDir dir_;
};

}  // namespace orvik::testing
