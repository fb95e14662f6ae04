#pragma once
// One call of the softphone's call list, as a call-status reply describes it: the call and its one
// remote participant. Plain values, copied freely.

#include <QString>

#include <cstdint>
#include <optional>

struct CallParticipant {
    QString number;
    QString displayName;
    std::int32_t callState = -1;     // QXBriaCallState
    std::int64_t timeInitiated = 0;  // 0 when the reply does not give it

    bool operator==(const CallParticipant&) const = default;
};

struct CallInfo {
    QString callId;
    std::int32_t holdState = -1;                     // QXBriaHoldState
    std::optional<CallParticipant> participantInfo;  // none unless the call has exactly one participant

    bool operator==(const CallInfo&) const = default;
};
