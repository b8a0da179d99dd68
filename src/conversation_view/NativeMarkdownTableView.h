#pragma once

#include "conversation_view/NativeMarkdownTableViewModel.h"
#include "markdown/StyledText.h"

#include <QBasicTimer>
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
//
// A table can be as long as a reply (4 MiB: a hundred thousand rows and more). Measuring each cell
// and giving it widgets of its own would hold the window for seconds and take gigabytes, so a
// table of more than `allRowsMadeUpTo` rows or `allRowsMadeUpToCharacters` characters makes only
// the rows near the part that is seen (setSeenRect), measures them when it makes them, and counts
// every other row at a height estimated by the length of its cells until it is made.
// It is one stop of the keyboard: the arrows move a current cell (the header row included), Home
// and End go to the ends of the row, Ctrl+Home and Ctrl+End to the first and last cell; a screen
// reader reads it as a table whose header row heads its columns (NativeMarkdownTableAccessible).
// Select-all, in the table or in a cell's text, selects the whole table (every cell shows all of its
// text selected) until a click in a cell or another key that selects; copied, it is the table's.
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

    // The cell's view; none for a row not made (a long table's rows away from the part seen).
    NativeMarkdownTableCellView* cellView(int row, int column) const;
    int rowCount() const { return m_model ? int(m_model->rows.size()) : 0; }
    // The rows that have their cells' views now, in order.
    const QList<int>& madeRows() const { return m_madeRows; }
    // Whether every row is made and measured (a table of ordinary size).
    bool makesAllRows() const { return m_makesAllRows; }
    // The part of the table that is seen, in its own coordinates: a long table makes the rows
    // around it (after the current event), and forgets those far from it.
    void setSeenRect(const QRect& seen);
    static constexpr int allRowsMadeUpTo = 200;
    static constexpr qsizetype allRowsMadeUpToCharacters = 64 * 1024;
    // Above and below the part seen, made ahead of the scrolling; and at most this many rows made.
    static constexpr int madeMargin = 600;
    static constexpr int mostRowsMade = 400;
    int columnCount() const { return m_model ? int(m_model->columnWidths.size()) : 0; }
    // The current cell of the keys, as {row, column} of the model (row 0 is the header row).
    std::pair<int, int> currentCell() const { return m_current; }
    void setCurrentCell(int row, int column);
    // Every cell selected, those made later too; a finished table only (a streaming one selects none).
    void selectWholeTable();
    bool isWholeTableSelected() const { return m_wholeSelected; }
    // How many full reloads there have been.
    int reloadCount() const { return m_reloads; }
    // How many times a cell's text was measured, in all.
    int cellMeasureCount() const { return m_cellMeasures; }

    static bool isAppendOnlyUpdate(const NativeMarkdownTableViewModel& from, const NativeMarkdownTableViewModel& to);
    // The height of a row whose tallest cell text measures `tallest`: ceil + 20 (header) or + 18,
    // at least 40 (header) or 38.
    static qreal rowHeightFor(qreal tallest, bool isHeader);
    // The styled text of one cell (cached per table until the next reload).
    StyledText attributedCell(int row, int column, const NativeMarkdownTableViewModel& model);
    // The fill of a row by its index (0 = header) and scheme.
    static QColor rowFill(bool isHeader, int rowIndex, ColorScheme scheme);

Q_SIGNALS:
    // Its size changed by itself: rows made and measured otherwise than estimated.
    void contentSizeChanged();
    // The copy key pressed while the whole table is selected.
    void wholeTableCopyRequested();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    struct RowLayout {
        qreal height = 0;
        QList<int> textShifts;  // per column: how far the text moves down to the row's baseline
    };
    RowLayout rowLayout(int row, const NativeMarkdownTableViewModel& model);
    void rememberCell(const NativeCellCacheKey& key, const StyledText& text, const NativeMarkdownTableViewModel& model);
    void reload();
    void appendRows(int from);
    void layoutCells();
    void configureCell(int row, int column);
    // Measures a row and puts its exact height and text shifts in place of the estimate.
    void measureRow(int row);
    // Counts the rows from `from` on at heights estimated by the length of their cells.
    void estimateRows(int from);
    void queueMakingRows();
    // Makes the rows near the part seen (and the current cell's) and drops the others' views;
    // then, when a height changed, takes its new size.
    void makeRowsNearSeen();
    void makeRow(int row);
    // Gives the row a view for each cell (keeping those it has) and fills them anew.
    void fillRow(int row);
    void dropRow(int row);
    void rowHeightsChanged();
    int rowAtY(qreal y) const;
    qreal rowTop(int row) const;
    // Tells a screen reader which cell is current, and brings it into view.
    void announceCurrentCell();
    // The select-all and copy keys of the table and of its cells' texts; true when taken.
    bool handleSelectionKey(const QKeyEvent* event);
    void clearWholeSelection();

    std::optional<NativeMarkdownTableViewModel> m_model;
    bool m_makesAllRows = true;
    // Per row: measured (true) or estimated (false).
    QList<bool> m_measured;
    // The top of each row, and the height of all (the sum of m_rowHeights), once more.
    QList<qreal> m_rowTops;
    QList<int> m_madeRows;
    std::optional<QRect> m_seen;
    QBasicTimer m_makingTimer;
    // A line of body text and the width of an average character, for the estimates.
    qreal m_estimateLine = 0;
    qreal m_estimateCharacter = 0;
    QList<qreal> m_rowHeights;
    QList<QList<int>> m_textShifts;
    QHash<NativeCellCacheKey, StyledText> m_cells;
    QList<QList<NativeMarkdownTableCellView*>> m_cellViews;
    int m_reloads = 0;
    int m_cellMeasures = 0;
    // Starts at the top left: the header of the first column.
    std::pair<int, int> m_current{0, 0};
    bool m_wholeSelected = false;
};
