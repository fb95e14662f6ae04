#pragma once
// Tables whose cells show widgets (a button under a device's picture), reachable by a screen reader and
// from the keyboard. Qt's accessible table lists a table's cells but not the widgets placed in them, so
// such a button can be neither found nor pressed through AT-SPI. A table exposed here is described by an
// interface of ours instead: the same cells in the same order (headers included, as Qt numbers them, so
// the view's focus events name the right cell), each named by its item's Qt::AccessibleTextRole (else its
// text), and a cell that shows a widget has that widget's own controls as its children. From the keyboard,
// Return, Enter or Space on the current cell presses the one button it shows, and Tab visits the cells'
// controls right after the table, row by row. A row drawn by its widgets is read by its items' names:
// nameRow gives each cell of the row the words its labels show, so a picture's cell says whose it is.
// Ownership: Qt's accessibility cache owns the interfaces; the table owns its key handling.
// Threads: main thread only. Failure: none; a table not exposed keeps Qt's own interface. Meant for
// tables of a few dozen cells: placing a widget looks through the cells before it.
//
//     orvik::cells::expose(table);                   // once, before the table is first shown
//     orvik::cells::place(table, row, 0, cellView);  // instead of table->setCellWidget(row, 0, cellView)
//     orvik::cells::nameRow(table, row);             // once the row's widgets are placed

class QTableView;
class QTableWidget;
class QWidget;

namespace orvik::cells {

void expose(QTableView* table);
// QTableWidget::setCellWidget (the table takes the widget), with the widget described as the cell.
void place(QTableWidget* table, int row, int column, QWidget* widget);
// Names every cell of the row by the words its widgets' labels show, in column order ("Corvane, Version
// 1.0.4"): it sets the row's items. Markup is left out; a picture without text says nothing.
void nameRow(QTableWidget* table, int row);

}  // namespace orvik::cells
