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
    if (running != QXSoftphoneRunning)
        softphoneStatus = running;
    updateAvayaStatus(softphoneStatus);
}

std::int32_t QXAvayaSoftphoneStatus::followUtilityStatus() {
    const std::int32_t running = utilityStatus();
    if (running == QXSoftphoneRunning) {
        if (softphoneStatus == QXSoftphoneNotRunning || softphoneStatus == QXSoftphoneNotKnownYet)
            updateAvayaStatus(QXSoftphoneRunning);
    } else if (running != softphoneStatus) {
        updateAvayaStatus(running);
    }
    return running;
}
