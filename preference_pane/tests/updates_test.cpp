/*
 * Runs the preference pane against a scripted device service and checks how update lists, failure
 * statuses and panic traces reach its button, alert, device table and sheets. A test sets up
 * scratch preferences and normally a scripted hub before it creates the pane, then calls
 * awakeFromNib and asserts answered before it looks at any result. From there it plays the user,
 * with clicks and key events, or the service, with push, a selector and arguments. RecordingPane
 * keeps the sheet requests in vectors, so a test can count them and read their contents without a
 * sheet opening.
 */
#include "pane_test_support.h"
#include "preference_pane/Orvik.h"
#include "ui_OrvikMainView.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

using namespace panetest;

namespace {

// The pane with the update and panic-trace sheets recorded instead of shown.
class RecordingPane : public Orvik {
public:
    // One entry per request, in call order, so the size tells how often the pane wanted the sheet.
    std::vector<QVariantList> updateSheets;
    std::vector<QVariantMap> singleSheets;
    std::vector<QVariantMap> panicSheets;

protected:
    // The unnamed flag is not recorded, so no test here can check which value the pane passed.
    void beginUpdateListSheet(const QVariantList& list, bool) override { updateSheets.push_back(list); }
    void beginSingleUpdateSheet(const QVariantMap& component) override { singleSheets.push_back(component); }
    void beginPanicTraceSheet(const QVariantMap& panicTrace) override { panicSheets.push_back(panicTrace); }
};

// The name stays "Veyra 40" for every product, yet component("QX0B20", 6) has to reach the Taldor
// row below, so a match cannot rest on the name.
QVariantMap component(const QString& productId, quint64 lid) {
    return {{"ProdIdKey", productId},
            {"LocIdKey", QVariant::fromValue(lid)},
            {"componentNameKey", "Veyra 40"},
            {"releaseNotesURLKey", "https://updates.example/notes"},
            {"downloadURLKey", "https://updates.example/fw.dfu"}};
}

// No open alert gives a null string, which QString compares as equal to "". An empty expected
// alert in the scenarios therefore stands for no message.
QString alertText(const Orvik& pane) {
    return pane.openAlert ? pane.openAlert->text() : QString();
}

}  // namespace

// The same push has to end differently depending on whether this pane started the check: status 4
// raises the alert after a click and is ignored without one, and a manual list opens a sheet only
// after a click.
TEST(PaneUpdates, ManualCheckScenarios) {
    const QString failed = "Check for update failed. Try again later or check your Internet Connection.";
    struct Scenario {
        const char* name;
        // False leaves the scripted hub out, so the click finds no service.
        bool deviceHub;
        bool click;
        // Empty when nothing is pushed and the click alone has to bring the result.
        QString selector;
        QVariantList arguments;
        QString alert;
        int sheets;
    };
    const std::vector<Scenario> scenarios{
        {"status 4 while checking", true, true, "sendCheckForUpdateStatus:", {4}, failed, 0},
        {"status 4 while not checking", true, false, "sendCheckForUpdateStatus:", {4}, "", 0},
        {"empty manual list",
         true,
         true,
         "sendUpdatedComponentList:isManualCheckUpdate:",
         {QVariantList{}, 1},
         "Software is up to date.",
         0},
        {"manual list",
         true,
         true,
         "sendUpdatedComponentList:isManualCheckUpdate:",
         {QVariantList{component("QX0C30", 5)}, 1},
         "",
         1},
        {"manual list of the menu bar's check",
         true,
         false,
         "sendUpdatedComponentList:isManualCheckUpdate:",
         {QVariantList{component("QX0C30", 5)}, 1},
         "",
         0},
        {"no DeviceHub", false, true, "", {}, failed, 0},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // Preferences and hub are declared before the pane, so they are destroyed after it in each
        // round and no scenario inherits state from the last.
        ScratchPreferences preferences;
        std::optional<ScriptedDeviceHub> hub;
        if (scenario.deviceHub)
            hub.emplace();
        RecordingPane pane;
        pane.awakeFromNib();
        ASSERT_TRUE(answered(pane));
        if (scenario.click) {
            pane.ui().checkUpdate->click();
            // Without a hub the click itself must already end in the failure alert with the button
            // restored, so the state in between is checked only when a hub is there.
            if (scenario.deviceHub) {
                EXPECT_EQ(pane.ui().checkUpdate->text(), "Checking...");
                EXPECT_FALSE(pane.ui().checkUpdate->isEnabled());
            }
        }
        if (!scenario.selector.isEmpty()) {
            ASSERT_TRUE(push(scenario.selector, scenario.arguments));
        }
        EXPECT_EQ(alertText(pane), scenario.alert);
        // A failure carries the warning icon, not the suite's, which tells news.
        if (pane.openAlert) {
            // Compares two truth values: the warning icon is required with the failure text and
            // ruled out with "Software is up to date."
            EXPECT_EQ(pane.openAlert->icon() == QMessageBox::Warning, scenario.alert == failed);
            EXPECT_FALSE(pane.openAlert->findChild<QLabel*>("qt_msgboxex_icon_label")->accessibleName().isEmpty());
            // The form the menu bar item gives the same alert: plain text, a button without a picture.
            EXPECT_FALSE(pane.openAlert->font().bold());
            for (const QAbstractButton* button : pane.openAlert->buttons())
                EXPECT_TRUE(button->icon().isNull()) << button->text().toStdString();
        }
        EXPECT_EQ(pane.updateSheets.size(), static_cast<std::size_t>(scenario.sheets));
        // The button must be back to its resting state after every outcome, including the
        // scenarios that never pressed it.
        EXPECT_EQ(pane.ui().checkUpdate->text(), "Check for updates");
        EXPECT_TRUE(pane.ui().checkUpdate->isEnabled());
    }
}

// Follows devFwuState through three lists: 0 for a device the list names, 1 for a device missing
// from a list that has entries, and 2 for both devices after an empty list.
TEST(PaneUpdates, AutomaticListsSetTheDeviceRows) {
    ScratchPreferences preferences;
    ScriptedDeviceHub hub({{"getDeviceInfoFromAppService", QVariantList{deviceRecord("Veyra 40", "QX0C30", 5),
                                                                        deviceRecord("Taldor 50", "QX0B20", 6)}},
                           {"getFwUpdateComponentList", QVariantList{component("QX0C30", 5)}}});
    RecordingPane pane;
    pane.awakeFromNib();
    ASSERT_TRUE(answered(pane));
    // Reads the device list afresh at each call, so one lambda serves before and after every push.
    const auto states = [&] {
        std::vector<int> all;
        for (const QXDevice& device : pane.orvikDeviceList())
            all.push_back(device.devFwuState);
        return all;
    };
    // The pulled list at start: Veyra has an update, Taldor none.
    EXPECT_EQ(states(), (std::vector<int>{0, 1}));
    EXPECT_EQ(pane.orvikDeviceList()[0].dfuFileURL, "https://updates.example/fw.dfu");
    auto* update = pane.deviceTable()->cellWidget(0, 1)->findChild<QPushButton*>("updateAvailable");
    ASSERT_TRUE(update);
    EXPECT_FALSE(pane.deviceTable()->cellWidget(1, 1)->findChild<QPushButton*>("updateAvailable"));

    update->click();  // the single-component sheet with the device's headset type
    ASSERT_EQ(pane.singleSheets.size(), 1u);
    // component() does not set this key, so its presence shows that the pane added it before
    // asking for the sheet.
    EXPECT_TRUE(pane.singleSheets[0].contains("headsetTypeKey"));

    // This list names only the second device, so the states swap from {0, 1} to {1, 0}: a new list
    // replaces the earlier result and does not add to it.
    ASSERT_TRUE(push("sendUpdatedComponentList:isManualCheckUpdate:", {QVariantList{component("QX0B20", 6)}, 0}));
    EXPECT_EQ(states(), (std::vector<int>{1, 0}));
    ASSERT_TRUE(push("sendUpdatedComponentList:isManualCheckUpdate:", {QVariantList{}, 0}));
    EXPECT_EQ(states(), (std::vector<int>{2, 2}));
    // The second device got a download URL from the list before; the empty list has to clear it
    // along with the state.
    EXPECT_TRUE(pane.orvikDeviceList()[1].dfuFileURL.isEmpty());
}

TEST(PaneUpdates, AnEmptyAutomaticListLeavesADeviceThatCannotBeUpdatedAsItIs) {
    ScratchPreferences preferences;
    QVariantMap notUpdatable = deviceRecord("Solenne 20", "QX0A10", 7);
    // State 3 has to survive the empty list, while the other device, starting at 0, moves to 2.
    // The expected result is {3, 2}, not {2, 2}.
    notUpdatable.insert("devFwUpdateState", 3);
    QVariantMap updatable = deviceRecord("Veyra 40", "QX0C30", 5);
    updatable.insert("devFwUpdateState", 0);
    ScriptedDeviceHub hub({{"getDeviceInfoFromAppService", QVariantList{notUpdatable, updatable}}});
    RecordingPane pane;
    pane.awakeFromNib();
    ASSERT_TRUE(answered(pane));
    ASSERT_TRUE(push("sendUpdatedComponentList:isManualCheckUpdate:", {QVariantList{}, 0}));
    std::vector<int> states;
    for (const QXDevice& device : pane.orvikDeviceList())
        states.push_back(device.devFwuState);
    EXPECT_EQ(states, (std::vector<int>{3, 2}));
}

TEST(PaneUpdates, SheetEndsRedrawOnlyRowsThatStillExist) {
    ScratchPreferences preferences;
    ScriptedDeviceHub hub({{"getDeviceInfoFromAppService", QVariantList{deviceRecord("Veyra 40", "QX0C30", 5)}}});
    RecordingPane pane;
    pane.awakeFromNib();
    ASSERT_TRUE(answered(pane));
    // The widget pointers serve as identity: an unchanged pointer means the cell was left alone, a
    // different one that the row was rebuilt.
    QWidget* pictureBefore = pane.deviceTable()->cellWidget(0, 0);
    QWidget* before = pane.deviceTable()->cellWidget(0, 1);
    // The table has one row, so row 7 must be ignored rather than looked up.
    pane.sheetDidEnd(1000, "7");  // a row of an older, longer list
    EXPECT_EQ(pane.deviceTable()->cellWidget(0, 0), pictureBefore);
    EXPECT_EQ(pane.deviceTable()->cellWidget(0, 1), before);
    pane.sheetDidEnd(1000, "0");
    // The row is drawn anew, each cell in its own column: the picture first, then the name.
    QWidget* picture = pane.deviceTable()->cellWidget(0, 0);
    QWidget* name = pane.deviceTable()->cellWidget(0, 1);
    ASSERT_TRUE(picture && name);
    EXPECT_NE(picture, pictureBefore);
    EXPECT_NE(name, before);
    EXPECT_TRUE(picture->findChild<QLabel*>("deviceImage"));
    EXPECT_TRUE(name->findChild<QLabel*>("deviceName"));
    // Code 1001 comes without a row number and has to switch the pane to tab 1.
    pane.sheetDidEnd(1001, {});
    EXPECT_EQ(pane.currentTab(), 1);
}

// One Ctrl press pays for one panic trace. The press is used up by the first double click, and a
// release with a new press is needed before the next.
TEST(PaneUpdates, CtrlDoubleClickOpensThePanicTraceOncePerPress) {
    ScratchPreferences preferences;
    ScriptedDeviceHub hub(
        {{"getDeviceInfoFromAppService", QVariantList{deviceRecord("Taldor 50", "QX0B20", 6)}},
         {"getPanicTraceInfo:locationId:", QVariantMap{{"ProdIdKey", "QX0B20"}, {"basetotalerrorcodekey", 0}}}});
    RecordingPane pane;
    pane.awakeFromNib();
    ASSERT_TRUE(answered(pane));
    const auto key = [&](QEvent::Type type) {
        QKeyEvent event(type, Qt::Key_Control, type == QEvent::KeyPress ? Qt::ControlModifier : Qt::NoModifier);
        // sendEvent delivers the event before it returns, so the pane has seen the key by the time
        // the next double click is made.
        QCoreApplication::sendEvent(pane.deviceTable(), &event);
    };
    pane.deviceCmdDblClicked(0);  // no Ctrl
    EXPECT_TRUE(pane.panicSheets.empty());
    key(QEvent::KeyPress);
    pane.deviceCmdDblClicked(0);
    ASSERT_EQ(pane.panicSheets.size(), 1u);
    EXPECT_EQ(hub.callsOf("getPanicTraceInfo:locationId:").back().value(0).toString(), "QX0B20");
    pane.deviceCmdDblClicked(0);  // Ctrl still held, but not pressed again
    EXPECT_EQ(pane.panicSheets.size(), 1u);
    key(QEvent::KeyRelease);
    // Ctrl is pressed afresh here, so that the missing row, and not a used-up press, is what has
    // to stop the next double click.
    key(QEvent::KeyPress);
    pane.deviceCmdDblClicked(3);  // no such row
    EXPECT_EQ(pane.panicSheets.size(), 1u);
}
