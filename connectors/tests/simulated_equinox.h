#pragma once
// The Avaya Equinox client SDK as the Equinox link relies on it, for tests: a local server at the
// link's socket path (under the test's XDG_DATA_HOME) that reads requests ending in " \0", records
// them, answers Register, ActiveAudioDevice, GetCalls, Accept and Mute, and pushes events. Faults are
// raw writes (two texts at once, a text in two writes, no NUL, bad JSON, oversized), closing the
// connection and not listening at all. Main thread; served by the test's event loop.
//
//     SimulatedEquinox equinox;
//     ASSERT_TRUE(equinox.listen());
//     equinox.push(SimulatedEquinox::updatedEvent(4, "alerting", "Ada"));

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QString>
#include <QStringList>

class SimulatedEquinox {
public:
    SimulatedEquinox();
    ~SimulatedEquinox();

    bool listen();  // at the link's socket path
    void stopListening();
    bool connected() const { return peer_ && peer_->state() == QLocalSocket::ConnectedState; }

    // Requests as received, without the blank and NUL; and their top-level keys in short
    // ("RegisterRequest", "call.AcceptRequest"...).
    QStringList requests;
    QStringList requestKinds() const;

    // What the answers carry.
    QString playbackDevice, recordingDevice;
    QJsonValue calls;                       // under "vnd.avaya.clientresources.Call.v1" of GetCallsResponse
    QString acceptedState = "established";  // the accepted call's "callState"

    void push(const QJsonObject& message);  // one text ending in " \0"
    void writeRaw(const QByteArray& bytes);
    void close();  // the softphone quits

    static QJsonObject callObject(int id, const QString& state, const QString& name = {}, const QString& number = {},
                                  bool muted = false);
    static QJsonObject updatedEvent(int id, const QString& state, const QString& name = {}, const QString& number = {},
                                    bool muted = false);
    static QByteArray framed(const QJsonObject& message);

private:
    void onRequest(const QByteArray& text);
    void readPeer();

    QLocalServer server_;
    QPointer<QLocalSocket> peer_;
    QByteArray pending_;
};
