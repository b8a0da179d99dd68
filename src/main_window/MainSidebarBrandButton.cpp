/*
 * Draws a two-colour wordmark button for the sidebar on a rounded fill that shows only while the
 * pointer is over it, and emits hoveredChanged when that changes. setInputs stores the font size
 * and colour scheme, fixes the height to the navigation rows' minimum for that size, and repaints.
 * paintEvent fills the rounded shape, then draws the wordmark, then the keyboard focus mark. The
 * same rounded rectangle with radius 16 shapes both the fill and the hit test, so clicks land only
 * where the fill is drawn.
 */
#include "main_window/MainSidebarBrandButton.h"

#include "config/AppPalette.h"
#include "main_window/MainSidebarNavigationRow.h"
#include "main_window/MainWindowStyle.h"
#include "ui_kit/KeyboardFocus.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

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
    // Making the stored font size 0 lets the default Inputs (size 16) differ from it, so the
    // setInputs call below passes the equality check and sets the height.
    m_inputs.fontSize = 0;
    setInputs({});
}

void MainSidebarBrandButton::setInputs(const Inputs& inputs) {
    // Unchanged inputs skip the resize and the repaint.
    if (inputs == m_inputs)
        return;
    m_inputs = inputs;
    // The height matches the navigation rows: size 16 gives max(floor(46), 46) = 46, and size 20
    // gives 50.
    setFixedHeight(MainSidebarNavigationRow::minimumRowHeight(m_inputs.fontSize));
    update();
}

QColor MainSidebarBrandButton::fillColor() const {
    return m_hovered ? AppPalette::rowHoverFill().resolve(m_inputs.colorScheme) : QColor(Qt::transparent);
}

QSize MainSidebarBrandButton::sizeHint() const {
    const QFontMetricsF metrics(wordmarkFont(), this);
    // The width is the text's advance rounded up, plus 24: the 12 that paintWordmark leaves on the
    // left and as much again on the right.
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
    paintWordmark(painter, QRectF(rect()));
    // The focus mark is drawn last, so it lies over both the fill and the text.
    KeyboardFocus::paintMark(painter, this, QRectF(rect()), 16);
}

void MainSidebarBrandButton::paintWordmark(QPainter& painter, const QRectF& area) {
    // The two halves are laid out together, for the surface drawn on. Measured apart with metrics
    // of no surface, the second half started where the first would end at another resolution:
    // on Qt's wayland plugin, fonts made before the first output was known keep another
    // resolution than the window's, and "rvi" stood apart from "quo".
    QTextLayout::FormatRange first;
    first.start = 0;
    first.length = int(kFirst.size());
    first.format.setForeground(AppPalette::brandAmber().light);
    QTextLayout::FormatRange second;
    // The second colour run starts where the first ends. Both halves are three characters, so the
    // runs are 0–3 and 3–6.
    second.start = first.length;
    second.length = int(kSecond.size());
    second.format.setForeground(AppPalette::brandBlue().light);
    QTextLayout layout(kFirst + kSecond, wordmarkFont(), painter.device());
    layout.setFormats({first, second});
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    // This centres the line's height in the area. With an area 46 high and an ascent plus descent
    // of 20, the text starts 13 below the top.
    const qreal top = area.top() + (area.height() - line.ascent() - line.descent()) / 2;
    layout.draw(&painter, QPointF(area.left() + 12, top));
}

bool MainSidebarBrandButton::hitButton(const QPoint& position) const {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 16, 16);
    // The half-pixel offset tests the centre of the pixel. Corner pixels outside the curve then
    // miss.
    return shape.contains(QPointF(position) + QPointF(0.5, 0.5));
}
