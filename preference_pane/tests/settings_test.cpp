/*
 * Checks how settings travel between the preference file, the QXSettings model and the pane's
 * widgets. Most tests write a scratch user's file, drive the model or an Orvik pane, and read the
 * file back from disk, so they judge what was stored and not what is held in memory. Calls to
 * DeviceHub can arrive after the action that causes them, so the tests wait for them before
 * looking at the recorded arguments.
 */
#include "Common/QXUtilities.h"
#include "pane_test_support.h"
#include "platform/tests/support/private_bus.h"
#include "preference_pane/Orvik.h"
#include "preference_pane/QXSettings.h"
#include "ui_OrvikMainView.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <fstream>

using namespace panetest;

namespace {

std::string valueOf(const orvik::plist::Dictionary& values, const char* key) {
    const auto found = values.find(key);
    return found != values.end() && found->second.get<std::string>() ? *found->second.get<std::string>() : "<none>";
}

QStringList itemsOf(QComboBox* popUp) {
    QStringList items;
    for (int i = 0; i < popUp->count(); ++i)
        items << popUp->itemText(i);
    return items;
}

}  // namespace

// Runs the model without a pane: load, change two fields, save, and compare the file. The
// lower-case "true" of pauseITune loads as off and is stored as "TRUE" once the field is set.
TEST(PaneSettings, ModelReadsOnlyExactTrueAndKeepsOtherWritersKeys) {
    ScratchPreferences preferences;
    preferences.write({{"AutoUpdate", "TRUE"},
                       {"pauseITune", "true"},
                       {"orvikStatusMenu", "FALSE"},
                       {"ShowBatteryStatus", "TRUE"},
                       {"orvikpreferredSP", "Skype"}});
    QXSettings settings;
    ASSERT_TRUE(settings.initQXSettings());
    EXPECT_TRUE(settings.checkAutoUpdateIsSelected);
    EXPECT_FALSE(settings.pauseITuneIsSelected);  // only the exact "TRUE" is on
    EXPECT_FALSE(settings.orvikStatusMenuIsRunning);
    EXPECT_TRUE(settings.willShowBatteryPCT);
    EXPECT_FALSE(settings.isSPpresenceSet);
    EXPECT_EQ(settings.preferredSp, "Skype");

    // Another program writes its key after our read; our save must not drop it.
    QXUtilities::saveUserDefaultsValueWithKey("UpdatePackageAvail", QStringLiteral("TRUE"));
    // Changes the model in memory; the file follows at saveQXSettings.
    settings.pauseITuneIsSelected = true;
    settings.preferredSp.clear();
    ASSERT_TRUE(settings.saveQXSettings());
    const auto values = preferences.read();
    EXPECT_EQ(valueOf(values, "UpdatePackageAvail"), "TRUE");
    EXPECT_EQ(valueOf(values, "pauseITune"), "TRUE");
    EXPECT_EQ(valueOf(values, "orvikStatusMenu"), "FALSE");
    // This key was not in the file written above, so an off switch is stored as "FALSE" and not
    // left out.
    EXPECT_EQ(valueOf(values, "PresenceUpdateSelected"), "FALSE");
    EXPECT_EQ(valueOf(values, "orvikpreferredSP"), "Skype");  // an empty choice leaves the stored one
}

// The hub is made halfway through on purpose: the first half needs a pane that has no softphone
// list, the second needs somewhere for the fallback's call to go.
TEST(PaneSettings, FallbackSoftphoneIsStoredOnlyOnceDeviceHubListedItsSoftphones) {
    ScratchPreferences preferences;
    preferences.write({{"orvikpreferredSP", "Sametime"}});
    Orvik pane;
    pane.setupSettingsTab();  // no DeviceHub: the list is unknown, the stored choice stays
    // The pop-up shows the fallback while the file still holds "Sametime". Display and stored
    // choice may differ until a list arrives.
    EXPECT_EQ(pane.ui().preferedSoftPhone->currentText(), "Standard");
    EXPECT_EQ(valueOf(preferences.read(), "orvikpreferredSP"), "Sametime");
    EXPECT_FALSE(pane.ui().preferedSoftPhone->isEnabled());  // no device listed

    ScriptedDeviceHub hub;
    // The stored "Sametime" matches neither name pushed here, so "Standard" takes its place in the
    // file. "IBM Sametime" gets no item of its own in the pop-up.
    pane.updateSoftphoneInfo("Skype", 9);
    pane.updateSoftphoneInfo("IBM Sametime", 2);
    EXPECT_EQ(itemsOf(pane.ui().preferedSoftPhone), QStringList({"Skype", "Standard", "None (Audio Only)"}));
    EXPECT_EQ(valueOf(preferences.read(), "orvikpreferredSP"), "Standard");
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return !hub.callsOf("setQXHIDForConnectedDevices:").empty(); }));
    const auto sent = hub.callsOf("setQXHIDForConnectedDevices:");
    // The fallback is sent to the devices as 255. The last call is the one checked, since each
    // push may send one.
    EXPECT_EQ(sent.back().value(0).toInt(), 255);
}

// The list DeviceHub gives when the pane asks is as good as its pushes: a stored softphone it does not list
// falls back at once, and the fallback is stored; without any answer the stored choice stays.
TEST(PaneSettings, APulledSoftphoneListWithoutTheStoredSoftphoneStoresTheFallback) {
    // Preferences, hub and pane are made anew in each pass, so a fallback stored in the first
    // cannot reach the second.
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "DeviceHub lists its softphones" : "DeviceHub does not answer");
        ScratchPreferences preferences;
        preferences.write({{"orvikpreferredSP", "Sametime"}});
        std::map<QString, QVariant> table;
        if (answers)
            table["getSoftphoneInfoFromAppService"] = QVariantList{QXSoftphone("Skype", 9).toVariantMap()};
        // In the second pass the hub still runs, but its table is empty, so the pane gets an
        // invalid QVariant where it expects a list.
        ScriptedDeviceHub hub(table);
        Orvik pane;
        pane.awakeFromNib();
        // Without this wait the "Sametime" case could pass merely because no answer had been
        // handled yet.
        ASSERT_TRUE(answered(pane));
        EXPECT_EQ(valueOf(preferences.read(), "orvikpreferredSP"), answers ? "Standard" : "Sametime");
    }
}

// The menu shows the short "Softphone" while the file keeps "CounterPath Softphone". Both
// directions are tested: choosing the item stores the full name, and setPreferredSoftPhone finds
// the short item from the stored name.
TEST(PaneSettings, CounterPathChoiceStoresTheFullNameAndSelectsTheSameItemAgain) {
    ScratchPreferences preferences;
    ScriptedDeviceHub hub;
    Orvik pane;
    pane.updateSoftphoneInfo("CounterPath Softphone", 9);
    pane.selectPreferredSoftPhone("Softphone");
    EXPECT_EQ(valueOf(preferences.read(), "orvikpreferredSP"), "CounterPath Softphone");
    // The listing may send the fallback's 255 first; the choice's 7 comes after it.
    EXPECT_TRUE(orvik::testing::waitUntil([&] {
        const auto sent = hub.callsOf("setQXHIDForConnectedDevices:");
        return !sent.empty() && sent.back().value(0).toInt() == 7;
    }));
    pane.setPreferredSoftPhone();
    EXPECT_EQ(pane.ui().preferedSoftPhone->currentText(), "Softphone");
    EXPECT_EQ(valueOf(preferences.read(), "orvikpreferredSP"), "CounterPath Softphone");
}

// The stored "orvikStatusMenu" of TRUE checks the menu bar switch and enables the battery switch.
// "PresenceUpdateEnabled" of FALSE disables the presence switch. "OtherProgram" is no setting of
// the pane and must outlast its saves.
TEST(PaneSettings, SwitchesWriteTheirKeysAndTheBatterySwitchFollowsTheMenuBarSwitch) {
    ScratchPreferences preferences;
    preferences.write({{"orvikStatusMenu", "TRUE"}, {"PresenceUpdateEnabled", "FALSE"}, {"OtherProgram", "kept"}});
    ScriptedDeviceHub hub;
    Orvik pane;
    pane.setupSettingsTab();
    auto& ui = pane.ui();
    EXPECT_TRUE(ui.orvikStatus->isChecked());
    EXPECT_TRUE(ui.headsetBatterInfo->isEnabled());
    EXPECT_FALSE(ui.updatePresence->isEnabled());

    ui.autoUpdate->click();
    EXPECT_EQ(valueOf(preferences.read(), "AutoUpdate"), "TRUE");
    EXPECT_TRUE(orvik::testing::waitUntil([&] { return !hub.callsOf("requestForAutoCheckForUpdate").empty(); }));
    settle(50);  // a second request would have come with the first
    EXPECT_EQ(hub.callsOf("requestForAutoCheckForUpdate").size(), 1u);

    // Off: the battery switch is disabled and no menu bar item of ours is left (none runs here).
    ui.orvikStatus->click();
    EXPECT_EQ(valueOf(preferences.read(), "orvikStatusMenu"), "FALSE");
    EXPECT_FALSE(ui.headsetBatterInfo->isEnabled());
    ui.pauseItune->click();
    EXPECT_EQ(valueOf(preferences.read(), "pauseITune"), "TRUE");
    EXPECT_EQ(valueOf(preferences.read(), "OtherProgram"), "kept");
}

// The pop-up is built three times: with the desktop entry, after its removal, and after its
// return. Its order and the selected item depend on that sequence, so the steps cannot be swapped.
TEST(PaneSettings, LyncItemFollowsItsDesktopEntryWhenTheMenuOpens) {
    ScratchPreferences preferences;
    orvik::testing::TempDir data;
    // Both variables are replaced so that a Lync entry installed on the machine running the test
    // is not found. The "none" folder is never created.
    orvik::testing::ScopedEnv dataHome("XDG_DATA_HOME", data.path().string());
    orvik::testing::ScopedEnv dataDirs("XDG_DATA_DIRS", (data.path() / "none").string());
    const auto entry = data.path() / "applications" / "com.microsoft.Lync.desktop";
    std::filesystem::create_directories(entry.parent_path());
    const auto install = [&] {
        // The stream is a temporary, closed at the end of the statement, so the entry is complete
        // when the pane looks for it.
        std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Microsoft Lync\nExec=/bin/true\n";
    };
    const QString lync = "Microsoft Lync & Skype for Business";

    install();
    Orvik pane;
    pane.setupSettingsTab();
    EXPECT_EQ(itemsOf(pane.ui().preferedSoftPhone), QStringList({lync, "Standard", "None (Audio Only)"}));
    EXPECT_EQ(pane.ui().preferedSoftPhone->currentText(), lync);  // the fallback with Lync installed

    std::filesystem::remove(entry);
    pane.menuWillOpen();
    EXPECT_EQ(itemsOf(pane.ui().preferedSoftPhone), QStringList({"Standard", "None (Audio Only)"}));
    // When the chosen Lync item goes, the selection moves to "None (Audio Only)" and not to
    // "Standard".
    EXPECT_EQ(pane.ui().preferedSoftPhone->currentText(), "None (Audio Only)");

    install();
    pane.menuWillOpen();
    // The returning item is placed before the last one, whereas the first build had it at the top.
    EXPECT_EQ(itemsOf(pane.ui().preferedSoftPhone), QStringList({"Standard", lync, "None (Audio Only)"}));
}
