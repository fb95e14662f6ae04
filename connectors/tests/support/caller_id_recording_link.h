#pragma once
// A softphone link for the caller-id call manager's tests: it records every request of the manager as text
// ("accept 17", "dial 555", "presence busy"), in order, and answers nothing.

#include "QXCallerIdLink.h"

#include <QStringList>

namespace connectortest {

class CallerIdRecordingLink : public callerid::QXSoftPhoneLink {
public:
    QStringList commands;
    QString name = QStringLiteral("CounterPath Bria");

    void acceptIncomingCall(const QString& id) override { commands << "accept " + id; }
    void rejectIncomingCall(const QString& id) override { commands << "reject " + id; }
    void endActiveCall(const QString& id) override { commands << "end " + id; }
    void setActiveCallOnHold(const QString& id) override { commands << "hold " + id; }
    void resumeHeldCall(const QString& id) override { commands << "resume " + id; }
    void dial(const QString& number) override { commands << "dial " + number; }
    void setMicrophoneMute(bool mute) override { commands << QStringLiteral("mute %1").arg(mute); }
    void getPresence() override { commands << QStringLiteral("presence?"); }
    void updatePresence(const QString& presence) override { commands << "presence " + presence; }
    QString spName() const override { return name; }
};

}  // namespace connectortest
