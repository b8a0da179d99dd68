#include "app/SnapGroupToolbarView.h"

#include "ui_kit/HoverIconButton.h"

#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace {

// The strip's capsule: a light fill with a faint border, drawn behind the edge buttons.
class SnapStrip : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        QPainterPath capsule;
        capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
        QColor fill = palette().color(QPalette::Window);
        fill.setAlphaF(0.85);
        painter.fillPath(capsule, fill);
        QColor border = palette().color(QPalette::WindowText);
        border.setAlphaF(0.1);
        painter.setPen(QPen(border, 0.5));
        painter.drawPath(capsule);
    }
};

}  // namespace

QString SnapGroupToolbarView::symbolName(Edge edge) {
    switch (edge) {
        case Edge::top:
            return QStringLiteral("rectangle.tophalf.filled");
        case Edge::bottom:
            return QStringLiteral("rectangle.bottomhalf.filled");
        case Edge::left:
            return QStringLiteral("rectangle.lefthalf.filled");
        case Edge::right:
            return QStringLiteral("rectangle.righthalf.filled");
    }
    return {};
}

QString SnapGroupToolbarView::helpText(Edge edge) {
    switch (edge) {
        case Edge::top:
            return QStringLiteral("上半屏");
        case Edge::bottom:
            return QStringLiteral("下半屏");
        case Edge::left:
            return QStringLiteral("左半屏");
        case Edge::right:
            return QStringLiteral("右半屏");
    }
    return {};
}

SnapGroupToolbarView::SnapGroupToolbarView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("snapGroup"));
    setAccessibleName(QStringLiteral("窗口操作"));
    setFixedSize(sizeHint());

    m_strip = new SnapStrip(this);
    m_strip->setObjectName(QStringLiteral("snapStrip"));
    auto* layout = new QHBoxLayout(m_strip);
    layout->setContentsMargins(panelHorizontalPadding, panelVerticalPadding, panelHorizontalPadding,
                               panelVerticalPadding);
    layout->setSpacing(panelSpacing);
    for (Edge edge : orderedEdges) {
        auto* button = new HoverIconButton(m_strip);
        button->setObjectName(QStringLiteral("snap-") + symbolName(edge));
        button->setAccessibleName(helpText(edge));
        button->setSymbolName(symbolName(edge));
        button->setSymbolSize(14);
        button->setHelpText(helpText(edge));
        button->setCornerRadius(panelButtonDiameter / 2.0);
        button->setFixedSize(panelButtonDiameter, panelButtonDiameter);
        connect(button, &QAbstractButton::clicked, this, [this, edge] { Q_EMIT snapRequested(edge); });
        layout->addWidget(button);
        m_edgeButtons.append(button);
    }
    m_strip->setGeometry(rect());
    m_strip->installEventFilter(this);
    m_strip->hide();

    m_trigger = new HoverIconButton(this);
    m_trigger->setObjectName(QStringLiteral("snapTrigger"));
    m_trigger->setAccessibleName(QStringLiteral("调整窗口位置"));
    m_trigger->setSymbolName(QStringLiteral("rectangle.split.2x1"));
    m_trigger->setSymbolSize(15);
    m_trigger->setHelpText(QStringLiteral("调整窗口位置"));
    m_trigger->setCornerRadius(triggerDiameter / 2.0);
    m_trigger->setFixedSize(triggerDiameter, triggerDiameter);
    m_trigger->move(width() - triggerDiameter, (height() - triggerDiameter) / 2);
    m_trigger->installEventFilter(this);

    m_collapseTimer = new QTimer(this);
    m_collapseTimer->setSingleShot(true);
    m_collapseTimer->setInterval(collapseDelayMs);
    connect(m_collapseTimer, &QTimer::timeout, this, &SnapGroupToolbarView::collapseIfLeft);
}

QSize SnapGroupToolbarView::sizeHint() const {
    const int n = int(orderedEdges.size());
    const int width = panelButtonDiameter * n + panelHorizontalPadding * 2 + (n > 0 ? panelSpacing * (n - 1) : 0);
    const int height = std::max(triggerDiameter, panelButtonDiameter + panelVerticalPadding * 2);
    return {width, height};
}

HoverIconButton* SnapGroupToolbarView::edgeButton(Edge edge) const {
    const qsizetype index = orderedEdges.indexOf(edge);
    return index < 0 ? nullptr : m_edgeButtons.value(index);
}

bool SnapGroupToolbarView::eventFilter(QObject* watched, QEvent* event) {
    const bool enter = event->type() == QEvent::Enter;
    const bool leave = event->type() == QEvent::Leave;
    if ((enter || leave) && watched == m_trigger && !m_expanded) {
        m_triggerHovered = enter;
        if (enter) {
            cancelPendingCollapse();
            setExpanded(true);
        } else {
            scheduleCollapse();
        }
    } else if ((enter || leave) && watched == m_strip) {
        m_stripHovered = enter;
        if (enter)
            cancelPendingCollapse();
        else
            scheduleCollapse();
    }
    return QWidget::eventFilter(watched, event);
}

void SnapGroupToolbarView::hideEvent(QHideEvent* event) {
    cancelPendingCollapse();
    QWidget::hideEvent(event);
}

void SnapGroupToolbarView::setExpanded(bool expanded) {
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    // The trigger stops taking the pointer once the strip is out, and the other way round.
    m_strip->setVisible(expanded);
    m_trigger->setVisible(!expanded);
    if (expanded) {
        m_triggerHovered = false;
        m_stripHovered = m_strip->rect().contains(m_strip->mapFromGlobal(QCursor::pos()));
        // The trigger is gone from under the pointer: unless the pointer is on the strip now,
        // its leaving counts.
        if (!m_stripHovered)
            scheduleCollapse();
    }
    Q_EMIT expandedChanged(expanded);
}

void SnapGroupToolbarView::scheduleCollapse() {
    cancelPendingCollapse();
    m_collapseTimer->start();
}

void SnapGroupToolbarView::cancelPendingCollapse() {
    m_collapseTimer->stop();
}

void SnapGroupToolbarView::collapseIfLeft() {
    if (m_triggerHovered || m_stripHovered)
        return;
    setExpanded(false);
}
