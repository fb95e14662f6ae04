// When the automatic update check runs: the one repeating timer, the stored next-check date, the
// shorter intervals after a found update and a failed connection, the wake, the switch, and what the
// user interfaces ask of the pending updates.

#include "DeviceHub.h"

#include "DeviceHubTrace.h"
#include "QXUtilities.h"

#include "platform/time/clock.h"
#include "platform/time/date_text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Decides when the automatic update check runs and starts both the automatic and the manual run.
// One timer drives the automatic check, and scheduleTimer both sets it and stores the matching
// date, so a later start or wake can work out the time that remains. When the timer fires or the
// date has passed, checkUpdateAndNotify refreshes the docked headset versions, builds the queue
// and sends the first request. The manual run takes the same steps with its own queue, result list
// and generation number. Preferences hold the state that outlives the process, while
// updatedCompListForAuto holds the found entries in memory.
const QString kTrue = QStringLiteral("TRUE");
const QString kRecovery = QStringLiteral("Recovery");
constexpr double kWeek = 604800;
// Two minutes, used in place of the stored date when RetryAfterDelayForPackageAvail is set.
constexpr double kAfterFoundUpdate = 120;

// An invalid QVariant turns into an empty string here, so callers cannot tell a missing preference
// from an empty one. Code that needs the difference reads the QVariant itself and tests isValid.
QString preference(const char* key) {
    return QXUtilities::getValueFromUserDefaultForKey(QString::fromLatin1(key)).toString();
}
// Only the exact text TRUE counts. A stored boolean would convert to "true" in lower case and read
// as not set.
bool preferenceIsTrue(const char* key) {
    return preference(key) == kTrue;
}
void removePreference(const char* key) {
    QXUtilities::saveUserDefaultsValueWithKey(QString::fromLatin1(key), QVariant());
}

// "Check For Update Interval" in seconds when it names a positive number; any other text, "0" and ""
// included, leaves the interval as planned.
std::optional<double> intervalOverride() {
    const QVariant stored = QXUtilities::getValueFromUserDefaultForKey(QStringLiteral("Check For Update Interval"));
    if (!stored.isValid())
        return std::nullopt;
    bool ok = false;
    const double seconds = stored.toString().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0)
        return std::nullopt;
    return seconds;
}

}  // namespace

void DeviceHub::startSchedule(bool trace) {
    // The retry mark takes precedence over the stored date and is used up once: the short timer is
    // set, then the mark is removed, so the next start goes by the date again. With AutoUpdate off
    // the mark stays in place and no timer is set.
    if (preferenceIsTrue("RetryAfterDelayForPackageAvail")) {
        if (!preferenceIsTrue("AutoUpdate"))
            return;
        if (trace)
            hubTrace(kAppServiceCategory, 2,
                     QStringLiteral("rescheduleAfterResume : Update was already there so recheck update with "
                                    "interval %1 \n")
                         .arg(static_cast<int>(kAfterFoundUpdate)));
        scheduleTimer(kAfterFoundUpdate);
        removePreference("RetryAfterDelayForPackageAvail");
        return;
    }
    if (trace)
        hubTrace(kAppServiceCategory, 3, "Reschedule for remaining time interval \n");
    scheduleCheckForUpdate();
}

void DeviceHub::rescheduleAfterResume() {
    hubTrace(kAppServiceCategory, 3, "rescheduleAfterResume : the machine woke up \n");
    // Ending the old timer first makes scheduleTimer start a new one instead of moving the one
    // that was running before the sleep. The trace flag is false because the wake has already
    // written its own line.
    if (autoUpdateTimer_ && autoUpdateTimer_->isValid())
        autoUpdateTimer_->invalidate();
    startSchedule(false);
}

void DeviceHub::scheduleCheckForUpdate() {
    if (!preferenceIsTrue("AutoUpdate")) {
        // With the preference off, a running timer is both stopped and dropped, and the stored
        // date is left alone.
        if (autoUpdateTimer_ && autoUpdateTimer_->isValid()) {
            autoUpdateTimer_->invalidate();
            autoUpdateTimer_.reset();
        }
        return;
    }
    if (statusDo_)
        statusDo_->sendCheckForUpdateInfoForServer(QStringLiteral("StatusAppServer"),
                                                   preferenceIsTrue("UpdatePackageAvail") ? 0 : 1);
    // A missing or unreadable date gives no remaining time to work with, so a full week is planned
    // and scheduleTimer writes a fresh date.
    const auto next = orvik::time::parseDateText(preference("NextCheckUpdateDate"));
    if (!next) {
        scheduleTimer(kWeek);
        return;
    }
    // Whole seconds toward zero, held to the 32-bit range rather than wrapped.
    const double seconds = std::chrono::duration<double>(*next - orvik::time::wallNow()).count();
    const double remaining = std::clamp(std::trunc(seconds), double(std::numeric_limits<std::int32_t>::min()),
                                        double(std::numeric_limits<std::int32_t>::max()));
    // Because the fraction is cut off, a date less than a second ahead counts as due: 90.7 seconds
    // becomes a 90 second timer, while 0.6 becomes 0 and starts the check at once.
    if (remaining <= 0)
        checkUpdateAndNotify();
    else
        scheduleTimer(remaining);
}

// The override replaces whatever the caller asked for, the short retry and the remaining time
// included: with "3600" stored, a request for 120 seconds becomes one hour. A valid timer is moved
// rather than joined by a second one. The date is saved from the wall clock, since
// scheduleCheckForUpdate compares it with wallNow, possibly in a later process.
void DeviceHub::scheduleTimer(double seconds) {
    if (const auto configured = intervalOverride())
        seconds = *configured;
    const auto interval = std::chrono::duration_cast<orvik::time::Duration>(std::chrono::duration<double>(seconds));
    const auto fireDate =
        orvik::time::wallNow() + std::chrono::duration_cast<std::chrono::system_clock::duration>(interval);
    if (autoUpdateTimer_ && autoUpdateTimer_->isValid())
        autoUpdateTimer_->setFireDate(orvik::time::now() + interval);
    else
        autoUpdateTimer_ = orvik::time::MainLoopTimer::start(interval, true, [this] { checkUpdateAndNotify(); });
    QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("NextCheckUpdateDate"), orvik::time::dateText(fireDate));
}

void DeviceHub::checkUpdateAndNotify() {
    // The queue is filled only after the docked headsets have answered, so autoRunStarting_ covers
    // that gap. Without it a second call in between would start another run beside the first.
    if (autoRunStarting_ || (checkUpdateCompQueue && !checkUpdateCompQueue->isEmpty())) {
        hubTrace(kAppServiceCategory, 3, "checkUpdateAndNotify : Queue is already in process");
        return;
    }
    autoRunStarting_ = true;
    refreshDockedVersions([this] {
        autoRunStarting_ = false;
        ++autoGeneration_;
        checkUpdateCompQueue = createListForCheckUpdate(false);
        // Entries found by an earlier automatic run are kept. The manual run, in contrast, starts
        // from an empty list each time.
        if (!updatedCompListForAuto)
            updatedCompListForAuto = QVariantList();
        sendCheckUpdateRequestForManual(false);
    });
}

void DeviceHub::requestForManualCheckForUpdate() {
    // The number is taken before the wait for the headsets. If a second request comes in
    // meanwhile, say 6 after 5, the refresh of 5 finds 6 in manualGeneration_ and stops, so only
    // the latest request builds a queue.
    const std::uint64_t generation = ++manualGeneration_;
    refreshDockedVersions([this, generation] {
        if (generation != manualGeneration_)
            return;
        manualCheckUpdateCompQueue = createListForCheckUpdate(true);
        updatedCompListForManual = QVariantList();
        sendCheckUpdateRequestForManual(true);
    });
}

void DeviceHub::requestForAutoCheckForUpdate() {
    if (preferenceIsTrue("AutoUpdate")) {
        scheduleTimer(kWeek);
        return;
    }
    if (autoUpdateTimer_ && autoUpdateTimer_->isValid())
        autoUpdateTimer_->invalidate();
    // The stored date goes as well, so switching the check on again does not pick up an old
    // deadline.
    for (const char* key : {"NextCheckUpdateDate", "UpdatePackageAvail", "RetryAfterDelayForPackageAvail",
                            "releaseNotesUrl", "downloadUrl"})
        removePreference(key);
    // Entries whose installed version reads Recovery survive the switch-off. When none remain the
    // list becomes nullopt rather than empty.
    if (updatedCompListForAuto) {
        QVariantList kept;
        for (const QVariant& entry : *updatedCompListForAuto)
            if (entry.toMap().value(QStringLiteral("currentVersionKey")).toString() == kRecovery)
                kept.push_back(entry);
        updatedCompListForAuto = kept.isEmpty() ? std::nullopt : std::optional(kept);
    }
    handleData();
    if (!statusDo_)
        return;
    statusDo_->sendCheckForUpdateInfoForServer(QStringLiteral("QXPrefPaneServer"), updatedCompListForAuto, false);
    if (preferenceIsTrue("orvikStatusMenu"))
        statusDo_->sendCheckForUpdateInfoForServer(QStringLiteral("StatusAppServer"), 1);
    else
        stopMenuBarItem();
}

void DeviceHub::saveLastCheckedPkgVersion() {
    const QVariant version = QXUtilities::getValueFromUserDefaultForKey(QStringLiteral("serverPkgVersion"));
    // The flag is set to FALSE rather than removed; preferenceIsTrue treats both alike.
    QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("UpdatePackageAvail"), QStringLiteral("FALSE"));
    QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("LastCheckedPackageVer"), version);
}

std::optional<QVariantList> DeviceHub::getFwUpdateComponentList() {
    // Entries already in memory win. Otherwise a set UpdatePackageAvail flag lets the suite's
    // entry be rebuilt from the stored addresses, and it is kept so that the next call returns it
    // directly. With neither, the caller gets the list as it stands, nullopt or empty.
    if (updatedCompListForAuto && !updatedCompListForAuto->isEmpty())
        return updatedCompListForAuto;
    if (!preferenceIsTrue("UpdatePackageAvail"))
        return updatedCompListForAuto;
    hubTrace(kAppServiceCategory, 3, "Update Available for ZQS only");
    QVariantMap suite{{QStringLiteral("componentNameKey"), QStringLiteral("Orvik Lumadesk")},
                      {QStringLiteral("UpdateStatusKey"), 0}};
    const QVariant notes = QXUtilities::getValueFromUserDefaultForKey(QStringLiteral("releaseNotesUrl"));
    const QVariant download = QXUtilities::getValueFromUserDefaultForKey(QStringLiteral("downloadUrl"));
    if (notes.isValid())
        suite.insert(QStringLiteral("releaseNotesURLKey"), notes);
    if (download.isValid())
        suite.insert(QStringLiteral("downloadURLKey"), download);
    updatedCompListForAuto = QVariantList{suite};
    return updatedCompListForAuto;
}

void DeviceHub::clearAutoUpdateCache() {
    // NextCheckUpdateDate is not among these keys, so clearing the found updates leaves the
    // schedule as it was.
    for (const char* key : {"UpdatePackageAvail", "RetryAfterDelayForPackageAvail", "releaseNotesUrl", "downloadUrl"})
        removePreference(key);
    if (statusDo_)
        statusDo_->sendCheckForUpdateInfoForServer(QStringLiteral("QXPrefPaneServer"), std::nullopt, false);
    // Here Recovery entries are dropped too, unlike in requestForAutoCheckForUpdate.
    updatedCompListForAuto.reset();
    if (preferenceIsTrue("orvikStatusMenu")) {
        if (statusDo_)
            statusDo_->sendCheckForUpdateInfoForServer(QStringLiteral("StatusAppServer"), 1);
    } else {
        stopMenuBarItem();
    }
}
