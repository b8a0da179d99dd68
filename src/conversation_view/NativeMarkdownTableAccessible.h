#pragma once

#include <QAccessibleWidget>

class NativeMarkdownTableCellView;
class NativeMarkdownTableView;

// A reply's table as a screen reader reads it: a table of the body rows whose header row heads
// its columns. Its children are the header cells, then the body cells row by row (each a
// NativeMarkdownTableCellAccessible); the current cell of the keys is its focused child. GUI thread.
class NativeMarkdownTableAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit NativeMarkdownTableAccessible(NativeMarkdownTableView* table);

    // Installs the factory that gives tables and their cells these interfaces; once.
    static void installFactory();

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override { return 0; }
    QList<QAccessibleInterface*> selectedCells() const override { return {}; }
    QString columnDescription(int column) const override;
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

    // The header cell over a column, as a reader meets it.
    QAccessibleInterface* columnHeader(int column) const;

private:
    NativeMarkdownTableView* table() const;
    // The cell widget of a child index: the header row first, then the body.
    NativeMarkdownTableCellView* cellOfChild(int index) const;
};
