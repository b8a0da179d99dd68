/*
 * Answers a screen reader's questions about one table cell by finding the cell's widget among its
 * parent table's made rows. That {row, column} decides the cell's role, whether it offers the
 * table-cell interface, its indices and whether it is focused. Each query scans the table again,
 * so nothing is cached between calls.
 */
#include "conversation_view/NativeMarkdownTableCellAccessible.h"

#include "conversation_view/NativeMarkdownTableAccessible.h"
#include "conversation_view/NativeMarkdownTableCellView.h"
#include "conversation_view/NativeMarkdownTableView.h"
#include "ui_kit/AccessibleOnScreen.h"

NativeMarkdownTableCellAccessible::NativeMarkdownTableCellAccessible(NativeMarkdownTableCellView* cell)
    : QAccessibleWidget(cell, QAccessible::Cell) {}

NativeMarkdownTableCellView* NativeMarkdownTableCellAccessible::cell() const {
    return static_cast<NativeMarkdownTableCellView*>(widget());
}

NativeMarkdownTableView* NativeMarkdownTableCellAccessible::tableView() const {
    return qobject_cast<NativeMarkdownTableView*>(widget()->parentWidget());
}

// Compares widget pointers over each made row and every column. The cost grows with rows made
// times columns. A cell whose row was dropped, or whose parent widget is not a table view, gives
// {-1, -1}.
std::pair<int, int> NativeMarkdownTableCellAccessible::position() const {
    const NativeMarkdownTableView* shown = tableView();
    if (!shown)
        return {-1, -1};
    for (const int row : shown->madeRows()) {
        for (int column = 0; column < shown->columnCount(); ++column) {
            if (shown->cellView(row, column) == cell())
                return {row, column};
        }
    }
    return {-1, -1};
}

void* NativeMarkdownTableCellAccessible::interface_cast(QAccessible::InterfaceType type) {
    // A header cell heads its column; only the body's cells are cells of the table's rows.
    if (type == QAccessible::TableCellInterface && position().first > 0)
        return static_cast<QAccessibleTableCellInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::Role NativeMarkdownTableCellAccessible::role() const {
    // A cell that is not found (row -1) reads as a plain cell, not a header.
    return position().first == 0 ? QAccessible::ColumnHeader : QAccessible::Cell;
}

QAccessible::State NativeMarkdownTableCellAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    // The keys move among the cells: each one can be the focused one, the current one is while
    // the table holds the focus.
    const NativeMarkdownTableView* shown = tableView();
    state.focusable = true;
    // Compares with position(), so a cell that is not found is never focused.
    state.focused = shown && shown->hasFocus() && shown->currentCell() == position();
    // A cell of a long table, or of a message, scrolled out of view is not showing.
    AccessibleOnScreen::applyTo(state, widget());
    return state;
}

QString NativeMarkdownTableCellAccessible::text(QAccessible::Text kind) const {
    if (kind == QAccessible::Name)
        return cell()->content().text.string();
    return QAccessibleWidget::text(kind);
}

QAccessibleInterface* NativeMarkdownTableCellAccessible::parent() const {
    // Falls back to the widget's own parent when its parent widget is not a table view.
    return tableView() ? QAccessible::queryAccessibleInterface(tableView()) : QAccessibleWidget::parent();
}

QList<QAccessibleInterface*> NativeMarkdownTableCellAccessible::columnHeaderCells() const {
    QAccessibleInterface* shown = table();
    // The table's interface may be of another type; then no header cell is reported.
    auto* accessible = shown ? dynamic_cast<NativeMarkdownTableAccessible*>(shown) : nullptr;
    QAccessibleInterface* header = accessible ? accessible->columnHeader(columnIndex()) : nullptr;
    return header ? QList<QAccessibleInterface*>{header} : QList<QAccessibleInterface*>{};
}

int NativeMarkdownTableCellAccessible::columnIndex() const {
    return position().second;
}

int NativeMarkdownTableCellAccessible::rowIndex() const {
    const int row = position().first;
    // Body rows count from 0 for the reader: model row 1 is row 0, and model row 3 is row 2. The
    // header row and a cell that is not found give -1.
    return row > 0 ? row - 1 : -1;
}

QAccessibleInterface* NativeMarkdownTableCellAccessible::table() const {
    return tableView() ? QAccessible::queryAccessibleInterface(tableView()) : nullptr;
}
