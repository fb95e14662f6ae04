// Filing the update check's answers: the manual run's full list for both user interfaces, the standing
// automatic list of announced updates, the pending suite update in the preference file, and what the
// menu bar item, the pane and the observers are told at the end of a run or at a failed connection.

#include "DeviceHub.h"

#include "DeviceHubTrace.h"
#include "QXUtilities.h"

#include "platform/ipc/notifications.h"

namespace {

const QString kSuite = QStringLiteral("Orvik Lumadesk");
const QString kRecovery = QStringLiteral("Recovery");
// 7 × 86400 = 604800, so these delays are in seconds; 7200 is two hours.
constexpr double kWeek = 604800;
constexpr double kAfterConnectionError = 7200;

bool isSuite(const QVariantMap& entry) {
    return entry.value(QStringLiteral("componentNameKey")).toString() == kSuite;
}

// The queued entry takes the answer's keys it lacks; a key it holds stays as queued, so a document
// cannot rename the component, move it to another device or mark it the suite's.
void mergeAnswer(QVariantMap& head, const QVariantMap& answer) {
    for (auto it = answer.begin(); it != answer.end(); ++it)
        if (!head.contains(it.key()))
            head.insert(it.key(), it.value());
}

// A missing or non-numeric status reads as 0, which is neither 3 nor 6, so the callers then work
// the status out with getUpdateStatus.
int statusOf(const QVariantMap& entry) {
    return entry.value(QStringLiteral("UpdateStatusKey"), 0).toInt();
}

}  // namespace

// The front of the queue is the component whose answer is awaited. The answer is merged into a
// copy of that entry, and the filing method then removes the front and either asks for the next
// component or ends the run.
void DeviceHub::fileAnswer(bool manual, std::uint64_t generation, const QVariantMap& answer) {
    std::optional<QVariantList>& queue = manual ? manualCheckUpdateCompQueue : checkUpdateCompQueue;
    // The generation turns away an answer to a run that has since been ended. The queue tests must
    // come before first(), which needs a non-empty list.
    if (generation != (manual ? manualGeneration_ : autoGeneration_) || !queue || queue->isEmpty()) {
        hubTrace(kAppServiceCategory, 3, "An answer of a run that is over is dropped \n");
        return;
    }
    QVariantMap head = queue->first().toMap();
    mergeAnswer(head, answer);
    if (manual)
        fileManualAnswer(head);
    else
        fileAutoAnswer(head);
}

// Lists the component whatever its status, since a manual run reports all it checked. The list
// grows by one entry per answer and goes out only when the queue is empty.
void DeviceHub::fileManualAnswer(QVariantMap head) {
    const int marked = statusOf(head);
    QVariantMap result = head;
    // An entry already marked 3 or 6 is listed as it stands. For the others the status is computed
    // from the reset data and written into the entry.
    if (marked != 3 && marked != 6) {
        result = resetDictData(head);
        result.insert(QStringLiteral("UpdateStatusKey"), getUpdateStatus(result));
    }
    if (!updatedCompListForManual)
        updatedCompListForManual = QVariantList();
    updatedCompListForManual->push_back(result);
    // The front has to go before the next request, or the next answer would be merged into this
    // component again.
    manualCheckUpdateCompQueue->removeFirst();
    if (!manualCheckUpdateCompQueue->isEmpty()) {
        sendCheckUpdateRequestForManual(true);
        return;
    }
    // The generation does not change at a normal end, so it is the missing queue that makes
    // fileAnswer drop a late answer.
    manualCheckUpdateCompQueue.reset();
    QVariantList list = *updatedCompListForManual;
    updatedCompListForManual.reset();
    // Devices may have been unplugged during the run. The list can come out empty and is still
    // sent, so both user interfaces learn that the run has ended.
    syncUpdatedList(list);
    if (statusDo_) {
        statusDo_->sendCheckForUpdateInfoForServer(QStringLiteral("QXPrefPaneServer"), list, true);
        statusDo_->sendCheckForUpdateInfoForServer(QStringLiteral("StatusAppServer"), list, true);
    }
}

// Updates a list that stands from run to run. Only status 0 can add an entry; a component with
// another status, 3 and 6 included, just loses the entry it had.
void DeviceHub::fileAutoAnswer(QVariantMap head) {
    int status = statusOf(head);
    QVariantMap result = head;
    if (status != 3 && status != 6) {
        result = resetDictData(head);
        status = getUpdateStatus(result);
    }
    // Done before any push, so that a component found again replaces its earlier entry instead of
    // standing twice in the list.
    removeComponent(result);
    if (!updatedCompListForAuto)
        updatedCompListForAuto = QVariantList();
    if (status == 0) {
        const QString announce = result.value(QStringLiteral("AnnounceVersionKey")).toString();
        // An answer without AnnounceVersionKey counts as announced. If the key is there, only
        // "TRUE" and "true" pass; "True" or an empty value keeps the update off the list.
        if (isAvailableVersionIsSkiped(result.value(QStringLiteral("AvailableVersionKey")).toString())) {
            hubTrace(kAppServiceCategory, 3, "Updated Version is skipped");
        } else if (!result.contains(QStringLiteral("AnnounceVersionKey")) || announce == QLatin1String("TRUE") ||
                   announce == QLatin1String("true")) {
            // The computed status is so far only in the local variable; the receivers of the list
            // read it from the entry.
            result.insert(QStringLiteral("UpdateStatusKey"), 0);
            updatedCompListForAuto->push_back(result);
        } else {
            hubTrace(kAppServiceCategory, 3, "Check for update not announced");
        }
    } else if (status == 1) {
        // An unset preference is written as "FALSE" too, while one that is already "FALSE" is not
        // written again.
        const QVariant pending = QXUtilities::getValueFromUserDefaultForKey(QStringLiteral("UpdatePackageAvail"));
        if (!pending.isValid() || pending.toString() == QLatin1String("TRUE")) {
            hubTrace(kAppServiceCategory, 3, "Update is Not available");
            QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("UpdatePackageAvail"), QStringLiteral("FALSE"));
        }
    }
    if (!checkUpdateCompQueue || checkUpdateCompQueue->isEmpty())
        return;
    checkUpdateCompQueue->removeFirst();
    if (!checkUpdateCompQueue->isEmpty()) {
        sendCheckUpdateRequestForManual(false);
        return;
    }
    endAutomaticRun();
}

// Closes the run in a fixed order: next run scheduled, detached devices dropped, observers told,
// pending update saved. An empty list ends it early with the cache cleared.
void DeviceHub::endAutomaticRun() {
    // Set before the early return below, so that a run that finds nothing also gets a successor.
    scheduleTimer(kWeek);
    if (updatedCompListForAuto) {
        // Entries kept from earlier runs may belong to devices that have left since, so the whole
        // standing list is checked and not just this run's additions.
        QVariantList list = *updatedCompListForAuto;
        syncUpdatedList(list);
        updatedCompListForAuto = list;
    }
    if (!updatedCompListForAuto || updatedCompListForAuto->isEmpty()) {
        hubTrace(kAppServiceCategory, 3, "Update not found for auto update check");
        clearAutoUpdateCache();
        return;
    }
    handleData();
    orvik::ipc::post(QStringLiteral("c_QXUpdateUI!"));
    const QVariantList list = *updatedCompListForAuto;
    // The menu is told or started once at most, by the first entry whose current version is not
    // "Recovery". A list of nothing but such entries leaves it alone.
    for (const QVariant& entry : list) {
        if (entry.toMap().value(QStringLiteral("currentVersionKey")).toString() != kRecovery) {
            notifyOrvikMenu();
            break;
        }
    }
    if (statusDo_)
        statusDo_->sendCheckForUpdateInfoForServer(QStringLiteral("QXPrefPaneServer"), updatedCompListForAuto, false);
    // Saving comes after notifyOrvikMenu on purpose of order: saveUpdateInfo can set
    // UpdatePackageAvail to "TRUE", and with that value a running menu is not sent the list.
    if (updatedCompListForAuto && !updatedCompListForAuto->isEmpty())
        saveUpdateInfo(updatedCompListForAuto->first().toMap());
}

// A failed manual run discards its partial list and sends state 4 to both user interfaces. A
// failed automatic run tells no one and tries again after 7200 seconds instead of a week.
void DeviceHub::fileConnectionError(bool manual, std::uint64_t generation) {
    if (generation != (manual ? manualGeneration_ : autoGeneration_)) {
        hubTrace(kAppServiceCategory, 3, "A connection error of a run that is over is dropped \n");
        return;
    }
    // Whatever of this run is still under way is now stale.
    if (manual) {
        ++manualGeneration_;
        manualCheckUpdateCompQueue.reset();
        updatedCompListForManual.reset();
        if (statusDo_) {
            statusDo_->sendCheckForUpdateInfoForServer(QStringLiteral("StatusAppServer"), 4);
            statusDo_->sendCheckForUpdateInfoForServer(QStringLiteral("QXPrefPaneServer"), 4);
        }
        return;
    }
    // updatedCompListForAuto is left as it is, so what was filed before the failure stays for the
    // next run.
    ++autoGeneration_;
    checkUpdateCompQueue.reset();
    scheduleTimer(kAfterConnectionError);
}

// Compares the stored declined version with the offered one: a result of 0 or more, as for equal
// versions, means skipped. A newer offer overwrites the stored version with an invalid QVariant,
// so this test also changes the preferences.
bool DeviceHub::isAvailableVersionIsSkiped(const QString& version) {
    const QVariant declined = QXUtilities::getValueFromUserDefaultForKey(QStringLiteral("LastCheckedPackageVer"));
    if (!declined.isValid())
        return false;
    if (QXUtilities::compareVersion(declined.toString(), version) >= 0)
        return true;
    QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("LastCheckedPackageVer"), QVariant());
    return false;
}

// Removes the first match and returns at once; going on after removeAt would step over the entry
// that moved into place i.
void DeviceHub::removeComponent(const QVariantMap& entry) {
    if (!updatedCompListForAuto)
        return;
    for (qsizetype i = 0; i < updatedCompListForAuto->size(); ++i) {
        const QVariantMap listed = updatedCompListForAuto->at(i).toMap();
        // The suite is matched by name alone, without regard to product or location id.
        if (isSuite(entry) && isSuite(listed)) {
            hubTrace(kAppServiceCategory, 3, "Removed ZQS from the list ");
            updatedCompListForAuto->removeAt(i);
            return;
        }
        // Missing keys read as an empty string and 0, so without the contains test two entries
        // lacking both ids would match. The location id keeps two devices of one model apart.
        if (listed.contains(QStringLiteral("ProdIdKey")) &&
            listed.value(QStringLiteral("ProdIdKey")).toString() ==
                entry.value(QStringLiteral("ProdIdKey")).toString() &&
            listed.value(QStringLiteral("LocIdKey")).toULongLong() ==
                entry.value(QStringLiteral("LocIdKey")).toULongLong()) {
            hubTrace(kAppServiceCategory, 3, "Removed component from the list ");
            updatedCompListForAuto->removeAt(i);
            return;
        }
    }
}

// Keeps an entry if it is the suite, which is no USB device, or if devices_ holds the same product
// at the same location. The order of the kept entries does not change.
void DeviceHub::syncUpdatedList(QVariantList& list) const {
    QVariantList kept;
    for (const QVariant& value : list) {
        const QVariantMap entry = value.toMap();
        bool listed = isSuite(entry);
        for (const Listed& device : devices_) {
            if (listed)
                break;
            listed = device.record.productID == entry.value(QStringLiteral("ProdIdKey")).toString() &&
                     device.record.lid == entry.value(QStringLiteral("LocIdKey")).toULongLong();
        }
        if (listed)
            kept.push_back(value);
        else
            hubTrace(kAppServiceCategory, 3, "Device is removed from the USB");
    }
    list = kept;
}

// A running menu gets the list unless UpdatePackageAvail is already "TRUE"; an unset value counts
// as "FALSE". A menu that is not running is only launched, and no list is sent to it here.
void DeviceHub::notifyOrvikMenu() {
    if (menuIsRunning()) {
        const QVariant pending = QXUtilities::getValueFromUserDefaultForKey(QStringLiteral("UpdatePackageAvail"));
        if (!pending.isValid() || pending.toString() == QLatin1String("FALSE")) {
            hubTrace(kAppServiceCategory, 3, "Orvik Menu is already running");
            if (statusDo_)
                statusDo_->sendCheckForUpdateInfoForServer(QStringLiteral("StatusAppServer"), updatedCompListForAuto,
                                                           false);
        }
        return;
    }
    const bool launched = launchMenu();
    hubTrace(kAppServiceCategory, 3, launched ? "Orvik Menu launched successfully.\n" : "Orvik Menu launch failed.\n");
}

// The retry flag is set for whatever entry comes in, the package details only for the suite.
void DeviceHub::saveUpdateInfo(const QVariantMap& entry) {
    QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("RetryAfterDelayForPackageAvail"), QStringLiteral("TRUE"));
    if (!isSuite(entry))
        return;
    hubTrace(kAppServiceCategory, 3, "Saving data for ZQS");
    QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("UpdatePackageAvail"), QStringLiteral("TRUE"));
    QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("serverPkgVersion"),
                                              entry.value(QStringLiteral("AvailableVersionKey")));
    QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("releaseNotesUrl"),
                                              entry.value(QStringLiteral("releaseNotesURLKey")));
    QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("downloadUrl"),
                                              entry.value(QStringLiteral("downloadURLKey")));
}
