/*
 * Implements a text link with no button chrome. The constructor stores the address and connects a
 * click to MainWindowLinks::openLink. setLook supplies the colour, underline and font. sizeHint
 * and paintEvent both measure with the same font metrics, so the painted text fits the hinted
 * size.
 */
#include "main_window/LoginLinkButton.h"

#include "main_window/MainWindowLinks.h"
#include "ui_kit/KeyboardFocus.h"

#include <QFontMetricsF>
#include <QPainter>

LoginLinkButton::LoginLinkButton(const QString& label, const QUrl& url, QWidget* parent)
    : QAbstractButton(parent), m_url(url) {
    setText(label);
    setAccessibleName(label);
    // Return opens it as Space does (see SignInButton).
    KeyboardFocus::makeTabFocusable(this);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] { MainWindowLinks::openLink(m_url); });
}

void LoginLinkButton::setLook(const QColor& color, const QColor& underline, const QFont& font) {
    m_color = color;
    m_underline = underline;
    setFont(font);
    updateGeometry();
    update();
}

QSize LoginLinkButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    // Fractional metrics are rounded up, then padded by one pixel across and two down. For
    // example, an advance of 40.2 and a height of 15.6 give 42 × 18.
    return {int(std::ceil(metrics.horizontalAdvance(text()))) + 1, int(std::ceil(metrics.height())) + 2};
}

void LoginLinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_color);
    const QFontMetricsF metrics(font());
    // Centres the line box vertically and then drops by the ascent, so any extra height from the
    // layout is split evenly above and below the text.
    const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    painter.drawText(QPointF(0, baseline), text());
    if (m_underline.isValid()) {
        // The underline sits at least one pixel below the baseline. Flooring and then adding 0.5
        // centres the one-pixel pen on a pixel row.
        const qreal y = std::floor(baseline + std::max<qreal>(1, metrics.underlinePos())) + 0.5;
        painter.setPen(QPen(m_underline, 1));
        painter.drawLine(QPointF(0, y), QPointF(metrics.horizontalAdvance(text()), y));
    }
    KeyboardFocus::paintMark(painter, this, QRectF(rect()), 4);
}
