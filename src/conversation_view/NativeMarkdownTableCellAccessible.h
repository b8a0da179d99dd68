#pragma once

#include <QAccessibleWidget>

class NativeMarkdownTableCellView;
class NativeMarkdownTableView;

// One cell of a reply's table as a screen reader reads it: named by its text, a column header in
// the header row, else a cell that knows its row and column among the body rows and the header
// cell over it. Its text view is not read again inside it. GUI thread.
class NativeMarkdownTableCellAccessible : public QAccessibleWidget, public QAccessibleTableCellInterface {
public:
    explicit NativeMarkdownTableCellAccessible(NativeMarkdownTableCellView* cell);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text kind) const override;
    QAccessibleInterface* parent() const override;
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    // QAccessibleTableCellInterface
    bool isSelected() const override { return false; }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override;
    int rowIndex() const override;
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override;

private:
    NativeMarkdownTableCellView* cell() const;
    NativeMarkdownTableView* tableView() const;
    // {row, column} in the table's model (row 0 is the header row); {-1, -1} when not found.
    std::pair<int, int> position() const;
};
