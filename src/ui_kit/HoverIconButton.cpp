/*
 * A flat button that paints a rounded hover fill, a centred symbol and the keyboard focus mark,
 * and passes its help text to a DelayedTooltip it owns. Each setter stores a value only when it
 * changes and then asks for a repaint. The hover state comes from enter, leave and hide events
 * through setHovered, which repaints and emits hoveredChanged.
 */
#include "ui_kit/HoverIconButton.h"

#include "ui_kit/DelayedTooltip.h"
#include "ui_kit/KeyboardFocus.h"
#include "ui_kit/SymbolIcons.h"

#include <QPainter>
#include <QPainterPath>

HoverIconButton::HoverIconButton(QWidget* parent) : QAbstractButton(parent), m_tooltip(new DelayedTooltip(this)) {
    // Also starts the application-wide input follower, which decides when paintMark at the end of
    // paintEvent draws the ring.
    KeyboardFocus::makeTabFocusable(this);
    setCursor(Qt::ArrowCursor);
    setAttribute(Qt::WA_Hover);
    // Matches sizeHint. An owner may still call setFixedSize with another side, as
    // MessageBoxChrome does with 24.
    setFixedSize(28, 28);
}

void HoverIconButton::setSymbolName(const QString& name) {
    if (m_symbol == name)
        return;
    m_symbol = name;
    update();
}

void HoverIconButton::setSymbolSize(qreal size) {
    if (qFuzzyCompare(m_symbolSize, size))
        return;
    m_symbolSize = size;
    update();
}

void HoverIconButton::setSymbolColor(const QColor& color) {
    if (m_symbolColor == color)
        return;
    m_symbolColor = color;
    update();
}

void HoverIconButton::setMirrored(bool mirrored) {
    if (m_mirrored == mirrored)
        return;
    m_mirrored = mirrored;
    update();
}

void HoverIconButton::setHoverFill(const QColor& color) {
    if (m_hoverFill == color)
        return;
    m_hoverFill = color;
    update();
}

void HoverIconButton::setCornerRadius(qreal radius) {
    if (qFuzzyCompare(m_cornerRadius, radius))
        return;
    m_cornerRadius = radius;
    update();
}

QString HoverIconButton::helpText() const {
    return m_tooltip->text();
}

void HoverIconButton::setHelpText(const QString& text) {
    // The help text names the button for screen readers unless the owner named it otherwise.
    if (accessibleName().isEmpty() || accessibleName() == m_tooltip->text())
        setAccessibleName(text);
    // Must come after the check above, which compares the accessible name with the old tooltip
    // text. After setHelpText("Back"), setHelpText("Next") renames the button Next, but a name the
    // owner set to "Go back" stays.
    m_tooltip->setText(text);
}

void HoverIconButton::setTooltipColorScheme(ColorScheme scheme) {
    m_tooltip->setColorScheme(scheme);
}

void HoverIconButton::setHovered(bool hovered) {
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    update();
    Q_EMIT hoveredChanged(hovered);
}

void HoverIconButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    setHovered(true);
}

void HoverIconButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setHovered(false);
}

// A widget that is hidden gets no leave event, so the hover would otherwise stay set and show the
// fill when the button reappears away from the pointer.
void HoverIconButton::hideEvent(QHideEvent* event) {
    QAbstractButton::hideEvent(event);
    setHovered(false);
}

void HoverIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A fully transparent fill skips building the path.
    if (m_hovered && m_hoverFill.alpha() > 0) {
        QPainterPath background;
        background.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
        painter.fillPath(background, m_hoverFill);
    }
    // Centres the symbol's square. In the default 28 px button with size 12, the centre is (14,14)
    // and the square runs from (8,8) to (20,20).
    const QRectF square(QRectF(rect()).center() - QPointF(m_symbolSize / 2, m_symbolSize / 2),
                        QSizeF(m_symbolSize, m_symbolSize));
    SymbolIcons::paint(painter, square, m_symbol, m_symbolColor, m_mirrored);
    // Painted last so the ring lies over the fill and the symbol, with the same corner radius as
    // the fill.
    KeyboardFocus::paintMark(painter, this, rect(), m_cornerRadius);
}
