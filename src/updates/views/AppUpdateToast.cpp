/*
 * Draws a capsule-shaped toast that ignores clicks and shows a one-line message with a soft shadow
 * and a one-pixel outline, coloured for the light or dark scheme. setInputs stores the scheme and
 * message. When they change, it updates the accessible name, the layout hint and the widget size,
 * then repaints. sizeHint measures the message with the same font that paintEvent uses and adds
 * padding and a shadowMargin ring on every side. capsuleRect and textRect take those margins back
 * off the widget's current rect, so painting follows the size the widget actually has.
 */
#include "updates/views/AppUpdateToast.h"

#include "config/AppFont.h"
#include "updates/views/UpdateShadow.h"
#include "updates/views/UpdateViewPalette.h"

#include <QFontMetricsF>
#include <QPainter>

using namespace UpdateViewPalette;

namespace {

// Padding between the capsule edge and the text. sizeHint adds it and textRect removes it, so the
// measured and drawn text areas agree.
constexpr qreal kPadX = 14;
constexpr qreal kPadY = 9;

// The desktop's callout text style: 12 points.
QFont toastFont() {
    // sizeHint and paintEvent both call this, so a change here changes measuring and drawing
    // together.
    return AppFont::systemFont(12, QFont::DemiBold);
}

}  // namespace

AppUpdateToast::AppUpdateToast(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("appUpdateToast"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AppUpdateToast::setInputs(const Inputs& inputs) {
    // Inputs compares with its defaulted ==, so setting equal inputs skips the relayout and the
    // repaint.
    if (m_inputs == inputs)
        return;
    m_inputs = inputs;
    setAccessibleName(inputs.message);
    // updateGeometry tells any layout the hint changed, and resize applies the new hint at once so
    // rect(), and with it capsuleRect, matches the new message before the repaint.
    updateGeometry();
    resize(sizeHint());
    update();
}

QSize AppUpdateToast::sizeHint() const {
    const QFontMetricsF metrics(toastFont());
    // Example: a 100-pixel advance and a 16-pixel line height give a 129 by 34 capsule
    // (14+100+1+14, 9+16+9); toSize rounds it, and the 22-pixel shadowMargin on each side makes
    // the widget 173 by 78.
    const QSizeF capsule(kPadX + metrics.horizontalAdvance(m_inputs.message) + 1 + kPadX,
                         kPadY + metrics.height() + kPadY);
    return capsule.toSize() + QSize(2 * shadowMargin, 2 * shadowMargin);
}

QRectF AppUpdateToast::capsuleRect() const {
    return QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
}

QRectF AppUpdateToast::textRect() const {
    return capsuleRect().adjusted(kPadX, kPadY, -kPadX, -kPadY);
}

QColor AppUpdateToast::fillColor() const {
    return m_inputs.colorScheme == ColorScheme::dark ? white(0.08) : black(0.05);
}

void AppUpdateToast::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = m_inputs.colorScheme == ColorScheme::dark;
    const QRectF capsule = capsuleRect();
    // A radius of half the height turns both ends into full semicircles.
    const qreal radius = capsule.height() / 2;
    // The shadow is painted before the fill so the fill covers its middle.
    UpdateShadow::paint(painter, capsule, radius, black(dark ? 0.24 : 0.08), 12, QPointF(0, 8));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fillColor());
    painter.drawRoundedRect(capsule, radius, radius);
    painter.setPen(QPen(dark ? white(0.12) : black(0.08), 1));
    painter.setBrush(Qt::NoBrush);
    // Insetting by half a pixel centres the one-pixel stroke inside the capsule edge instead of
    // straddling it.
    painter.drawRoundedRect(capsule.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.setFont(toastFont());
    painter.setPen(dark ? white(0.94) : rgb(0.11, 0.11, 0.12));
    painter.drawText(textRect(), Qt::AlignLeft | Qt::AlignVCenter, m_inputs.message);
}
