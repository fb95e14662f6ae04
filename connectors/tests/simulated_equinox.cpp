/*
 * Plays the softphone's end of a local socket, so that the link can be tested without the real
 * client. Incoming bytes collect until a terminator completes a text, which is recorded first and
 * then answered according to its top-level key. Answers and pushed events leave by the same route,
 * framed and written to the one current peer. Everything runs from socket signals, so the test's
 * event loop must turn for requests to be seen.
 */
#include "simulated_equinox.h"

#include "QXEquinoxInterface.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

namespace {

const QString kCall = QStringLiteral("vnd.avaya.clientresources.Call.v1");
const QString kPrefix = QStringLiteral("vnd.avaya.clientresources.");

}  // namespace

// The newest connection wins: a link that reconnects replaces the earlier peer, which is deleted
// later because its own signals may still be on the stack.
SimulatedEquinox::SimulatedEquinox() {
    QObject::connect(&server_, &QLocalServer::newConnection, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            if (peer_)
                peer_->deleteLater();
            peer_ = socket;
            // Half a text left by the previous connection must not be joined to the first text of
            // the new one.
            pending_.clear();
            QObject::connect(socket, &QLocalSocket::readyRead, [this] { readPeer(); });
        }
    });
}

SimulatedEquinox::~SimulatedEquinox() {
    if (peer_)
        peer_->abort();
    server_.close();
}

bool SimulatedEquinox::listen() {
    const auto path = equinox::QXAvayaInterface::socketPath();
    if (!path)
        return false;
    QDir().mkpath(QFileInfo(*path).absolutePath());
    // A socket file left by a run that ended abruptly would make listen() fail.
    QLocalServer::removeServer(*path);
    return server_.listen(*path);
}

void SimulatedEquinox::stopListening() {
    // Ends only the accepting of new connections; the current peer stays connected until close().
    server_.close();
}

QStringList SimulatedEquinox::requestKinds() const {
    QStringList kinds;
    for (const QString& request : requests) {
        const QJsonObject top = QJsonDocument::fromJson(request.toUtf8()).object();
        // "vnd.avaya.clientresources.call.AcceptRequest.v1" becomes "call.AcceptRequest". Text
        // that is not a JSON object gives "?", so positions still match those in requests.
        kinds << (top.isEmpty() ? QStringLiteral("?") : top.keys().front().mid(kPrefix.size()).remove(".v1"));
    }
    return kinds;
}

void SimulatedEquinox::readPeer() {
    pending_.append(peer_->readAll());
    qsizetype end;
    // The length 2 is explicit because a plain literal would end at its NUL. One read may hold
    // several texts or part of one: from "{} \0{" the loop takes "{}" and leaves "{" for the next
    // read.
    while ((end = pending_.indexOf(QByteArray(" \0", 2))) >= 0) {
        const QByteArray text = pending_.left(end);
        pending_.remove(0, end + 2);
        requests << QString::fromUtf8(text);
        onRequest(text);
    }
}

void SimulatedEquinox::onRequest(const QByteArray& text) {
    const QJsonObject top = QJsonDocument::fromJson(text).object();
    // Empty for bad JSON, which then matches no branch: such a request is recorded but gets no
    // answer.
    const QString key = top.keys().value(0);
    const QJsonObject body = top.value(key).toObject();
    const auto answer = [&](const char* response, const QJsonObject& content) {
        QJsonObject withTransaction = content;
        // The request's own id is returned, so that an answer can be matched to its request.
        withTransaction.insert("transactionId", body.value("transactionId"));
        push({{kPrefix + QLatin1String(response), withTransaction}});
    };
    if (key.endsWith("RegisterRequest.v1")) {
        answer("RegisterResponse.v1", {});
    } else if (key.endsWith("call.ActiveAudioDeviceRequest.v1")) {
        QJsonObject devices;
        // Null means the test set no device and the entry is left out; an empty but non-null name
        // is still sent.
        if (!playbackDevice.isNull())
            devices.insert("playbackDevice.v1", QJsonObject{{"deviceName", playbackDevice}});
        if (!recordingDevice.isNull())
            devices.insert("recordingDevice.v1", QJsonObject{{"deviceName", recordingDevice}});
        answer("call.ActiveAudioDeviceResponse.v1", devices);
    } else if (key.endsWith("call.GetCallsRequest.v1")) {
        answer("call.GetCallsResponse.v1", calls.isUndefined() ? QJsonObject{} : QJsonObject{{kCall, calls}});
    } else if (key.endsWith("call.AcceptRequest.v1")) {
        answer("call.AcceptResponse.v1", {{kCall, callObject(body.value("callId").toString().toInt(), acceptedState)}});
    } else if (key.endsWith("call.MuteRequest.v1")) {
        QJsonObject call = callObject(body.value("callId").toString().toInt(), "established");
        // Replaces the "false" that callObject() filled in with the value requested.
        call.insert("muted", body.value("muted"));
        answer("call.MuteResponse.v1", {{kCall, call}});
    }
}

void SimulatedEquinox::push(const QJsonObject& message) {
    writeRaw(framed(message));
}

void SimulatedEquinox::writeRaw(const QByteArray& bytes) {
    if (peer_) {
        peer_->write(bytes);
        // Hands the bytes over now instead of on a later event loop pass, so a test can send one
        // text in separate writes.
        peer_->flush();
    }
}

void SimulatedEquinox::close() {
    if (peer_) {
        peer_->disconnectFromServer();
        peer_->deleteLater();
    }
}

QJsonObject SimulatedEquinox::callObject(int id, const QString& state, const QString& name, const QString& number,
                                         bool muted) {
    // The id and the muted state travel as text, not as a JSON number and boolean.
    return {{"callId", QString::number(id)},
            {"callState", state},
            {"remotePartyName", name},
            {"remotePartyNumber", number},
            {"muted", muted ? "true" : "false"}};
}

QJsonObject SimulatedEquinox::updatedEvent(int id, const QString& state, const QString& name, const QString& number,
                                           bool muted) {
    return {{kPrefix + "call.UpdatedEvent.v1", QJsonObject{{kCall, callObject(id, state, name, number, muted)}}}};
}

QByteArray SimulatedEquinox::framed(const QJsonObject& message) {
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + QByteArray(" \0", 2);
}
