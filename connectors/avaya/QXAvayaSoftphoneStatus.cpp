/*
 * Keeps the status of one Avaya softphone and sends it on. An unknown status is fetched from the
 * utility function on demand; start-up and later checks go through updateAvayaStatus, which stores
 * and sends together. audioVerdict only returns a status for the chosen devices, so its caller has
 * to pass it on.
 */
#include "QXAvayaSoftphoneStatus.h"

#include "QXStatusAppDO.h"

#include <utility>

QXAvayaSoftphoneStatus::QXAvayaSoftphoneStatus(QString name, std::function<std::int32_t()> utility)
    : name(std::move(name)), utility(std::move(utility)) {}

QXStatusSoftphone QXAvayaSoftphoneStatus::getSoftphoneStatus() {
    if (softphoneStatus == QXSoftphoneNotKnownYet)
        softphoneStatus = utilityStatus();
    return {name, softphoneStatus};
}

void QXAvayaSoftphoneStatus::updateAvayaStatus(std::int32_t status) {
    softphoneStatus = status;
    QXStatusAppDO().sendSoftphoneInfo(name, status);
}

void QXAvayaSoftphoneStatus::tellStartUpStatus() {
    const std::int32_t running = utilityStatus();
    // A plain Running does not replace the stored status, which may say more, such as Ready.
    if (running != QXSoftphoneRunning)
        softphoneStatus = running;
    updateAvayaStatus(softphoneStatus);
}

std::int32_t QXAvayaSoftphoneStatus::followUtilityStatus() {
    const std::int32_t running = utilityStatus();
    if (running == QXSoftphoneRunning) {
        // With Ready stored, Running sends nothing. If the utility then reports NotRunning, that
        // is sent, and the next Running is sent too.
        if (softphoneStatus == QXSoftphoneNotRunning || softphoneStatus == QXSoftphoneNotKnownYet)
            updateAvayaStatus(QXSoftphoneRunning);
    } else if (running != softphoneStatus) {
        updateAvayaStatus(running);
    }
    return running;
}

std::optional<QString> QXAvayaSoftphoneStatus::statusLineOnChange() {
    // The last traced status is kept apart from the current one, so each change gives one line
    // however often this is asked.
    if (statusTraced == softphoneStatus)
        return std::nullopt;
    statusTraced = softphoneStatus;
    return QStringLiteral("updateSoftphoneStatus: Current SP Status %1\n").arg(softphoneStatus);
}

std::int32_t QXAvayaSoftphoneStatus::audioVerdict(const std::optional<QString>& speaker,
                                                  const std::optional<QString>& microphone, bool checkable,
                                                  const std::pair<QString, QString>& builtIn,
                                                  const std::function<bool(const QString&)>& ours,
                                                  const std::function<void(const QString&)>& trace) {
    const auto found = [&](const std::optional<QString>& name) { return name && ours(*name); };
    if (!speaker && !microphone) {
        trace(QStringLiteral("\nMicro Phone and Speaker is NUll \n"));
        return QXSoftphoneAudioDeviceNotOurs;
    }
    if (!speaker || !microphone) {
        trace(QStringLiteral("\nMicro Phone or Speaker is NUll \n"));
        // One of our devices beside a missing one counts as differing; a foreign device beside a
        // missing one counts as not ours.
        return found(speaker) || found(microphone) ? QXSoftphoneAudioDevicesDiffer : QXSoftphoneAudioDeviceNotOurs;
    }
    // When the names cannot be checked, having both devices is enough for Ready.
    if (!checkable)
        return QXSoftphoneReady;
    if (*speaker == *microphone) {
        if (found(speaker))
            return QXSoftphoneReady;
        trace(QStringLiteral("\nAvaya Notification : Non Orvik Device Selected \n"));
        return QXSoftphoneAudioDeviceNotOurs;
    }
    // The pair is speaker first, then microphone. Two different names that are not this pair end
    // as differing, even when both are ours.
    if (*speaker == builtIn.first && *microphone == builtIn.second) {
        trace(QStringLiteral("\nAvaya Notification : Default Audio Device Selected \n"));
        return QXSoftphoneAudioDeviceNotOurs;
    }
    trace(QStringLiteral("\nAvaya Notification Audio Device Selection Unknown \n"));
    return QXSoftphoneAudioDevicesDiffer;
}
