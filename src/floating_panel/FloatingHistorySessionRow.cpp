#include "floating_panel/FloatingHistorySessionRow.h"

#include "config/AppFont.h"
#include "config/AppPalette.h"

#include <QAction>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

namespace {
constexpr int horizontalPadding = 10;
constexpr int maxLines = 2;
}  // namespace

FloatingHistorySessionRow::FloatingHistorySessionRow(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("historySessionRow"));
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_deleteAction = new QAction(this);
    connect(m_deleteAction, &QAction::triggered, this, &FloatingHistorySessionRow::deleteRequested);
    addAction(m_deleteAction);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void FloatingHistorySessionRow::setInputs(const Inputs& inputs) {
    if (inputs == m_inputs)
        return;
    const bool sizeChanged = inputs.title != m_inputs.title || inputs.fontSize != m_inputs.fontSize;
    m_inputs = inputs;
    m_deleteAction->setText(inputs.deleteText);
    // A session title is outside text: the tooltip shows it literally.
    setToolTip(inputs.title.toHtmlEscaped());
    setAccessibleName(inputs.title);
    if (sizeChanged) {
        updateGeometry();
        setFixedHeight(heightForWidth(std::max(width(), 100)));
    }
    update();
}

QFont FloatingHistorySessionRow::textFont() const {
    return AppFont::systemFont(textSize(m_inputs.fontSize));
}

QStringList FloatingHistorySessionRow::layoutLines(int width) const {
    const QFont font = textFont();
    const QFontMetricsF metrics(font);
    const double available = std::max(1, width - 2 * horizontalPadding);
    QTextLayout layout(m_inputs.title, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(available);
        if (lines.size() == maxLines - 1) {
            // The last allowed line takes the rest, cut at the end.
            const QString rest = m_inputs.title.mid(line.textStart()).simplified();
            lines << metrics.elidedText(rest, Qt::ElideRight, available);
            break;
        }
        lines << m_inputs.title.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (lines.isEmpty())
        lines << QString();
    return lines;
}

QStringList FloatingHistorySessionRow::shownLines() const {
    return layoutLines(width());
}

int FloatingHistorySessionRow::heightForWidth(int width) const {
    const int lines = int(layoutLines(width).size());
    const double line = QFontMetricsF(textFont()).lineSpacing();
    return qCeil(lines * line + 2 * verticalPadding(m_inputs.fontSize));
}

QSize FloatingHistorySessionRow::sizeHint() const {
    return {200, heightForWidth(std::max(width(), 200))};
}

void FloatingHistorySessionRow::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    const int height = heightForWidth(width());
    if (height != this->height())
        setFixedHeight(height);
}

QColor FloatingHistorySessionRow::currentFill() const {
    if (m_inputs.isSelected)
        return AppPalette::sessionRowSelectedFill().resolve(m_inputs.colorScheme);
    if (m_hovered)
        return AppPalette::rowHoverFill().resolve(m_inputs.colorScheme);
    return Qt::transparent;
}

void FloatingHistorySessionRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(shape, currentFill());
    painter.setFont(textFont());
    painter.setPen(AppPalette::primaryText().resolve(m_inputs.colorScheme));
    const double line = QFontMetricsF(textFont()).lineSpacing();
    double y = verticalPadding(m_inputs.fontSize);
    for (const QString& text : shownLines()) {
        painter.drawText(QRectF(horizontalPadding, y, width() - 2 * horizontalPadding, line),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        y += line;
    }
}

void FloatingHistorySessionRow::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    update();
}

void FloatingHistorySessionRow::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}
