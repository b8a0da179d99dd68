#include "conversation_view/NativeMarkdownTableView.h"

#include "config/AppFont.h"
#include "config/LocalizationManager.h"
#include "conversation_view/ConversationViewColors.h"
#include "conversation_view/NativeMarkdownTableAccessible.h"
#include "conversation_view/NativeMarkdownTableCellView.h"
#include "markdown/ConversationAttributedTextBuilder.h"
#include "markdown/DefaultConversationColorResolver.h"
#include "markdown/StyledTextBuilder.h"
#include "markdown/selection/ConversationSelectableTextView.h"
#include "markdown/selection/ConversationTextSelectionCoordinator.h"

#include "ui_kit/KeyboardFocus.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

Qt::Alignment alignmentOf(MarkdownTableColumnAlignment alignment) {
    switch (alignment) {
        case MarkdownTableColumnAlignment::center:
            return Qt::AlignHCenter;
        case MarkdownTableColumnAlignment::right:
            return Qt::AlignRight;
        case MarkdownTableColumnAlignment::left:
            break;
    }
    return Qt::AlignLeft;
}

// A cell's text laid out at a width, wrapped anywhere, as the cell lays it out: its height and
// where its first line's baseline lies below its top.
struct TextMeasure {
    qreal height = 0;
    qreal firstBaseline = 0;
};

TextMeasure layOutText(const StyledText& text, qreal width, Qt::Alignment alignment, ColorScheme scheme) {
    static const DefaultConversationColorResolver resolver;
    QTextDocument document;
    document.setDocumentMargin(0);
    text.writeTo(document, resolver, scheme);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAnywhere);
    option.setAlignment(alignment);
    document.setDefaultTextOption(option);
    document.setTextWidth(std::max(width, 1.0));
    TextMeasure measure;
    measure.height = document.size().height();
    const QTextBlock first = document.begin();
    const QTextLayout* layout = first.layout();
    if (layout && layout->lineCount() > 0) {
        const QTextLine line = layout->lineAt(0);
        measure.firstBaseline = document.documentLayout()->blockBoundingRect(first).top() + line.y() + line.ascent();
    }
    return measure;
}

// The texts measured lately, whichever table they were in: a reply's tables repeat their
// headers and many of their values, and each cell laid out in a document of its own was the
// larger part of making a table. The same styled text at the same width measures the same.
struct MeasuredText {
    StyledText text;
    qreal width = 0;
    Qt::Alignment alignment;
    ColorScheme scheme = ColorScheme::light;
    TextMeasure measure;
};

// Only short texts are kept, which are those that repeat: at most a few megabytes in all.
constexpr qsizetype longestTextKept = 256;
constexpr qsizetype mostTextsKept = 4096;

TextMeasure measureText(const StyledText& text, qreal width, Qt::Alignment alignment, ColorScheme scheme) {
    if (text.string().size() > longestTextKept)
        return layOutText(text, width, alignment, scheme);
    // Tables are laid out on the GUI thread only; kept to a bound, dropped whole when full.
    static QMultiHash<QString, MeasuredText> measured;
    for (auto it = measured.constFind(text.string()); it != measured.cend() && it.key() == text.string(); ++it) {
        if (it->width == width && it->alignment == alignment && it->scheme == scheme && it->text == text)
            return it->measure;
    }
    const TextMeasure measure = layOutText(text, width, alignment, scheme);
    if (measured.size() >= mostTextsKept)
        measured.clear();
    measured.insert(text.string(), {text, width, alignment, scheme, measure});
    return measure;
}

// The cell text with its column's alignment in the paragraph style of every styled run, so the
// cell lays its lines out by the column. A run without attributes stays without; its paragraph
// follows the cell view's own alignment, which is the column's as well.
StyledText applyColumnAlignment(const StyledText& text, Qt::Alignment alignment) {
    if (text.isEmpty())
        return text;
    StyledTextBuilder builder;
    for (const StyledTextRun& run : text.runs()) {
        std::optional<ConversationTextStyle> style = run.style;
        if (style)
            style->paragraph.alignment = alignment;
        builder.append(text.string().mid(run.start, run.length), style);
    }
    return builder.build();
}

// The plain text of a cell as it streams: Markdown markers show as typed.
StyledText plainCellText(const QString& text, const ConversationFont& font, bool isError, qreal fontSize) {
    ConversationTextStyle style;
    style.font = font;
    style.color =
        ConversationColor::of(isError ? ConversationColorRole::errorText : ConversationColorRole::primaryText);
    style.paragraph.lineSpacing = std::max(fontSize * 0.32, 5.0);
    StyledTextBuilder builder;
    builder.append(text, style);
    return builder.build();
}

bool makesAllRowsOf(const NativeMarkdownTableViewModel& model) {
    if (model.rows.size() > NativeMarkdownTableView::allRowsMadeUpTo)
        return false;
    qsizetype characters = 0;
    for (const NativeMarkdownTableViewModel::Row& row : model.rows) {
        for (const QString& cell : row.cells)
            characters += cell.size();
    }
    return characters <= NativeMarkdownTableView::allRowsMadeUpToCharacters;
}

}  // namespace

NativeMarkdownTableView::NativeMarkdownTableView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("nativeMarkdownTable"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    NativeMarkdownTableAccessible::installFactory();
    // One stop of the keyboard, reached by Tab; a click selects a cell's text instead.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(LocalizationManager::shared().localized(QStringLiteral("message.table")));
    connect(&LocalizationManager::shared(), &LocalizationManager::languageChanged, this,
            [this] { setAccessibleName(LocalizationManager::shared().localized(QStringLiteral("message.table"))); });
}

bool NativeMarkdownTableView::isAppendOnlyUpdate(const NativeMarkdownTableViewModel& from,
                                                 const NativeMarkdownTableViewModel& to) {
    if (from.alignments != to.alignments || from.columnWidths != to.columnWidths || from.fontSize != to.fontSize ||
        from.isError != to.isError || from.isStreaming != to.isStreaming || from.colorScheme != to.colorScheme ||
        to.rows.size() < from.rows.size())
        return false;
    return std::equal(from.rows.cbegin(), from.rows.cend(), to.rows.cbegin());
}

qreal NativeMarkdownTableView::rowHeightFor(qreal tallest, bool isHeader) {
    const qreal cell = std::ceil(tallest) + (isHeader ? 20 : 18);
    return std::max(cell, isHeader ? 40.0 : 38.0);
}

QColor NativeMarkdownTableView::rowFill(bool isHeader, int rowIndex, ColorScheme scheme) {
    if (isHeader)
        return ConversationViewColors::tableHeaderFill().resolve(scheme);
    return (rowIndex % 2 == 1 ? ConversationViewColors::tableOddRowFill() : ConversationViewColors::tableEvenRowFill())
        .resolve(scheme);
}

void NativeMarkdownTableView::apply(const NativeMarkdownTableViewModel& model) {
    const std::optional<NativeMarkdownTableViewModel> old = m_model;
    const bool madeAll = m_makesAllRows;
    m_model = model;
    m_makesAllRows = makesAllRowsOf(model);
    if (old && madeAll == m_makesAllRows && isAppendOnlyUpdate(*old, model) && model.rows.size() > old->rows.size())
        appendRows(int(old->rows.size()));
    else
        reload();
    rowHeightsChanged();
}

void NativeMarkdownTableView::rowHeightsChanged() {
    m_rowTops.resize(m_rowHeights.size());
    qreal y = 0;
    for (qsizetype row = 0; row < m_rowHeights.size(); ++row) {
        m_rowTops[row] = y;
        y += m_rowHeights.at(row);
    }
    updateGeometry();
    resize(contentSize());
    layoutCells();
    update();
    Q_EMIT contentSizeChanged();
}

qreal NativeMarkdownTableView::rowTop(int row) const {
    return row < m_rowTops.size() ? m_rowTops.at(row) : contentSize().height();
}

int NativeMarkdownTableView::rowAtY(qreal y) const {
    if (m_rowTops.isEmpty())
        return 0;
    const auto after = std::upper_bound(m_rowTops.cbegin(), m_rowTops.cend(), y);
    return std::clamp(int(after - m_rowTops.cbegin()) - 1, 0, int(m_rowTops.size()) - 1);
}

StyledText NativeMarkdownTableView::attributedCell(int row, int column, const NativeMarkdownTableViewModel& model) {
    const NativeMarkdownTableViewModel::Row& data = model.rows.at(row);
    const MarkdownTableColumnAlignment alignment = model.alignments.at(column);
    const qreal s = model.fontSize;
    const NativeCellCacheKey key{
        data.id,       column,        data.cells.at(column), NativeCellCacheKey::fontSizeKey(s),
        data.isHeader, model.isError, model.isStreaming,     alignment};
    if (const auto it = m_cells.constFind(key); it != m_cells.cend())
        return *it;
    // The same text in another row or table is styled the same: a reply's tables repeat their
    // headers and many of their values. GUI thread only; kept to a bound, dropped whole when full.
    static QHash<NativeCellCacheKey, StyledText> styled;
    NativeCellCacheKey anywhere = key;
    anywhere.rowID = 0;
    anywhere.column = 0;
    if (const auto it = styled.constFind(anywhere); it != styled.cend()) {
        rememberCell(key, *it, model);
        return *it;
    }
    const ConversationFont font = data.isHeader ? ConversationFont::system(std::max(s - 0.5, 12.0), QFont::DemiBold)
                                                : ConversationFont::system(s);
    StyledText text;
    if (model.isStreaming) {
        text = plainCellText(data.cells.at(column), font, model.isError, s);
    } else {
        const ConversationColor color = model.isError ? ConversationColor::of(ConversationColorRole::errorText)
                                        : data.isHeader
                                            ? ConversationColor::of(ConversationColorRole::strongText).emphasizing()
                                            : ConversationColor::of(ConversationColorRole::primaryText);
        text = ConversationAttributedTextBuilder::inlineMarkdownText(data.cells.at(column), font, color,
                                                                     std::max(s * 0.46, 7.0), 0, 0, 0);
    }
    text = applyColumnAlignment(text, alignmentOf(alignment));
    if (anywhere.text.size() <= longestTextKept) {
        if (styled.size() >= mostTextsKept)
            styled.clear();
        styled.insert(anywhere, text);
    }
    rememberCell(key, text, model);
    return text;
}

void NativeMarkdownTableView::rememberCell(const NativeCellCacheKey& key, const StyledText& text,
                                           const NativeMarkdownTableViewModel& model) {
    // A long table keeps the texts of about the rows it has made, not of every row it made once.
    if (!m_makesAllRows && m_cells.size() > 4 * mostRowsMade * std::max(int(model.columnWidths.size()), 1))
        m_cells.clear();
    m_cells.insert(key, text);
}

NativeMarkdownTableView::RowLayout NativeMarkdownTableView::rowLayout(int row,
                                                                      const NativeMarkdownTableViewModel& model) {
    const NativeMarkdownTableViewModel::Row& data = model.rows.at(row);
    m_cellMeasures += int(data.cells.size());
    // A line's ascent is its tallest font's: a cell of digits or Latin letters alone sits higher
    // than one whose Chinese or Japanese comes from a taller fallback font. Each cell's text moves
    // down to the row's lowest first baseline, so the texts of a row stand on one line.
    QList<TextMeasure> measures;
    qreal baseline = 0;
    for (int column = 0; column < data.cells.size(); ++column) {
        const StyledText text = attributedCell(row, column, model);
        measures << measureText(text, model.columnWidths.at(column) - 2 * NativeMarkdownTableCellView::horizontalInset,
                                alignmentOf(model.alignments.at(column)), model.colorScheme);
        if (!text.isEmpty())
            baseline = std::max(baseline, measures.last().firstBaseline);
    }
    RowLayout layout;
    qreal tallest = 0;
    for (int column = 0; column < measures.size(); ++column) {
        const bool empty = data.cells.at(column).isEmpty();
        const int shift = empty ? 0 : int(std::lround(baseline - measures[column].firstBaseline));
        layout.textShifts << shift;
        tallest = std::max(tallest, shift + measures[column].height);
    }
    layout.height = rowHeightFor(data.cells.isEmpty() ? 0 : tallest, data.isHeader);
    return layout;
}

void NativeMarkdownTableView::reload() {
    ++m_reloads;
    m_wholeSelected = false;
    m_cells.clear();
    m_rowHeights.clear();
    m_textShifts.clear();
    m_measured.clear();
    m_estimateLine = 0;
    // The cells already made are filled anew rather than made again: a table that streams in or
    // changes its scheme keeps its widgets, and a screen reader the cells it knows.
    const int rows = int(m_model->rows.size());
    const int columns = int(m_model->columnWidths.size());
    while (m_cellViews.size() > rows)
        qDeleteAll(m_cellViews.takeLast());
    for (QList<NativeMarkdownTableCellView*>& row : m_cellViews) {
        while (row.size() > columns)
            delete row.takeLast();
    }
    m_madeRows.removeIf([rows](int row) { return row >= rows; });
    m_current = {std::clamp(m_current.first, 0, std::max(rows - 1, 0)),
                 std::clamp(m_current.second, 0, std::max(columns - 1, 0))};
    appendRows(0);
}

void NativeMarkdownTableView::appendRows(int from) {
    const NativeMarkdownTableViewModel& model = *m_model;
    const int rows = int(model.rows.size());
    m_cellViews.resize(std::max(int(m_cellViews.size()), rows));
    if (!m_makesAllRows) {
        // Counted at an estimate; the rows near the part seen are made (and measured) next.
        estimateRows(from);
        // Rows made before (kept by a reload) are measured and filled anew at once.
        for (const int row : std::as_const(m_madeRows)) {
            if (row < from)
                continue;
            measureRow(row);
            fillRow(row);
        }
        queueMakingRows();
        return;
    }
    m_madeRows.clear();
    for (int row = 0; row < rows; ++row)
        m_madeRows << row;
    for (int row = from; row < rows; ++row) {
        const RowLayout layout = rowLayout(row, model);
        m_rowHeights << layout.height;
        m_textShifts << layout.textShifts;
        m_measured << true;
        fillRow(row);
    }
}

void NativeMarkdownTableView::estimateRows(int from) {
    const NativeMarkdownTableViewModel& model = *m_model;
    if (m_estimateLine <= 0) {
        const qreal s = model.fontSize;
        m_estimateLine = measureText(plainCellText(QStringLiteral("Ag"), ConversationFont::system(s), false, s), 1000,
                                     Qt::AlignLeft, model.colorScheme)
                             .height;
        m_estimateCharacter = QFontMetricsF(AppFont::systemFont(s)).averageCharWidth();
    }
    // Lines per character of each column: a loop over a hundred thousand rows and little else.
    const qsizetype columns = model.columnWidths.size();
    std::vector<qreal> perCharacter(static_cast<size_t>(columns));
    for (qsizetype column = 0; column < columns; ++column)
        perCharacter[size_t(column)] =
            m_estimateCharacter /
            std::max(model.columnWidths.at(column) - 2 * NativeMarkdownTableCellView::horizontalInset, 1.0);
    const int rows = int(model.rows.size());
    m_rowHeights.resize(rows);
    m_textShifts.resize(rows);
    m_measured.resize(rows);
    const NativeMarkdownTableViewModel::Row* data = model.rows.constData();
    qreal* heights = m_rowHeights.data();
    bool* measured = m_measured.data();
    for (int row = from; row < rows; ++row) {
        const QString* cells = data[row].cells.constData();
        const qsizetype count = std::min(data[row].cells.size(), columns);
        qreal lines = 1;
        for (qsizetype column = 0; column < count; ++column)
            lines = std::max(lines, std::ceil(qreal(cells[column].size()) * perCharacter[size_t(column)]));
        heights[row] = rowHeightFor(lines * m_estimateLine, data[row].isHeader);
        measured[row] = false;
    }
}

void NativeMarkdownTableView::measureRow(int row) {
    if (m_measured.at(row))
        return;
    const RowLayout layout = rowLayout(row, *m_model);
    m_rowHeights[row] = layout.height;
    m_textShifts[row] = layout.textShifts;
    m_measured[row] = true;
}

void NativeMarkdownTableView::setSeenRect(const QRect& seen) {
    if (m_seen == seen)
        return;
    m_seen = seen;
    if (!m_makesAllRows)
        queueMakingRows();
}

void NativeMarkdownTableView::queueMakingRows() {
    // After the event that moved the table: the lists around it lay out before it grows or shrinks.
    // By a timer rather than a queued call, so that the window's own timers and input come first:
    // the queued call ran right after the turn that made a long table, and held the window with it.
    if (!m_makingTimer.isActive())
        m_makingTimer.start(0, this);
}

void NativeMarkdownTableView::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_makingTimer.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    makeRowsNearSeen();
}

void NativeMarkdownTableView::makeRowsNearSeen() {
    m_makingTimer.stop();
    if (!m_model || m_makesAllRows || m_rowHeights.isEmpty())
        return;
    // What the windows around show of the table; told by the scroller it is in while it is not
    // shown (or the top, without one).
    const QRect visible = visibleRegion().boundingRect();
    const QRect seen = !visible.isEmpty() ? visible : m_seen.value_or(QRect(0, 0, width(), madeMargin));
    int first = 0;
    int last = 0;
    // What is measured may be taller or shorter than its estimate: the rows near the part seen are
    // found again until what was measured there stays.
    for (int round = 0; round < 4; ++round) {
        first = rowAtY(seen.top() - madeMargin);
        last = std::min(rowAtY(seen.bottom() + madeMargin), first + mostRowsMade - 1);
        bool changed = false;
        for (int row = first; row <= last; ++row) {
            if (m_measured.at(row))
                continue;
            const qreal estimate = m_rowHeights.at(row);
            measureRow(row);
            changed = changed || m_rowHeights.at(row) != estimate;
        }
        if (!changed)
            break;
        rowHeightsChanged();
    }
    QList<int> wanted;
    for (int row = first; row <= last; ++row)
        wanted << row;
    // The current cell of the keys, and a cell that has the focus (its text selected), stay.
    const QWidget* focused = QApplication::focusWidget();
    for (const int row : std::as_const(m_madeRows)) {
        if (wanted.contains(row))
            continue;
        const bool keep = (hasFocus() && row == m_current.first) ||
                          std::any_of(m_cellViews.at(row).cbegin(), m_cellViews.at(row).cend(),
                                      [focused](const QWidget* cell) { return cell->isAncestorOf(focused); });
        if (keep)
            wanted << row;
        else
            dropRow(row);
    }
    std::sort(wanted.begin(), wanted.end());
    for (const int row : std::as_const(wanted))
        makeRow(row);
    m_madeRows = wanted;
    layoutCells();
}

void NativeMarkdownTableView::makeRow(int row) {
    measureRow(row);
    if (m_cellViews.at(row).size() != m_model->columnWidths.size())
        fillRow(row);
}

void NativeMarkdownTableView::fillRow(int row) {
    QList<NativeMarkdownTableCellView*>& cells = m_cellViews[row];
    while (cells.size() < m_model->columnWidths.size()) {
        cells << new NativeMarkdownTableCellView(this);
        cells.last()->textView()->installEventFilter(this);
    }
    for (int column = 0; column < m_model->columnWidths.size(); ++column)
        configureCell(row, column);
}

void NativeMarkdownTableView::dropRow(int row) {
    qDeleteAll(m_cellViews[row]);
    m_cellViews[row].clear();
}

void NativeMarkdownTableView::configureCell(int row, int column) {
    const NativeMarkdownTableViewModel& model = *m_model;
    NativeMarkdownTableCellView* cell = m_cellViews.at(row).at(column);
    cell->setContent({attributedCell(row, column, model), alignmentOf(model.alignments.at(column)), model.colorScheme,
                      !model.isStreaming});
    cell->setTextShift(m_textShifts.at(row).value(column));
    cell->setSeparator(column + 1 < model.columnWidths.size(),
                       ConversationViewColors::tableLine().resolve(model.colorScheme));
    cell->setCurrent(std::pair{row, column} == m_current);
    if (m_wholeSelected && cell->isSelectable())
        cell->textView()->setSelectedRange(0, cell->textView()->textLength());
    cell->show();
}

void NativeMarkdownTableView::selectWholeTable() {
    if (!m_model || m_model->isStreaming)
        return;
    m_wholeSelected = true;
    for (const int row : std::as_const(m_madeRows)) {
        for (NativeMarkdownTableCellView* cell : std::as_const(m_cellViews.at(row))) {
            if (cell->isSelectable())
                cell->textView()->setSelectedRange(0, cell->textView()->textLength());
        }
    }
}

void NativeMarkdownTableView::clearWholeSelection() {
    if (!m_wholeSelected)
        return;
    m_wholeSelected = false;
    for (const QList<NativeMarkdownTableCellView*>& cells : std::as_const(m_cellViews)) {
        for (NativeMarkdownTableCellView* cell : cells)
            cell->textView()->setSelectedRange(0, 0);
    }
}

bool NativeMarkdownTableView::handleSelectionKey(const QKeyEvent* event) {
    if (event->matches(QKeySequence::SelectAll)) {
        selectWholeTable();
        return m_wholeSelected;
    }
    if (m_wholeSelected && event->matches(QKeySequence::Copy)) {
        Q_EMIT wholeTableCopyRequested();
        return true;
    }
    return false;
}

bool NativeMarkdownTableView::event(QEvent* event) {
    // The table's own select-all and copy win over a shortcut of the window while it holds the focus.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::SelectAll) || (m_wholeSelected && key->matches(QKeySequence::Copy))) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

bool NativeMarkdownTableView::eventFilter(QObject* watched, QEvent* event) {
    // A cell's text: its select-all is the table's, and what selects otherwise in it ends the
    // table's selection, as a click in it does.
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (handleSelectionKey(key))
            return true;
        if (key->modifiers().testFlag(Qt::ShiftModifier))
            clearWholeSelection();
    } else if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        clearWholeSelection();
    }
    return QWidget::eventFilter(watched, event);
}

void NativeMarkdownTableView::setCurrentCell(int row, int column) {
    if (rowCount() == 0 || columnCount() == 0)
        return;
    const std::pair<int, int> wanted{std::clamp(row, 0, rowCount() - 1), std::clamp(column, 0, columnCount() - 1)};
    if (!m_makesAllRows && !m_madeRows.contains(wanted.first)) {
        // Made at once, to be brought into view and read; its neighbours follow.
        const qreal height = m_rowHeights.at(wanted.first);
        makeRow(wanted.first);
        m_madeRows.insert(std::lower_bound(m_madeRows.begin(), m_madeRows.end(), wanted.first), wanted.first);
        if (m_rowHeights.at(wanted.first) != height)
            rowHeightsChanged();
        else
            layoutCells();
    }
    if (wanted != m_current) {
        if (NativeMarkdownTableCellView* old = cellView(m_current.first, m_current.second))
            old->setCurrent(false);
        m_current = wanted;
        if (NativeMarkdownTableCellView* now = cellView(m_current.first, m_current.second))
            now->setCurrent(true);
    }
    announceCurrentCell();
}

void NativeMarkdownTableView::announceCurrentCell() {
    NativeMarkdownTableCellView* cell = cellView(m_current.first, m_current.second);
    if (!cell || !hasFocus())
        return;
    // Into view in every scroller around it: the table's own, sideways, and the message list's.
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up))
            area->ensureWidgetVisible(cell, 8, 8);
    }
    if (!QAccessible::isActive())
        return;
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(this);
    QAccessibleInterface* current = QAccessible::queryAccessibleInterface(cell);
    if (!table || !current)
        return;
    QAccessibleEvent focused(this, QAccessible::Focus);
    focused.setChild(table->indexOfChild(current));
    QAccessible::updateAccessibility(&focused);
}

void NativeMarkdownTableView::keyPressEvent(QKeyEvent* event) {
    if (handleSelectionKey(event))
        return;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool control = modifiers == Qt::ControlModifier;
    if ((modifiers != Qt::NoModifier && !control) || rowCount() == 0 || columnCount() == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    auto [row, column] = m_current;
    switch (event->key()) {
        case Qt::Key_Left:
            --column;
            break;
        case Qt::Key_Right:
            ++column;
            break;
        case Qt::Key_Up:
            --row;
            break;
        case Qt::Key_Down:
            ++row;
            break;
        case Qt::Key_Home:
            column = 0;
            if (control)
                row = 0;
            break;
        case Qt::Key_End:
            column = columnCount() - 1;
            if (control)
                row = rowCount() - 1;
            break;
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    if (control && event->key() != Qt::Key_Home && event->key() != Qt::Key_End) {
        QWidget::keyPressEvent(event);
        return;
    }
    // At an edge the key is taken and nothing moves.
    if (row >= 0 && row < rowCount() && column >= 0 && column < columnCount())
        setCurrentCell(row, column);
    event->accept();
}

void NativeMarkdownTableView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (NativeMarkdownTableCellView* cell = cellView(m_current.first, m_current.second))
        cell->update();
    // After the focus event of the table itself: the reader lands on the cell.
    QMetaObject::invokeMethod(
        this, [this] { announceCurrentCell(); }, Qt::QueuedConnection);
}

void NativeMarkdownTableView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    if (NativeMarkdownTableCellView* cell = cellView(m_current.first, m_current.second))
        cell->update();
}

void NativeMarkdownTableView::layoutCells() {
    if (!m_model)
        return;
    for (const int row : std::as_const(m_madeRows)) {
        if (row >= m_rowTops.size())
            continue;
        qreal x = 0;
        for (int column = 0; column < m_cellViews[row].size(); ++column) {
            const qreal width = m_model->columnWidths.at(column);
            m_cellViews[row][column]->setGeometry(QRectF(x, m_rowTops.at(row), width, m_rowHeights.at(row)).toRect());
            x += width;
        }
    }
}

QSize NativeMarkdownTableView::contentSize() const {
    qreal width = 0;
    if (m_model) {
        for (const qreal column : m_model->columnWidths)
            width += column;
    }
    const qreal height = m_rowTops.isEmpty() ? 0 : m_rowTops.last() + m_rowHeights.last();
    return {int(std::ceil(std::max(width, 1.0))), int(std::ceil(std::max(height, 1.0)))};
}

NativeMarkdownTableCellView* NativeMarkdownTableView::cellView(int row, int column) const {
    if (row < 0 || row >= m_cellViews.size() || column < 0 || column >= m_cellViews[row].size())
        return nullptr;
    return m_cellViews[row][column];
}

void NativeMarkdownTableView::paintEvent(QPaintEvent* event) {
    if (!m_model || m_rowTops.isEmpty())
        return;
    QPainter painter(this);
    const QColor line = ConversationViewColors::tableLine().resolve(m_model->colorScheme);
    const int count = int(m_rowHeights.size());
    // Only the rows the paint reaches: a long table has a hundred thousand.
    const int last = rowAtY(event->rect().bottom());
    if (!m_makesAllRows &&
        (m_madeRows.isEmpty() || rowAtY(event->rect().top()) < m_madeRows.first() || last > m_madeRows.last()))
        queueMakingRows();
    for (int row = rowAtY(event->rect().top()); row <= last; ++row) {
        const QRectF band(0, m_rowTops[row], width(), m_rowHeights[row]);
        const bool header = row < m_model->rows.size() && m_model->rows[row].isHeader;
        painter.fillRect(band.toRect(), rowFill(header, row, m_model->colorScheme));
        // Every row but the last has a line along its bottom edge.
        if (row < count - 1)
            painter.fillRect(QRectF(0, band.bottom() - 1, width(), 1).toRect(), line);
    }
}
