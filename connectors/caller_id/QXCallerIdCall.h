#pragma once
// One call of the caller-id call manager: the softphone's text id, the call state, the remote party's
// id as the softphone reported it, and the microphone mute last reported for this call.
//
// Owned by the manager's list; plain data, main thread only.

#include <QString>

#include <cstdint>

namespace callerid {

class QXSoftPhoneCall {
public:
    // The call states shared with the connector core's manager.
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

    QXSoftPhoneCall(QString callId, std::int32_t state, QString callerId, bool muted)
        : callId_(std::move(callId)), callState_(state), partnerId_(std::move(callerId)), isMute_(muted) {}

    const QString& Id() const { return callId_; }
    std::int32_t state() const { return callState_; }
    void setState(std::int32_t state) { callState_ = state; }
    const QString& callerId() const { return partnerId_; }
    void setCallerId(const QString& callerId) { partnerId_ = callerId; }
    bool muted() const { return isMute_; }
    void setMuted(bool muted) { isMute_ = muted; }

private:
    QString callId_;
    std::int32_t callState_;
    QString partnerId_;
    bool isMute_;
};

}  // namespace callerid
