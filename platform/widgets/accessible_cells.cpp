/*
 * Gives chosen table views an accessible description in which a widget placed in a cell stands for
 * that cell. expose and place mark the object with a property and make Qt ask again for its
 * interface; the factory describe then builds a Table or a WidgetCell. Table maps child numbers to
 * cells, answering with a placed widget's interface or with an ItemCell made on demand and kept by
 * number until the model changes. Both cell kinds draw name and state from CellPlace. Keyboard use
 * is separate: CellKeys filters the table's key presses, and place links the Tab order.
 */
#include "platform/widgets/accessible_cells.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QTableWidget>
#include <QTextDocument>
#include <QTextDocumentFragment>

namespace orvik::cells {
namespace {

constexpr char kExposedTable[] = "orvikExposedTable";
constexpr char kCellWidget[] = "orvikCellWidget";

QAccessibleInterface* accessibleOf(QObject* object) {
    return object ? QAccessible::queryAccessibleInterface(object) : nullptr;
}

// The table a placed widget sits in: its parent is the table's viewport.
QTableView* tableOf(const QWidget* widget) {
    QWidget* viewport = widget ? widget->parentWidget() : nullptr;
    auto* table = viewport ? qobject_cast<QTableView*>(viewport->parentWidget()) : nullptr;
    // A header is also a child of the table, so a widget parented to a header reaches this line;
    // comparing with viewport() turns it away.
    return table && table->viewport() == viewport ? table : nullptr;
}

QModelIndex cellIndex(const QTableView* table, int row, int column) {
    return table && table->model() ? table->model()->index(row, column, table->rootIndex()) : QModelIndex();
}

// Zero without a table or model, so loops bounded by this and rowsOf do not run on a null table.
int columnsOf(const QTableView* table) {
    return table && table->model() ? table->model()->columnCount(table->rootIndex()) : 0;
}

int rowsOf(const QTableView* table) {
    return table && table->model() ? table->model()->rowCount(table->rootIndex()) : 0;
}

// Children as Qt numbers them for a table view, whose focus events name the current cell by this number:
// the corner, a row of column headers, then per row its header and its cells. Headers count even hidden.
int childNumber(const QTableView* table, int row, int column) {
    // With 3 columns a row takes 4 numbers: the corner (-1, -1) is 0, the header of column 1 is 2,
    // and cell (1, 2) is 2 * 4 + 2 + 1 = 11. Table::child does the reverse, so the two formulas
    // must change together.
    return (row + 1) * (columnsOf(table) + 1) + column + 1;
}

// What a cell tells a screen reader, whether it shows a widget or only its item.
class CellPlace : public QAccessibleTableCellInterface {
public:
    // The two lookups a subclass supplies; the rest is worked out from them on each call. An
    // invalid index is allowed and gives an empty name and state, an empty rectangle and the
    // number -1.
    virtual QTableView* view() const = 0;
    virtual QModelIndex index() const = 0;

    QString cellName() const {
        const QModelIndex at = index();
        const QString spoken = at.data(Qt::AccessibleTextRole).toString();
        return spoken.isEmpty() ? at.data(Qt::DisplayRole).toString() : spoken;
    }
    QAccessible::State cellState() const {
        QAccessible::State state;
        const QTableView* table = view();
        const QModelIndex at = index();
        if (!table || !at.isValid())
            return state;
        // Both rectangles are in screen coordinates, so a cell scrolled out of the viewport no
        // longer meets it and is reported invisible.
        const QRect shown(table->viewport()->mapToGlobal(QPoint(0, 0)), table->viewport()->size());
        if (!shown.intersects(cellRect()))
            state.invisible = true;
        const Qt::ItemFlags flags = at.flags();
        if (flags.testFlag(Qt::ItemIsSelectable)) {
            state.selectable = true;
            state.focusable = true;
        }
        if (!flags.testFlag(Qt::ItemIsEnabled))
            state.disabled = true;
        if (table->selectionModel()) {
            state.selected = table->selectionModel()->isSelected(at);
            // The current cell counts as focused even while the table itself lacks keyboard focus;
            // being current is separate from being selected.
            state.focused = table->selectionModel()->currentIndex() == at;
        }
        return state;
    }
    QRect cellRect() const {
        const QTableView* table = view();
        if (!table || !index().isValid())
            return {};
        const QRect inView = table->visualRect(index());
        return QRect(table->viewport()->mapToGlobal(inView.topLeft()), inView.size());
    }
    int cellNumber() const { return index().isValid() ? childNumber(view(), index().row(), index().column()) : -1; }

    // QAccessibleTableCellInterface
    bool isSelected() const override { return cellState().selected; }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return index().column(); }
    int rowIndex() const override { return index().row(); }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return accessibleOf(view()); }
};

// A cell that shows a widget: the widget's controls are its children, and they name it as their parent.
class WidgetCell : public QAccessibleWidget, public CellPlace {
public:
    explicit WidgetCell(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Cell) {}

    QTableView* view() const override { return tableOf(widget()); }
    QModelIndex index() const override {
        // The position is searched for on each call instead of stored, so it stays right when rows
        // move, at the price of a scan: one cellState() on a found cell runs it three times. A
        // null table has zero rows, so indexWidget is not called on it.
        QTableView* table = view();
        for (int row = 0; row < rowsOf(table); ++row)
            for (int column = 0; column < columnsOf(table); ++column)
                if (const QModelIndex at = cellIndex(table, row, column); table->indexWidget(at) == widget())
                    return at;
        return {};
    }

    QAccessibleInterface* parent() const override {
        // The widget's Qt parent is the viewport; naming the table keeps this in step with
        // Table::child, which lists the widget as the table's own child.
        QTableView* table = view();
        return table ? accessibleOf(table) : QAccessibleWidget::parent();
    }
    QString text(QAccessible::Text kind) const override {
        // The item's name wins over the widget's own; an unnamed cell falls back to what Qt says
        // of the widget.
        if (kind == QAccessible::Name && !cellName().isEmpty())
            return cellName();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        const QAccessible::State cell = cellState();
        // Selection belongs to the cell, so its values replace the widget's. Focus can lie on
        // either, so the two are joined. The other flags, such as invisible, stay the widget's.
        state.selectable = cell.selectable;
        state.selected = cell.selected;
        state.focusable = state.focusable || cell.focusable;
        state.focused = state.focused || cell.focused;
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType kind) override {
        // The cast must come before the conversion to void*: the cell interface is a second base
        // at its own address, so a plain this would point the caller at the wrong part of the
        // object.
        if (kind == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface*>(this);
        return QAccessibleWidget::interface_cast(kind);
    }
};

// A cell without a widget, a header or the corner: what Qt's table shows there.
class ItemCell : public QAccessibleInterface, public CellPlace {
public:
    enum class Kind { corner, columnHeader, rowHeader, item };
    // section_ is the row for a row header and the column otherwise, -1 for the corner. Only an
    // item gets an index; headers and the corner keep an invalid one.
    ItemCell(QTableView* table, Kind kind, int row, int column)
        : table_(table),
          kind_(kind),
          section_(kind == Kind::rowHeader ? row : column),
          index_(kind == Kind::item ? cellIndex(table, row, column) : QModelIndex()) {}

    QTableView* view() const override { return table_.data(); }
    QModelIndex index() const override { return index_; }

    // An item stops being valid when its row or column is removed, since the persistent index then
    // turns invalid; headers last as long as the table.
    bool isValid() const override { return table_ && (kind_ != Kind::item || index_.isValid()); }
    // With no QObject behind it the cell cannot be looked up by object, so Table registers it and
    // keeps its id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return table() ? table()->window() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return table(); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text kind) const override {
        if (kind != QAccessible::Name || !table_ || !table_->model())
            return {};
        switch (kind_) {
            case Kind::item:
                return cellName();
            case Kind::columnHeader:
                return table_->model()->headerData(section_, Qt::Horizontal).toString();
            case Kind::rowHeader:
                return table_->model()->headerData(section_, Qt::Vertical).toString();
            case Kind::corner:
                break;
        }
        return {};
    }
    QRect rect() const override {
        if (!table_)
            return {};
        if (kind_ == Kind::item)
            return cellRect();
        const QHeaderView* header = headerOfKind();
        if (!header)
            return {};
        // A section has a position and size along one axis and fills the header across the other;
        // sectionViewportPosition already allows for scrolling.
        const QRect section =
            kind_ == Kind::columnHeader
                ? QRect(header->sectionViewportPosition(section_), 0, header->sectionSize(section_), header->height())
                : QRect(0, header->sectionViewportPosition(section_), header->width(), header->sectionSize(section_));
        return QRect(header->viewport()->mapToGlobal(section.topLeft()), section.size());
    }
    QAccessible::Role role() const override {
        switch (kind_) {
            case Kind::corner:
                return QAccessible::Pane;
            case Kind::columnHeader:
                return QAccessible::ColumnHeader;
            case Kind::rowHeader:
                return QAccessible::RowHeader;
            case Kind::item:
                break;
        }
        return QAccessible::Cell;
    }
    QAccessible::State state() const override {
        if (kind_ == Kind::item)
            return cellState();
        QAccessible::State state;
        // The corner shows only where both headers are visible. Hidden headers stay in the
        // numbering and are marked invisible instead.
        const bool shown = kind_ == Kind::corner ? table_ && table_->horizontalHeader()->isVisible() &&
                                                       table_->verticalHeader()->isVisible()
                                                 : headerOfKind() && headerOfKind()->isVisible();
        state.invisible = !shown;
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType kind) override {
        if (kind == QAccessible::TableCellInterface && kind_ == Kind::item)
            return static_cast<QAccessibleTableCellInterface*>(this);
        return nullptr;
    }

private:
    const QHeaderView* headerOfKind() const {
        if (!table_)
            return nullptr;
        if (kind_ == Kind::columnHeader)
            return table_->horizontalHeader();
        return kind_ == Kind::rowHeader ? table_->verticalHeader() : nullptr;
    }

    // Turns null by itself when the table is destroyed, which the null checks above rely on.
    QPointer<QTableView> table_;
    const Kind kind_;
    const int section_;
    const QPersistentModelIndex index_;
};

// The interface of an exposed view. Its shape is read from the view on each call; the only state
// added here is itemCells_.
class Table : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit Table(QTableView* table) : QAccessibleWidget(table, QAccessible::Table) {}
    // Item cells have no object whose end would clear them from Qt's cache, so the table must do
    // it.
    ~Table() override { forgetItemCells(); }

    // The extra row and column are the headers: 2 rows of 3 columns give 3 * 4 = 12 children,
    // numbers 0 to 11.
    int childCount() const override { return (rowsOf(view()) + 1) * (columnsOf(view()) + 1); }
    QAccessibleInterface* child(int number) const override {
        QTableView* table = view();
        if (!table || number < 0 || number >= childCount())
            return nullptr;
        // Undoes childNumber. With 3 columns, 6 gives row 6 / 4 - 1 = 0 and column 6 % 4 - 1 = 1;
        // 3 gives row -1 and column 2, a column header.
        const int row = number / (columnsOf(table) + 1) - 1;
        const int column = number % (columnsOf(table) + 1) - 1;
        // A widget placed here describes the cell; one placed Qt's own way is left out, as Qt leaves it.
        if (row >= 0 && column >= 0)
            if (QAccessibleInterface* shown = accessibleOf(table->indexWidget(cellIndex(table, row, column)));
                dynamic_cast<CellPlace*>(shown))
                return shown;
        // One number keeps one interface, so a client's references hold between calls. The widget
        // test above comes first, so a widget placed after an item cell was made takes over its
        // number.
        if (const auto made = itemCells_.constFind(number); made != itemCells_.constEnd())
            return QAccessible::accessibleInterface(made.value());
        const ItemCell::Kind kind = row < 0 && column < 0 ? ItemCell::Kind::corner
                                    : row < 0             ? ItemCell::Kind::columnHeader
                                    : column < 0          ? ItemCell::Kind::rowHeader
                                                          : ItemCell::Kind::item;
        auto* cell = new ItemCell(table, kind, row, column);
        itemCells_.insert(number, QAccessible::registerAccessibleInterface(cell));
        return cell;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // An item cell is found by pointer among those made here; a widget cell works out its
        // number from where it sits. The view check turns away cells of another table.
        if (const auto* item = dynamic_cast<const ItemCell*>(child); item && item->view() == view()) {
            for (auto made = itemCells_.constBegin(); made != itemCells_.constEnd(); ++made)
                if (QAccessible::accessibleInterface(made.value()) == child)
                    return made.key();
            return -1;
        }
        if (const auto* shown = dynamic_cast<const WidgetCell*>(child); shown && shown->view() == view())
            return shown->cellNumber();
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        QTableView* table = view();
        if (!table)
            return nullptr;
        const QModelIndex at = table->indexAt(table->viewport()->mapFromGlobal(QPoint(x, y)));
        return at.isValid() ? cellAt(at.row(), at.column()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = view() ? view()->currentIndex() : QModelIndex();
        return current.isValid() ? cellAt(current.row(), current.column()) : nullptr;
    }
    void* interface_cast(QAccessible::InterfaceType kind) override {
        if (kind == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(kind);
    }

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        // The range check guards the numbering: with 3 columns, (0, 3) would come out as 8, the
        // header of row 1.
        if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
            return nullptr;
        return child(childNumber(view(), row, column));
    }
    int selectedCellCount() const override { return static_cast<int>(selectedIndexes().size()); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cells;
        for (const QModelIndex& at : selectedIndexes())
            cells << cellAt(at.row(), at.column());
        return cells;
    }
    QString columnDescription(int column) const override {
        return view() && view()->model() ? view()->model()->headerData(column, Qt::Horizontal).toString() : QString();
    }
    QString rowDescription(int row) const override {
        return view() && view()->model() ? view()->model()->headerData(row, Qt::Vertical).toString() : QString();
    }
    int selectedColumnCount() const override { return static_cast<int>(selectedColumns().size()); }
    int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
    int columnCount() const override { return columnsOf(view()); }
    int rowCount() const override { return rowsOf(view()); }
    QList<int> selectedColumns() const override { return selectedWhole(Qt::Horizontal); }
    QList<int> selectedRows() const override { return selectedWhole(Qt::Vertical); }
    bool isColumnSelected(int column) const override {
        // A selection model is found only through a view, so view() needs no check of its own
        // here.
        return selection() && selection()->isColumnSelected(column, view()->rootIndex());
    }
    bool isRowSelected(int row) const override {
        return selection() && selection()->isRowSelected(row, view()->rootIndex());
    }
    // The first cell stands for its row, and the flag widens the change to the whole of it. An
    // invalid index is refused in select.
    bool selectRow(int row) override { return select(cellIndex(view(), row, 0), QItemSelectionModel::Rows, true); }
    bool selectColumn(int column) override {
        return select(cellIndex(view(), 0, column), QItemSelectionModel::Columns, true);
    }
    bool unselectRow(int row) override { return select(cellIndex(view(), row, 0), QItemSelectionModel::Rows, false); }
    bool unselectColumn(int column) override {
        return select(cellIndex(view(), 0, column), QItemSelectionModel::Columns, false);
    }
    // Rows or columns came or went: the numbers of the cells made so far no longer hold.
    void modelChange(QAccessibleTableModelChangeEvent*) override { forgetItemCells(); }

private:
    QTableView* view() const { return qobject_cast<QTableView*>(widget()); }
    QItemSelectionModel* selection() const { return view() ? view()->selectionModel() : nullptr; }
    // The columns (Qt::Horizontal) or the rows (Qt::Vertical) selected whole, in order.
    QList<int> selectedWhole(Qt::Orientation axis) const {
        const bool rows = axis == Qt::Vertical;
        QList<int> whole;
        for (int at = 0; at < (rows ? rowCount() : columnCount()); ++at)
            if (rows ? isRowSelected(at) : isColumnSelected(at))
                whole << at;
        return whole;
    }
    QModelIndexList selectedIndexes() const { return selection() ? selection()->selectedIndexes() : QModelIndexList(); }
    bool select(const QModelIndex& at, QItemSelectionModel::SelectionFlag whole, bool on) {
        // The selection model knows nothing of the view's selection mode, so it is applied here:
        // NoSelection refuses, SingleSelection replaces what was selected, other modes add to it.
        // unselectRow(2) becomes Rows | Deselect on row 2.
        if (!at.isValid() || !selection() || view()->selectionMode() == QAbstractItemView::NoSelection)
            return false;
        QItemSelectionModel::SelectionFlags flags = whole;
        if (!on)
            flags |= QItemSelectionModel::Deselect;
        else if (view()->selectionMode() == QAbstractItemView::SingleSelection)
            flags |= QItemSelectionModel::ClearAndSelect;
        else
            flags |= QItemSelectionModel::Select;
        selection()->select(at, flags);
        return true;
    }
    void forgetItemCells() {
        // Deletes through Qt's cache, which owns the cells; the map is then emptied so that
        // child() makes fresh ones instead of looking up dead ids.
        for (const QAccessible::Id id : std::as_const(itemCells_))
            QAccessible::deleteAccessibleInterface(id);
        itemCells_.clear();
    }

    // Child number to interface id. Mutable because child() is const yet fills it on first
    // request.
    mutable QHash<int, QAccessible::Id> itemCells_;
};

// The factory Qt calls for an object that has no cached interface. Null leaves the object to Qt's
// other factories, so an unmarked widget is described as usual.
QAccessibleInterface* describe(const QString& className, QObject* object) {
    // Asked once per class of the object's hierarchy: the most derived one answers for all.
    if (!object || !object->isWidgetType() || className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (widget->property(kCellWidget).toBool())
        return new WidgetCell(widget);
    if (auto* table = qobject_cast<QTableView*>(widget); table && table->property(kExposedTable).toBool())
        return new Table(table);
    return nullptr;
}

// An interface Qt made before the object was marked gives way to ours.
void describeAnew(QObject* object) {
    static const bool installed = [] {
        QAccessible::installFactory(describe);
        return true;
    }();
    (void)installed;
    QAccessibleInterface* current = QAccessible::queryAccessibleInterface(object);
    // An interface of ours is kept, so a second call does not throw away ids a client holds.
    // Otherwise deleting the cached one makes the next query run the factories again, with the
    // mark now set.
    if (current && !dynamic_cast<CellPlace*>(current) && !dynamic_cast<Table*>(current)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(current));
        QAccessible::queryAccessibleInterface(object);
    }
}

// Return, Enter or Space on the current cell press the one button the cell shows.
class CellKeys : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the number pad carries KeypadModifier, so that one is ignored; with Ctrl, Alt
        // or Shift held the key is left to the table.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier ||
            (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter && key->key() != Qt::Key_Space))
            return false;
        auto* table = qobject_cast<QTableView*>(watched);
        QWidget* shown = table ? table->indexWidget(table->currentIndex()) : nullptr;
        if (!shown)
            return false;
        QAbstractButton* only = nullptr;
        for (QAbstractButton* button : shown->findChildren<QAbstractButton*>()) {
            // isVisibleTo asks about hiding inside the cell, not about the window's state. An
            // enabled button beside a disabled one is still the only choice.
            if (!button->isVisibleTo(shown) || !button->isEnabled())
                continue;
            if (only)
                return false;  // which one is meant is the user's to say, by Tab
            only = button;
        }
        if (!only)
            return false;
        // click() acts like the user's press, signals included; the key is then consumed so the
        // table does not act on it too.
        only->click();
        return true;
    }
};

// The controls a cell's widget offers to Tab, in the order they were made.
QList<QWidget*> tabStops(QWidget* shown) {
    QList<QWidget*> stops;
    if (!shown)
        return stops;
    // The test is on a bit: Qt::StrongFocus includes Tab, Qt::ClickFocus does not.
    if (shown->focusPolicy() & Qt::TabFocus)
        stops << shown;
    for (QWidget* inner : shown->findChildren<QWidget*>())
        if (inner->focusPolicy() & Qt::TabFocus)
            stops << inner;
    return stops;
}

// What a label shows, as plain words: a link's or styled text's markup is not read out.
QString wordsOf(const QLabel* label) {
    // AutoText is judged by the same test Qt's label uses. Plain text must skip the HTML parser,
    // which could take a less-than sign for the start of a tag.
    if (label->textFormat() == Qt::PlainText ||
        (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text())))
        return label->text();
    return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
}

}  // namespace

void expose(QTableView* table) {
    // The mark must be set before describeAnew, whose query makes the factory look for it.
    // CellKeys is a child of the table and goes with it.
    table->setProperty(kExposedTable, true);
    describeAnew(table);
    table->installEventFilter(new CellKeys(table));
}

void place(QTableWidget* table, int row, int column, QWidget* widget) {
    // Marked before it enters the table, so the mark is there for any query made during insertion;
    // describeAnew below replaces an interface made earlier.
    if (widget)
        widget->setProperty(kCellWidget, true);
    table->setCellWidget(row, column, widget);
    if (!widget)
        return;
    describeAnew(widget);
    // Tab comes to the new controls from the last control of the cells before, or from the table.
    QWidget* before = table;
    // Counts cells row by row without headers, unlike childNumber: for (1, 2) in 3 columns the
    // bound is 5, and number 4 is row 1, column 1. The last cell with a Tab stop wins, so cells
    // may be filled in any order.
    for (int number = 0; number < row * table->columnCount() + column; ++number)
        if (const QList<QWidget*> stops =
                tabStops(table->cellWidget(number / table->columnCount(), number % table->columnCount()));
            !stops.isEmpty())
            before = stops.last();
    for (QWidget* stop : tabStops(widget)) {
        // Each control goes right after the one before it; without moving before along, the second
        // would land ahead of the first.
        QWidget::setTabOrder(before, stop);
        before = stop;
    }
}

void nameRow(QTableWidget* table, int row) {
    QStringList words;
    for (int column = 0; column < table->columnCount(); ++column)
        if (QWidget* shown = table->cellWidget(row, column))
            for (const QLabel* label : shown->findChildren<QLabel*>())
                if (const QString said = wordsOf(label); !said.isEmpty())
                    words << said;
    for (int column = 0; column < table->columnCount(); ++column) {
        // setItem takes the new item and deletes the one it replaces, so other data of the old
        // item is lost and a second call refreshes the names. Only the accessible role is set: the
        // display text stays empty and no text is painted behind the widgets.
        auto* item = new QTableWidgetItem;
        item->setData(Qt::AccessibleTextRole, words.join(QStringLiteral(", ")));
        table->setItem(row, column, item);
    }
}

}  // namespace orvik::cells
