#include "conversation_view/NativeMarkdownTableView.h"

#include "config/LocalizationManager.h"
#include "conversation_view/ConversationViewColors.h"
#include "conversation_view/NativeMarkdownTableAccessible.h"
#include "conversation_view/NativeMarkdownTableCellView.h"
#include "markdown/ConversationAttributedTextBuilder.h"
#include "markdown/DefaultConversationColorResolver.h"
#include "markdown/StyledTextBuilder.h"

#include "ui_kit/KeyboardFocus.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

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

TextMeasure measureText(const StyledText& text, qreal width, Qt::Alignment alignment, ColorScheme scheme) {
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
    m_model = model;
    if (old && isAppendOnlyUpdate(*old, model) && model.rows.size() > old->rows.size())
        appendRows(int(old->rows.size()));
    else
        reload();
    updateGeometry();
    resize(contentSize());
    update();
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
    const ConversationFont font = data.isHeader ? ConversationFont::system(std::max(s - 0.5, 12.0), QFont::DemiBold)
                                                : ConversationFont::system(s);
    StyledText text;
    if (model.isStreaming) {
        // Plain text while streaming: Markdown markers show as typed.
        ConversationTextStyle style;
        style.font = font;
        style.color = ConversationColor::of(model.isError ? ConversationColorRole::errorText
                                                          : ConversationColorRole::primaryText);
        style.paragraph.lineSpacing = std::max(s * 0.32, 5.0);
        StyledTextBuilder builder;
        builder.append(data.cells.at(column), style);
        text = builder.build();
    } else {
        const ConversationColor color = model.isError ? ConversationColor::of(ConversationColorRole::errorText)
                                        : data.isHeader
                                            ? ConversationColor::of(ConversationColorRole::strongText).emphasizing()
                                            : ConversationColor::of(ConversationColorRole::primaryText);
        text = ConversationAttributedTextBuilder::inlineMarkdownText(data.cells.at(column), font, color,
                                                                     std::max(s * 0.46, 7.0), 0, 0, 0);
    }
    text = applyColumnAlignment(text, alignmentOf(alignment));
    m_cells.insert(key, text);
    return text;
}

NativeMarkdownTableView::RowLayout NativeMarkdownTableView::rowLayout(int row,
                                                                      const NativeMarkdownTableViewModel& model) {
    const NativeMarkdownTableViewModel::Row& data = model.rows.at(row);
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
    m_cells.clear();
    m_rowHeights.clear();
    m_textShifts.clear();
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
    m_current = {std::clamp(m_current.first, 0, std::max(rows - 1, 0)),
                 std::clamp(m_current.second, 0, std::max(columns - 1, 0))};
    appendRows(0);
}

void NativeMarkdownTableView::appendRows(int from) {
    const NativeMarkdownTableViewModel& model = *m_model;
    for (int row = from; row < model.rows.size(); ++row) {
        const RowLayout layout = rowLayout(row, model);
        m_rowHeights << layout.height;
        m_textShifts << layout.textShifts;
        if (row >= m_cellViews.size())
            m_cellViews.append(QList<NativeMarkdownTableCellView*>());
        QList<NativeMarkdownTableCellView*>& cells = m_cellViews[row];
        while (cells.size() < model.columnWidths.size())
            cells << new NativeMarkdownTableCellView(this);
        for (int column = 0; column < model.columnWidths.size(); ++column)
            configureCell(row, column);
    }
    layoutCells();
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
    cell->show();
}

void NativeMarkdownTableView::setCurrentCell(int row, int column) {
    if (rowCount() == 0 || columnCount() == 0)
        return;
    const std::pair<int, int> wanted{std::clamp(row, 0, rowCount() - 1), std::clamp(column, 0, columnCount() - 1)};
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
    qreal y = 0;
    for (int row = 0; row < m_cellViews.size(); ++row) {
        qreal x = 0;
        for (int column = 0; column < m_cellViews[row].size(); ++column) {
            const qreal width = m_model->columnWidths.at(column);
            m_cellViews[row][column]->setGeometry(QRectF(x, y, width, m_rowHeights.at(row)).toRect());
            x += width;
        }
        y += m_rowHeights.at(row);
    }
}

QSize NativeMarkdownTableView::contentSize() const {
    qreal width = 0;
    if (m_model) {
        for (const qreal column : m_model->columnWidths)
            width += column;
    }
    qreal height = 0;
    for (const qreal row : m_rowHeights)
        height += row;
    return {int(std::ceil(std::max(width, 1.0))), int(std::ceil(std::max(height, 1.0)))};
}

NativeMarkdownTableCellView* NativeMarkdownTableView::cellView(int row, int column) const {
    if (row < 0 || row >= m_cellViews.size() || column < 0 || column >= m_cellViews[row].size())
        return nullptr;
    return m_cellViews[row][column];
}

void NativeMarkdownTableView::paintEvent(QPaintEvent*) {
    if (!m_model)
        return;
    QPainter painter(this);
    const QColor line = ConversationViewColors::tableLine().resolve(m_model->colorScheme);
    const int count = int(m_rowHeights.size());
    qreal y = 0;
    for (int row = 0; row < count; ++row) {
        const QRectF band(0, y, width(), m_rowHeights[row]);
        const bool header = row < m_model->rows.size() && m_model->rows[row].isHeader;
        painter.fillRect(band.toRect(), rowFill(header, row, m_model->colorScheme));
        // Every row but the last has a line along its bottom edge.
        if (row < count - 1)
            painter.fillRect(QRectF(0, band.bottom() - 1, width(), 1).toRect(), line);
        y += m_rowHeights[row];
    }
}
