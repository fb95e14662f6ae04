// The Equinox link: the SDK socket's connection, the status tick, the requests and the replies.

#include "QXEquinoxInterface.h"

#include "QXAvayaCallManager.h"
#include "QXTrace.h"
#include "QXUtilities.h"

#include "platform/paths/paths.h"

#include <QFile>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace equinox {

namespace {

// Links the Equinox SDK's Unix socket with the call manager: commands become requests, and replies
// become call manager events. A repeating timer connects when the softphone runs and drops the
// socket when it does not. Received bytes pass through processServerData, the framer and handle,
// and single calls end in updateCallStatusOnDevice. A null clientSocket is the one sign of no
// connection: send() then does nothing. A failed send closes the connection on the spot, so code
// that goes on after sending must look at clientSocket again.
constexpr int kCategory = 10;
const QString kName = QStringLiteral("Avaya Equinox");
const QString kBundleId = QStringLiteral("com.avaya.Avaya-Equinox");

void trace(const QString& text, int severity = 6) {
    QXTrace::writeLine(text, kCategory, severity);
}

// Null when the shared instance is some other kind of call manager, so callers check the result
// before using it.
QXAvayaCallManager* manager() {
    return dynamic_cast<QXAvayaCallManager*>(QXSoftPhoneCallManager::getSharedInstance());
}

// A connected Unix-domain stream socket to `path` whose peer runs as this user, or -1 with errno set
// and the reason in `failure`.
int connectToSdk(const QByteArray& path, QString* failure) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Linux keeps 107 bytes and the NUL: a longer path would name another socket once cut.
    if (path.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) {
        *failure = QStringLiteral("Failed to connect to socket. Error :- %1.\n")
                       .arg(QString::fromLocal8Bit(std::strerror(ENAMETOOLONG)));
        return -1;
    }
    // SOCK_CLOEXEC keeps programs started from this process from inheriting the connection.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *failure =
            QStringLiteral("Failed to create socket. Error :- %1.\n").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    // The structure was zeroed above and the path is at most 107 bytes, so a NUL always follows
    // the copied bytes.
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        *failure = QStringLiteral("Failed to connect to socket. Error :- %1.\n")
                       .arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return -1;
    }
    // The kernel names the user at the other end. The check comes before anything is sent, so a
    // server run by another user never receives the register request.
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
        *failure = QStringLiteral("Socket peer is not this user (uid %1); connection closed.\n").arg(peer.uid);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

QXAvayaInterface::QXAvayaInterface()
    : QXAvayaSoftphoneStatus(kName, [] {
          return QXUtilities::getUtilitySoftphoneStatusBundleId(kBundleId, kName, QStringLiteral("3.0"));
      }) {
    trace(QStringLiteral("init called \n"));
}

QXAvayaInterface::~QXAvayaInterface() {
    // The timer's callback uses this object, so it has to stop first.
    if (statusTimer)
        statusTimer->invalidate();
    // This is QObject::disconnect, which removes the signal handlers rather than closing the
    // socket. They capture this object, and without it the socket's destruction could call
    // softphoneClosed() on an object already being torn down.
    if (clientSocket)
        clientSocket->disconnect();
}

std::optional<QString> QXAvayaInterface::socketPath() {
    const passwd* user = ::getpwuid(::getuid());
    // The login name becomes part of a file name, so it must pass as a single path component. For
    // the login "user1" the file is AvayaCSDK-user1 in the application data folder.
    if (!user || !orvik::paths::isSafeComponent(user->pw_name))
        return std::nullopt;
    const auto folder = orvik::paths::applicationData(kBundleId.toStdString());
    if (!folder)
        return std::nullopt;
    return QFile::decodeName((*folder / (std::string("AvayaCSDK-") + user->pw_name)).c_str());
}

// ---- start-up and status ----

void QXAvayaInterface::initializeAvaya() {
    softphoneStatus = QXSoftphoneNotKnownYet;
    trace(QStringLiteral("Start creating connection with Avaya Server for communication "));
    // Runs before the start-up report below, so softphoneStatus already says whether the
    // connection was made.
    registerWithAvayaSocket();
    trace(QStringLiteral("set softphone interface with Call Manager "));
    if (QXAvayaCallManager* m = manager())
        m->setSoftphoneInterface(this);
    trace(QStringLiteral("Update App Service about the softphone status "));
    tellStartUpStatus();
    statusTimer = orvik::time::MainLoopTimer::start(std::chrono::seconds(7), true, [this] { updateSoftphoneStatus(); });
    // Runs the first check now instead of seven seconds later; if the first connection attempt
    // failed and the softphone runs, it is repeated here.
    statusTimer->fire();
    getCurrentAudioSelected();
    trace(QStringLiteral("Avaya Softphone Init Successs "));
}

void QXAvayaInterface::updateSoftphoneStatus() {
    if (followUtilityStatus() == QXSoftphoneRunning) {
        // Without a socket each tick tries again, which is how the link recovers after the
        // softphone restarts. The result is reported whether the attempt worked or not.
        if (!clientSocket) {
            registerWithAvayaSocket();
            updateAvayaStatus(softphoneStatus);
        }
        // The reply comes back through handle() to updateAudioStatus, so a changed audio device is
        // noticed within about one tick.
        getCurrentAudioSelected();
    } else {
        releaseConnection();
    }
    // There is a line only when the status changed, so the tick does not fill the trace.
    if (const auto line = statusLineOnChange())
        trace(*line, 3);
}

// ---- the connection ----

void QXAvayaInterface::registerWithAvayaSocket() {
    if (clientSocket) {
        trace(QStringLiteral("Valid socket connection exits. No need to register again.\n"));
        return;
    }
    const std::optional<QString> path = socketPath();
    if (!path) {
        trace(QStringLiteral("Failed to connect to socket. Error :- the login name is not a file name.\n"));
        softphoneStatus = QXSoftphoneNotLoggedIn;
        return;
    }
    trace(QStringLiteral("Socket Path is %1").arg(*path));
    QString failure;
    // The socket is connected by hand and given to Qt afterwards, so that the peer's user is
    // checked first.
    const int fd = connectToSdk(QFile::encodeName(*path), &failure);
    if (fd < 0) {
        trace(failure);
        softphoneStatus = QXSoftphoneNotLoggedIn;
        return;
    }
    clientSocket = std::make_unique<QLocalSocket>();
    if (!clientSocket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        trace(QStringLiteral("Failed to connect to socket. Error :- %1.\n").arg(clientSocket->errorString()));
        // Qt did not take over the descriptor, so it is closed by hand below. With clientSocket
        // null again, the next tick can make a new attempt.
        clientSocket.reset();
        ::close(fd);
        softphoneStatus = QXSoftphoneNotLoggedIn;
        return;
    }
    // A text cut off by the end of the previous connection must not be joined to the first bytes
    // of this one.
    framer = Framer();
    QObject::connect(clientSocket.get(), &QLocalSocket::readyRead, [this] { processServerData(); });
    QObject::connect(clientSocket.get(), &QLocalSocket::disconnected, [this] { softphoneClosed(); });
    QObject::connect(clientSocket.get(), &QLocalSocket::errorOccurred,
                     [this](QLocalSocket::LocalSocketError) { softphoneClosed(); });
    send(registerRequest(transactionId()));
    // A failed send has already closed the connection and reported QXSoftphoneNotLoggedIn; setting
    // ready without this check would overwrite that.
    if (clientSocket)
        softphoneStatus = QXSoftphoneReady;
}

// Drops the connection without reporting it; softphoneClosed() adds the reports for the manager
// and the status.
void QXAvayaInterface::releaseConnection() {
    if (!clientSocket)
        return;
    // clientSocket becomes null before anything else, and the handlers are removed before abort(),
    // so closing the socket cannot lead back into softphoneClosed().
    QLocalSocket* socket = clientSocket.release();
    socket->disconnect();
    socket->abort();
    socket->deleteLater();  // may be in the middle of one of its own signals
}

// Reached from both socket signals, from a failed send and from an oversized text, sometimes more
// than once for the same loss. The first call does the work and later ones return on the null
// socket.
void QXAvayaInterface::softphoneClosed() {
    if (!clientSocket)
        return;
    trace(QStringLiteral("Recieved no data from the avaya socket.\n"));
    // Comes before the manager is told, so a request it makes in response finds no socket and is
    // simply not sent.
    releaseConnection();
    if (QXAvayaCallManager* m = manager())
        m->fromSoftphoneLoggedOff();
    updateAvayaStatus(QXSoftphoneNotLoggedIn);
}

void QXAvayaInterface::send(const QByteArray& request) {
    if (!clientSocket)
        return;
    // The socket writes with MSG_NOSIGNAL: a closed peer is an error here, never SIGPIPE.
    if (clientSocket->write(request) != request.size() || !clientSocket->flush() ||
        clientSocket->state() != QLocalSocket::ConnectedState)
        softphoneClosed();
}

void QXAvayaInterface::processServerData() {
    if (!clientSocket)
        return;
    // A read can end in the middle of a text, so only the complete ones are handled here.
    const Framer::Result result = framer.feed(clientSocket->readAll());
    for (const QByteArray& text : result.texts) {
        trace(QStringLiteral("String recieved -> %1").arg(QString::fromUtf8(text)));
        handle(text);
        // Handling a text can send a request, and a failed send drops the connection. The texts
        // still left are then given up.
        if (!clientSocket)
            return;
    }
    // Checked last, so complete texts that came before the oversized one are still handled.
    if (result.overflow) {
        trace(QStringLiteral("A text from the avaya socket is over %1 bytes; connection dropped.\n").arg(kMaxText));
        softphoneClosed();
    }
}

// ---- replies and events ----

void QXAvayaInterface::handle(const QByteArray& text) {
    const Message message = parseMessage(text);
    QXAvayaCallManager* m = manager();
    switch (message.kind) {
        case Message::Kind::Invalid:
            trace(QStringLiteral("Error parsing JSON: %1").arg(message.error));
            return;
        case Message::Kind::Register:
            trace(QStringLiteral("Recieved Response for RegisterRequest\n"));
            return;
        case Message::Kind::AudioDevices:
            updateAudioStatus(message.audioDevices);
            return;
        case Message::Kind::Updated:
            trace(QStringLiteral("Recieved Updated Event\n"));
            if (message.call)
                updateCallStatusOnDevice(message.call);
            else
                trace(QStringLiteral("UpdatedEvent did not contain call information\n"));
            return;
        case Message::Kind::Mute:
            trace(QStringLiteral("Recieved MuteResponse\n"));
            if (!message.call)
                trace(QStringLiteral("MuteResponse did not contain call information\n"));
            else if (m)
                m->fromSoftphoneMicrophoneMute(isMuted(*message.call));
            return;
        case Message::Kind::Accept: {
            trace(QStringLiteral("Recieved AcceptResponse\n"));
            if (!message.call) {
                trace(QStringLiteral("AcceptResponse did not contain call information\n"));
                return;
            }
            trace(message.call->value(QStringLiteral("callId")).toString());
            // An ignored call that the headset answered is connected.
            if (message.call->value(QStringLiteral("callState")).toString() == QLatin1String("ignored")) {
                QVariantMap connected = *message.call;
                connected.insert(QStringLiteral("callState"), QStringLiteral("established"));
                updateCallStatusOnDevice(connected);
            }
            return;
        }
        case Message::Kind::Calls:
            trace(QStringLiteral("Recieved GetCallResponse\n"));
            // The reply has several shapes: no content, a single call treated like an event, or a
            // list passed whole to the manager. A list that arrives without a manager is dropped
            // without a trace line.
            if (message.noCallContent)
                trace(QStringLiteral("GetCallResponse - No call details available.\n"));
            else if (message.call)
                updateCallStatusOnDevice(message.call);
            else if (message.calls && m)
                m->fromSoftphoneCallUpdate(message.calls);
            else if (!message.calls)
                trace(QStringLiteral("GetCallsResponse did not contain call information\n"));
            return;
        case Message::Kind::Dtmf:
            trace(QStringLiteral("Recieved DTMF Response\n"));
            if (message.call)
                updateCallStatusOnDevice(message.call);
            else
                trace(QStringLiteral("GetCallResponse - No call details available.\n"));
            return;
        case Message::Kind::Other:
            return;
    }
}

// Translates the SDK's call state into the matching manager event. A call without a usable id is
// dropped, and a state not listed here changes nothing.
void QXAvayaInterface::updateCallStatusOnDevice(const std::optional<QVariantMap>& call) {
    trace(QStringLiteral("UpdateCallStatusOnDevice - Initated Call Update on Device\n"));
    if (!call) {
        trace(QStringLiteral("UpdateCallStatusOnDevice - No call information provided\n"));
        return;
    }
    QXAvayaCallManager* m = manager();
    const std::optional<std::int32_t> id = callIdOf(*call);
    if (!m || !id)
        return;
    const QString state = call->value(QStringLiteral("callState")).toString();
    if (state == QLatin1String("alerting")) {
        m->fromSoftphoneIncomingCall(call->value(QStringLiteral("remotePartyName")).toString(), *id);
    } else if (state == QLatin1String("remote alerting") || state == QLatin1String("initiating")) {
        trace(QStringLiteral("UpdateCallStatusOnDevice -initiating or remote alerting state\n"));
        m->fromSoftphoneOutgoingCall(*id);
        m->fromSoftphonePartnerHandle(call->value(QStringLiteral("remotePartyNumber")).toString(), *id);
    } else if (state == QLatin1String("established")) {
        trace(QStringLiteral("UpdateCallStatusOnDevice - established state\n"));
        // Set first, so the mute state is already current when the manager handles the call in
        // progress.
        m->setMuted(isMuted(*call));
        m->fromSoftphoneCallInProgress(*id);
    } else if (state == QLatin1String("held")) {
        m->fromSoftphoneCallOnHold(*id);
    } else if (state == QLatin1String("ended")) {
        m->fromSoftphoneCallEnded(*id);
    } else if (state == QLatin1String("ignored")) {
        m->fromSoftphoneCallIgnored(*id);
    }
}

// ---- the audio-device check ----

void QXAvayaInterface::updateAudioStatus(const std::optional<QVariantList>& devices) {
    if (!devices) {
        trace(QStringLiteral("\nupdateAudioStatus:  deviceInfo is nil \n"));
        return;
    }
    // These stay null when no entry names a device. If several entries carry the same key, the
    // last one wins.
    QString playback, recording;
    for (const QVariant& entry : *devices) {
        const QVariantMap device = entry.toMap();
        if (device.contains(QStringLiteral("playbackDevice.v1")))
            playback = device.value(QStringLiteral("playbackDevice.v1")).toString();
        if (device.contains(QStringLiteral("recordingDevice.v1")))
            recording = device.value(QStringLiteral("recordingDevice.v1")).toString();
    }
    // Only a null name counts as missing; an empty but present one is passed on as a name.
    const auto named = [](const QString& name) { return name.isNull() ? std::nullopt : std::optional(name); };
    const std::int32_t result = audioVerdict(
        named(playback), named(recording), utilityStatus() == QXSoftphoneRunning,
        {QStringLiteral("Built-in Output"), QStringLiteral("Built-in Input")},
        [this](const QString& name) { return driverDelegate && driverDelegate->onSelectedDeviceFound(name); },
        [](const QString& line) { trace(line); });
    // The verdict is reported through the same channel as the connection status, so an audio
    // problem shows up as a softphone status.
    updateAvayaStatus(result);
    if (driverDelegate)
        driverDelegate->onSelectedDevice(playback);
}

// ---- requests ----

void QXAvayaInterface::acceptIncomingCall(std::int32_t callId) {
    trace(QStringLiteral("AcceptCall %1\n").arg(callId));
    send(acceptRequest(callId, transactionId()));
}

// Sent as an ignore request, not as a terminate request, which is kept for endActiveCall().
void QXAvayaInterface::rejectIncomingCall(std::int32_t callId) {
    trace(QStringLiteral("RejectCall %1\n").arg(callId));
    send(ignoreRequest(callId, transactionId()));
}

void QXAvayaInterface::endActiveCall(std::int32_t callId) {
    trace(QStringLiteral("EndCall %1\n").arg(callId));
    send(terminateRequest(callId, transactionId()));
}

void QXAvayaInterface::setActiveCallOnHold(std::int32_t callId) {
    trace(QStringLiteral("SetCallOnHold %1\n").arg(callId));
    send(holdRequest(callId, true, transactionId()));
}

// The same hold request as above, with false to take the call off hold.
void QXAvayaInterface::resumeHeldCall(std::int32_t callId) {
    trace(QStringLiteral("ResumeHeldCall %1\n").arg(callId));
    send(holdRequest(callId, false, transactionId()));
}

void QXAvayaInterface::setMicrophoneMute(std::int32_t callId, bool muted) {
    trace(QStringLiteral("SetMicrophoneMute \n"));
    send(muteRequest(callId, muted, transactionId()));
}

// call, dial and redial send the same create request and differ only in their trace line.
void QXAvayaInterface::call(const QString& number) {
    trace(QStringLiteral("Call ->  %1\n").arg(number));
    send(createRequest(number, transactionId()));
}

void QXAvayaInterface::dial(const QString& number) {
    trace(QStringLiteral("Dial ->  %1\n").arg(number));
    send(createRequest(number, transactionId()));
}

void QXAvayaInterface::redial(const QString& number) {
    trace(QStringLiteral("Redial -> %1\n").arg(number));
    send(createRequest(number, transactionId()));
}

// The result is always empty, because the answer comes later as a calls message. Callers must not
// read it as "no calls".
std::optional<QVariantList> QXAvayaInterface::getCurrentStateFromSP() {
    trace(QStringLiteral("getCurrentStateFromSP : Entering \n"));
    send(getCallsRequest(transactionId()));
    trace(QStringLiteral("getCurrentStateFromSP : Exiting \n"));
    return std::nullopt;
}

// Empty for the same reason: the devices arrive later in updateAudioStatus.
std::optional<QVariantList> QXAvayaInterface::getCurrentAudioSelected() {
    trace(QStringLiteral("getCurrentAudioSelected : Entering \n"));
    send(activeAudioDeviceRequest(transactionId()));
    trace(QStringLiteral("getCurrentAudioSelected : Exiting \n"));
    return std::nullopt;
}

}  // namespace equinox
