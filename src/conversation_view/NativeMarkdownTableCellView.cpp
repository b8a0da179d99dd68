/*
 * Builds a table cell as a widget that holds one selectable text view, fed from the cell's
 * Content. The text view is placed inside fixed insets and moved down by the row's text shift. The
 * widget itself paints only the right separator and, while current, the focus mark.
 */
#include "conversation_view/NativeMarkdownTableCellView.h"

#include "markdown/selection/ConversationSelectableTextView.h"
#include "markdown/selection/ConversationTextSelectionCoordinator.h"
#include "ui_kit/KeyboardFocus.h"

#include <QPainter>

namespace {

// Wraps anywhere, so a long word breaks inside the column width, and leaves the text unregistered
// with the coordinator.
ConversationSelectableText selectableText(const NativeMarkdownTableCellView::Content& content) {
    ConversationSelectableText text;
    text.attributedText = content.text;
    text.colorScheme = content.colorScheme;
    text.registerWithCoordinator = false;
    text.wrapsAnywhere = true;
    text.alignment = content.alignment;
    return text;
}

}  // namespace

NativeMarkdownTableCellView::NativeMarkdownTableCellView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tableCell"));
    // A cell is laid out by its table at its row's height, drawn whole when that changes.
    m_text = new ConversationSelectableTextView(ConversationSelectableText{}, this,
                                                ConversationSelectableTextView::Growth::drawsWhole);
    m_text->setObjectName(QStringLiteral("tableCellText"));
}

void NativeMarkdownTableCellView::setContent(const Content& content) {
    // m_hasContent makes the first call apply even when the content equals the default m_content.
    if (m_hasContent && content == m_content)
        return;
    m_hasContent = true;
    m_content = content;
    m_text->apply(selectableText(content));
    // While the reply streams the text can be neither selected nor clicked; never edited.
    m_text->setAttribute(Qt::WA_TransparentForMouseEvents, !content.selectable);
    m_text->setFocusPolicy(content.selectable ? Qt::ClickFocus : Qt::NoFocus);
    // A selection left from earlier selectable content is cleared once the text becomes
    // unselectable.
    if (!content.selectable)
        m_text->setSelectedRange(0, 0);
}

bool NativeMarkdownTableCellView::isSelectable() const {
    // Reads back the attribute set in setContent, so it follows the last content applied.
    return !m_text->testAttribute(Qt::WA_TransparentForMouseEvents);
}

void NativeMarkdownTableCellView::setSeparator(bool shown, const QColor& color) {
    if (m_showsSeparator == shown && m_separatorColor == color)
        return;
    m_showsSeparator = shown;
    m_separatorColor = color;
    update();
}

void NativeMarkdownTableCellView::setTextShift(int shift) {
    if (shift == m_textShift)
        return;
    m_textShift = shift;
    layoutText();
}

void NativeMarkdownTableCellView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutText();
}

void NativeMarkdownTableCellView::layoutText() {
    // For a 120×40 cell with shift 3, the text gets x 10, y 11, width 100 and height 21.
    m_text->setGeometry(
        rect().adjusted(horizontalInset, verticalInset + m_textShift, -horizontalInset, -verticalInset));
}

void NativeMarkdownTableCellView::setCurrent(bool current) {
    if (current == m_current)
        return;
    m_current = current;
    update();
}

void NativeMarkdownTableCellView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The separator is the cell's rightmost pixel column; std::max keeps x at 0 for a zero-width
    // cell.
    if (m_showsSeparator)
        painter.fillRect(QRect(std::max(width() - 1, 0), 0, 1, height()), m_separatorColor);
    // Inside the cell's edges, clear of its text and of the lines between the cells.
    if (m_current && parentWidget())
        KeyboardFocus::paintMark(painter, parentWidget(), QRectF(rect()).adjusted(2, 2, -3, -3), 4);
}
