#pragma once
// The TCP client through which SametimeBridge talks to the suite's plug-in inside IBM Sametime.
//
// One QXSocket owns at most one QTcpSocket at a time, connects only to 127.0.0.1 on the port named by
// "In Port" in the program's Info.plist, and retries every 15 s while Sametime is not running or the
// connection has ended. It never listens. Received bytes collect in a receive buffer until readData()
// takes them; bytes written before the connection exists, and bytes still unsent when it ends, are
// dropped.
//
// Main thread only: the socket, its timers (platform/time MainLoopTimer) and the delegate calls all run
// on the Qt event loop. The delegate is not owned and must outlive the socket or be cleared. Nothing
// throws; failures are trace lines (category 16), and only a lost connection reaches the delegate.
//
//     auto socket = QXSocket::socket();  // from Bundle::main()
//     socket->setSocketDelegate(&link);
//     QXSocket::ignoreBrokenPipes();
//     socket->connect();

#include "platform/bundle/bundle.h"
#include "platform/time/main_loop_timer.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class QTcpSocket;
class QXSocket;

// Every report is optional: the defaults do nothing.
class QXSocketDelegate {
public:
    virtual ~QXSocketDelegate() = default;
    virtual void socketConnected(QXSocket* socket) { (void)socket; }
    // The connection ended: end of stream, or a read or write error.
    virtual void socketDisconnected(QXSocket* socket) { (void)socket; }
    // New bytes joined the receive buffer; `length` is the buffer's whole length.
    virtual void socketDataAvailable(QXSocket* socket, std::uint32_t length) { (void)socket, (void)length; }
    // Everything written so far has left the send buffer.
    virtual void socketDataSent(QXSocket* socket) { (void)socket; }
    virtual void socketWillConnectionTimedOut(QXSocket* socket, double seconds) { (void)socket, (void)seconds; }
    // Only a listening socket accepts; this one never listens.
    virtual void socketWillConnectionAccept(QXSocket* socket, QXSocket* accepted) { (void)socket, (void)accepted; }
};

class QXSocket {
public:
    static constexpr const char* kLocalHost = "127.0.0.1";
    static constexpr std::chrono::seconds kConnectRetryInterval{15};

    // A socket created and scheduled, with "In Port" from the bundle's Info.plist; none when creation
    // or scheduling fails.
    static std::unique_ptr<QXSocket> socket(const orvik::Bundle& bundle = orvik::Bundle::main());
    // A write to a closed connection then returns an error instead of ending the program.
    static void ignoreBrokenPipes();

    explicit QXSocket(const orvik::Bundle& bundle);
    ~QXSocket();
    QXSocket(const QXSocket&) = delete;
    QXSocket& operator=(const QXSocket&) = delete;

    void setSocketDelegate(QXSocketDelegate* delegate) { delegate_ = delegate; }

    // Starts connecting: the first attempt runs at the next turn of the event loop.
    void connect();
    // One connection attempt (the retry timer's action).
    void reconnect();
    // Starts a connect to a loopback address given as text (no name lookup). True means only that the
    // connect was started; its outcome arrives later. A timeout of zero or more reports
    // socketWillConnectionTimedOut once it expires; a negative one sets none.
    bool connectToHost(const QString& host, std::uint16_t port, double timeoutSeconds = -1.0);
    void write(const char* bytes, std::uint32_t length);
    // Takes the whole receive buffer; none when it is empty.
    std::optional<QByteArray> readData();
    void closeSocket();

    bool createSocket();
    bool scheduleOnCurrentRunLoop();

    bool isConnected() const { return isSocketConnected_; }
    bool isListening() const { return isSocketListening_; }
    // The plug-in's port; none when "In Port" is missing, 0 or not a port number.
    std::optional<std::uint16_t> inPort() const { return inPort_; }
    // Whether a retry timer is running, and its period.
    bool isRetrying() const { return retryConnectionTimer_ && retryConnectionTimer_->isValid(); }
    std::chrono::seconds retryInterval() const { return retryInterval_; }

private:
    void startRetryTimer(std::chrono::seconds interval);
    void dropRetryTimer();
    void socketConnected();
    void socketDataAvailable();
    void socketBytesWritten();
    void socketFailed(const QString& reason);
    void socketDisconnected();
    void connectionTimedOut(double seconds);
    void releaseNativeSocket();

    QXSocketDelegate* delegate_ = nullptr;
    std::optional<std::uint16_t> inPort_;
    std::unique_ptr<QTcpSocket> socketRef_;
    bool scheduled_ = false;  // the socket's signals reach this object
    std::shared_ptr<orvik::time::MainLoopTimer> connectionTimer_;
    std::shared_ptr<orvik::time::MainLoopTimer> retryConnectionTimer_;
    std::chrono::seconds retryInterval_{0};
    bool isSocketConnected_ = false;
    bool isSocketListening_ = false;
    QByteArray receiveBuffer_;
    int inSocketSignal_ = 0;  // > 0 while a signal of socketRef_ is being handled
};
