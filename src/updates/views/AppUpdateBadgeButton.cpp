/*
 * Paints a fixed-size, pill-shaped button with an up-arrow symbol followed by the `text` label,
 * filled and outlined according to the inputs' color scheme and outlined in amber while hovered.
 * `sizeHint`, `symbolRect` and `textRect` use the same padding constants and font, so the painted
 * layout fits the hinted size. `setInputs` repaints only when the inputs change, and the enter and
 * leave handlers toggle the hover state and repaint.
 */
#include "updates/views/AppUpdateBadgeButton.h"

#include "config/AppFont.h"
#include "ui_kit/KeyboardFocus.h"
#include "ui_kit/SymbolIcons.h"
#include "updates/views/UpdateViewPalette.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

using namespace UpdateViewPalette;

namespace {

// Layout in logical pixels: symbol side, gap between symbol and text, horizontal padding and
// vertical padding.
constexpr qreal kSymbol = 12;
constexpr qreal kSpacing = 4;
constexpr qreal kPadX = 12;
constexpr qreal kPadY = 7;

QFont badgeFont() {
    return AppFont::systemFont(12, QFont::DemiBold);
}

}  // namespace

AppUpdateBadgeButton::AppUpdateBadgeButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("appUpdateBadge"));
    // Screen readers get the same text that is painted.
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    KeyboardFocus::makeTabFocusable(this);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AppUpdateBadgeButton::setInputs(const Inputs& inputs) {
    // Equal inputs skip the repaint.
    if (m_inputs == inputs)
        return;
    m_inputs = inputs;
    update();
}

QSize AppUpdateBadgeButton::sizeHint() const {
    const QFontMetricsF metrics(badgeFont());
    // For a text advance of 60 and a font height of 16, the width is 12+12+4+60+12 = 100 and the
    // height is 7+16+7 = 30.
    const qreal width = kPadX + kSymbol + kSpacing + metrics.horizontalAdvance(text) + kPadX;
    const qreal height = kPadY + std::max(kSymbol, metrics.height()) + kPadY;
    // `toSize` rounds to the nearest integer, so the extra pixel keeps a fractional text width
    // from being clipped.
    return QSizeF(width, height).toSize() + QSize(1, 0);
}

QColor AppUpdateBadgeButton::fillColor() const {
    return m_inputs.colorScheme == ColorScheme::dark ? white(0.08) : black(0.06);
}

QColor AppUpdateBadgeButton::strokeColor() const {
    if (m_hovered) {
        QColor amber = amberAccent();
        amber.setAlphaF(0.7);
        return amber;
    }
    return m_inputs.colorScheme == ColorScheme::dark ? white(0.14) : black(0.10);
}

QRectF AppUpdateBadgeButton::symbolRect() const {
    // The symbol is centred against the actual height, not the hinted one.
    return {kPadX, (height() - kSymbol) / 2, kSymbol, kSymbol};
}

QRectF AppUpdateBadgeButton::textRect() const {
    const QFontMetricsF metrics(badgeFont());
    // The extra pixel matches the one added in `sizeHint`.
    return {kPadX + kSymbol + kSpacing, (height() - metrics.height()) / 2, metrics.horizontalAdvance(text) + 1,
            metrics.height()};
}

void AppUpdateBadgeButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel stroke on pixel centres inside the widget, and a
    // radius of half the height gives fully round ends.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = outline.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(fillColor());
    painter.drawRoundedRect(outline, radius, radius);
    const QColor foreground = m_inputs.colorScheme == ColorScheme::dark ? white(0.92) : rgb(0.11, 0.11, 0.12);
    SymbolIcons::paint(painter, symbolRect(), QStringLiteral("arrow.up.circle.fill"), foreground);
    painter.setFont(badgeFont());
    painter.setPen(foreground);
    painter.drawText(textRect(), Qt::AlignLeft | Qt::AlignVCenter, text);
    // The outline is drawn last, so it lies over the fill and the content.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(strokeColor(), 1));
    painter.drawRoundedRect(outline, radius, radius);
    KeyboardFocus::paintMark(painter, this, rect(), radius);
}

void AppUpdateBadgeButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    update();
}

void AppUpdateBadgeButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}
