// The Settings tab: the switches, the menu bar item and the preferred softphone.

#include "Common/QXTrace.h"
#include "Common/QXUtilities.h"
#include "platform/apps/apps.h"
#include "platform/ipc/notifications.h"
#include "platform/paths/paths.h"
#include "platform/paths/programs.h"
#include "preference_pane/Orvik.h"
#include "preference_pane/PaneText.h"
#include "ui_OrvikMainView.h"

#include <QComboBox>

namespace {

// Fills the Settings tab from the stored settings and writes each switch back when it changes. A
// switch handler copies its checkbox into settings_ and saves before it notifies or starts
// anything. The preferred softphone has a stored value of its own, which setPreferredSoftPhone
// reads to rebuild the menu and selectPreferredSoftPhone writes before the connected devices are
// set. While rebuildingPopUp_ is set, a further call to setPreferredSoftPhone returns at once.
constexpr char kLync[] = "Microsoft Lync & Skype for Business";
constexpr char kStandard[] = "Standard";
constexpr char kNone[] = "None (Audio Only)";
constexpr char kMenuBarItem[] = "Orvik menu bar item";

void trace(const QString& text, int severity = 6) {
    QXTrace::writeLine(text, pane::kPrefCategory, severity);
}

// One of the two programs is enough. The second is asked about only when the first gives 2, the
// same state that listedSoftphones leaves out.
bool lyncInstalled() {
    return QXUtilities::getUtilitySoftphoneStatusBundleId(QStringLiteral("com.microsoft.Lync"),
                                                          QStringLiteral("Microsoft Lync"), QString()) != 2 ||
           QXUtilities::getUtilitySoftphoneStatusBundleId(QStringLiteral("com.microsoft.SkypeForBusiness"),
                                                          QStringLiteral("Skype for Business"), QString()) != 2;
}

// Only the exact "TRUE" counts, so an absent value leaves the presence switch disabled.
bool presenceEnabled() {
    return QXUtilities::getValueFromUserDefaultForKey(QStringLiteral("PresenceUpdateEnabled")).toString() ==
           QLatin1String("TRUE");
}

// The menu bar item's program, found beside the suite's programs as the launcher starts it.
orvik::apps::Application menuBarItem() {
    orvik::apps::Application application;
    application.name = kMenuBarItem;
    application.command = {(orvik::paths::executable().parent_path() / orvik::paths::commandOf(kMenuBarItem)).string()};
    return application;
}

}  // namespace

void Orvik::setupSettingsTab() {
    ui_->autoUpdate->setEnabled(true);
    ui_->pauseItune->setEnabled(true);
    // Starting from a fresh object drops what an earlier setup held in memory, and initQXSettings
    // runs before any field is read.
    settings_ = QXSettings();
    settings_.initQXSettings();
    ui_->autoUpdate->setChecked(settings_.checkAutoUpdateIsSelected);
    ui_->pauseItune->setChecked(settings_.pauseITuneIsSelected);
    ui_->orvikStatus->setChecked(settings_.orvikStatusMenuIsRunning);
    ui_->headsetBatterInfo->setChecked(settings_.willShowBatteryPCT);
    ui_->updatePresence->setChecked(settings_.isSPpresenceSet);
    // This reads the checkbox set above, so it has to come after it: the battery switch can be
    // used only while the menu bar item is switched on.
    ui_->headsetBatterInfo->setEnabled(ui_->orvikStatus->isChecked());
    ui_->updatePresence->setEnabled(presenceEnabled());
    setPreferredSoftPhone();
}

void Orvik::checkAutoUpdate() {
    settings_.checkAutoUpdateIsSelected = ui_->autoUpdate->isChecked();
    settings_.saveQXSettings();
    // The service is called after the save, so the new choice is already stored by then.
    statusDo_.AutoCheckForUpdateFromApplicationService(pane::kDeviceService);
}

void Orvik::pauseITune() {
    settings_.pauseITuneIsSelected = ui_->pauseItune->isChecked();
    settings_.saveQXSettings();
}

void Orvik::startOrvikStatusMenu() {
    settings_.orvikStatusMenuIsRunning = ui_->orvikStatus->isChecked();
    settings_.saveQXSettings();
    const auto item = menuBarItem();
    if (settings_.orvikStatusMenuIsRunning) {
        if (orvik::apps::isRunning(item, orvik::paths::commandOf(kMenuBarItem))) {
            orvik::ipc::post(QStringLiteral("c_QXUpdateUI!"));
            return;
        }
        ui_->headsetBatterInfo->setEnabled(true);
        trace(QXUtilities::launchOrvikMenu() ? QStringLiteral("Orvik Menu launched successfully.\n")
                                             : QStringLiteral("Orvik Menu launch failed.\n"));
        return;
    }
    ui_->headsetBatterInfo->setEnabled(false);
    const QString path = QXUtilities::getZQSHomeDirectory() +
                         QStringLiteral("Library/Application Support/Orvik/OrvikLumadesk/") + kMenuBarItem;
    // The result only picks the trace text; the running item is stopped below even if its login
    // entry could not be removed.
    trace(QXUtilities::deleteApplicationFromLoginItem(path)
              ? QStringLiteral("startOrvikStatusMenu : Removed Successfully.\n")
              : QStringLiteral("startOrvikStatusMenu : Unable to Remove.\n"));
    // Only the menu bar item's own processes end: a signal to chosen process ids, no shell.
    const int stopped = orvik::apps::stop(item, orvik::paths::commandOf(kMenuBarItem));
    trace(QStringLiteral("startOrvikStatusMenu : %1 stopped\n").arg(stopped));
}

void Orvik::showHeadsetBatteryInfo() {
    settings_.willShowBatteryPCT = ui_->headsetBatterInfo->isChecked();
    settings_.saveQXSettings();
    orvik::ipc::post(QStringLiteral("c_QXUpdateUI!"));
}

void Orvik::updatePresence() {
    settings_.isSPpresenceSet = ui_->updatePresence->isChecked();
    settings_.saveQXSettings();
}

void Orvik::setPreferredSoftPhone() {
    if (rebuildingPopUp_)
        return;  // a push during the rebuild's own calls: the rebuild in progress shows it
    // The flag must be cleared on every way out from here, or later rebuilds would return at once.
    rebuildingPopUp_ = true;
    QComboBox* popUp = ui_->preferedSoftPhone;
    popUp->clear();
    QStringList titles;
    for (const QXSoftphone& softphone : listedSoftphones())
        titles << softphone.name;
    if (lyncInstalled())
        titles << QString::fromUtf8(kLync);
    titles << QString::fromLatin1(kStandard) << QString::fromLatin1(kNone);
    popUp->addItems(titles);

    QString stored = QXUtilities::getValueFromUserDefaultForKey(QStringLiteral("orvikpreferredSP")).toString();
    // The stored value may be the reported name kept in cpname, while the menu holds shown names,
    // so it is converted before the search.
    stored = pane::shownSoftphoneName(stored);
    int index = popUp->findText(stored);
    if (index < 0) {
        const QString fallback = lyncInstalled() ? QString::fromUtf8(kLync) : QString::fromLatin1(kStandard);
        index = popUp->findText(fallback);
        // Until DeviceHub has told its softphones, a stored softphone may just not be listed yet.
        if (softphonesKnown_) {
            // With "Standard" as the fallback, an unlisted choice is replaced in storage and on
            // the devices only once the softphones are known. Before that the menu shows
            // "Standard" but the stored choice stays.
            QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("orvikpreferredSP"), fallback);
            setPreferredSPForConnectedDevices();
        }
    }
    popUp->setCurrentIndex(index);
    // The choice is applied to connected devices, so the menu is disabled while there are none.
    popUp->setEnabled(!devices_.empty());
    rebuildingPopUp_ = false;
}

// Titles that are not softphones, such as "Standard", match no entry and are stored as they are.
void Orvik::selectPreferredSoftPhone(const QString& title) {
    QString value = title;
    for (const QXSoftphone& softphone : softphones_) {
        if (softphone.name == title) {
            // The reported name is stored in place of the shown one when there is one;
            // setPreferredSoftPhone turns it back for the menu.
            if (!softphone.cpname.isEmpty())
                value = softphone.cpname;
            break;
        }
    }
    settings_.preferredSp = value;
    // Saved before the devices are set, because the next call is not given the title.
    QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("orvikpreferredSP"), value);
    setPreferredSPForConnectedDevices();
}

void Orvik::setPreferredSPForConnectedDevices() {
    statusDo_.setQXHIDForConnectedDevices(QXUtilities::getPreferredSoftphoneID());
}

void Orvik::menuWillOpen() {
    QComboBox* popUp = ui_->preferedSoftPhone;
    // The programs can be installed or removed after the menu was built, so this is checked again
    // on opening.
    const bool installed = lyncInstalled();
    const int lync = popUp->findText(QString::fromUtf8(kLync));
    const int none = popUp->findText(QString::fromLatin1(kNone));
    rebuildingPopUp_ = true;
    if (!installed && lync >= 0) {
        popUp->removeItem(lync);
        // The position is searched again because the removal moved it: with Lync at 1 and None at
        // 3, None is now at 2.
        popUp->setCurrentIndex(popUp->findText(QString::fromLatin1(kNone)));
    } else if (installed && lync < 0 && none >= 0) {
        // The entry goes in just before None: with None at 2, Lync takes 2 and None moves to 3.
        popUp->insertItem(none, QString::fromUtf8(kLync));
    }
    rebuildingPopUp_ = false;
}
