#pragma once

#include "conversation_view/NativeMarkdownTableViewModel.h"
#include "markdown/StyledText.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <optional>

class NativeMarkdownTableCellView;

// A reply's table drawn as a grid of its own: the header is row 0 with a tinted fill, body rows
// alternate between a tint and the card's fill, thin lines part the rows and columns, and each cell
// holds read-only text (plain while the reply streams, inline Markdown and selectable after). An
// update that only appends rows adds widgets for the new rows and keeps everything else; any other
// change reloads. Its size is the sum of the column widths by the sum of the row heights. The
// cells of a row set their first lines on one baseline, whatever script (and so font) each holds.
// It is one stop of the keyboard: the arrows move a current cell (the header row included), Home
// and End go to the ends of the row, Ctrl+Home and Ctrl+End to the first and last cell; a screen
// reader reads it as a table whose header row heads its columns (NativeMarkdownTableAccessible).
class NativeMarkdownTableView : public QWidget {
    Q_OBJECT

public:
    explicit NativeMarkdownTableView(QWidget* parent = nullptr);

    void apply(const NativeMarkdownTableViewModel& model);
    const std::optional<NativeMarkdownTableViewModel>& currentModel() const { return m_model; }
    const QList<qreal>& rowHeights() const { return m_rowHeights; }
    // (max(sum of column widths, 1), max(sum of row heights, 1)).
    QSize contentSize() const;
    QSize sizeHint() const override { return contentSize(); }
    QSize minimumSizeHint() const override { return contentSize(); }

    NativeMarkdownTableCellView* cellView(int row, int column) const;
    int rowCount() const { return int(m_cellViews.size()); }
    int columnCount() const { return m_model ? int(m_model->columnWidths.size()) : 0; }
    // The current cell of the keys, as {row, column} of the model (row 0 is the header row).
    std::pair<int, int> currentCell() const { return m_current; }
    void setCurrentCell(int row, int column);
    // How many full reloads there have been.
    int reloadCount() const { return m_reloads; }

    static bool isAppendOnlyUpdate(const NativeMarkdownTableViewModel& from, const NativeMarkdownTableViewModel& to);
    // The height of a row whose tallest cell text measures `tallest`: ceil + 20 (header) or + 18,
    // at least 40 (header) or 38.
    static qreal rowHeightFor(qreal tallest, bool isHeader);
    // The styled text of one cell (cached per table until the next reload).
    StyledText attributedCell(int row, int column, const NativeMarkdownTableViewModel& model);
    // The fill of a row by its index (0 = header) and scheme.
    static QColor rowFill(bool isHeader, int rowIndex, ColorScheme scheme);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct RowLayout {
        qreal height = 0;
        QList<int> textShifts;  // per column: how far the text moves down to the row's baseline
    };
    RowLayout rowLayout(int row, const NativeMarkdownTableViewModel& model);
    void reload();
    void appendRows(int from);
    void layoutCells();
    void configureCell(int row, int column);
    // Tells a screen reader which cell is current, and brings it into view.
    void announceCurrentCell();

    std::optional<NativeMarkdownTableViewModel> m_model;
    QList<qreal> m_rowHeights;
    QList<QList<int>> m_textShifts;
    QHash<NativeCellCacheKey, StyledText> m_cells;
    QList<QList<NativeMarkdownTableCellView*>> m_cellViews;
    int m_reloads = 0;
    // Starts at the top left: the header of the first column.
    std::pair<int, int> m_current{0, 0};
};
