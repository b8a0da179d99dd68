/*
 * Paints the round send/stop button from its Inputs alone: setInputs keeps them and repaints only
 * on a change, and paintEvent takes the symbol, the circle's colour and the opacity from them. The
 * glyph is drawn in the scheme's opposite colour over a circle in the scheme's own.
 */
#include "floating_panel/ComposerSendButton.h"

#include "config/AppFont.h"
#include "ui_kit/KeyboardFocus.h"
#include "ui_kit/SymbolIcons.h"

#include <QPainter>

ComposerSendButton::ComposerSendButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("composerSendButton"));
    setFixedSize(34, 34);
    KeyboardFocus::makeTabFocusable(this);
}

void ComposerSendButton::setInputs(const Inputs& inputs) {
    if (inputs == m_inputs)
        return;
    m_inputs = inputs;
    update();
}

QString ComposerSendButton::symbolName() const {
    return m_inputs.hasPendingReply ? QStringLiteral("stop.fill") : QStringLiteral("arrow.up");
}

QColor ComposerSendButton::circleColor() const {
    const double alpha = m_inputs.isActive ? 0.95 : 0.32;
    return m_inputs.colorScheme == ColorScheme::dark ? QColor::fromRgbF(1, 1, 1, float(alpha))
                                                     : QColor::fromRgbF(0, 0, 0, float(alpha));
}

void ComposerSendButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Dimmed twice while inactive: a circle at alpha 0.32 under opacity 0.8 shows at 0.256.
    painter.setOpacity(drawOpacity());
    painter.setPen(Qt::NoPen);
    painter.setBrush(circleColor());
    painter.drawEllipse(QRectF(rect()));
    const QColor glyph =
        m_inputs.colorScheme == ColorScheme::dark ? QColor::fromRgbF(0, 0, 0, 0.92f) : QColor::fromRgbF(1, 1, 1, 0.92f);
    const bool stop = m_inputs.hasPendingReply;
    const double size = stop ? 11 : 15;
    // Centred in the button: the 15 arrow in a 34 button starts at 9.5 on each axis.
    const QRectF box(width() / 2.0 - size / 2, height() / 2.0 - size / 2, size, size);
    SymbolIcons::paint(painter, box, symbolName(), glyph);
    // Back to full opacity, so the focus mark draws at full strength even on a dimmed button.
    painter.setOpacity(1);
    KeyboardFocus::paintMark(painter, this, rect(), width() / 2.0);
}
