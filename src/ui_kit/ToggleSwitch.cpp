#include "ui_kit/ToggleSwitch.h"

#include "ui_kit/KeyboardFocus.h"

#include <QEvent>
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

ToggleSwitch::~ToggleSwitch() {
    delete m_mark;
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
    // The mark shows and hides with the focus and the last input, each of which repaints the
    // switch; the ring follows once this paint is done.
    if (KeyboardFocus::markShown(this) != (m_mark && m_mark->isVisible()))
        QMetaObject::invokeMethod(this, &ToggleSwitch::syncMark, Qt::QueuedConnection);
}

bool ToggleSwitch::event(QEvent* event) {
    const bool handled = QAbstractButton::event(event);
    switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Hide:
        case QEvent::Show:
        case QEvent::ParentChange:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            syncMark();
            break;
        default:
            break;
    }
    return handled;
}

void ToggleSwitch::syncMark() {
    // The track lies 1 px inside the switch: the 2 px ring and the window's line inside it lie
    // around it, on the window only. The ring is drawn by the nearest widget around the switch
    // that holds it whole (a switch at the edge of its row's box would cut it).
    constexpr int room = 2;
    QWidget* host = isVisible() && KeyboardFocus::markShown(this) ? parentWidget() : nullptr;
    QRect around = geometry().adjusted(-room, -room, room, room);
    while (host && !host->isWindow() && host->parentWidget() && !host->rect().contains(around)) {
        around.translate(host->pos());
        host = host->parentWidget();
    }
    if (m_mark && m_mark->parentWidget() != host) {
        m_mark->hide();
        m_mark->deleteLater();
        m_mark = nullptr;
    }
    if (!host)
        return;
    if (!m_mark) {
        m_mark = new FocusMarkOverlay(host);
        m_mark->setObjectName(QStringLiteral("toggleSwitchMark"));
        m_mark->setTarget(this);
    }
    m_mark->setRadius(around.height() / 2.0);
    m_mark->setGeometry(around);
    m_mark->raise();
    m_mark->show();
    m_mark->update();
}
