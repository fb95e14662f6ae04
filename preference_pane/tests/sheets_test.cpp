/*
 * Tests the Corvane and Brandor adapter sheets: the rows they show, their size, the calls their
 * controls make and the way pushes change them. A headset history is written to scratch
 * preferences, a sheet loads it in initWithList, and the tests reach controls by row number
 * through inRow. Preferences and hub answers must be ready before initWithList, which already
 * reads the history and asks for the auto-search value. Row numbers depend on the row set: the
 * Corvane's search row is 0 without a history and 2 with one.
 */
#include "pane_test_support.h"
#include "platform/pane_host/on_off_switch.h"
#include "platform/tests/support/private_bus.h"
#include "platform/time/clock.h"
#include "platform/time/virtual_clock.h"
#include "preference_pane/CorvaneUI/QXBrandorPopUpView.h"
#include "preference_pane/CorvaneUI/QXCorvanePopUpView.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTextEdit>

using namespace panetest;
using Kind = QXAdapterSheet::RowKind;

namespace {

// Shared by the adapter and its headset entries. The tests use kLid + 1 for an adapter the sheet
// must ignore.
constexpr quint64 kLid = 0x01200000;
constexpr char kSerial[] = "CORV-0000001";

// A higher stamp is a newer headset; the newest one gives the status row its name.
struct Headset {
    std::string name;
    double stamp;
    bool connected;
};

// "CorvaneData" with one adapter at kLid and its headset history.
orvik::plist::Dictionary history(const std::vector<Headset>& headsets) {
    orvik::plist::Array entries;
    for (const Headset& headset : headsets)
        entries.push_back(orvik::plist::Dictionary{{"DeviceName", headset.name},
                                                   {"SerialNo", "HS-" + headset.name + "-000000"},
                                                   {"Timestamp", headset.stamp},
                                                   {"ConnectedState", headset.connected ? "CONNECTED" : "DISCONNECTED"},
                                                   {"ProductID", "QX0F10"},
                                                   {"LocationID", static_cast<std::int64_t>(kLid)}});
    // The adapter is listed even when `headsets` is empty, so history({}) means a known adapter
    // without headsets, not an unknown adapter.
    orvik::plist::Dictionary adapter{{"SerialNo", kSerial},
                                     {"LocationID", static_cast<std::int64_t>(kLid)},
                                     {"ProductID", "QX0D40"},
                                     {"DeviceName", "Corvane"},
                                     {"HeadsetData", entries}};
    return {{"CorvaneData", orvik::plist::Array{adapter}}};
}

// Asks for one kind per entry of tableData, so a comparison with an expected list also checks the
// number of rows.
std::vector<Kind> kinds(const QXAdapterSheet& sheet) {
    std::vector<Kind> all;
    for (int row = 0; row < sheet.tableData().size(); ++row)
        all.push_back(sheet.rowKind(row));
    return all;
}

// Returns null both when the row has no view and when the view holds no such widget, which lets
// tests check that a button is absent. It searches anew on each call and so finds the control of
// the row as it is now.
template <class Widget>
Widget* inRow(const QXAdapterSheet& sheet, int row, const char* name) {
    QWidget* view = sheet.rowView(row);
    return view ? view->findChild<Widget*>(name) : nullptr;
}

// A Corvane sheet shown with a history of `names` headsets, "Headset 0" the oldest, beside its preference file
// and DeviceHub; `table` is its table of links.
struct ShownSheet {
    // The events are processed after show so that layout is done before a test measures the table.
    explicit ShownSheet(int names) : preferences(history(numbered(names))) {
        sheet.initWithList("Corvane", "QX0D40", kLid);
        sheet.show();
        QApplication::processEvents();
        table = sheet.findChild<QTableWidget*>("linkTableView");
    }
    static std::vector<Headset> numbered(int names) {
        std::vector<Headset> headsets;
        // Stamps rise with the number: for three names they are 1000, 1001 and 1002, so "Headset
        // 2" is the newest. None is connected.
        for (int i = 0; i < names; ++i)
            headsets.push_back({"Headset " + std::to_string(i), 1000.0 + i, false});
        return headsets;
    }
    // Members are built in this order, so the file and the hub are there before the sheet, and the
    // sheet is destroyed before either of them.
    ScratchPreferences preferences;
    ScriptedDeviceHub hub;
    QXCorvanePopUpView sheet{nullptr};
    QTableWidget* table = nullptr;
};

// Makes one single-entry map per device. One map for all would sort the names and merge equal
// ones, while the tests depend on the order of the list.
QVariantList nameToAddress(const std::vector<std::pair<QString, QString>>& pairs) {
    QVariantList list;
    for (const auto& [name, address] : pairs)
        list.append(QVariantMap{{name, address}});
    return list;
}

}  // namespace

// A history puts a status row on top of either model's set. The Corvane also gains a history row
// with it, while the Brandor has its paired and results rows in each case. A connected headset
// changes the kind of the status row and the identifier, not the number of rows.
TEST(AdapterSheets, RowSetsOfBothModels) {
    const std::vector<Headset> one{{"Tessaline", 100, false}};
    const std::vector<Headset> connected{{"Tessaline", 100, true}};
    struct Case {
        const char* name;
        bool brandor;
        std::vector<Headset> history;
        QString identifier;
        std::vector<Kind> kinds;
    };
    using K = Kind;
    const std::vector<Case> cases{
        {"Corvane, no history", false, {}, "LinkAttached", {K::search, K::automatic, K::reset}},
        {"Corvane, history",
         false,
         one,
         "LinkAttached",
         {K::notConnected, K::history, K::search, K::automatic, K::reset}},
        {"Corvane, connected",
         false,
         connected,
         "HeadsetConnected",
         {K::connected, K::history, K::search, K::automatic, K::reset}},
        {"Brandor, no history", true, {}, "LinkAttached", {K::paired, K::search, K::results, K::automatic, K::reset}},
        {"Brandor, history",
         true,
         one,
         "LinkAttached",
         {K::notConnected, K::paired, K::search, K::results, K::automatic, K::reset}},
        {"Brandor, connected",
         true,
         connected,
         "HeadsetConnected",
         {K::connected, K::paired, K::search, K::results, K::automatic, K::reset}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case and before the sheet, which takes its history from this file.
        ScratchPreferences preferences(history(c.history));
        std::unique_ptr<QXAdapterSheet> sheet;
        if (c.brandor)
            sheet = std::make_unique<QXBrandorPopUpView>(nullptr);
        else
            sheet = std::make_unique<QXCorvanePopUpView>(nullptr);
        sheet->initWithList("Adapter", c.brandor ? "QX0D50" : "QX0D40", kLid);
        EXPECT_EQ(sheet->identifier(), c.identifier);
        EXPECT_EQ(kinds(*sheet), c.kinds);
    }
    // The row texts are compared for the set without history, which has no headset name in it.
    ScratchPreferences preferences(history({}));
    QXCorvanePopUpView sheet(nullptr);
    sheet.initWithList("Corvane", "QX0D40", kLid);
    EXPECT_EQ(sheet.tableData(),
              QStringList({"Search for a new Bluetooth device", "Automatic search and connect with new devices",
                           "Reset Orvik Bluetooth adapter"}));
}

// Nine headsets are stored, HS0 the oldest. The list runs from newest to oldest and stops at
// eight, so HS8 is at index 0, HS1 at index 7, and HS0 is dropped.
TEST(AdapterSheets, HistoryKeepsTheEightNewestAndGrowsItsRow) {
    std::vector<Headset> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back({"HS" + std::to_string(i), 1000.0 + i, false});
    ScratchPreferences preferences(history(nine));
    QXCorvanePopUpView sheet(nullptr);
    sheet.initWithList("Corvane", "QX0D40", kLid);
    ASSERT_EQ(sheet.pairedDevicesArray().size(), 8u);
    EXPECT_EQ(sheet.pairedDevicesArray().front().deviceName, "HS8");
    // Row 1 is the history row, since the status row stands above it.
    EXPECT_EQ(sheet.rowHeight(1), 120);
    // Index 7 is the eighth line, so this also proves that the text has one line per headset.
    EXPECT_EQ(QXAdapterSheet::formatPairedDevices(sheet.pairedDevicesArray()).split('\n').value(7), "HS1");
    EXPECT_EQ(inRow<QLabel>(sheet, 0, "rowTitle")->text(), "Not Connected (HS8)");
}

// Goes through three font scales and four history lengths, and measures each sheet twice: as first
// shown and after a headset has connected.
TEST(AdapterSheets, TheHistoryShowsEveryNameWithoutScrollingAtLargerFonts) {
    // The application font is shared by the whole process, so it is kept here and put back for the
    // tests that follow.
    const QFont original = QApplication::font();
    for (const double scale : {1.0, 1.25, 1.5}) {
        SCOPED_TRACE(scale);
        QFont font = original;
        font.setPointSizeF(original.pointSizeF() * scale);
        QApplication::setFont(font);
        for (const int names : {0, 1, 3, 8}) {
            ShownSheet shown(names);
            QXCorvanePopUpView& sheet = shown.sheet;
            QTableWidget* table = shown.table;
            // The sheet grows with its rows, also when a headset adds one to a sheet already shown: Start and
            // Reset Now show without scrolling the table, above Close.
            for (const char* when : {"shown", "headset connected"}) {
                SCOPED_TRACE(when);
                EXPECT_EQ(table->verticalScrollBar()->maximum(), 0) << names << " names";
                EXPECT_LE(table->geometry().bottom(), sheet.findChild<QPushButton*>("closeButton")->y()) << names;
                // Sent at the end of a pass, so the first pass measures the sheet without this
                // headset and the second with it. The 0 reports a connection.
                sheet.headsetStateChange("Veyra 40", "QX0F11", 0, kLid, "x");
                QApplication::processEvents();
            }
            // Without a history there is no history row, so the checks on its text do not apply.
            if (names == 0)
                continue;
            auto* text = inRow<QTextEdit>(sheet, 1, "historyText");
            ASSERT_TRUE(text) << names;
            EXPECT_EQ(text->verticalScrollBar()->maximum(), 0) << names << " names";
            // The text must not scroll inside itself, and its row must not cut it off either.
            EXPECT_GE(table->rowHeight(1), text->height()) << names;
        }
    }
    QApplication::setFont(original);
}

// The opposite of the test before: at three times the font size the rows no longer fit, so the
// sheet stops at the screen's height and the table has to scroll. The table still ends above
// Close, which stays in reach.
TEST(AdapterSheets, AtAFontTooLargeForTheScreenTheSheetStaysOnItAndItsTableScrolls) {
    const QFont original = QApplication::font();
    QFont font = original;
    font.setPointSizeF(original.pointSizeF() * 3);
    QApplication::setFont(font);
    ShownSheet shown(8);
    QXCorvanePopUpView& sheet = shown.sheet;
    QTableWidget* table = shown.table;
    // The window manager's frame comes later and is its own to place.
    EXPECT_LE(sheet.height(), sheet.screen()->availableGeometry().height());
    EXPECT_GT(table->verticalScrollBar()->maximum(), 0);
    EXPECT_LE(table->geometry().bottom(), sheet.findChild<QPushButton*>("closeButton")->y());
    QApplication::setFont(original);
}

// Extra height must go below the table and not into it. The sheet is made 200 higher, the table
// must still be exactly as high as its rows, and the gap above Close must exceed 200.
TEST(AdapterSheets, ASheetMadeHigherKeepsTheRoomUnderItsTable) {
    for (const int names : {0, 8}) {
        ShownSheet shown(names);
        shown.sheet.resize(shown.sheet.width(), shown.sheet.height() + 200);
        QApplication::processEvents();
        // Starts with the frame's top and bottom edges, which the table's height includes besides
        // its rows.
        int rows = 2 * shown.table->frameWidth();
        for (int row = 0; row < shown.table->rowCount(); ++row)
            rows += shown.table->rowHeight(row);
        EXPECT_EQ(shown.table->height(), rows) << names << " names";
        const auto* close = shown.sheet.findChild<QPushButton*>("closeButton");
        EXPECT_GT(close->y() - shown.table->geometry().bottom(), 200) << names << " names";
    }
}

TEST(AdapterSheets, TheConnectedHeadsetLeavingLeavesTheKeyboardOnTheControlItWasOn) {
    ScratchPreferences preferences(history({{"Tessaline", 100, true}}));
    ScriptedDeviceHub hub;
    QXCorvanePopUpView sheet(nullptr);
    sheet.initWithList("Corvane", "QX0D40", kLid);
    sheet.show();
    // Qt reports a focus widget only for the active window, so the sheet is made active before the
    // button takes the focus.
    QApplication::setActiveWindow(&sheet);
    inRow<QPushButton>(sheet, 2, "startButton")->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), inRow<QPushButton>(sheet, 2, "startButton"));
    // The 1 reports that the headset left. The status row changes its content but stays, so Start
    // is still in row 2 and must keep the focus while row 0 is redrawn.
    sheet.headsetStateChange("Tessaline", "QX0F10", 1, kLid, "x");
    QApplication::processEvents();
    EXPECT_EQ(inRow<QLabel>(sheet, 0, "rowTitle")->text(), "Not Connected (Tessaline)");
    EXPECT_EQ(QApplication::focusWidget(), inRow<QPushButton>(sheet, 2, "startButton"));
}

// Follows one sheet through a whole session: disconnect, headset gone, reconnect, pairing list
// cleared, new headset, adapter gone. Each step starts from the rows the one before left, so the
// row numbers hold for this order alone.
TEST(AdapterSheets, CorvaneCommandsAndPushesMoveTheView) {
    ScratchPreferences preferences(history({{"Tessaline", 100, true}}));
    // The answer must be in place before initWithList, which asks for the value. The 1 turns the
    // switch on.
    ScriptedDeviceHub hub({{"getAutoPairingValue:locationId:", QVariant::fromValue<uchar>(1)}});
    QXCorvanePopUpView sheet(nullptr);
    int ended = 0;
    QObject::connect(&sheet, &QDialog::finished, [&](int code) { ended = code; });
    sheet.initWithList("Corvane", "QX0D40", kLid);
    EXPECT_TRUE(inRow<orvik::OnOffSwitch>(sheet, 3, "autoSearchSwitch")->isChecked());
    ASSERT_EQ(hub.callsOf("enableAutoPairing:locationId:withValue:").size(), 1u);  // the value read goes back

    inRow<QPushButton>(sheet, 0, "disconnectButton")->click();
    ASSERT_EQ(hub.callsOf("bluetoothDisconnect:locationId:").size(), 1u);
    EXPECT_EQ(hub.callsOf("bluetoothDisconnect:locationId:")[0], (QVariantList{"QX0D40", qlonglong(kLid)}));

    sheet.headsetStateChange("Tessaline", "QX0F10", 1, kLid + 1, "x");  // another adapter's headset
    // No Reconnect button means that the row still shows the connected headset. Both pushes so far
    // had something that did not match: first the location, then the name.
    EXPECT_FALSE(inRow<QPushButton>(sheet, 0, "reconnectButton"));
    sheet.headsetStateChange("Someone else", "QX0F10", 1, kLid, "x");
    EXPECT_FALSE(inRow<QPushButton>(sheet, 0, "reconnectButton"));
    sheet.headsetStateChange("Tessaline", "QX0F10", 1, kLid, "x");
    auto* reconnect = inRow<QPushButton>(sheet, 0, "reconnectButton");
    ASSERT_TRUE(reconnect);
    EXPECT_EQ(inRow<QLabel>(sheet, 0, "rowTitle")->text(), "Not Connected (Tessaline)");
    reconnect->click();
    EXPECT_EQ(hub.callsOf("bluetoothConnect:locationId:").size(), 1u);

    // Row 4 is the reset row of the five-row set. Clearing the pairing list removes the status and
    // history rows, which leaves three.
    inRow<QPushButton>(sheet, 4, "resetButton")->click();
    EXPECT_EQ(hub.callsOf("clearPairingList:locationId:").size(), 1u);
    EXPECT_EQ(kinds(sheet), (std::vector<Kind>{Kind::search, Kind::automatic, Kind::reset}));
    // The view loses its history, but the preference file is not emptied with it.
    EXPECT_FALSE(preferences.read().empty());
    // A connection adds the status row again, now on top of the three rows that were left.
    sheet.headsetStateChange("Veyra", "QX0F11", 0, kLid, "x");
    EXPECT_EQ(sheet.identifier(), "HeadsetConnected");
    EXPECT_EQ(inRow<QLabel>(sheet, 0, "rowTitle")->text(), "Connected to Veyra");

    sheet.adapterStateChange("QX0D40", kLid + 1, 1);  // another Corvane left
    EXPECT_EQ(ended, 0);
    sheet.adapterStateChange("QX0D40", kLid, 1);
    // 1000 is the result the sheet finishes with when its own adapter leaves; `ended` was still 0
    // after the push for the other location.
    EXPECT_EQ(ended, 1000);
}

TEST(AdapterSheets, AHeadsetGoingFromTheAdapterAloneViewBuildsEveryRowOfTheNewSet) {
    // No history: the adapter alone, and no connected name, which a headset that reported none matches.
    ScratchPreferences preferences(history({}));
    ScriptedDeviceHub hub;
    QXCorvanePopUpView sheet(nullptr);
    sheet.initWithList("Corvane", "QX0D40", kLid);
    ASSERT_EQ(sheet.identifier(), "LinkAttached");
    // The empty name equals the sheet's empty connected name, so the push is taken as its own
    // headset leaving. The set grows from three rows to four: search moves from row 0 to 1,
    // automatic to 2 and reset to 3.
    sheet.headsetStateChange("", "QX0E60", 1, kLid, "x");
    ASSERT_EQ(sheet.identifier(), "HeadsetConnected");
    EXPECT_EQ(kinds(sheet), (std::vector<Kind>{Kind::connected, Kind::search, Kind::automatic, Kind::reset}));
    EXPECT_TRUE(inRow<QPushButton>(sheet, 0, "reconnectButton"));
    // Each moved row must have a view with the title of its new place. A view left from the old
    // set would show the text of another row.
    for (int row = 1; row < sheet.tableData().size(); ++row) {
        ASSERT_TRUE(inRow<QLabel>(sheet, row, "rowTitle")) << row;
        EXPECT_EQ(inRow<QLabel>(sheet, row, "rowTitle")->text(), sheet.tableData()[row]) << row;
    }
    EXPECT_TRUE(inRow<QPushButton>(sheet, 1, "startButton"));
    EXPECT_TRUE(inRow<orvik::OnOffSwitch>(sheet, 2, "autoSearchSwitch"));
    EXPECT_TRUE(inRow<QPushButton>(sheet, 3, "resetButton"));
}

// What a screen reader finds in a row's cell: its name and the names of the controls in it, by role.
struct ReadCell {
    QString name;
    QStringList buttons;
    QStringList switches;
};

// Goes through Qt's accessibility interfaces and not the widgets. If the table or the cell has
// none, the result is empty and the comparison of names fails.
ReadCell readCell(QXAdapterSheet& sheet, int row) {
    QAccessibleInterface* table =
        QAccessible::queryAccessibleInterface(sheet.findChild<QTableWidget*>("linkTableView"));
    QAccessibleInterface* cell = table && table->tableInterface() ? table->tableInterface()->cellAt(row, 0) : nullptr;
    if (!cell)
        return {};
    ReadCell read{cell->text(QAccessible::Name), {}, {}};
    for (int i = 0; i < cell->childCount(); ++i) {
        QAccessibleInterface* control = cell->child(i);
        // Checked before the role, so a checkable control counts as a switch even if it reports
        // itself as a button.
        if (control->state().checkable)
            read.switches << control->text(QAccessible::Name);
        else if (control->role() == QAccessible::Button)
            read.buttons << control->text(QAccessible::Name);
    }
    return read;
}

TEST(AdapterSheets, AScreenReaderFindsEachRowsControlsInItsCellAndPressesThem) {
    ScratchPreferences preferences(history({{"Tessaline", 100, true}}));
    ScriptedDeviceHub hub({{"getAutoPairingValue:locationId:", QVariant::fromValue<uchar>(0)}});
    QXCorvanePopUpView sheet(nullptr);
    sheet.initWithList("Corvane", "QX0D40", kLid);
    sheet.show();

    struct Row {
        const char* name;
        QStringList buttons, switches;
    };
    // In the order of the connected Corvane's rows. The search row's name has no "a" before "new"
    // here, unlike the text expected for the set without history.
    const Row rows[] = {
        {"Connected to Tessaline", {"Disconnect"}, {}},
        {"Paired devices", {}, {}},
        {"Search for new Bluetooth device", {"Start"}, {}},
        {"Automatic search and connect with new devices", {}, {"Automatic search and connect with new devices"}},
        {"Reset Orvik Bluetooth adapter", {"Reset Now"}, {}}};
    ASSERT_EQ(sheet.tableData().size(), std::size(rows));
    for (int row = 0; row < int(std::size(rows)); ++row) {
        const ReadCell read = readCell(sheet, row);
        EXPECT_EQ(read.name, rows[row].name) << row;
        EXPECT_EQ(read.buttons, rows[row].buttons) << row;
        EXPECT_EQ(read.switches, rows[row].switches) << row;
    }

    // Tab goes from the table through the rows' controls, in their order, to Close.
    auto* table = sheet.findChild<QTableWidget*>("linkTableView");
    QStringList order;
    // The focus chain is a ring, so Close is what ends the walk. The chain also holds widgets that
    // Tab skips, hence the filter on the focus policy.
    for (QWidget* next = table->nextInFocusChain(); next != sheet.findChild<QPushButton*>("closeButton");
         next = next->nextInFocusChain())
        if (auto* control = qobject_cast<QAbstractButton*>(next); control && control->focusPolicy() & Qt::TabFocus)
            order << control->objectName();
    EXPECT_EQ(order, (QStringList{"disconnectButton", "startButton", "autoSearchSwitch", "resetButton"}));

    // Pressed by their actions, as a screen reader presses them.
    const auto press = [&](int row, const QString& name) {
        // The cell is asked for on each press, so a row drawn anew in between does no harm. If no
        // control has the name, nothing is pressed and the later count of calls fails.
        QAccessibleInterface* cell = QAccessible::queryAccessibleInterface(table)->tableInterface()->cellAt(row, 0);
        for (int i = 0; i < cell->childCount(); ++i)
            if (QAccessibleInterface* control = cell->child(i); control->text(QAccessible::Name) == name)
                control->actionInterface()->doAction(control->state().checkable
                                                         ? QAccessibleActionInterface::toggleAction()
                                                         : QAccessibleActionInterface::pressAction());
    };
    ASSERT_EQ(hub.callsOf("enableAutoPairing:locationId:withValue:").size(), 1u);  // the value read goes back
    press(3, "Automatic search and connect with new devices");
    // The test waits because an accessible action need not have reached the hub when doAction
    // returns.
    ASSERT_TRUE(
        orvik::testing::waitUntil([&] { return hub.callsOf("enableAutoPairing:locationId:withValue:").size() == 2; }));
    // The hub answered 0, so the switch began as off and the first toggle sends 1.
    EXPECT_EQ(hub.callsOf("enableAutoPairing:locationId:withValue:")[1].value(2).toUInt(), 1u);
    press(2, "Start");
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return hub.callsOf("setInPairingMode:locationId:").size() == 1; }));

    // The connected row drawn anew when its headset goes: its Reconnect is in its cell.
    sheet.headsetStateChange("Tessaline", "QX0F10", 1, kLid, "x");
    EXPECT_EQ(readCell(sheet, 0).name, "Not Connected (Tessaline)");
    EXPECT_EQ(readCell(sheet, 0).buttons, QStringList{"Reconnect"});
}

// Covers an invalid answer and the number 5, which is neither off nor on. In both cases the sheet
// must not send a value back on loading, as it does after a valid answer.
TEST(AdapterSheets, AutoSearchValueWithoutAnswerOrOutOfRangeWritesNothing) {
    for (const auto& answer : std::vector<std::optional<QVariant>>{std::nullopt, QVariant::fromValue<uchar>(5)}) {
        ScratchPreferences preferences(history({}));
        ScriptedDeviceHub hub;
        if (answer)
            hub.answer("getAutoPairingValue:locationId:", *answer);
        else
            hub.answer("getAutoPairingValue:locationId:", QVariant());  // nil: no usable answer
        QXCorvanePopUpView sheet(nullptr);
        sheet.initWithList("Corvane", "QX0D40", kLid);
        EXPECT_TRUE(hub.callsOf("enableAutoPairing:locationId:withValue:").empty());
        inRow<orvik::OnOffSwitch>(sheet, 1, "autoSearchSwitch")->click();
        ASSERT_EQ(hub.callsOf("enableAutoPairing:locationId:withValue:").size(), 1u);
        // The switch stands at off after either answer, so the first click sends 1. It is in row
        // 1, as there is no history.
        EXPECT_EQ(hub.callsOf("enableAutoPairing:locationId:withValue:")[0].value(2).toUInt(), 1u);
    }
}

// Time is moved by hand: the Corvane's search must still run after 59 seconds and be over after
// 60, without the test waiting that long.
TEST(AdapterSheets, SearchesEndAtTheirTimeOut) {
    orvik::time::VirtualClock clock;
    // Installed before the sheets are made, so that their searches run on the virtual clock.
    orvik::time::ScopedClock useClock(clock);
    ScratchPreferences preferences(history({}));
    ScriptedDeviceHub hub;
    QXCorvanePopUpView corvane(nullptr);
    corvane.initWithList("Corvane", "QX0D40", kLid);
    inRow<QPushButton>(corvane, 0, "startButton")->click();
    EXPECT_EQ(hub.callsOf("setInPairingMode:locationId:").size(), 1u);
    EXPECT_TRUE(corvane.isSearching());
    clock.advance(std::chrono::seconds(59));
    // Moving the clock is not enough by itself; the events that follow from it need the event loop
    // to run.
    settle();
    EXPECT_TRUE(corvane.isSearching());
    clock.advance(std::chrono::seconds(1));
    settle();
    EXPECT_FALSE(corvane.isSearching());

    // The Brandor's search is 35 s, and its results arrive at the time-out.
    hub.answer("getSearchList:locationId:", nameToAddress({{"A", "00:11"}, {"B", "00:22"}, {"C", "00:33"}}));
    QXBrandorPopUpView brandor(nullptr);
    brandor.initWithList("Brandor", "QX0D50", kLid);
    brandor.searchButton();
    clock.advance(std::chrono::seconds(35));
    settle();
    EXPECT_FALSE(brandor.isSearching());
    EXPECT_EQ(brandor.searchedNames(), QStringList({"A", "B", "C"}));
    const int results = 2;  // row of the results in the set without history
    // The last result is preselected. Connecting at once must therefore send "00:33", the address
    // at the same index as "C".
    EXPECT_EQ(inRow<QComboBox>(brandor, results, "resultsPopUp")->currentText(), "C");
    inRow<QPushButton>(brandor, results, "resultsConnect")->click();
    auto connects = hub.callsOf("bluetoothConnectAddr:locationId:btAddr:connectMode:");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].value(2).toByteArray(), "00:33");
    // The last argument is false for a device found by a search; the test of the paired list
    // expects true.
    EXPECT_FALSE(connects[0].value(3).toBool());

    // A second search shows only its own results, addresses index by index.
    hub.answer("getSearchList:locationId:", nameToAddress({{"D", "00:44"}}));
    brandor.searchButton();
    clock.advance(std::chrono::seconds(35));
    settle();
    EXPECT_EQ(brandor.searchedNames(), QStringList({"D"}));
    // An address left from the first search would put "00:11" at index 0 and connect "D" to the
    // wrong device.
    EXPECT_EQ(brandor.searchedAddresses(), QList<QByteArray>({"00:44"}));
}

// Connects from the paired list in three ways: before a choice, after choosing index 1, and after
// going back to the placeholder. The first two send "AA" and "BB"; the third must send nothing.
TEST(AdapterSheets, BrandorPairedListConnectsByAddressAndPlaceholderConnectsNothing) {
    ScratchPreferences preferences(history({}));
    ScriptedDeviceHub hub({{"getDBrecord:locationId:", nameToAddress({{"Headset one", "AA"}, {"Headset two", "BB"}})}});
    QXBrandorPopUpView brandor(nullptr);
    brandor.initWithList("Brandor", "QX0D50", kLid);
    auto* popUp = inRow<QComboBox>(brandor, 0, "pairedPopUp");
    ASSERT_TRUE(popUp);
    EXPECT_EQ(popUp->currentText(), "--SELECT--");
    inRow<QPushButton>(brandor, 0, "pairedConnect")->click();  // until a choice: the first paired device
    brandor.popUPButtonDB(1);
    // Despite its name, this call makes a connection here: it sends the address chosen just
    // before.
    brandor.disconnectBTButton(1);
    brandor.popUPButtonDB(-1);  // the placeholder
    brandor.disconnectBTButton(1);
    const auto connects = hub.callsOf("bluetoothConnectAddr:locationId:btAddr:connectMode:");
    // Three attempts were made, so a count of two shows that the placeholder's was dropped.
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_EQ(connects[0].value(2).toByteArray(), "AA");
    EXPECT_EQ(connects[1].value(2).toByteArray(), "BB");
    EXPECT_TRUE(connects[1].value(3).toBool());
}
