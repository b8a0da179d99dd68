#include "main_window/MainSidebarBrandButton.h"

#include "config/AppPalette.h"
#include "main_window/MainSidebarNavigationRow.h"
#include "main_window/MainWindowStyle.h"
#include "ui_kit/KeyboardFocus.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace {

const QString kFirst = QStringLiteral("quo");
const QString kSecond = QStringLiteral("rvi");

QFont wordmarkFont() {
    return MainWindowStyle::textFont(22, QFont::Bold);
}

}  // namespace

MainSidebarBrandButton::MainSidebarBrandButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("sidebarBrandButton"));
    setAccessibleName(kFirst + kSecond);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_inputs.fontSize = 0;
    setInputs({});
}

void MainSidebarBrandButton::setInputs(const Inputs& inputs) {
    if (inputs == m_inputs)
        return;
    m_inputs = inputs;
    setFixedHeight(MainSidebarNavigationRow::minimumRowHeight(m_inputs.fontSize));
    update();
}

QColor MainSidebarBrandButton::fillColor() const {
    return m_hovered ? AppPalette::rowHoverFill().resolve(m_inputs.colorScheme) : QColor(Qt::transparent);
}

QSize MainSidebarBrandButton::sizeHint() const {
    const QFontMetricsF metrics(wordmarkFont());
    return {int(std::ceil(metrics.horizontalAdvance(kFirst + kSecond))) + 24,
            MainSidebarNavigationRow::minimumRowHeight(m_inputs.fontSize)};
}

void MainSidebarBrandButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    update();
    Q_EMIT hoveredChanged(true);
}

void MainSidebarBrandButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
    Q_EMIT hoveredChanged(false);
}

void MainSidebarBrandButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 16, 16);
    painter.fillPath(shape, fillColor());
    const QFont font = wordmarkFont();
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    painter.setPen(AppPalette::brandAmber().light);
    painter.drawText(QPointF(12, baseline), kFirst);
    painter.setPen(AppPalette::brandBlue().light);
    painter.drawText(QPointF(12 + metrics.horizontalAdvance(kFirst), baseline), kSecond);
    KeyboardFocus::paintMark(painter, this, QRectF(rect()), 16);
}

bool MainSidebarBrandButton::hitButton(const QPoint& position) const {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 16, 16);
    return shape.contains(QPointF(position) + QPointF(0.5, 0.5));
}
