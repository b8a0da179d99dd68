#include "conversation_view/FloatingPanelRemoveButton.h"

#include "ui_kit/KeyboardFocus.h"
#include "ui_kit/SymbolIcons.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

FloatingPanelRemoveButton::FloatingPanelRemoveButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("removeButton"));
    setCursor(Qt::ArrowCursor);
    KeyboardFocus::makeTabFocusable(this);
    setInputs(m_inputs);
}

void FloatingPanelRemoveButton::setInputs(const Inputs& inputs) {
    if (inputs == m_inputs && size() == sizeHint())
        return;
    m_inputs = inputs;
    // Our own interface text; escaped all the same, since tooltips read rich text.
    setToolTip(inputs.helpText.toHtmlEscaped());
    setAccessibleName(inputs.helpText);
    const int side = int(std::ceil(inputs.diameter));
    setFixedSize(side, side);
    update();
}

double FloatingPanelRemoveButton::crossSize(double diameter) {
    return diameter <= 22 ? 9 : 10;
}

QSize FloatingPanelRemoveButton::sizeHint() const {
    const int side = int(std::ceil(m_inputs.diameter));
    return {side, side};
}

void FloatingPanelRemoveButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = m_inputs.colorScheme == ColorScheme::dark;
    const QRectF circle(0, 0, m_inputs.diameter, m_inputs.diameter);
    painter.setPen(Qt::NoPen);
    if (m_inputs.overPicture) {
        // The scheme's faint tint alone lets a dark cross vanish on a dark picture and a light
        // one on a light picture: a nearly opaque disc of the scheme's own side (light under the
        // dark cross, dark under the light one) comes first, with a thin ring of the other side
        // so that the disc stands out from a picture of its own colour.
        painter.setBrush(dark ? QColor::fromRgbF(0.11f, 0.11f, 0.12f, 0.86f) : QColor::fromRgbF(1, 1, 1, 0.90f));
        painter.setPen(QPen(dark ? QColor::fromRgbF(1, 1, 1, 0.28f) : QColor::fromRgbF(0, 0, 0, 0.22f), 1));
        painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.setPen(Qt::NoPen);
    }
    painter.setBrush(dark ? QColor::fromRgbF(1, 1, 1, 0.12f) : QColor::fromRgbF(0, 0, 0, 0.08f));
    painter.drawEllipse(circle);
    const double cross = crossSize(m_inputs.diameter);
    QRectF symbol(0, 0, cross, cross);
    symbol.moveCenter(circle.center());
    SymbolIcons::paint(painter, symbol, QStringLiteral("xmark"),
                       dark ? QColor::fromRgbF(1, 1, 1, 0.96f) : QColor::fromRgbF(0, 0, 0, 0.80f));
    KeyboardFocus::paintMark(painter, this, circle, m_inputs.diameter / 2);
}

bool FloatingPanelRemoveButton::hitButton(const QPoint& pos) const {
    const double radius = m_inputs.diameter / 2;
    const QPointF offset = QPointF(pos) + QPointF(0.5, 0.5) - QPointF(radius, radius);
    return std::hypot(offset.x(), offset.y()) <= radius;
}
