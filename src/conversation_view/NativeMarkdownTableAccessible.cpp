/*
 * Presents a markdown table view to assistive tools as a table of cell interfaces, and the
 * sideways scroll area around it as a plain client holding only its viewport. A factory, installed
 * once per process, maps three class names to these interfaces. Row 0 of the view is the header:
 * rowCount() drops it, cellAt() shifts rows down by one and columnHeader() reads row 0. Child
 * indices run row by row over the view's made rows only, so child(), indexOfChild() and childAt()
 * all walk the same list. Table and area both pass their state through
 * AccessibleOnScreen::applyTo.
 */
#include "conversation_view/NativeMarkdownTableAccessible.h"

#include "conversation_view/NativeMarkdownTableCellAccessible.h"
#include "conversation_view/NativeMarkdownTableCellView.h"
#include "conversation_view/NativeMarkdownTableView.h"
#include "ui_kit/AccessibleOnScreen.h"

#include <QScrollArea>

namespace {

// The sideways area a table scrolls in, read as the toolkit reads a scroll area whose bars are
// hidden: its view of the table and nothing else (the thin bar over its edge is a sign for the
// eye), and not showing while scrolled out of the list's view.
class TableAreaAccessible : public QAccessibleWidget {
public:
    explicit TableAreaAccessible(QScrollArea* area) : QAccessibleWidget(area, QAccessible::Client) {}

    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        // Only the viewport is exposed; the scroll bars are not children.
        return index == 0 ? QAccessible::queryAccessibleInterface(area()->viewport()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->object() == area()->viewport() ? 0 : -1;
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        AccessibleOnScreen::applyTo(state, widget());
        return state;
    }

private:
    QScrollArea* area() const { return static_cast<QScrollArea*>(widget()); }
};

QAccessibleInterface* tableFactory(const QString& className, QObject* object) {
    // Returning null for anything else leaves the object to the other factories and the toolkit's
    // own interfaces.
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("NativeMarkdownTableView"))
        return new NativeMarkdownTableAccessible(static_cast<NativeMarkdownTableView*>(object));
    if (className == QLatin1String("NativeMarkdownTableCellView"))
        return new NativeMarkdownTableCellAccessible(static_cast<NativeMarkdownTableCellView*>(object));
    // The table's scroll area is recognised by its object class name and read as a QScrollArea.
    if (className == QLatin1String("AdaptiveAssistantNativeTableContent"))
        return new TableAreaAccessible(static_cast<QScrollArea*>(object));
    return nullptr;
}

}  // namespace

NativeMarkdownTableAccessible::NativeMarkdownTableAccessible(NativeMarkdownTableView* table)
    : QAccessibleWidget(table, QAccessible::Table) {}

void NativeMarkdownTableAccessible::installFactory() {
    // A function-local static is initialised only once, so later calls do not install the factory
    // a second time.
    static const bool installed = [] {
        QAccessible::installFactory(tableFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

NativeMarkdownTableView* NativeMarkdownTableAccessible::table() const {
    return static_cast<NativeMarkdownTableView*>(widget());
}

void* NativeMarkdownTableAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State NativeMarkdownTableAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    // A table of a message scrolled out of view is not showing.
    AccessibleOnScreen::applyTo(state, widget());
    return state;
}

int NativeMarkdownTableAccessible::columnCount() const {
    return table()->columnCount();
}

int NativeMarkdownTableAccessible::rowCount() const {
    // The header row is not counted: a table of a header and 3 rows reports 3, and an empty view
    // reports 0, not −1.
    return std::max(table()->rowCount() - 1, 0);
}

// The children are the cells of the rows made: every row of a table of ordinary size, the rows
// near what is seen of a long one.
int NativeMarkdownTableAccessible::childCount() const {
    // For example, 30 made rows of 4 columns give 120 children.
    return int(table()->madeRows().size()) * columnCount();
}

NativeMarkdownTableCellView* NativeMarkdownTableAccessible::cellOfChild(int index) const {
    const int columns = columnCount();
    // Index 9 with 4 columns is made row 2, column 1; zero columns is caught before the division.
    if (index < 0 || columns == 0 || index / columns >= table()->madeRows().size())
        return nullptr;
    // The made-rows list holds the view's own row numbers, so the cell is looked up by the row it
    // names.
    return table()->cellView(table()->madeRows().at(index / columns), index % columns);
}

QAccessibleInterface* NativeMarkdownTableAccessible::child(int index) const {
    NativeMarkdownTableCellView* cell = cellOfChild(index);
    return cell ? QAccessible::queryAccessibleInterface(cell) : nullptr;
}

int NativeMarkdownTableAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (!child)
        return -1;
    const int columns = columnCount();
    const QList<int>& rows = table()->madeRows();
    // The same order as cellOfChild(), so the index found here gives back the same cell from
    // child(); a cell of a row not made is not found.
    for (int made = 0; made < rows.size(); ++made) {
        for (int column = 0; column < columns; ++column) {
            if (table()->cellView(rows.at(made), column) == child->object())
                return made * columns + column;
        }
    }
    return -1;
}

QAccessibleInterface* NativeMarkdownTableAccessible::childAt(int x, int y) const {
    // The point arrives in screen coordinates and is compared in the table's own; the first cell
    // containing it wins.
    const QPoint local = table()->mapFromGlobal(QPoint(x, y));
    for (int index = 0; index < childCount(); ++index) {
        NativeMarkdownTableCellView* cell = cellOfChild(index);
        if (cell && cell->geometry().contains(local))
            return QAccessible::queryAccessibleInterface(cell);
    }
    return nullptr;
}

QAccessibleInterface* NativeMarkdownTableAccessible::focusChild() const {
    // Only while the table itself holds keyboard focus does its current cell count as focused.
    if (!table()->hasFocus())
        return nullptr;
    const auto [row, column] = table()->currentCell();
    NativeMarkdownTableCellView* cell = table()->cellView(row, column);
    return cell ? QAccessible::queryAccessibleInterface(cell) : nullptr;
}

QAccessibleInterface* NativeMarkdownTableAccessible::cellAt(int row, int column) const {
    // Accessible row 0 is the first row below the header, view row 1.
    NativeMarkdownTableCellView* cell = table()->cellView(row + 1, column);
    return cell ? QAccessible::queryAccessibleInterface(cell) : nullptr;
}

QAccessibleInterface* NativeMarkdownTableAccessible::columnHeader(int column) const {
    NativeMarkdownTableCellView* cell = table()->cellView(0, column);
    return cell ? QAccessible::queryAccessibleInterface(cell) : nullptr;
}

QString NativeMarkdownTableAccessible::columnDescription(int column) const {
    QAccessibleInterface* header = columnHeader(column);
    // A column without a header cell has an empty description.
    return header ? header->text(QAccessible::Name) : QString();
}
