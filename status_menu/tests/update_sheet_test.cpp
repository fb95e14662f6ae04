#include "status_menu/QXUpdatePopUpView.h"

#include "platform/paths/paths.h"
#include "platform/plist/plist.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"
#include "status_menu/QXPanicTraceReport.h"
#include "status_menu/QXSheetResources.h"
#include "status_menu/QXUpdateComponent.h"
#include "status_menu/tests/recording_program.h"
#include "status_menu/tests/scripted_device_hub.h"
#include "status_menu/tests/update_components.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QToolTip>
#include <fstream>

ORVIK_USE_PRIVATE_BUS();

namespace {

using status_menu_testing::kLanguages;
using status_menu_testing::kRegions;
using status_menu_testing::updateComponent;

using status_menu_testing::RecordingProgram;
namespace fs = std::filesystem;

// Both halves matter: the region list feeds the region choice, while the file names are what the
// assistant gets back under buildVectorInfo.
const QVariantMap kBuildVector{{"availableRegionInfo", kRegions},
                               {"firmwareFileNames", QVariantMap{{"BASE", "base.bin"}, {"HEADSET", "hs.bin"}}}};

// Parses a property list into a flat map of text. A parse error is recorded as a failure and gives
// an empty map, so the caller's comparison goes on and fails too. A value that isn't text is kept
// as "(not text)" instead of being dropped, so it can't go unnoticed in an equality check.
std::map<std::string, std::string> readBack(const QString& text) {
    const auto read = orvik::plist::parseText(text.toStdString());
    EXPECT_TRUE(read) << read.error;
    std::map<std::string, std::string> entries;
    if (const auto* dictionary = read ? read.value->get<orvik::plist::Dictionary>() : nullptr)
        for (const auto& [key, value] : *dictionary)
            entries[key] = value.get<std::string>() ? *value.get<std::string>() : "(not text)";
    return entries;
}

}  // namespace

// Builds arguments from a component and parses them again, so the check is on what a reader of the
// property list gets, not on its exact spelling.
TEST(UpdateComponent, FirmwareAssistantArgumentsReadBackEqualWhateverTheServerSent) {
    // Closes a quoted value, brings along a second ProdIdKey and ends with a line break and a
    // backslash. Written without escaping, it would break the parse or change ProdIdKey from the
    // 1234 expected below.
    const QString hostile = "1.0\"; \"ProdIdKey\" = \"0xFFFF\"; \"x\" = \"\n\\";
    struct Case {
        const char* what;
        QVariantMap component;
        // Compared as a whole map, so an extra key fails as much as a missing one. That is how the
        // region case shows that selectedRegionKey is left out when the component has no
        // buildVectorInfo. The location is expected in unsigned decimal: 0x14200000 gives
        // 337641472, and a set top bit must not turn it negative.
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"plain device",
         updateComponent("Taldor 50", "QX0B21", 0),
         {{"LocIdKey", "337641472"},
          {"ProdIdKey", "0x0B21"},
          {"downloadURLKey", "https://updates.example/fw.zip"},
          {"AvailableVersionKey", "2.0.0"}}},
        {"hostile version and a product id without QX",
         updateComponent("Taldor 50", "1234", 0, {{"AvailableVersionKey", hostile}, {"selectedLangKey", "407"}}),
         {{"LocIdKey", "337641472"},
          {"ProdIdKey", "1234"},
          {"downloadURLKey", "https://updates.example/fw.zip"},
          {"AvailableVersionKey", hostile.toStdString()},
          {"selectedLangKey", "407"}}},
        {"region only with a build vector",
         updateComponent("Taldor 50", "QX0B21", 0, {{"selectedRegionKey", "5"}}),
         {{"LocIdKey", "337641472"},
          {"ProdIdKey", "0x0B21"},
          {"downloadURLKey", "https://updates.example/fw.zip"},
          {"AvailableVersionKey", "2.0.0"}}},
        {"top bit of the location set",
         updateComponent("Taldor 50", "QX0B21", 0,
                         {{"LocIdKey", QVariant::fromValue<qulonglong>(0x8000000000000001ULL)}}),
         {{"LocIdKey", "9223372036854775809"},
          {"ProdIdKey", "0x0B21"},
          {"downloadURLKey", "https://updates.example/fw.zip"},
          {"AvailableVersionKey", "2.0.0"}}},
    };
    // A product id with the QX prefix comes out as hexadecimal text, QX0B21 as 0x0B21, while 1234
    // passes unchanged.
    for (const auto& c : cases) {
        const QStringList arguments = QXUpdateComponent::firmwareAssistantArguments(c.component);
        // Stops the test here on a wrong count, since the next lines index both entries.
        ASSERT_EQ(arguments.size(), 2) << c.what;
        EXPECT_EQ(arguments[0], "RunningFromZqs") << c.what;
        EXPECT_EQ(readBack(arguments[1]), c.expected) << c.what;
    }

    // With a build vector present the chosen region is passed on, unlike in the region case of the
    // table.
    QVariantMap withVector =
        updateComponent("Veyra 40", "QX0C30", 0, {{"buildVectorInfo", kBuildVector}, {"selectedRegionKey", "5"}});
    const auto entries = readBack(QXUpdateComponent::firmwareAssistantArguments(withVector)[1]);
    EXPECT_EQ(entries.at("selectedRegionKey"), "5");
    // The build vector travels as a property list inside a text value, so it takes a second parse.
    // Only the firmware file names are in it; the region list stays behind.
    EXPECT_EQ(readBack(QString::fromStdString(entries.at("buildVectorInfo"))),
              (std::map<std::string, std::string>{{"BASE", "base.bin"}, {"HEADSET", "hs.bin"}}));

    // A headset child takes another path: the marker word and the component's name, with no
    // property list at all.
    const QVariantMap child = updateComponent("Tessaline", "QX0F10", 0, {{"UpdateForHeadset", "TRUE"}});
    EXPECT_EQ(QXUpdateComponent::firmwareAssistantArguments(child), (QStringList{"UpdateForHeadset", "Tessaline"}));
}

// The default functions do two things, both checked here: they return the name to show and write
// the matching code back into the component. The maps are therefore not const, and later steps see
// what earlier ones stored.
TEST(UpdateComponent, ChoicesDefaultToTheComponentsOwnOrTheFirstEntry) {
    // Region 9 is not among the offered 2 and 5, so the first entry wins: Europe is returned and
    // the stored 9 becomes 2.
    QVariantMap unknownRegion =
        updateComponent("Veyra 40", "QX0C30", 0, {{"buildVectorInfo", kBuildVector}, {"selectedRegionKey", "9"}});
    EXPECT_EQ(QXUpdateComponent::defaultRegion(unknownRegion), "Europe");
    EXPECT_EQ(unknownRegion.value("selectedRegionKey").toString(), "2");
    QVariantMap knownRegion =
        updateComponent("Veyra 40", "QX0C30", 0, {{"buildVectorInfo", kBuildVector}, {"selectedRegionKey", "5"}});
    EXPECT_EQ(QXUpdateComponent::defaultRegion(knownRegion), "America");

    // The stored language is decimal while the offered codes are hexadecimal: 1031 is 0x407, so it
    // matches Deutsch and is rewritten as 407. Deutsch is the second entry, which rules out the
    // fallback to the first.
    QVariantMap language =
        updateComponent("Veyra 40", "QX0C30", 0, {{"languageInfo", kLanguages}, {"selectedLangKey", "1031"}});
    EXPECT_EQ(QXUpdateComponent::defaultLanguage(language), "Deutsch");
    EXPECT_EQ(language.value("selectedLangKey").toString(), "407");
    QXUpdateComponent::selectLanguage(language, "English");
    EXPECT_EQ(language.value("selectedLangKey").toString(), "409");
    // A name that is not offered leaves the earlier choice of 5 in place, instead of clearing it
    // or falling back to the first region.
    QXUpdateComponent::selectRegion(knownRegion, "Nowhere");
    EXPECT_EQ(knownRegion.value("selectedRegionKey").toString(), "5");
}

// The filter drops the two sub-targets when their base is in the same list and otherwise returns
// the list as it was, so they aren't lost when they come alone.
TEST(UpdateSheet, VarnokSubTargetsGoOnlyWithTheirBase) {
    const QVariant base = updateComponent("Varnok", "QX0E01", 0), headset = updateComponent("Varnok HS", "QX0E02", 0),
                   bluecore = updateComponent("Varnok BT", "QX0E03", 0), other = updateComponent("Veyra", "QX0C30", 1);
    // One sub-target stands before the base and one after it, so the result can't depend on having
    // met the base first. The unrelated component keeps its place behind the base.
    EXPECT_EQ(QXUpdatePopUpView::removeVarnokTargets({headset, base, bluecore, other}), (QVariantList{base, other}));
    EXPECT_EQ(QXUpdatePopUpView::removeVarnokTargets({headset, bluecore}), (QVariantList{headset, bluecore}));
}

// Checks the nominal height from heightOfTable against the real widget heights. An ordinary row
// counts 50 and a headset child 85, so the middle case is 50 + 85 + 50 = 185 and four ordinary
// rows make 200.
TEST(UpdateSheet, TheListIsCompactBelowFourRowsEachRowCountedOnce) {
    struct Case {
        QVariantList list;
        double rows;
        bool scrolls;
    } cases[] = {
        {{updateComponent("A", "QX0C30", 1)}, 50, false},
        {{updateComponent("A", "QX0C30", 1), updateComponent("B", "QX0F10", 0, {{"UpdateForHeadset", "TRUE"}}),
          updateComponent("C", "QX0B20", 2)},
         185,
         false},
        {{updateComponent("A", "QX0C30", 1), updateComponent("B", "QX0C30", 1), updateComponent("C", "QX0C30", 1),
          updateComponent("D", "QX0C30", 1)},
         200,
         true},
    };
    // The factory returns a bare pointer and the test owns the sheet, hence the unique_ptr around
    // each one in these tests.
    for (const auto& c : cases) {
        std::unique_ptr<QXUpdatePopUpView> sheet(QXUpdatePopUpView::initWithList(c.list, false));
        sheet->adjustSize();
        EXPECT_EQ(sheet->heightOfTable(), c.rows);
        auto* table = sheet->findChild<QTableWidget*>();
        // Below four rows every row shows without a scroller; from four on the list scrolls in 175 points.
        int rows = 0;
        // Sums the real row heights, which may exceed the nominal ones where the font needs more
        // room; that is why the comparison below is a lower bound.
        for (int row = 0; row < table->rowCount(); ++row)
            rows += table->rowHeight(row);
        EXPECT_GE(rows, c.rows);
        if (c.scrolls) {
            // The four rows count 200, more than the 175 they are given, so some of the list has
            // to be scrolled to.
            EXPECT_EQ(table->height(), 175);
        } else {
            // With the scroll bar switched off nothing could reach a hidden row, so the table must
            // hold its header and the full sum of its rows.
            EXPECT_EQ(table->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
            EXPECT_GE(table->height(), rows + table->horizontalHeader()->height());
        }
        // The buttons under the table.
        EXPECT_GE(sheet->findChild<QPushButton*>("closeButton")->y(), table->geometry().bottom());
        // The second argument of initWithList decides whether the settings button exists: false
        // here, true for the empty list below.
        EXPECT_EQ(sheet->findChild<QPushButton*>("settingsButton"), nullptr);
    }
    // In this two-argument form a missing list still gives a sheet, with an empty table. The
    // one-argument form returns null instead, as a later test checks.
    std::unique_ptr<QXUpdatePopUpView> none(QXUpdatePopUpView::initWithList(std::nullopt, true));
    EXPECT_EQ(none->findChild<QTableWidget*>()->rowCount(), 0);
    EXPECT_NE(none->findChild<QPushButton*>("settingsButton"), nullptr);
}

// A long list keeps the room of three whole rows at every font size, however high the font makes them, and
// reaches the others through a scroll bar beside them (not under the header).
TEST(UpdateSheet, ALongListShowsThreeWholeRowsAndScrollsToTheRestAtEveryFontSize) {
    // The rows differ in what they hold: one is plain, one has both choosers and one is a headset
    // child. The taller kinds stand among the first three rows of the lists, so room worked out
    // from plain rows alone would fall short.
    const QVariant plain = updateComponent("Corvane", "QX0D40", 1),
                   chooser = updateComponent("Taldor 50", "QX0B21", 0,
                                             {{"languageInfo", kLanguages}, {"buildVectorInfo", kBuildVector}}),
                   headset = updateComponent("Child", "QX0F10", 0, {{"UpdateForHeadset", "TRUE"}});
    // Kept because the font is set for the whole application. Each scale starts from this value,
    // so the factors don't multiply up, and the last line restores it for the tests that follow.
    const QFont font = QApplication::font();
    for (double scale : {1.0, 1.25, 1.5, 2.0})
        for (const QVariantList& list :
             {QVariantList{plain, chooser, plain, plain, plain}, QVariantList{headset, chooser, plain, plain}}) {
            QFont scaled = font;
            scaled.setPointSizeF(font.pointSizeF() * scale);
            QApplication::setFont(scaled);
            std::unique_ptr<QXUpdatePopUpView> sheet(QXUpdatePopUpView::initWithList(list, true));
            sheet->show();
            // Lets the pending show and layout events run, so the heights and the scroll bar read
            // below are final.
            QApplication::processEvents();
            auto* table = sheet->findChild<QTableWidget*>();
            const int threeRows = table->rowHeight(0) + table->rowHeight(1) + table->rowHeight(2);
            QScrollBar* bar = table->verticalScrollBar();
            EXPECT_GE(table->viewport()->height(), threeRows) << scale << " " << list.size();
            EXPECT_TRUE(bar->isVisible()) << scale << " " << list.size();
            EXPECT_GT(bar->maximum(), 0) << scale << " " << list.size();
            bar->setValue(bar->maximum());
            // With the list scrolled to its end, the lowest visible pixel must belong to the last
            // row: row 4 of five, or row 3 of four. A range that is too short would show an
            // earlier row there.
            EXPECT_EQ(table->rowAt(table->viewport()->height() - 1), list.size() - 1) << scale << " " << list.size();
            // Both rectangles are in the table's coordinates, so a header reaching past the
            // viewport's right edge would lie over the scroll bar's column.
            EXPECT_LE(table->horizontalHeader()->geometry().right(), table->viewport()->geometry().right())
                << scale << " " << list.size();
        }
    QApplication::setFont(font);
}

// One list covers the statuses side by side: 0 offers an update, 1 reads as current, and 2 and 4
// leave the status cell empty. The row numbers used below are positions in this list.
TEST(UpdateSheet, RowsShowWhatTheirStatusAllows) {
    const QVariantList list{
        updateComponent("Ready", "QX0C30", 0, {{"languageInfo", kLanguages}}), updateComponent("Current", "QX0C30", 1),
        updateComponent("Gone", "QX0C30", 2),
        updateComponent("Child", "QX0F10", 0, {{"UpdateForHeadset", "TRUE"}, {"languageInfo", kLanguages}}),
        updateComponent("Silent", "QX0C30", 4)};
    std::unique_ptr<QXUpdatePopUpView> sheet(QXUpdatePopUpView::initWithList(list, true));
    auto* table = sheet->findChild<QTableWidget*>();
    ASSERT_EQ(table->columnCount(), 4);  // product, name, language, status
    const auto cell = [&](int row, int column) { return table->cellWidget(row, column); };
    EXPECT_NE(cell(0, 1)->findChild<QLabel*>("releaseNotes"), nullptr);
    EXPECT_NE(cell(0, 2)->findChild<QComboBox*>("languagePopUp"), nullptr);
    EXPECT_NE(cell(0, 3)->findChild<QPushButton*>("updateButton"), nullptr);
    EXPECT_EQ(cell(1, 3)->findChild<QLabel*>("statusText")->text(), "Up-to-date");
    for (int row : {2, 4}) {
        // The components do carry a release notes address, since updateComponent sets one for
        // each; it is the status that keeps the link away.
        EXPECT_EQ(cell(row, 1)->findChild<QLabel*>("releaseNotes"), nullptr) << row;
        EXPECT_TRUE(cell(row, 3)->children().isEmpty()) << row;
    }
    // The headset child was given languages too, yet its row shows no chooser. Its 85 is the
    // figure the list height test counts on.
    EXPECT_EQ(table->rowHeight(3), 85);
    EXPECT_EQ(cell(3, 2)->findChild<QComboBox*>(), nullptr);

    // A screen reader reads each row by the words it shows (a link's without its markup) and finds the
    // row's controls in their cells.
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(table);
    ASSERT_TRUE(read && read->tableInterface());
    // Lists the names of the buttons and combo boxes directly under a cell's accessible interface.
    // A cell with no interface gives an empty list instead of a crash.
    const auto controls = [&](int row, int column) {
        QStringList found;
        QAccessibleInterface* shown = read->tableInterface()->cellAt(row, column);
        for (int i = 0; shown && i < shown->childCount(); ++i)
            if (shown->child(i)->role() == QAccessible::Button || shown->child(i)->role() == QAccessible::ComboBox)
                found << shown->child(i)->text(QAccessible::Name);
        return found;
    };
    // Each cell of a row answers with the words of the whole row, so the name is the same in
    // whichever column the reader stands.
    for (int column = 0; column < table->columnCount(); ++column)
        EXPECT_EQ(read->tableInterface()->cellAt(0, column)->text(QAccessible::Name), "Ready, Release notes") << column;
    EXPECT_EQ(read->tableInterface()->cellAt(1, 3)->text(QAccessible::Name), "Current, Up-to-date");
    EXPECT_EQ(controls(0, 3), QStringList{"Update"});
    EXPECT_EQ(controls(0, 2).size(), 1);
    EXPECT_EQ(controls(1, 3), QStringList{});
}

// Covers the one-argument form, which lays a single component out without the table. The minimum
// height grows with the choices: 150 with none, 170 with regions and 200 with languages as well.
TEST(UpdateSheet, SingleSheetHeightFollowsTheChoicesAndItsButtonsEndIt) {
    struct Case {
        QVariantMap extra;
        int height;
    } cases[] = {
        {{{"languageInfo", kLanguages}, {"buildVectorInfo", kBuildVector}}, 200},
        {{{"buildVectorInfo", kBuildVector}}, 170},
        {{}, 150},
    };
    for (const auto& c : cases) {
        std::unique_ptr<QXUpdatePopUpView> sheet(
            QXUpdatePopUpView::initWithList(QVariantList{updateComponent("Veyra 40", "QX0C30", 0, c.extra)}));
        // Applies the layout at once, as the sheet isn't shown here and its children would
        // otherwise have no final positions.
        sheet->layout()->activate();
        // At least the room the choices take; more where the texts need it.
        EXPECT_GE(sheet->height(), c.height);
        EXPECT_GE(sheet->width(), 425);
        const auto* message = sheet->findChild<QLabel*>("message");
        EXPECT_GE(sheet->findChild<QPushButton*>("closeButton")->y(), message->y());
        // The release notes follow the message's text with no gap, also where the picture beside them is taller.
        const auto* link = sheet->findChild<QLabel*>("releaseNotes");
        // Neither label may be stretched beyond its text. Spare height inside the message or the
        // link would look like a gap even though the two widgets touch.
        EXPECT_LE(message->height(), message->heightForWidth(message->width()));
        EXPECT_LE(link->height(), link->sizeHint().height());
        // The bottom of a QRect is its top plus height minus one, so the extra 1 makes this the
        // true number of pixels between the two labels.
        EXPECT_LE(link->y() - message->geometry().bottom() - 1, sheet->layout()->spacing());
    }
    EXPECT_EQ(QXUpdatePopUpView::initWithList(std::optional<QVariantList>()), nullptr);

    // An empty component name must not leave a hole in the sentence; the text falls back to "your
    // device".
    std::unique_ptr<QXUpdatePopUpView> sheet(
        QXUpdatePopUpView::initWithList(QVariantList{updateComponent("", "QX0C30", 0)}));
    EXPECT_EQ(sheet->findChild<QLabel*>("message")->text(), "A firmware update is available for your device.");
    // Starts at a value the sheet isn't expected to finish with, so an unsent finished signal
    // can't pass for a result.
    int code = -1;
    QObject::connect(sheet.get(), &QDialog::finished, [&](int result) { code = result; });
    // open returns at once, unlike exec, so the test can go on to click the button itself.
    sheet->open();
    sheet->findChild<QPushButton*>("closeButton")->click();
    EXPECT_EQ(code, 1000);
}

// Runs the whole path from a click to a started program. The result code is the row that was
// clicked, which is how the caller can tell which component the user chose.
TEST(UpdateSheet, UpdateStartsFirmwareAssistantOrTheBrowserAndEndsWithTheRow) {
    // Declared first so it is destroyed last: the recording programs and the environment values
    // below all point into this folder.
    orvik::testing::TempDir scratch;
    const RecordingProgram assistant(scratch.path() / "programs", "orvik-firmware");
    const RecordingProgram opener(scratch.path() / "bin", "xdg-open");
    orvik::testing::ScopedEnv programs("ORVIK_PROGRAM_DIR", (scratch.path() / "programs").string());
    // The scratch folder comes first, so the recording xdg-open is found before an installed one;
    // the system folders stay for whatever else has to be started.
    orvik::testing::ScopedEnv path("PATH", (scratch.path() / "bin").string() + ":/usr/bin:/bin");

    // The first row has no product id and a web address for its download, and goes to the browser.
    // The second is a device with a build vector and goes to the firmware assistant.
    const QVariantList list{
        updateComponent("Orvik Lumadesk", "", 0, {{"downloadURLKey", "https://orvik.example/suite"}}),
        updateComponent("Veyra 40", "QX0C30", 0, {{"buildVectorInfo", kBuildVector}})};
    std::unique_ptr<QXUpdatePopUpView> sheet(QXUpdatePopUpView::initWithList(list, false));
    int code = -1;
    QObject::connect(sheet.get(), &QDialog::finished, [&](int result) { code = result; });
    auto* table = sheet->findChild<QTableWidget*>();
    // The suite's own row carries no picture on its button.
    EXPECT_TRUE(table->cellWidget(0, 3)->findChild<QPushButton*>()->icon().isNull());
    EXPECT_FALSE(table->cellWidget(1, 3)->findChild<QPushButton*>()->icon().isNull());

    sheet->open();
    table->cellWidget(1, 3)->findChild<QPushButton*>()->click();
    EXPECT_EQ(code, 1);
    const QStringList started = assistant.arguments();
    ASSERT_EQ(started.size(), 2);
    EXPECT_EQ(started[0], "RunningFromZqs");
    // No region was set in the component and none was picked, so the 2 shows that the preselected
    // entry reaches the assistant without the user touching the chooser.
    EXPECT_EQ(readBack(started[1]).at("selectedRegionKey"), "2");  // the first region, preselected

    // The first click ended the sheet with 1. The same sheet is opened again, and the 0 below can
    // only come from the second click.
    sheet->open();
    table->cellWidget(0, 3)->findChild<QPushButton*>()->click();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(opener.arguments(), QStringList{"https://orvik.example/suite"});

    // Clears the start recorded above, which would otherwise count as a start for the local
    // address.
    opener.forget();
    std::unique_ptr<QXUpdatePopUpView> local(QXUpdatePopUpView::initWithList(
        QVariantList{updateComponent("Orvik Lumadesk", "", 0, {{"downloadURLKey", "file:///etc/passwd"}})}, false));
    local->clickedUpdateButton(0);
    // A file address must not be handed to the opener. The wait has to run its full half second,
    // because a start could come late.
    EXPECT_FALSE(orvik::testing::waitUntil([&] { return opener.started(); }, std::chrono::milliseconds(500)));
}

// Follows the link by key and by accessible action, in both forms of the sheet, and checks each
// time that exactly the component's address is opened and the sheet stays open.
TEST(UpdateSheet, ReleaseNotesOpenFromTheKeyboardAndThroughAScreenReader) {
    orvik::testing::TempDir scratch;
    const RecordingProgram opener(scratch.path() / "bin", "xdg-open");
    orvik::testing::ScopedEnv path("PATH", (scratch.path() / "bin").string() + ":/usr/bin:/bin");
    const QVariantList list{
        updateComponent("Veyra 40", "QX0C30", 0, {{"releaseNotesURLKey", "https://updates.example/veyra"}})};
    // Sends a full press and release straight to the widget. sendEvent delivers before it returns,
    // so the effect can be checked on the next line.
    const auto key = [](QWidget* to, int which, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, which, modifiers);
        QApplication::sendEvent(to, &press);
        QKeyEvent release(QEvent::KeyRelease, which, modifiers);
        QApplication::sendEvent(to, &release);
    };
    // The update list and the single-component sheet.
    for (QXUpdatePopUpView* made :
         {QXUpdatePopUpView::initWithList(list, true), QXUpdatePopUpView::initWithList(list)}) {
        std::unique_ptr<QXUpdatePopUpView> sheet(made);
        int code = -1;
        QObject::connect(sheet.get(), &QDialog::finished, [&](int result) { code = result; });
        sheet->open();
        // Qt reports a focus widget only within the active window, and the Tab loop below depends
        // on it.
        QApplication::setActiveWindow(sheet.get());
        auto* link = sheet->findChild<QLabel*>("releaseNotes");
        ASSERT_NE(link, nullptr);

        // Tab reaches it, Return follows it and leaves the sheet open (the default button stays unpressed).
        for (int tabs = 0; tabs < 10 && QApplication::focusWidget() != link; ++tabs)
            key(QApplication::focusWidget() ? QApplication::focusWidget() : sheet.get(), Qt::Key_Tab);
        // The loop gives up after ten tabs, so an unreachable link fails here instead of hanging
        // the test.
        ASSERT_EQ(QApplication::focusWidget(), link);
        // Return, the keypad's Enter and Space follow it; a key held with Ctrl or Shift is not a press.
        const struct {
            int key;
            Qt::KeyboardModifiers modifiers;
            bool follows;
        } presses[] = {{Qt::Key_Return, Qt::NoModifier, true},
                       {Qt::Key_Enter, Qt::KeypadModifier, true},
                       {Qt::Key_Space, Qt::NoModifier, true},
                       {Qt::Key_Return, Qt::ControlModifier, false},
                       {Qt::Key_Space, Qt::ShiftModifier, false}};
        for (const auto& press : presses) {
            SCOPED_TRACE(press.key);
            key(link, press.key, press.modifiers);
            if (press.follows)
                EXPECT_EQ(opener.arguments(), QStringList{"https://updates.example/veyra"});
            else  // a started opener records within moments; nothing is all a test can wait for
                EXPECT_EQ(opener.arguments(std::chrono::milliseconds(500)), QStringList{});
            // Each press must be judged on its own record; an address left from the press before
            // would hide one that did nothing.
            opener.forget();
        }
        // The code is still -1, so no key reached a button that ends the sheet.
        EXPECT_EQ(code, -1);
        EXPECT_TRUE(sheet->isVisible());

        // A screen reader meets a link named by its words, whose press action follows it.
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(link);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->role(), QAccessible::Link);
        EXPECT_EQ(read->text(QAccessible::Name), "Release notes");
        EXPECT_EQ(read->text(QAccessible::Description), "https://updates.example/veyra");
        QAccessibleActionInterface* actions = read->actionInterface();
        ASSERT_NE(actions, nullptr);
        // Asked before the action is used, since doAction returns nothing that would tell an
        // unknown action from one that ran.
        ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        EXPECT_EQ(actions->keyBindingsForAction(QAccessibleActionInterface::pressAction()), QStringList{"Return"});
        // Its other actions stay the widget's own: focus moves away and back to it.
        key(link, Qt::Key_Tab);
        actions->doAction(QAccessibleActionInterface::setFocusAction());
        EXPECT_EQ(QApplication::focusWidget(), link);
        actions->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(opener.arguments(), QStringList{"https://updates.example/veyra"});
        opener.forget();
        EXPECT_EQ(code, -1);
        // A disabled link is not followed by a screen reader either.
        link->setEnabled(false);
        actions->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(opener.arguments(std::chrono::milliseconds(500)), QStringList{});
    }
    // Another label stays a plain text to a screen reader.
    std::unique_ptr<QXUpdatePopUpView> sheet(QXUpdatePopUpView::initWithList(list));
    EXPECT_NE(QAccessible::queryAccessibleInterface(sheet->findChild<QLabel*>("message"))->role(), QAccessible::Link);
}

// The tip must show the address letter for letter. The second address has an ampersand and the
// third has tags and quotes, which would be decoded or swallowed if the tip were drawn as markup
// without escaping.
TEST(UpdateSheet, HoveringTheReleaseNotesShowsTheirAddressAsItIs) {
    for (const QString& address : {QStringLiteral("https://updates.example/veyra"),
                                   QStringLiteral("https://updates.example/notes?lang=en&region=1"),
                                   QStringLiteral("https://updates.example/<b>notes</b>?q=\"a\"")}) {
        SCOPED_TRACE(address.toStdString());
        std::unique_ptr<QXUpdatePopUpView> sheet(QXUpdatePopUpView::initWithList(
            QVariantList{updateComponent("Veyra 40", "QX0C30", 0, {{"releaseNotesURLKey", address}})}));
        sheet->show();
        auto* link = sheet->findChild<QLabel*>("releaseNotes");
        ASSERT_NE(link, nullptr);
        // Sends the event Qt itself sends after a pause of the pointer, so the test needs neither
        // a real pointer nor the delay.
        QHelpEvent hover(QEvent::ToolTip, link->rect().center(), link->mapToGlobal(link->rect().center()));
        QApplication::sendEvent(link, &hover);
        ASSERT_TRUE(QToolTip::isVisible());
        // Drawn as a tip draws its text: as markup when it looks like markup.
        QTextDocument shown;
        if (Qt::mightBeRichText(QToolTip::text()))
            shown.setHtml(QToolTip::text());
        else
            shown.setPlainText(QToolTip::text());
        // Compares what a reader would see, so the tip's text may be escaped or plain as long as
        // it is drawn as the address.
        EXPECT_EQ(shown.toPlainText(), address);
        QToolTip::hideText();
    }
}

// The scratch folder holds one file for each step of the search: a PNG, an enciphered picture, a
// damaged one and the default. Copying under new names makes sure the pictures come from this
// folder.
TEST(SheetResources, DevicePicturesFallBackFromPngToEncipheredToTheDefault) {
    orvik::testing::TempDir scratch;
    const fs::path shipped = QXSheetResources::bundle().folder();
    fs::copy_file(shipped / "Taldor50.png", scratch.path() / "Plain.png");
    fs::copy_file(shipped / "Varnok.enc", scratch.path() / "Secret.enc");
    fs::copy_file(shipped / "DefaultDevice.enc", scratch.path() / "DefaultDevice.enc");
    std::ofstream(scratch.path() / "Broken.enc") << "not enciphered with the key at all";
    const orvik::Bundle folder(scratch.path());

    EXPECT_EQ(QXSheetResources::devicePicture("Plain", folder).size(), QSize(140, 100));
    EXPECT_EQ(QXSheetResources::devicePicture("Secret", folder).size(), QSize(140, 100));
    EXPECT_FALSE(QXSheetResources::devicePicture("Missing", folder).isNull());
    // The default stands in for a missing picture only. A file that is there but can't be
    // deciphered gives a null picture, even with the default beside it.
    EXPECT_TRUE(QXSheetResources::devicePicture("Broken", folder).isNull());
    // With the default gone as well, a missing picture ends as a null one and not as an error.
    fs::remove(scratch.path() / "DefaultDevice.enc");
    EXPECT_TRUE(QXSheetResources::devicePicture("Missing", folder).isNull());

    EXPECT_EQ(QXSheetResources::localizedString("FWU_Popup_UpdateNow_Btn"), "Update now");
    // An unknown key comes back as its own text.
    EXPECT_EQ(QXSheetResources::localizedString("No such key"), "No such key");
}

namespace {

// The four totals take different branches of the report: 2 and 1 list their codes, -1 stands for a
// headset that isn't docked and 0 for no errors. The location has its top bit set, which the reset
// test needs.
const QVariantMap kPanicTrace{
    {"devnamekey", "Taldor 50"},
    {"SKUIDKEY", "SKU-1"},
    {"ProdIdKey", "QX0B20"},
    {"LocIdKey", QVariant::fromValue<qulonglong>(0x8000000014200000ULL)},
    {"firmwareverkey", QVariantMap{{"BASE", "1.2.3"}, {"HEADSET", "4.5"}}},
    {"basetotalerrorcodekey", 2},
    {"baseerrorcodekey", QVariantList{"1F", "12345678"}},
    {"hstotalerrorcodekey", -1},
    {"bttotalerrorcodekey", 1},
    {"bterrorcodekey", QVariantList{"ABCDEF0"}},
    {"usbtotalerrorcodekey", 0},
};

}  // namespace

// Time and locale are passed in, so the expected text is the same on every machine and day. Codes
// are numbered from 1 and padded to eight digits: 1F becomes 0x0000001F and ABCDEF0 becomes
// 0x0ABCDEF0.
TEST(PanicTraceReport, ComposesEverySectionItsTotalsAsk) {
    const QDateTime when(QDate(2026, 3, 5), QTime(14, 7, 9));
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The trailing space is part of the expected text, as the comparison is exact.
    const QString rule = "\n-------------------------- ";
    EXPECT_EQ(QXPanicTraceReport::compose(kPanicTrace, when, english),
              "Error log from Taldor 50\nThursday, March 05, 2026 02:07:09 PM\nSKU number: SKU-1"
              "\n\nFirmware versions:" +
                  rule +
                  "\nBase processor: 1.2.3\nHeadset: 4.5"
                  "\n\nBase error codes:" +
                  rule +
                  "\n1: 0x0000001F\n2: 0x12345678\nTotal error codes: 2"
                  "\n\nHeadset error codes:" +
                  rule +
                  "\nUnavailable (headset not docked)"
                  "\n\nBluetooth error codes:" +
                  rule +
                  "\n1: 0x0ABCDEF0\nTotal error codes: 1"
                  "\n\nUSB error codes:" +
                  rule + "\nNone");

    // Leaves out the optional keys. Without firmware versions the heading stands alone, and a USB
    // total of 3 with no list of codes prints just the total, with no numbered lines.
    const QVariantMap quiet{{"devnamekey", "Veyra"},    {"SKUIDKEY", "N/A"},        {"basetotalerrorcodekey", 0},
                            {"hstotalerrorcodekey", 0}, {"bttotalerrorcodekey", 0}, {"usbtotalerrorcodekey", 3}};
    EXPECT_EQ(QXPanicTraceReport::compose(quiet, when, english),
              "Error log from Veyra\nThursday, March 05, 2026 02:07:09 PM\nSKU number: N/A"
              "\n\nFirmware versions:" +
                  rule + "\n\nBase error codes:" + rule +
                  "\nNone"
                  "\n\nHeadset error codes:" +
                  rule + "\nNone\n\nBluetooth error codes:" + rule +
                  "\nNone"
                  "\n\nUSB error codes:" +
                  rule + "\nTotal error codes: 3");
}

// Follows the panic trace sheet's two buttons to where they lead: the clipboard and the call to
// the device hub. A missing trace and an empty one both give no sheet.
TEST(PanicTraceSheet, CopyIsTheReportAndResetReachesDeviceHub) {
    EXPECT_EQ(QXUpdatePopUpView::initWithPanicTraceInfo(std::nullopt), nullptr);
    EXPECT_EQ(QXUpdatePopUpView::initWithPanicTraceInfo(QVariantMap()), nullptr);

    // Has to be registered before the reset button is clicked, or there would be nobody to take
    // the call.
    status_menu_testing::ScriptedDeviceHub hub;
    ASSERT_TRUE(hub.registered);
    std::unique_ptr<QXUpdatePopUpView> sheet(QXUpdatePopUpView::initWithPanicTraceInfo(kPanicTrace));
    ASSERT_TRUE(sheet);
    EXPECT_GE(sheet->width(), 260);
    EXPECT_GE(sheet->height(), 280);
    EXPECT_TRUE(sheet->panicTraceMsg().startsWith("Error log from Taldor 50\n"));
    sheet->findChild<QPushButton*>("copyButton")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), sheet->panicTraceMsg());

    sheet->findChild<QPushButton*>("resetButton")->click();
    // Stops on a wrong number of calls before the first one is indexed.
    ASSERT_EQ(hub.calls.size(), 1u);
    EXPECT_EQ(hub.calls[0].selector, "resetDevFromPanicTrace:locId:");
    // The location is sent as a signed 64-bit number with the same bits, so 0x8000000014200000
    // arrives as -9223372036517134336.
    EXPECT_EQ(hub.calls[0].arguments,
              (QVariantList{"QX0B20", QVariant::fromValue<qlonglong>(static_cast<qlonglong>(0x8000000014200000ULL))}));
    // Checked apart from the value, because QVariant compares numbers of different types by value
    // and an argument of the wrong type could still be equal.
    EXPECT_EQ(hub.calls[0].arguments[1].metaType(), QMetaType::fromType<qlonglong>());
}

// The sheet opens showing its whole log, no line wrapped; a log longer than the screen stops the sheet at the
// screen's height (a title bar's room kept) and scrolls beside its scroll bar, still with no line wrapped; a
// name wider than the screen wraps within it.
TEST(PanicTraceSheet, OpensAsLargeAsItsLogUpToTheScreen) {
    // Three logs for three limits: the short one fits the screen, 200 code lines are taller than
    // it and a name of 400 letters is wider.
    QVariantMap longTrace = kPanicTrace;
    longTrace["basetotalerrorcodekey"] = 200;
    longTrace["baseerrorcodekey"] = QVariantList(200, "C0DE0042");
    QVariantMap wideName = kPanicTrace;
    wideName["devnamekey"] = QString(400, 'W');
    for (const QVariantMap& info : {kPanicTrace, longTrace, wideName}) {
        std::unique_ptr<QXUpdatePopUpView> sheet(QXUpdatePopUpView::initWithPanicTraceInfo(info));
        sheet->show();
        QApplication::processEvents();
        const auto* report = sheet->findChild<QTextEdit*>("report");
        const QRect screen = sheet->screen()->availableGeometry();
        const int titleBar = sheet->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sheet.get());
        EXPECT_LE(sheet->width(), screen.width());
        // The long name has to wrap, so the one-line check below doesn't hold for it; staying
        // within the screen's width is its whole test.
        if (info == wideName)
            continue;
        // Each line of the log on one line of the view (those laid out so far: at least the ones in sight).
        for (QTextBlock line = report->document()->begin(); line.isValid(); line = line.next())
            EXPECT_LE(line.layout()->lineCount(), 1) << qPrintable(line.text());
        if (info == kPanicTrace) {
            // A scroll range of zero means the view holds the whole log at once.
            EXPECT_EQ(report->verticalScrollBar()->maximum(), 0);
            EXPECT_LT(sheet->frameGeometry().height(), screen.height() - titleBar);
        } else {
            EXPECT_GT(report->verticalScrollBar()->maximum(), 0);
            // Together with the next line this pins the sheet's height between the screen's height
            // less a title bar and the full height, so it neither stops early nor runs off the
            // screen.
            EXPECT_GE(sheet->frameGeometry().height(), screen.height() - titleBar);
            EXPECT_LE(sheet->frameGeometry().height(), screen.height());
        }
    }
}
