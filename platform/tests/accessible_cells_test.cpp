// Tables whose cells show widgets, as a screen reader reaches them through Qt's accessibility interfaces (the
// ones the AT-SPI bridge serves) and as a keyboard user reaches them.

#include "platform/widgets/accessible_cells.h"
#include "platform/tests/support/private_bus.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <map>
#include <memory>
#include <vector>

namespace {

// A window with a device-like table (headers hidden, whole rows selected) and a field after it.
struct Window {
    // Owns the table, the field and the layout, which are therefore plain pointers. It must stay
    // declared before table, whose initialiser passes it as the parent.
    QWidget window;
    QTableWidget* table = new QTableWidget(3, 2, &window);
    QLineEdit* after = nullptr;
    // Clicks counted by button title. Reading with [] adds an entry of 0, which matters where a
    // test compares the whole map.
    std::map<QString, int> presses;

    Window() {
        table->horizontalHeader()->hide();
        table->verticalHeader()->hide();
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        // Otherwise Tab would move from cell to cell inside the table and never reach the buttons
        // or the field behind it.
        table->setTabKeyNavigation(false);
        orvik::cells::expose(table);
        // Made after the table because Qt chains the focus in the order widgets are created; the
        // walk along that chain in a test below ends at this field.
        after = new QLineEdit(&window);
        auto* column = new QVBoxLayout(&window);
        column->addWidget(table);
        column->addWidget(after);
    }
    // A cell widget with a picture and the given buttons, as the pane's rows are made: before it is placed.
    QWidget* cell(const QStringList& buttons) {
        auto* view = new QWidget;
        auto* layout = new QVBoxLayout(view);
        layout->addWidget(new QLabel(QStringLiteral("picture"), view));
        for (const QString& title : buttons) {
            auto* button = new QPushButton(title, view);
            // The title is captured by value since the loop variable is gone when a click comes;
            // the Window itself has to outlive the button.
            QObject::connect(button, &QPushButton::clicked, [this, title] { ++presses[title]; });
            layout->addWidget(button);
        }
        return view;
    }
    // Gives every cell of the row the same spoken words, so a reader hears the whole row whichever
    // column it lands on. The items have no visible text, and the table owns them.
    void say(int row, const QString& words) {
        for (int column = 0; column < table->columnCount(); ++column) {
            auto* item = new QTableWidgetItem;
            item->setData(Qt::AccessibleTextRole, words);
            table->setItem(row, column, item);
        }
    }
    // The interface belongs to Qt's accessibility cache; tests must not delete it.
    QAccessibleInterface* accessibleTable() const { return QAccessible::queryAccessibleInterface(table); }
};

// Looks at direct children only and returns the first match, or null when there is none or the
// parent itself is null.
QAccessibleInterface* childNamed(QAccessibleInterface* parent, QAccessible::Role role, const QString& name) {
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (QAccessibleInterface* child = parent->child(i);
            child && child->role() == role && child->text(QAccessible::Name) == name)
            return child;
    return nullptr;
}

// A key pressed and released, as a keyboard sends it.
void key(QWidget* target, int which, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // sendEvent() delivers on the spot, so whatever the key causes directly has happened when
    // key() returns. The target gets it whether or not it has the keyboard focus.
    QKeyEvent press(QEvent::KeyPress, which, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, which, modifiers);
    QApplication::sendEvent(target, &release);
}

}  // namespace

// Three kinds of cell stand side by side: row 0 has a widget set past place(), row 1 one put there
// by place(), and row 2 only an item. Only the second is expected to offer its widget's contents
// as children.
TEST(AccessibleCells, AButtonInACellIsFoundInItsCellByRoleAndNameAndPressedByItsAction) {
    Window shown;
    shown.table->setCellWidget(0, 0, shown.cell({QStringLiteral("Unreached")}));  // Qt's own way
    shown.say(1, QStringLiteral("Corvane, Version 1.0.4"));
    orvik::cells::place(shown.table, 1, 0, shown.cell({QStringLiteral("Settings")}));
    shown.table->setItem(2, 1, new QTableWidgetItem(QStringLiteral("plain")));
    shown.window.show();

    QAccessibleInterface* table = shown.accessibleTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->role(), QAccessible::Table);
    ASSERT_NE(table->tableInterface(), nullptr);
    EXPECT_EQ(table->tableInterface()->rowCount(), 3);
    EXPECT_EQ(table->tableInterface()->columnCount(), 2);
    // The corner, the column headers, then per row its header and cells: hidden headers count, as in Qt's.
    EXPECT_EQ(table->childCount(), 4 * 3);
    EXPECT_EQ(table->child(0)->role(), QAccessible::Pane);
    EXPECT_TRUE(table->child(0)->state().invisible);
    EXPECT_EQ(table->child(1)->role(), QAccessible::ColumnHeader);
    EXPECT_EQ(table->child(3)->role(), QAccessible::RowHeader);
    // The valid numbers are 0 to 11; one past either end gives null.
    EXPECT_EQ(table->child(12), nullptr);
    EXPECT_EQ(table->child(-1), nullptr);

    QAccessibleInterface* cell = table->tableInterface()->cellAt(1, 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->role(), QAccessible::Cell);
    EXPECT_EQ(cell->text(QAccessible::Name), "Corvane, Version 1.0.4");
    EXPECT_EQ(cell->parent(), table);
    // Cell (1, 0) is number 7 by that rule. The next check goes back from the number and expects
    // the very same interface object, not an equal one.
    EXPECT_EQ(table->indexOfChild(cell), 2 * 3 + 1);
    EXPECT_EQ(table->child(2 * 3 + 1), cell);
    ASSERT_NE(cell->tableCellInterface(), nullptr);
    EXPECT_EQ(cell->tableCellInterface()->rowIndex(), 1);
    EXPECT_EQ(cell->tableCellInterface()->columnIndex(), 0);
    EXPECT_EQ(cell->tableCellInterface()->table(), table);

    // The link is checked in both directions, because a reader walks down to the button and also
    // up from a focused button to its cell.
    QAccessibleInterface* button = childNamed(cell, QAccessible::Button, QStringLiteral("Settings"));
    ASSERT_NE(button, nullptr) << "the button is the cell's child";
    EXPECT_EQ(button->parent(), cell) << "and names the cell as its parent";
    ASSERT_NE(childNamed(cell, QAccessible::StaticText, QStringLiteral("picture")), nullptr);
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());  // a press drawn, then a click
    // The press action clicks only after a short delay, so the count is waited for instead of read
    // at once.
    EXPECT_TRUE(orvik::testing::waitUntil([&] { return shown.presses[QStringLiteral("Settings")] == 1; }));

    // A cell with only its item, and one whose widget was placed Qt's own way: cells without children.
    QAccessibleInterface* plain = table->tableInterface()->cellAt(2, 1);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->text(QAccessible::Name), "plain");
    EXPECT_EQ(plain->childCount(), 0);
    EXPECT_EQ(plain->child(0), nullptr);
    EXPECT_EQ(plain->indexOfChild(button), -1);
    EXPECT_EQ(plain->parent(), table);
    // Cell (2, 1) is number 11, the last child.
    EXPECT_EQ(table->indexOfChild(plain), 3 * 3 + 2);
    QAccessibleInterface* qtsOwn = table->tableInterface()->cellAt(0, 0);
    ASSERT_NE(qtsOwn, nullptr);
    EXPECT_EQ(qtsOwn->role(), QAccessible::Cell);
    EXPECT_EQ(qtsOwn->childCount(), 0);
    // Row 3 and column -1 lie outside the three rows and two columns, and give null rather than a
    // cell.
    EXPECT_EQ(table->tableInterface()->cellAt(3, 0), nullptr);
    EXPECT_EQ(table->tableInterface()->cellAt(0, -1), nullptr);
}

// The view's focus events name the current cell by the number Qt's own table gives it.
TEST(AccessibleCells, CellsAreNumberedAsInQtsOwnTableAndAnewWhenRowsGo) {
    Window shown;
    shown.say(0, QStringLiteral("Solenne 20"));
    shown.say(1, QStringLiteral("Corvane"));
    shown.say(2, QStringLiteral("Taldor 50"));
    orvik::cells::place(shown.table, 1, 0, shown.cell({QStringLiteral("Settings")}));
    // A table of the same shape that is not exposed serves as the reference: the numbers are
    // compared with what the Qt in use gives, not with figures written down here.
    QTableWidget qts(3, 2);
    qts.horizontalHeader()->hide();
    qts.verticalHeader()->hide();
    QAccessibleInterface* table = shown.accessibleTable();
    QAccessibleInterface* qtsTable = QAccessible::queryAccessibleInterface(&qts);
    ASSERT_EQ(table->childCount(), qtsTable->childCount());
    // Its position exists in both tables, so the answer must depend on whose cell it is and not on
    // row and column alone.
    EXPECT_EQ(table->indexOfChild(qtsTable->tableInterface()->cellAt(0, 0)), -1) << "another table's cell";
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 2; ++column)
            EXPECT_EQ(table->indexOfChild(table->tableInterface()->cellAt(row, column)),
                      qtsTable->indexOfChild(qtsTable->tableInterface()->cellAt(row, column)))
                << row << ", " << column;

    for (int row : {1, 2}) {
        shown.table->setCurrentCell(row, 0);
        // The window is never shown in this test, so the cell's focused state has to follow the
        // table's current cell rather than real keyboard focus.
        EXPECT_TRUE(table->focusChild()->state().focused);
        EXPECT_EQ(table->focusChild(), table->tableInterface()->cellAt(row, 0));
    }
    EXPECT_FALSE(table->tableInterface()->cellAt(1, 1)->state().focused);

    // Asked for before the removal so that the cell is already known at its old place; a stale
    // answer afterwards would still say "Corvane".
    EXPECT_EQ(table->tableInterface()->cellAt(1, 1)->text(QAccessible::Name), "Corvane");
    shown.table->removeRow(0);
    QAccessibleTableModelChangeEvent removed(shown.table, QAccessibleTableModelChangeEvent::RowsRemoved);
    table->tableInterface()->modelChange(&removed);  // the view's notice, as Qt hands it on while a reader listens
    // Two rows and the header row, times three: 9. "Corvane" moves from row 1 to row 0, so its
    // cell's number falls from 7 to 4, and row 2 no longer exists.
    EXPECT_EQ(table->childCount(), 3 * 3);
    EXPECT_EQ(table->tableInterface()->cellAt(1, 1)->text(QAccessible::Name), "Taldor 50");
    EXPECT_EQ(table->tableInterface()->cellAt(0, 0)->text(QAccessible::Name), "Corvane");
    EXPECT_EQ(table->indexOfChild(table->tableInterface()->cellAt(0, 0)), 1 * 3 + 1);
    EXPECT_EQ(table->tableInterface()->cellAt(2, 0), nullptr);
}

TEST(AccessibleCells, RowsAreSelectedAndUnselectedAsTheTableAllows) {
    Window shown;
    // Together with the whole-row selection set up in Window, this makes row 2 replace row 1 below
    // instead of joining it.
    shown.table->setSelectionMode(QAbstractItemView::SingleSelection);
    QAccessibleTableInterface* table = shown.accessibleTable()->tableInterface();
    EXPECT_TRUE(table->selectRow(1));
    EXPECT_TRUE(table->isRowSelected(1));
    EXPECT_EQ(table->selectedRows(), QList<int>{1});
    EXPECT_EQ(table->selectedRowCount(), 1);
    // One selected row of two columns counts as two cells.
    EXPECT_EQ(table->selectedCellCount(), 2);
    EXPECT_EQ(table->selectedCells(), (QList<QAccessibleInterface*>{table->cellAt(1, 0), table->cellAt(1, 1)}));
    EXPECT_TRUE(table->cellAt(1, 1)->state().selected);
    EXPECT_TRUE(table->cellAt(1, 1)->tableCellInterface()->isSelected());
    EXPECT_TRUE(table->selectRow(2));
    EXPECT_EQ(table->selectedRows(), QList<int>{2}) << "one row at a time in a single-selection table";
    EXPECT_TRUE(table->unselectRow(2));
    EXPECT_EQ(table->selectedRowCount(), 0);
    // There are rows 0 to 2 only; a row outside the table is refused.
    EXPECT_FALSE(table->selectRow(7));

    // Columns need single cells to be selectable, and multi-selection lets the row that follows be
    // added to the column.
    shown.table->setSelectionBehavior(QAbstractItemView::SelectItems);
    shown.table->setSelectionMode(QAbstractItemView::MultiSelection);
    EXPECT_TRUE(table->selectColumn(1));
    EXPECT_TRUE(table->isColumnSelected(1));
    EXPECT_EQ(table->selectedColumns(), QList<int>{1});
    EXPECT_EQ(table->selectedColumnCount(), 1);
    EXPECT_TRUE(table->selectRow(0));
    // Only rows selected in full are listed: rows 1 and 2 have just their cell in column 1
    // selected, row 0 has both.
    EXPECT_EQ(table->selectedRows(), QList<int>{0}) << "the row joins the column";
    EXPECT_TRUE(table->isColumnSelected(1));
    EXPECT_TRUE(table->unselectColumn(1));
    EXPECT_FALSE(table->isColumnSelected(1));

    shown.table->setSelectionMode(QAbstractItemView::NoSelection);
    EXPECT_FALSE(table->selectRow(0));
}

TEST(AccessibleCells, ReturnEnterOrSpacePressTheCurrentCellsOnlyButtonAndTabVisitsTheCellsButtonsAfterTheTable) {
    Window shown;
    orvik::cells::place(shown.table, 0, 1, shown.cell({QStringLiteral("Update")}));
    orvik::cells::place(shown.table, 1, 0, shown.cell({QStringLiteral("Reconnect"), QStringLiteral("Reset")}));
    QWidget* hidden = shown.cell({QStringLiteral("Hidden"), QStringLiteral("Shown")});
    // findChild() returns the button made first, "Hidden". A widget hidden explicitly stays so
    // when its window is shown, which leaves "Shown" as the only visible button in the cell.
    hidden->findChild<QPushButton*>()->hide();
    orvik::cells::place(shown.table, 2, 0, hidden);
    shown.window.show();

    // Makes the window active without waiting for a window manager, so that setFocus() takes
    // effect right away.
    QApplication::setActiveWindow(&shown.window);
    shown.table->setFocus();
    // A view that receives the focus without a current cell makes its first one current, so this
    // shows that the focus arrived.
    EXPECT_EQ(shown.table->currentIndex(), shown.table->model()->index(0, 0)) << "the table still takes the focus";

    // One key sent to the table while the given cell is current, and the title of the button it
    // should press.
    struct Case {
        int row, column, key;
        Qt::KeyboardModifiers modifiers;
        const char* pressed;  // nothing when no button is pressed
    };
    const Case cases[] = {
        {0, 1, Qt::Key_Return, Qt::NoModifier, "Update"},
        {0, 1, Qt::Key_Enter, Qt::KeypadModifier, "Update"},
        {0, 1, Qt::Key_Space, Qt::NoModifier, "Update"},
        {0, 1, Qt::Key_Return, Qt::ControlModifier, nullptr},
        {0, 1, Qt::Key_A, Qt::NoModifier, nullptr},
        {1, 0, Qt::Key_Return, Qt::NoModifier, nullptr},  // two buttons: Tab chooses
        {1, 1, Qt::Key_Return, Qt::NoModifier, nullptr},  // a cell without a widget
        {2, 0, Qt::Key_Space, Qt::NoModifier, "Shown"},   // the one button the user can see
    };
    for (const Case& c : cases) {
        shown.presses.clear();
        shown.table->setCurrentCell(c.row, c.column);
        key(shown.table, c.key, c.modifiers);
        const std::map<QString, int> expected =
            c.pressed ? std::map<QString, int>{{c.pressed, 1}} : std::map<QString, int>{};
        // The whole map is compared, so a wrong button or a second press fails too. No event loop
        // runs after key(), so the click has to happen while the key is being handled.
        EXPECT_EQ(shown.presses, expected) << c.row << ", " << c.column << ": key " << c.key;
    }

    const auto tabOrder = [&] {
        QStringList order;
        // The focus chain is a ring, so the walk always comes to the field after the table. It
        // includes hidden widgets, which is why "Hidden" is listed although Tab would skip it.
        for (QWidget* next = shown.table->nextInFocusChain(); next != shown.after; next = next->nextInFocusChain())
            if (auto* button = qobject_cast<QPushButton*>(next))
                order << button->text();
        return order;
    };
    // By row, then by column, then in the order the buttons were made: cell (0, 1), cell (1, 0),
    // cell (2, 0).
    EXPECT_EQ(tabOrder(), (QStringList{"Update", "Reconnect", "Reset", "Hidden", "Shown"}));
    // A row made anew (a sheet closed) takes its place in the order again.
    orvik::cells::place(shown.table, 1, 0, shown.cell({QStringLiteral("Disconnect")}));
    // Deferred deletions normally wait for the event loop. Run here, they destroy the replaced
    // widget, so "Reconnect" and "Reset" have left the chain before it is read.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(tabOrder(), (QStringList{"Update", "Disconnect", "Hidden", "Shown"}));
}

// A row is read by the words its labels show, in column order: a device's plain name as it stands, a link or
// styled text without its markup, a picture not at all.
TEST(AccessibleCells, ARowIsNamedByTheWordsItsLabelsShow) {
    Window shown;
    // Its label has a pixmap and no text, so it must add neither a word nor a stray comma to the
    // name.
    auto* picture = new QWidget;
    (new QLabel(picture))->setPixmap(QPixmap(8, 8));
    auto* words = new QWidget;
    auto* name = new QLabel(words);
    // As plain text the "<b>" is part of the device's name and has to be read out; in the rich
    // text of the next label the tags are dropped and "Release notes" remains.
    name->setTextFormat(Qt::PlainText);
    name->setText(QStringLiteral("Veyra <b>40</b>"));
    auto* link = new QLabel(words);
    link->setTextFormat(Qt::RichText);
    link->setText(QStringLiteral("<a href=\"https://updates.example/notes\">Release notes</a>"));
    new QLabel(QStringLiteral("<i>Up-to-date</i>"), words);  // Qt::AutoText, taken for markup
    orvik::cells::place(shown.table, 0, 0, picture);
    orvik::cells::place(shown.table, 0, 1, words);
    // Called once both widgets are in place, since the name is gathered from the labels of the
    // whole row. Row 1 has no widgets and is named with an empty text.
    orvik::cells::nameRow(shown.table, 0);
    orvik::cells::nameRow(shown.table, 1);

    QAccessibleTableInterface* table = shown.accessibleTable()->tableInterface();
    for (int column = 0; column < 2; ++column) {
        // Both columns carry the row's full name, including column 0 that holds only the picture.
        EXPECT_EQ(table->cellAt(0, column)->text(QAccessible::Name), "Veyra <b>40</b>, Release notes, Up-to-date")
            << column;
        EXPECT_EQ(table->cellAt(1, column)->text(QAccessible::Name), "") << column;
    }
}

// A screen reader may hold a cell after its row went: the cell then says it is gone, a header still stands.
TEST(AccessibleCells, ACellWhoseRowWentIsNoLongerValid) {
    Window shown;
    QAccessibleInterface* table = shown.accessibleTable();
    // Both interfaces are fetched before the row goes and kept, as a reader would keep them.
    QAccessibleInterface* cell = table->tableInterface()->cellAt(2, 1);
    QAccessibleInterface* header = table->child(1);
    ASSERT_TRUE(cell && header);
    EXPECT_TRUE(cell->isValid());
    EXPECT_TRUE(header->isValid());
    shown.table->removeRow(2);
    // No model change notice was sent here, so the cell must find out from the table itself that
    // row 2 is gone.
    EXPECT_FALSE(cell->isValid());
    EXPECT_TRUE(header->isValid());
}

// A screen reader asks what lies at a point of the screen, and reads the headers a table shows by their titles.
TEST(AccessibleCells, CellsAreFoundByTheirPlaceOnScreenAndHeadersByTheirTitles) {
    Window shown;
    shown.table->setHorizontalHeaderLabels({QStringLiteral("Product"), QStringLiteral("Status")});
    shown.table->horizontalHeader()->show();
    shown.table->verticalHeader()->show();
    orvik::cells::place(shown.table, 1, 0, shown.cell({QStringLiteral("Settings")}));
    shown.window.resize(400, 400);
    shown.window.show();

    QAccessibleInterface* table = shown.accessibleTable();
    QWidget* viewport = shown.table->viewport();
    // One cell from each row, with the cell that holds a widget among them.
    for (const auto& [row, column] : {std::pair{0, 1}, {1, 0}, {2, 1}}) {
        // visualRect() counts from the viewport's corner while accessibility uses screen
        // coordinates, hence the mapping on each comparison.
        const QRect at = shown.table->visualRect(shown.table->model()->index(row, column));
        const QPoint centre = viewport->mapToGlobal(at.center());
        QAccessibleInterface* cell = table->tableInterface()->cellAt(row, column);
        // The centre of cell (1, 0) is covered by its widget, yet the table answers with the cell,
        // its own child, and not with something inside it.
        EXPECT_EQ(table->childAt(centre.x(), centre.y()), cell) << row << ", " << column;
        EXPECT_EQ(cell->rect(), QRect(viewport->mapToGlobal(at.topLeft()), at.size())) << row << ", " << column;
        EXPECT_FALSE(cell->state().invisible) << row << ", " << column;
    }
    const QPoint outside = viewport->mapToGlobal(QPoint(-50, -50));
    EXPECT_EQ(table->childAt(outside.x(), outside.y()), nullptr);

    QAccessibleInterface* product = table->child(1);
    QAccessibleInterface* status = table->child(2);
    // Number 3 opens the second line of children, so it is the header of row 0. Untitled rows are
    // counted from 1: row 0 reads "1" and row 2 reads "3".
    QAccessibleInterface* firstRow = table->child(3);
    EXPECT_EQ(product->text(QAccessible::Name), "Product");
    EXPECT_EQ(status->text(QAccessible::Name), "Status");
    EXPECT_EQ(firstRow->role(), QAccessible::RowHeader);
    EXPECT_EQ(firstRow->text(QAccessible::Name), "1");
    EXPECT_EQ(table->tableInterface()->columnDescription(1), "Status");
    EXPECT_EQ(table->tableInterface()->rowDescription(2), "3");
    const QHeaderView* columns = shown.table->horizontalHeader();
    // A column header spans its section's width and the header's full height, placed by the
    // section's offset in the header's viewport. For a row header below, the two directions change
    // places.
    EXPECT_EQ(status->rect(), QRect(columns->viewport()->mapToGlobal(QPoint(columns->sectionViewportPosition(1), 0)),
                                    QSize(columns->sectionSize(1), columns->height())));
    const QHeaderView* rows = shown.table->verticalHeader();
    EXPECT_EQ(firstRow->rect(), QRect(rows->viewport()->mapToGlobal(QPoint(0, rows->sectionViewportPosition(0))),
                                      QSize(rows->width(), rows->sectionSize(0))));
    for (QAccessibleInterface* header : {table->child(0), product, firstRow})
        EXPECT_FALSE(header->state().invisible);
    EXPECT_EQ(table->child(0)->text(QAccessible::Name), "");

    // The interfaces fetched earlier are asked again, so their state has to be read from the
    // header at each call.
    shown.table->horizontalHeader()->hide();
    EXPECT_TRUE(product->state().invisible);
    EXPECT_TRUE(table->child(0)->state().invisible) << "the corner shows only with both headers";
    EXPECT_FALSE(firstRow->state().invisible);
}

// A view exposed before it has a model: a table of no cells but its corner, until the model comes.
TEST(AccessibleCells, AViewWithoutAModelHasNoCells) {
    QTableView view;
    orvik::cells::expose(&view);
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&view);
    ASSERT_TRUE(table && table->tableInterface());
    EXPECT_EQ(table->tableInterface()->rowCount(), 0);
    EXPECT_EQ(table->tableInterface()->columnCount(), 0);
    // With no rows and no columns the same count gives (0 + 1) * (0 + 1) = 1, the corner.
    EXPECT_EQ(table->childCount(), 1);
    EXPECT_EQ(table->tableInterface()->cellAt(0, 0), nullptr);

    QTableWidget model(2, 3);
    // The interface fetched before is kept on purpose: it has to pick up the new model by itself.
    // Two rows and three columns then give 3 * 4 = 12 children.
    view.setModel(model.model());
    EXPECT_EQ(table->tableInterface()->columnCount(), 3);
    EXPECT_EQ(table->childCount(), 3 * 4);
}
