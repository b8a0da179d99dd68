/*
 * Draws one history row as a button that paints its own rounded fill and up to two plain-text
 * title lines. setInputs stores the inputs, and only a change of title or font size resets the
 * cached font and the line layout. layoutLines lays the title out again whenever the width differs
 * from the cached one, and empties the list of shaped lines; paintEvent refills that list on its
 * next pass. The hover flag comes from enter and leave events and, together with the selected
 * flag, picks the fill.
 */
#include "floating_panel/FloatingHistorySessionRow.h"

#include "config/AppFont.h"
#include "config/AppPalette.h"
#include "ui_kit/AccessibleRole.h"
#include "ui_kit/KeyboardFocus.h"
#include "ui_kit/TwoLineTitle.h"

#include <QAction>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

// The delete action is the widget's only action, so ActionsContextMenu makes a right click show a
// menu holding just it. Its label comes later, from setInputs.
FloatingHistorySessionRow::FloatingHistorySessionRow(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("historySessionRow"));
    setAttribute(Qt::WA_Hover);
    AccessibleRole::set(this, QAccessible::ListItem);
    KeyboardFocus::makeTabFocusable(this);
    m_deleteAction = new QAction(this);
    connect(m_deleteAction, &QAction::triggered, this, &FloatingHistorySessionRow::deleteRequested);
    addAction(m_deleteAction);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    m_font = textFont(m_inputs.fontSize);
}

void FloatingHistorySessionRow::setInputs(const Inputs& inputs) {
    if (inputs == m_inputs)
        return;
    // Compared before m_inputs is overwritten, since it needs the old title and size.
    const bool linesChanged = inputs.title != m_inputs.title || inputs.fontSize != m_inputs.fontSize;
    m_inputs = inputs;
    m_deleteAction->setText(inputs.deleteText);
    // A session title is outside text: the tooltip shows it literally.
    setToolTip(inputs.title.toHtmlEscaped());
    setAccessibleName(inputs.title);
    AccessibleRole::setCurrent(this, inputs.isSelected);
    if (linesChanged) {
        m_font = textFont(inputs.fontSize);
        // -1 is never a real width, so the next layoutLines call lays the lines out again and
        // drops the shaped ones.
        m_linesWidth = -1;
    }
    update();
}

QFont FloatingHistorySessionRow::textFont(double fontSize) {
    return AppFont::systemFont(textSize(fontSize));
}

// Rows grow by whole line spacings plus the padding at both ends. At fontSize 16 the padding is
// max(floor(6.72), 6) = 6, so two lines of spacing L take ceil(2L + 12) pixels.
int FloatingHistorySessionRow::heightFor(int lines, double fontSize) {
    const double line = QFontMetricsF(textFont(fontSize)).lineSpacing();
    return qCeil(lines * line + 2 * verticalPadding(fontSize));
}

TwoLineRowMetrics FloatingHistorySessionRow::metrics(double fontSize) {
    return {textFont(fontSize), textSize(fontSize), horizontalPadding, heightFor(1, fontSize), heightFor(2, fontSize)};
}

QStringList FloatingHistorySessionRow::layoutLines(int width) const {
    if (width != m_linesWidth) {
        // The text width leaves out 10 pixels of padding on each side. The const method may refill
        // these caches because they are declared mutable.
        m_lines = TwoLineTitle::lines(m_inputs.title, textFont(), width - 2 * horizontalPadding, m_inputs.titleWidth);
        m_linesWidth = width;
        m_drawnLines.clear();
    }
    return m_lines;
}

QStringList FloatingHistorySessionRow::shownLines() const {
    return layoutLines(width());
}

QColor FloatingHistorySessionRow::currentFill() const {
    if (m_inputs.isSelected)
        return AppPalette::sessionRowSelectedFill().resolve(m_inputs.colorScheme);
    if (m_hovered)
        return AppPalette::rowHoverFill().resolve(m_inputs.colorScheme);
    return Qt::transparent;
}

void FloatingHistorySessionRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(shape, currentFill());
    painter.setFont(m_font);
    painter.setPen(AppPalette::primaryText().resolve(m_inputs.colorScheme));
    const QStringList lines = shownLines();
    // An empty list means this is the first paint or layoutLines has laid the lines out again. A
    // title with no lines leaves it empty, so this check then runs on every paint.
    if (m_drawnLines.isEmpty()) {
        for (const QString& text : lines) {
            QStaticText drawn(text);
            drawn.setTextFormat(Qt::PlainText);
            drawn.prepare(QTransform(), m_font);
            m_drawnLines.append(drawn);
        }
    }
    // Each line centred in its line's height, as a single-line text drawn in that rectangle.
    const double line = QFontMetricsF(m_font).lineSpacing();
    // Lines start below the top padding. Each one is pushed down by half of the gap between the
    // line spacing and its shaped height.
    double y = verticalPadding(m_inputs.fontSize);
    for (const QStaticText& drawn : std::as_const(m_drawnLines)) {
        painter.drawStaticText(QPointF(horizontalPadding, y + (line - drawn.size().height()) / 2), drawn);
        y += line;
    }
    // The focus mark uses the fill's 10-pixel radius, so it follows the row's shape.
    KeyboardFocus::paintMark(painter, this, QRectF(rect()), 10);
}

void FloatingHistorySessionRow::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // The row keeps its own hover flag, which currentFill reads, and repaints whenever the flag
    // changes.
    m_hovered = true;
    update();
}

void FloatingHistorySessionRow::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}
