#pragma once
// One call as the call manager keeps it, and the class-wide registry of every live call of the process.
//
// Ownership: the registry owns its calls; a call is created into it (create) and leaves it only through
// deleteCall. Pointers handed out stay valid until then. Threads: the main thread only.
// resetRegistry() empties it, for tests that start each case afresh.
//
//     QXSoftPhoneCall* call = QXSoftPhoneCall::create(7, QXSoftPhoneCall::IncomingRing, QXSoftPhoneCall::Incoming);
//     QXSoftPhoneCall::deleteCall(7);

#include <QList>
#include <QString>

#include <cstdint>

class QXSoftPhoneCall {
public:
    enum State : std::int32_t {
        Outgoing = 0,
        IncomingRing = 1,
        InProgress = 2,
        OnHold = 3,
        FinishPending = 4,
        InProgressPending = 5,
        OnHoldPending = 6,
        IncomingRingInProgressPending = 7,
    };
    enum Type : std::int32_t { Incoming = 0, OutgoingType = 1 };

    // initWithCallId:CallState:CallType: the call joins the registry (and the held list in state 3).
    static QXSoftPhoneCall* create(std::int32_t callId, std::int32_t state, std::int32_t type);

    std::int32_t Id() const { return callId; }
    std::int32_t state() const { return callState; }
    // Entering state 3 appends the call to the held list, leaving it removes it.
    void setState(std::int32_t state);
    std::int32_t type() const { return callType; }
    std::int32_t conferenceId() const { return conferenceIdValue; }
    void setConferenceId(std::int32_t id) { conferenceIdValue = id; }
    bool isConferenceCall() const { return conferenceIdValue != 0; }
    bool isOnRemotehold() const { return onRemotehold; }
    void setOnRemotehold(bool held) { onRemotehold = held; }
    const QString& calledParty() const { return calledPartyName; }
    void setCalledParty(const QString& party) { calledPartyName = party; }
    const QString& partnerDisplayName() const { return partnerDisplayId; }
    void setPartnerDisplayName(const QString& name) { partnerDisplayId = name; }

    // ---- the registry ----
    static std::int32_t numberOfCalls();
    static QList<QXSoftPhoneCall*> allCalls();  // a copy, in order of creation
    static QXSoftPhoneCall* findCall(std::int32_t callId);
    static QXSoftPhoneCall* findCallByState(std::int32_t state);
    static QXSoftPhoneCall* nextOnHoldCall();  // the call held longest
    static QList<QXSoftPhoneCall*> conferenceCallForId(std::int32_t conferenceId);
    // Removes and deletes the first call with the id; an unknown id changes nothing.
    static void deleteCall(std::int32_t callId);
    static void resetRegistry();
    // Empties the registry and the held list (a softphone that logged off or went away).
    static void clearAllCalls();
    // Ends the registry with the call manager that used it.
    static void Uninitialize();

    QXSoftPhoneCall(const QXSoftPhoneCall&) = delete;
    QXSoftPhoneCall& operator=(const QXSoftPhoneCall&) = delete;

private:
    QXSoftPhoneCall(std::int32_t callId, std::int32_t state, std::int32_t type);

    std::int32_t callId;
    std::int32_t callState;
    std::int32_t callType;
    std::int32_t conferenceIdValue = 0;
    bool onRemotehold = false;
    QString calledPartyName;
    QString partnerDisplayId;
};
