/*
 * A clickable sidebar page row that shows a symbol and a title on a rounded fill. The fill marks
 * the row as selected, hovered or neither. When setInputs receives different inputs, apply()
 * pushes them to the object name, the accessibility state, the two child views and the minimum
 * height. The static size helpers derive sizes from the base font size; the brand button also uses
 * minimumRowHeight. Both child views let mouse events through, so hover and clicks reach the
 * button itself.
 */
#include "main_window/MainSidebarNavigationRow.h"

#include "config/AppPalette.h"
#include "main_window/MainWindowStyle.h"
#include "ui_kit/AccessibleRole.h"
#include "ui_kit/KeyboardFocus.h"
#include "ui_kit/SymbolIconView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

MainSidebarNavigationRow::MainSidebarNavigationRow(QWidget* parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_Hover);
    AccessibleRole::set(this, QAccessible::PageTab);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(10);
    m_symbol = new SymbolIconView(this);
    m_symbol->setFixedWidth(20);
    // Without this, a press on the symbol would go to the symbol and not trigger the row.
    m_symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(m_symbol);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    // Inside a button a label draws with ButtonText unless told otherwise; its colour is set
    // as WindowText.
    m_title->setForegroundRole(QPalette::WindowText);
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(m_title);
    layout->addStretch(1);
    m_inputs.title = QStringLiteral("?");  // differs from any real title, so the first setInputs applies
    setInputs({});
}

// Font size 16 gives 15, and any size up to 16 still gives 15.
qreal MainSidebarNavigationRow::symbolSize(double fontSize) {
    return std::max(fontSize - 1, 15.0);
}

// Font size 16 gives 13, and 20 gives 17.
qreal MainSidebarNavigationRow::titleSize(double fontSize) {
    return std::max(fontSize - 3, 13.0);
}

int MainSidebarNavigationRow::minimumRowHeight(double fontSize) {
    // The result is floored after adding 30: 16 gives 46, and 17.5 gives 47.
    return std::max(int(std::floor(fontSize + 30)), 46);
}

void MainSidebarNavigationRow::setInputs(const Inputs& inputs) {
    if (inputs == m_inputs)
        return;
    m_inputs = inputs;
    apply();
}

void MainSidebarNavigationRow::apply() {
    const QString raw = MainSidebarItems::rawValue(m_inputs.item);
    // The object name is derived from the raw value, for example "sidebarNavigation_model".
    setObjectName(QStringLiteral("sidebarNavigation_") + raw);
    setAccessibleName(m_inputs.title);
    // Assistive tools learn which page tab is the current one.
    AccessibleRole::setCurrent(this, m_inputs.isSelected);
    m_symbol->setSymbolName(MainSidebarItems::symbolName(m_inputs.item));
    m_symbol->setSymbolSize(symbolSize(m_inputs.baseFontSize));
    m_symbol->setColor(AppPalette::primaryText().resolve(m_inputs.colorScheme));
    m_title->setText(m_inputs.title);
    m_title->setFont(MainWindowStyle::textFont(titleSize(m_inputs.baseFontSize)));
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, AppPalette::primaryText().resolve(m_inputs.colorScheme));
    m_title->setPalette(palette);
    // A minimum rather than a fixed height, so the layout may still make the row taller.
    setMinimumHeight(minimumRowHeight(m_inputs.baseFontSize));
    update();
}

QColor MainSidebarNavigationRow::fillColor() const {
    // Selection comes before hover: a selected row keeps its fill while hovered.
    if (m_inputs.isSelected)
        return AppPalette::navigationRowSelectedFill().resolve(m_inputs.colorScheme);
    if (m_hovered)
        return AppPalette::rowHoverFill().resolve(m_inputs.colorScheme);
    return Qt::transparent;
}

void MainSidebarNavigationRow::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    update();
}

void MainSidebarNavigationRow::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}

void MainSidebarNavigationRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 16, 16);
    painter.fillPath(shape, fillColor());
    // The focus mark is painted after the fill, so it stays visible on a selected row.
    KeyboardFocus::paintMark(painter, this, QRectF(rect()), 16);
}

bool MainSidebarNavigationRow::hitButton(const QPoint& position) const {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 16, 16);
    // Testing the pixel's centre keeps the transparent corners outside the curve from taking
    // clicks.
    return shape.contains(QPointF(position) + QPointF(0.5, 0.5));
}
