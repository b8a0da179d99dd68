#include "ui_kit/ToggleSwitch.h"

#include "ui_kit/KeyboardFocus.h"

#include <QPainter>
#include <QVariantAnimation>

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent), m_slide(new QVariantAnimation(this)) {
    setCheckable(true);
    KeyboardFocus::makeTabFocusable(this);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    m_slide->setDuration(150);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_position = value.toReal();
        update();
    });
}

void ToggleSwitch::setColorScheme(ColorScheme scheme) {
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    update();
}

void ToggleSwitch::setOnColor(const QColor& color) {
    if (color == m_onColor)
        return;
    m_onColor = color;
    update();
}

void ToggleSwitch::checkStateSet() {
    // A state set from code shows at once; only a click slides.
    m_slide->stop();
    m_position = isChecked() ? 1 : 0;
    update();
}

void ToggleSwitch::nextCheckState() {
    QAbstractButton::nextCheckState();
    slideTo(isChecked());
}

void ToggleSwitch::slideTo(bool on) {
    m_slide->stop();
    m_slide->setStartValue(m_position);
    m_slide->setEndValue(on ? 1.0 : 0.0);
    m_slide->start();
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QColor off = m_scheme == ColorScheme::dark ? QColor(255, 255, 255, 46) : QColor(0, 0, 0, 36);
    QColor fill = off;
    fill.setRgbF(off.redF() + (m_onColor.redF() - off.redF()) * float(m_position),
                 off.greenF() + (m_onColor.greenF() - off.greenF()) * float(m_position),
                 off.blueF() + (m_onColor.blueF() - off.blueF()) * float(m_position),
                 off.alphaF() + (m_onColor.alphaF() - off.alphaF()) * float(m_position));
    if (!isEnabled())
        fill.setAlphaF(fill.alphaF() * 0.5f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal knob = track.height() - 4;
    const qreal x = track.left() + 2 + (track.width() - knob - 4) * m_position;
    painter.setBrush(QColor(0, 0, 0, 30));
    painter.drawEllipse(QRectF(x, track.top() + 2.5, knob, knob));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    KeyboardFocus::paintMark(painter, this, rect(), height() / 2.0);
}
