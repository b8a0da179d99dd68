/*
 * Paints the small pieces of the update card by hand with QPainter: a version pill, a wrapping
 * text block, a progress bar and two buttons. Each setter compares the new values with the stored
 * ones and returns early when nothing changed. Otherwise it calls updateGeometry when the size may
 * change and update to repaint. Sizes come from font metrics plus fixed paddings, so each sizeHint
 * and its paintEvent must use the same fonts and insets. Colours are resolved per ColorScheme
 * through the UpdateViewPalette helpers at paint time.
 */
#include "updates/views/AppUpdateCardParts.h"

#include "config/AppFont.h"
#include "ui_kit/KeyboardFocus.h"
#include "ui_kit/SymbolIcons.h"
#include "updates/views/UpdateViewPalette.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

using namespace UpdateViewPalette;

namespace {

QFont pillLabelFont() {
    return AppFont::systemFont(13, QFont::Medium);
}

// Monospaced so the version digits line up; the bold weight is applied on top of the font the
// helper returns.
QFont pillValueFont() {
    QFont font = AppFont::monospaceFont(13);
    font.setWeight(QFont::Bold);
    return font;
}

QFont installFont() {
    return AppFont::systemFont(16, QFont::Bold);
}

// Lays the text out at the width; returns the height of all lines.
qreal layoutText(QTextLayout& layout, qreal width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Clamped to at least 1 so a zero or negative width still gives a valid line width, and
        // the text breaks as narrowly as it can.
        line.setLineWidth(std::max<qreal>(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

}  // namespace

AppUpdateVersionPill::AppUpdateVersionPill(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AppUpdateVersionPill::set(const QString& label, const QString& value, bool accentValue, ColorScheme scheme) {
    // Returning early when nothing changed spares a relayout and a repaint on every refresh of the
    // dialog.
    if (m_label == label && m_value == value && m_accent == accentValue && m_scheme == scheme)
        return;
    m_label = label;
    m_value = value;
    m_accent = accentValue;
    m_scheme = scheme;
    // Label and value are both painted, with no child label, so screen readers get them joined as
    // one name.
    setAccessibleName(label + QLatin1Char(' ') + value);
    updateGeometry();
    update();
}

QSize AppUpdateVersionPill::sizeHint() const {
    const QFontMetricsF label(pillLabelFont());
    const QFontMetricsF value(pillValueFont());
    // 10-point padding on each side and a 4-point gap: a label 30 wide and a value 40 wide give 10
    // + 30 + 4 + 40 + 10 = 94.
    const qreal width = 10 + label.horizontalAdvance(m_label) + 4 + value.horizontalAdvance(m_value) + 10;
    // Height follows the taller of the two fonts, with 5 above and 5 below.
    const qreal height = 5 + std::max(label.height(), value.height()) + 5;
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void AppUpdateVersionPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(pillFill().resolve(m_scheme));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    const QFontMetricsF label(pillLabelFont());
    // Same insets as sizeHint; the value is drawn in this rect shifted right by the label's
    // advance plus the 4-point gap.
    const QRectF inner = QRectF(rect()).adjusted(10, 5, -10, -5);
    painter.setFont(pillLabelFont());
    painter.setPen(secondaryText().resolve(m_scheme));
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, m_label);
    painter.setFont(pillValueFont());
    // The accent colour does not depend on the scheme, so it is not resolved.
    painter.setPen(m_accent ? amberAccent() : primaryText().resolve(m_scheme));
    painter.drawText(inner.adjusted(label.horizontalAdvance(m_label) + 4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     m_value);
}

AppUpdateWrappingText::AppUpdateWrappingText(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height for width lets the parent layout grow the widget by the number of wrapped lines.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void AppUpdateWrappingText::set(const QString& text, const QFont& font, const QColor& color) {
    if (m_text == text && m_font == font && m_color == color)
        return;
    m_text = text;
    m_font = font;
    m_color = color;
    setAccessibleName(text);
    updateGeometry();
    update();
}

// Lays the text out afresh at the asked width; nothing is cached, so each call costs a full
// layout.
int AppUpdateWrappingText::heightForWidth(int width) const {
    QTextLayout layout(m_text, m_font);
    return static_cast<int>(std::ceil(layoutText(layout, width)));
}

int AppUpdateWrappingText::lineCount(int width) const {
    QTextLayout layout(m_text, m_font);
    layoutText(layout, width);
    return layout.lineCount();
}

// The preferred size is the whole text on one line; minimumSizeHint allows a width of 1 so the
// layout can narrow it and rely on heightForWidth.
QSize AppUpdateWrappingText::sizeHint() const {
    const QFontMetricsF metrics(m_font);
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(m_text))),
            static_cast<int>(std::ceil(metrics.height()))};
}

QSize AppUpdateWrappingText::minimumSizeHint() const {
    return {1, static_cast<int>(std::ceil(QFontMetricsF(m_font).height()))};
}

void AppUpdateWrappingText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(m_color);
    QTextLayout layout(m_text, m_font);
    // Lays out at the width the layout gave the widget, so the drawn lines match the height
    // heightForWidth reserved.
    layoutText(layout, width());
    layout.draw(&painter, QPointF(0, 0));
}

AppUpdateProgressBar::AppUpdateProgressBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("更新进度"));
}

void AppUpdateProgressBar::set(double value, ColorScheme scheme) {
    // Clamping before the comparison means an out-of-range value such as 1.3 after 1.0 counts as
    // unchanged.
    value = std::clamp(value, 0.0, 1.0);
    if (m_value == value && m_scheme == scheme)
        return;
    m_value = value;
    m_scheme = scheme;
    update();
}

void AppUpdateProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track(rect());
    const qreal radius = track.height() / 2;
    // The track is a faint white on dark and a faint black on light.
    painter.setBrush(m_scheme == ColorScheme::dark ? white(0.12) : black(0.08));
    painter.drawRoundedRect(track, radius, radius);
    // A positive value is drawn at least as wide as the bar is high, so a small value shows a
    // round dot: at width 200, 0.01 gives max(6, 2) = 6.
    if (m_value > 0) {
        painter.setBrush(amberAccent());
        painter.drawRoundedRect(
            QRectF(track.topLeft(), QSizeF(std::max(track.height(), track.width() * m_value), track.height())), radius,
            radius);
    }
}

AppUpdateInstallButton::AppUpdateInstallButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("appUpdateInstallButton"));
    setAccessibleName(label);
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize AppUpdateInstallButton::sizeHint() const {
    // The label width plus 13 on each side, and 13 above and below the text.
    const QFontMetricsF metrics(installFont());
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(label))) + 26,
            static_cast<int>(std::ceil(13 + metrics.height() + 13))};
}

void AppUpdateInstallButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor fill = amberAccent();
    // Slightly translucent amber.
    fill.setAlphaF(0.85);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
    painter.setFont(installFont());
    painter.setPen(black(0.88));
    painter.drawText(rect(), Qt::AlignCenter, label);
    // The focus mark gets the same 12-point radius as the fill.
    KeyboardFocus::paintMark(painter, this, QRectF(rect()), 12);
}

AppUpdateCloseButton::AppUpdateCloseButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("appUpdateCloseButton"));
    setAccessibleName(QStringLiteral("关闭"));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(side, side);
}

void AppUpdateCloseButton::setColorScheme(ColorScheme scheme) {
    if (m_scheme == scheme)
        return;
    m_scheme = scheme;
    update();
}

QRectF AppUpdateCloseButton::circleRect() const {
    // (42 - 28) / 2 = 7, so the circle is (7, 7, 28, 28), centred in the larger square click area.
    const qreal inset = (side - circle) / 2.0;
    return QRectF(inset, inset, circle, circle);
}

void AppUpdateCloseButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = m_scheme == ColorScheme::dark;
    painter.setPen(Qt::NoPen);
    painter.setBrush(dark ? white(0.08) : black(0.06));
    painter.drawEllipse(circleRect());
    // An 11-point square centred on the circle: centre (21, 21) gives (15.5, 15.5, 11, 11).
    const QRectF mark(circleRect().center() - QPointF(5.5, 5.5), QSizeF(11, 11));
    SymbolIcons::paint(painter, mark, QStringLiteral("xmark"), dark ? white(0.5) : black(0.35));
    KeyboardFocus::paintMark(painter, this, circleRect(), circle / 2.0);
}
