#include "main_window/MainSidebarSessionRow.h"

#include "config/AppPalette.h"
#include "main_window/MainWindowStyle.h"
#include "ui_kit/DelayedTooltip.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kHorizontalPadding = 12;

// The title laid out in at most two lines of the width, the second cut with an ellipsis when
// more would follow. Returns the text with a line break between the lines and the line count.
std::pair<QString, int> twoLines(const QString& title, const QFont& font, int width) {
    const QString flat = QString(title).replace(u'\n', u' ');
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QStringView> lines;
    QTextLine line = layout.createLine();
    int consumed = 0;
    while (line.isValid() && lines.size() < 2) {
        line.setLineWidth(width);
        lines.append(QStringView(flat).mid(line.textStart(), line.textLength()));
        consumed = line.textStart() + line.textLength();
        line = layout.createLine();
    }
    layout.endLayout();
    if (lines.isEmpty())
        return {QString(), 1};
    if (consumed >= flat.size())
        return {lines.size() == 1 ? lines[0].toString() : lines[0].toString() + u'\n' + lines[1].toString(),
                int(lines.size())};
    const QFontMetrics metrics(font);
    const QString rest = QStringView(flat).mid(lines[0].size()).toString();
    const QString second = metrics.elidedText(rest, Qt::ElideRight, width);
    return {lines[0].toString() + u'\n' + second, 2};
}

}  // namespace

MainSidebarSessionRow::MainSidebarSessionRow(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("sidebarSessionRow"));
    setAttribute(Qt::WA_Hover);
    auto* layout = new QVBoxLayout(this);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("sidebarSessionTitle"));
    m_title->setTextFormat(Qt::PlainText);
    // Inside a button a label draws with ButtonText unless told otherwise; its colour is set
    // as WindowText.
    m_title->setForegroundRole(QPalette::WindowText);
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_title->setMinimumWidth(1);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_title);
    m_tooltip = new DelayedTooltip(this);
    m_inputs.fontSize = 0;  // differs from any real size, so the first setInputs applies
    setInputs({});
}

qreal MainSidebarSessionRow::textSize(double fontSize) {
    return std::max(fontSize - 3, 13.0);
}

int MainSidebarSessionRow::verticalPadding(double fontSize) {
    return std::max(int(std::floor(fontSize * 0.42)), 7);
}

void MainSidebarSessionRow::setInputs(const Inputs& inputs) {
    if (inputs == m_inputs)
        return;
    m_inputs = inputs;
    apply();
}

void MainSidebarSessionRow::apply() {
    setAccessibleName(m_inputs.title);
    const int padding = verticalPadding(m_inputs.fontSize);
    layout()->setContentsMargins(kHorizontalPadding, padding, kHorizontalPadding, padding);
    m_title->setFont(MainWindowStyle::textFont(textSize(m_inputs.fontSize)));
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, AppPalette::primaryText().resolve(m_inputs.colorScheme));
    m_title->setPalette(palette);
    m_tooltip->setText(m_inputs.title);
    m_tooltip->setColorScheme(m_inputs.colorScheme);
    m_fittedWidth = -1;
    fitTitle();
    update();
}

void MainSidebarSessionRow::fitTitle() {
    const int width = std::max(1, this->width() - 2 * kHorizontalPadding);
    if (width == m_fittedWidth)
        return;
    m_fittedWidth = width;
    const auto [text, lines] = twoLines(m_inputs.title, m_title->font(), width);
    m_shownLines = lines;
    m_title->setText(text);
}

void MainSidebarSessionRow::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    fitTitle();
}

QColor MainSidebarSessionRow::fillColor() const {
    if (m_inputs.isSelected)
        return AppPalette::sessionRowSelectedFill().resolve(m_inputs.colorScheme);
    if (m_hovered)
        return AppPalette::rowHoverFill().resolve(m_inputs.colorScheme);
    return Qt::transparent;
}

void MainSidebarSessionRow::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    update();
}

void MainSidebarSessionRow::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}

void MainSidebarSessionRow::contextMenuEvent(QContextMenuEvent* event) {
    Q_EMIT contextMenuRequested(event->globalPos());
    event->accept();
}

void MainSidebarSessionRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 16, 16);
    painter.fillPath(shape, fillColor());
}

bool MainSidebarSessionRow::hitButton(const QPoint& position) const {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 16, 16);
    return shape.contains(QPointF(position) + QPointF(0.5, 0.5));
}
