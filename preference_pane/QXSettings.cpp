/*
 * Copies the suite's settings between the shared preference file and the members of QXSettings.
 * Both directions first synchronize the file and give up with false if that fails. Loading turns
 * the stored words into flags, and saving puts the members into the dictionary just read and
 * writes it back whole, so unrelated keys are carried along.
 */
#include "preference_pane/QXSettings.h"

#include "Common/QXPreferenceFile.h"
#include "Common/QXTrace.h"
#include "preference_pane/PaneText.h"

namespace {

void trace(const QString& text, int severity = 6) {
    QXTrace::writeLine(text, pane::kPrefCategory, severity);
}

// Only the exact string "TRUE" counts as on. A missing key, a value of another type and "true" in
// small letters all read as off, and none of them is an error.
bool flag(const orvik::plist::Dictionary& file, const char* key) {
    const auto found = file.find(key);
    const bool on =
        found != file.end() && found->second.get<std::string>() && *found->second.get<std::string>() == "TRUE";
    trace(QStringLiteral("%1 : %2\n").arg(QLatin1String(key), on ? "TRUE" : "FALSE"));
    return on;
}

std::string text(bool on) {
    return on ? "TRUE" : "FALSE";
}

}  // namespace

bool QXSettings::initQXSettings() {
    QXPreferenceFile file;
    if (!file.synchronize()) {
        trace(QStringLiteral("Plist not found"), 2);
        checkAutoUpdateIsSelected = pauseITuneIsSelected = orvikStatusMenuIsRunning = false;
        preferredSp = QString();
        return false;
    }
    // If the file cannot be read, the members keep the values they had before the call.
    const auto values = file.read();
    if (!values)
        return false;
    checkAutoUpdateIsSelected = flag(*values, "AutoUpdate");
    pauseITuneIsSelected = flag(*values, "pauseITune");
    orvikStatusMenuIsRunning = flag(*values, "orvikStatusMenu");
    willShowBatteryPCT = flag(*values, "ShowBatteryStatus");
    isSPpresenceSet = flag(*values, "PresenceUpdateSelected");
    const auto preferred = values->find("orvikpreferredSP");
    // A value that is not a string is treated like a missing key and leaves the name null.
    preferredSp = preferred != values->end() && preferred->second.get<std::string>()
                      ? QString::fromStdString(*preferred->second.get<std::string>())
                      : QString();
    trace(QStringLiteral("orvikpreferredSP : %1\n").arg(preferredSp));
    return true;
}

bool QXSettings::saveQXSettings() {
    // One lock from the read to the write: another program's key written in between is not lost.
    QXPreferenceFile file;
    if (!file.synchronize()) {
        checkAutoUpdateIsSelected = pauseITuneIsSelected = orvikStatusMenuIsRunning = false;
        preferredSp = QString();
        return false;
    }
    auto values = file.read();
    if (!values)
        return false;
    (*values)["AutoUpdate"] = text(checkAutoUpdateIsSelected);
    (*values)["pauseITune"] = text(pauseITuneIsSelected);
    (*values)["orvikStatusMenu"] = text(orvikStatusMenuIsRunning);
    (*values)["ShowBatteryStatus"] = text(willShowBatteryPCT);
    (*values)["PresenceUpdateSelected"] = text(isSPpresenceSet);
    // Without a preferred softphone the key is left as it was read, or stays absent.
    if (!preferredSp.isEmpty())
        (*values)["orvikpreferredSP"] = preferredSp.toStdString();
    const bool written = file.write(*values);
    trace(QStringLiteral("saveQXSettings :writeToFile returns %1\n").arg(written ? 1 : 0));
    return written;
}
