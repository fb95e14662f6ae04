#pragma once
// The softphone link of an Avaya connector (the Equinox link or the one-X link), as the Avaya call
// manager drives it: call commands by integer call id, mute per call, and the two look-ups of the
// softphone's state. Each link lives in its own namespace and implements this.
//
// Not owned by the manager; main thread only. A command to a softphone that is not connected is the
// link's concern: the manager never waits for an answer. The Skype-only commands of the core's link do
// nothing here: the Avaya softphones report the caller's name and the number with their call events.

#include "QXSoftphoneLink.h"

#include <QStringList>
#include <QVariantList>

#include <cstdint>
#include <optional>

class QXAvayaInterface : public QXSoftphoneLink {
public:
    using QXSoftphoneLink::setMicrophoneMute;
    // setMicrophoneMute:isMuted:
    virtual void setMicrophoneMute(std::int32_t callId, bool muted) = 0;
    // The softphone's calls as a list of dictionaries (one-X), or nothing: the Equinox link only asks and
    // the answer arrives later through the manager's fromSoftphoneCallUpdate.
    virtual std::optional<QVariantList> getCurrentStateFromSP() = 0;
    // The softphone's selected audio devices (one-X), or nothing: the Equinox link only asks.
    virtual std::optional<QVariantList> getCurrentAudioSelected() = 0;
    // Evaluates the softphone's selected audio devices, in the link's own form of the list.
    virtual void updateAudioStatus(const std::optional<QVariantList>& devices) = 0;

    void setMicrophoneMute(bool) final {}
    void openContacts() final {}
    void partnerHandleForCallID(std::int32_t) final {}
    void partnerDisplayNameForCallID(std::int32_t) final {}
    void setUserStatus(const QString&) final {}
    void sendToSkype(const QString&) final {}
};
