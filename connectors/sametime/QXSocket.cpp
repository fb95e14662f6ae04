/*
 * Keeps one TCP connection to the local plug-in going. The factory creates and wires the socket,
 * connect() arms a repeating 0 s timer, and its action reconnect() either starts a connect or
 * falls back to the 15 s period. From then on Qt's signals drive the state: a connection sets the
 * flag that write() requires, and arriving bytes gather until readData() takes them. An error or
 * end of stream closes the socket and arms the retry timer, whose next attempt builds a new
 * socket.
 */
#include "QXSocket.h"

#include "QXSameTimeSoftphone.h"
#include "QXTrace.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <signal.h>

namespace {

constexpr int kSocketCategory = 16;
constexpr int kSeverityHigh = 3;
constexpr int kSeverityLow = 5;

void trace(const QString& text, int severity = kSeverityLow) {
    QXTrace::writeLine(text, kSocketCategory, severity);
}

// "In Port" as a number or as decimal text; none unless it names a port 1..65535.
std::optional<std::uint16_t> portFrom(const orvik::Bundle& bundle) {
    // An integer value wins, and text is tried only without one. The whole trimmed text must be a
    // number: " 5000 " gives 5000, while "50x" gives none.
    std::optional<std::int64_t> value = bundle.info().integer("In Port");
    if (!value) {
        if (const auto text = bundle.infoString("In Port")) {
            bool ok = false;
            const qlonglong parsed = QString::fromStdString(*text).trimmed().toLongLong(&ok);
            if (ok)
                value = parsed;
        }
    }
    // The range is checked in 64 bits before narrowing; 65536 would otherwise become port 0 in the
    // cast.
    if (!value || *value < 1 || *value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

}  // namespace

std::unique_ptr<QXSocket> QXSocket::socket(const orvik::Bundle& bundle) {
    auto socket = std::make_unique<QXSocket>(bundle);
    // Creation must come first, since scheduling refuses to work without a socket.
    if (!socket->createSocket() || !socket->scheduleOnCurrentRunLoop())
        return nullptr;
    trace(QStringLiteral("socket created successfully"));
    trace(QStringLiteral("Scheduled successfully with run loop"));
    return socket;
}

// The setting holds for the whole process, not just for this socket.
void QXSocket::ignoreBrokenPipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

// A missing port does not stop construction: the object exists, but connect() and reconnect()
// refuse to start anything.
QXSocket::QXSocket(const orvik::Bundle& bundle) : inPort_(portFrom(bundle)) {
    trace(QStringLiteral("Initialized QXSocket"), kSeverityHigh);
    if (!inPort_)
        trace("No valid \"In Port\" in " + QString::fromStdString((bundle.folder() / "Info.plist").string()) +
                  ": the plug-in is not connected",
              kSeverityHigh);
}

QXSocket::~QXSocket() {
    // The delegate goes first, so nothing in the teardown can report to it. The retry timer's
    // action captures this object and must be dropped before it is gone.
    delegate_ = nullptr;
    connectionTimer_.reset();
    dropRetryTimer();
    closeSocket();
}

// An existing socket is kept together with its wiring. A new one starts unwired, and
// connectToHost() refuses it until scheduleOnCurrentRunLoop() has run.
bool QXSocket::createSocket() {
    trace(QStringLiteral("Create a socket"));
    if (!socketRef_) {
        socketRef_ = std::make_unique<QTcpSocket>();
        scheduled_ = false;
    }
    return socketRef_ != nullptr;
}

bool QXSocket::scheduleOnCurrentRunLoop() {
    // Wiring the same socket twice would run each handler twice per signal, so a second call is
    // refused.
    if (!socketRef_ || scheduled_) {
        trace(QStringLiteral("No Socket available"), kSeverityHigh);
        return false;
    }
    QTcpSocket* native = socketRef_.get();
    // Each handler counts itself in, so that closing from inside one defers the socket's deletion.
    auto guarded = [this](auto handler) {
        // The generic parameters swallow whatever the signal carries, such as the byte count of
        // bytesWritten, because the handlers take no arguments.
        return [this, handler](auto&&...) {
            ++inSocketSignal_;
            (this->*handler)();
            --inSocketSignal_;
        };
    };
    // The native socket is both sender and context of these connections, which lets
    // releaseNativeSocket() cut them all with a single disconnect on that pair.
    QObject::connect(native, &QTcpSocket::connected, native, guarded(&QXSocket::socketConnected));
    QObject::connect(native, &QTcpSocket::readyRead, native, guarded(&QXSocket::socketDataAvailable));
    QObject::connect(native, &QTcpSocket::bytesWritten, native, guarded(&QXSocket::socketBytesWritten));
    QObject::connect(native, &QTcpSocket::disconnected, native, guarded(&QXSocket::socketDisconnected));
    // This one is written out because it passes the error text on. The text is fetched before
    // socketFailed() runs, as that may release the socket.
    QObject::connect(native, &QTcpSocket::errorOccurred, native, [this, native](QAbstractSocket::SocketError) {
        ++inSocketSignal_;
        socketFailed(native->errorString());
        --inSocketSignal_;
    });
    scheduled_ = true;
    trace(QStringLiteral("Successfully scheduled with CFRunLoop"));
    return true;
}

bool QXSocket::connectToHost(const QString& host, std::uint16_t port, double timeoutSeconds) {
    // A connect may start only on a wired, idle socket; one that is connecting or connected is
    // left undisturbed.
    if (!socketRef_ || !scheduled_ || isSocketConnected_ || isSocketListening_ ||
        socketRef_->state() != QAbstractSocket::UnconnectedState) {
        trace(QStringLiteral(" Socket Error!"), kSeverityHigh);
        return false;
    }
    // The plug-in runs on this machine: only a loopback address given as text is accepted, so no name
    // lookup can send the connection elsewhere.
    const QHostAddress address(host);
    if (address.isNull() || !address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol) {
        trace("Host Error! " + host, kSeverityHigh);
        return false;
    }
    if (port == 0) {
        trace(QStringLiteral("Failed to connect address! port 0"), kSeverityHigh);
        return false;
    }
    socketRef_->connectToHost(address, port);
    // A failure reported at once (no socket to be had) has already closed the socket.
    if (!socketRef_)
        return false;
    if (socketRef_->state() != QAbstractSocket::ConnectingState &&
        socketRef_->state() != QAbstractSocket::ConnectedState) {
        trace("Failed to connect address! " + socketRef_->errorString(), kSeverityHigh);
        return false;
    }
    // The default of -1.0 sets no timer, and this is what reconnect() uses.
    if (timeoutSeconds >= 0) {
        connectionTimer_ = orvik::time::MainLoopTimer::start(
            std::chrono::duration_cast<orvik::time::Duration>(std::chrono::duration<double>(timeoutSeconds)), false,
            [this, timeoutSeconds] { connectionTimedOut(timeoutSeconds); });
    }
    // closeSocket() leaves received bytes readable, so leftovers of the previous connection are
    // dropped here, before the new one can deliver any.
    receiveBuffer_.clear();
    trace(QStringLiteral("Socket successfully connected to host"));
    return true;
}

void QXSocket::connect() {
    trace(QStringLiteral("Connecting"));
    if (!inPort_) {
        trace(QStringLiteral("Not connecting: no valid \"In Port\""), kSeverityHigh);
        return;
    }
    // Even the first attempt goes through the timer, so the caller returns to the event loop
    // before any result can reach the delegate.
    startRetryTimer(std::chrono::seconds(0));
}

// Runs on each tick of the retry timer and decides whether it goes on. Without a port, or with a
// connect under way or done, the timer is dropped. While Sametime is not running it is set to 15
// s. Once a connect has started it is dropped too, because socketFailed() and socketDisconnected()
// arm it again when needed.
void QXSocket::reconnect() {
    trace(QStringLiteral("Re-Connecting "));
    if (!inPort_) {
        trace(QStringLiteral("Not connecting: no valid \"In Port\""), kSeverityHigh);
        dropRetryTimer();
        return;
    }
    if (isSocketConnected_ || (socketRef_ && socketRef_->state() != QAbstractSocket::UnconnectedState)) {
        // A connect is already under way or done: nothing to retry.
        dropRetryTimer();
        return;
    }
    if (!QXSameTimeSoftphone::isRunning()) {
        if (isRetrying())
            trace(QStringLiteral("Valid connection Timer"));
        startRetryTimer(kConnectRetryInterval);
        return;
    }
    // Stays false when no connect got under way. If socketFailed() already ran inside the call and
    // armed the 15 s timer, the last condition of this method leaves that timer alone instead of
    // restarting it.
    bool started = false;
    // After a failed or lost connection there is no socket and one is built here; the very first
    // attempt finds the one made by the factory.
    if (!socketRef_ && !(createSocket() && scheduleOnCurrentRunLoop())) {
        trace(QStringLiteral("Unable to schedule"), kSeverityHigh);
    } else {
        started = connectToHost(QString::fromLatin1(kLocalHost), *inPort_);
    }
    if (started) {
        if (isRetrying())
            trace(QStringLiteral("Invalidated available timer"));
        dropRetryTimer();
        return;
    }
    // An attempt that fails at once would fail again at once: wait the retry period, not the 0 s
    // of the first attempt.
    if (retryInterval_ != kConnectRetryInterval || !isRetrying())
        startRetryTimer(kConnectRetryInterval);
}

// Dropping the old timer first keeps at most one retry timer running, whatever its period was.
void QXSocket::startRetryTimer(std::chrono::seconds interval) {
    dropRetryTimer();
    retryInterval_ = interval;
    retryConnectionTimer_ = orvik::time::MainLoopTimer::start(interval, true, [this] { reconnect(); });
}

void QXSocket::dropRetryTimer() {
    if (retryConnectionTimer_)
        retryConnectionTimer_->invalidate();
    retryConnectionTimer_.reset();
}

// Only reports: the attempt itself goes on and can still end in socketConnected() or
// socketFailed().
void QXSocket::connectionTimedOut(double seconds) {
    connectionTimer_.reset();
    if (delegate_)
        delegate_->socketWillConnectionTimedOut(this, seconds);
}

void QXSocket::socketConnected() {
    trace(QStringLiteral("Socket connected successfully "));
    if (connectionTimer_)
        connectionTimer_->invalidate();
    connectionTimer_.reset();
    // Set before the delegate is called, so that the delegate can already write() from inside its
    // callback.
    isSocketConnected_ = true;
    if (delegate_) {
        delegate_->socketConnected(this);
        trace(QStringLiteral("Called socketConnected delegate"));
    }
}

void QXSocket::socketDataAvailable() {
    trace(QStringLiteral("Data is available in socket "));
    if (!socketRef_)
        return;
    // The size before the read shows whether anything arrived. With 10 unread bytes waiting and 5
    // new ones, the delegate is told 15.
    const qsizetype before = receiveBuffer_.size();
    receiveBuffer_.append(socketRef_->readAll());
    if (receiveBuffer_.size() == before) {
        trace(QStringLiteral("Error in data buffer"), kSeverityHigh);
        return;
    }
    trace(QStringLiteral("Data appended to incoming buffer"));
    if (delegate_)
        delegate_->socketDataAvailable(this, static_cast<std::uint32_t>(receiveBuffer_.size()));
}

std::optional<QByteArray> QXSocket::readData() {
    if (receiveBuffer_.isEmpty()) {
        trace(QStringLiteral("No data available"));
        return std::nullopt;
    }
    QByteArray data;
    // The swap hands the bytes over and leaves the buffer empty in one step, so nothing is
    // delivered twice.
    data.swap(receiveBuffer_);
    return data;
}

void QXSocket::write(const char* bytes, std::uint32_t length) {
    if (length == 0 || !bytes) {
        trace(QStringLiteral("No data to write."));
        return;
    }
    // Bytes offered without a connection are dropped, not queued, and the caller learns of it only
    // through the trace.
    if (!isSocketConnected_ || !socketRef_) {
        trace(QStringLiteral("error in socket connection"), kSeverityHigh);
        return;
    }
    if (socketRef_->bytesToWrite() == 0)
        trace(QStringLiteral("Created buffer"));
    // A successful write only means that Qt has taken the bytes; they leave later, which
    // socketBytesWritten() follows.
    if (socketRef_->write(bytes, length) != static_cast<qint64>(length))
        trace("Error in writing data " + socketRef_->errorString(), kSeverityHigh);
}

void QXSocket::socketBytesWritten() {
    trace(QStringLiteral("CFSocketRef is writable"));
    if (!socketRef_)
        return;
    // The signal can come once per portion. With 300 bytes queued and 200 gone, 100 remain and the
    // delegate hears nothing until they have left too.
    if (socketRef_->bytesToWrite() > 0) {
        trace(QStringLiteral("Enabled call backs"));
        return;
    }
    trace(QStringLiteral("Disabled call backs"));
    if (delegate_)
        delegate_->socketDataSent(this);
}

void QXSocket::socketFailed(const QString& reason) {
    if (!socketRef_)
        return;
    // The flag tells a failed attempt from a broken connection. The first is retried without
    // telling the delegate, which was never told of a connection; the second takes the path of a
    // disconnect.
    if (!isSocketConnected_) {
        // A connect that failed (refused, unreachable): the socket must not stay "Connecting".
        trace("Connect failed: " + reason, kSeverityHigh);
        closeSocket();
        startRetryTimer(kConnectRetryInterval);
        return;
    }
    trace("Error in amount read: " + reason, kSeverityHigh);
    socketDisconnected();
}

void QXSocket::socketDisconnected() {
    // An end of stream can raise both an error and a disconnect. Whichever is handled first clears
    // the socket and the flag, so the delegate hears of it once.
    if (!socketRef_ || !isSocketConnected_)
        return;
    trace(QStringLiteral("Disconnected"));
    // Closing and arming the retry come before the report, so the delegate already sees
    // isConnected() false and isRetrying() true.
    closeSocket();
    startRetryTimer(kConnectRetryInterval);
    if (delegate_) {
        delegate_->socketDisconnected(this);
        trace(QStringLiteral("Called socketDisconnected: delegate"));
    }
}

// May be called with no socket open. It makes no delegate call and leaves the retry timer and the
// receive buffer alone; whoever closes decides about retrying.
void QXSocket::closeSocket() {
    trace(QStringLiteral("Close Socket"));
    if (connectionTimer_)
        connectionTimer_->invalidate();
    connectionTimer_.reset();
    if (socketRef_) {
        releaseNativeSocket();
        trace(QStringLiteral("Destroyed native socket"));
    }
    scheduled_ = false;
    isSocketConnected_ = false;
    isSocketListening_ = false;
    trace(QStringLiteral("Socket closed successfully"));
}

void QXSocket::releaseNativeSocket() {
    // The member is emptied and the signals are cut before abort(), which can itself emit
    // disconnected and would otherwise lead back into socketDisconnected().
    QTcpSocket* native = socketRef_.release();
    QObject::disconnect(native, nullptr, native, nullptr);
    // Unsent bytes go with the connection.
    native->abort();
    // Deleting a QObject while it is emitting would pull it from under Qt's own code;
    // deleteLater() waits until control is back in the event loop.
    if (inSocketSignal_ > 0)
        native->deleteLater();  // its signal is still on the stack
    else
        delete native;
}
