#include "conversation_view/AdaptiveAssistantNativeTableContent.h"

#include "conversation_view/NativeMarkdownTableView.h"
#include "conversation_view/OverlayScrollerConfigurator.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

AdaptiveAssistantNativeTableContent::AdaptiveAssistantNativeTableContent(QWidget* parent) : SidewaysScrollArea(parent) {
    // The scroller takes no focus: the table inside is the keyboard's stop, and brings the cell
    // its arrows reach into view.
    setFocusPolicy(Qt::NoFocus);
    setObjectName(QStringLiteral("tableScrollArea"));
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_table = new NativeMarkdownTableView;
    setWidget(m_table);
    m_table->setAutoFillBackground(false);
    // Without a sign a table cut at the card's edge reads as whole: the thin bar over its bottom
    // edge, in step with the area's own (hidden) bar, tells that more lies beside.
    m_bar = new OverlayScrollBar(Qt::Horizontal, this);
    // The bar lies over the table, and the pointer meets it as the list scrolls: the wheel over it
    // does what it does over the table.
    m_bar->installEventFilter(this);
    QScrollBar* inner = horizontalScrollBar();
    connect(inner, &QScrollBar::rangeChanged, m_bar, [this] { placeBar(); });
    connect(inner, &QScrollBar::valueChanged, m_bar, &QScrollBar::setValue);
    connect(m_bar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    // A long table grows or shrinks as it measures the rows it makes.
    connect(m_table, &NativeMarkdownTableView::contentSizeChanged, this, [this] {
        if (height() == m_table->contentSize().height())
            return;
        setFixedHeight(m_table->contentSize().height());
        updateGeometry();
    });
    placeBar();
}

void AdaptiveAssistantNativeTableContent::placeBar() {
    const QScrollBar* inner = horizontalScrollBar();
    // A table that fits its card and makes all its rows has no bar to show and no part seen to
    // follow. Most are such, and each is told of every move of the reply around it: placed anyway,
    // the hundreds of a long reply took a good part of each turn that laid the reply out.
    if (inner->maximum() <= inner->minimum() && m_table->makesAllRows()) {
        m_bar->setVisible(false);
        return;
    }
    m_bar->setRange(inner->minimum(), inner->maximum());
    m_bar->setPageStep(inner->pageStep());
    m_bar->setSingleStep(inner->singleStep());
    m_bar->setValue(inner->value());
    const QRect area = viewport()->geometry();
    // Over the bottom edge of what the list shows of the table.
    QRect seen = area;
    if (m_listViewport)
        seen &= QRect(mapFrom(m_listViewport, QPoint()), m_listViewport->size());
    const int bottom = seen.isEmpty() ? area.bottom() : seen.bottom();
    // A long table makes only the rows near what the list shows of it.
    m_table->setSeenRect(QRect(m_table->mapFrom(this, seen.topLeft()), seen.size()));
    m_bar->setGeometry(area.left(), std::max(area.top(), bottom + 1 - OverlayScrollBar::thickness), area.width(),
                       OverlayScrollBar::thickness);
    m_bar->setVisible(m_bar->maximum() > m_bar->minimum());
    m_bar->raise();
}

void AdaptiveAssistantNativeTableContent::followEnclosingList() {
    for (const QPointer<QWidget>& widget : std::as_const(m_between))
        if (widget)
            widget->removeEventFilter(this);
    if (m_listViewport)
        m_listViewport->removeEventFilter(this);
    m_between.clear();
    m_listViewport = nullptr;
    QList<QPointer<QWidget>> between;
    for (QWidget* at = parentWidget(); at; at = at->parentWidget()) {
        if (auto* list = qobject_cast<QAbstractScrollArea*>(at->parentWidget()); list && list->viewport() == at) {
            m_listViewport = at;
            m_between = between;
            break;
        }
        between.append(at);
    }
    if (!m_listViewport)
        return;
    m_listViewport->installEventFilter(this);
    for (const QPointer<QWidget>& widget : std::as_const(m_between))
        widget->installEventFilter(this);
    placeBar();
}

bool AdaptiveAssistantNativeTableContent::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_bar && event->type() == QEvent::Wheel) {
        // Taken here, so the bar never moves the table by a vertical turn; left unaccepted, the
        // turn goes on up to the list.
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
        placeBar();
    else if (event->type() == QEvent::ParentChange && watched != m_listViewport)
        QMetaObject::invokeMethod(this, &AdaptiveAssistantNativeTableContent::followEnclosingList,
                                  Qt::QueuedConnection);
    return SidewaysScrollArea::eventFilter(watched, event);
}

bool AdaptiveAssistantNativeTableContent::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        followEnclosingList();
    return SidewaysScrollArea::event(event);
}

void AdaptiveAssistantNativeTableContent::wheelEvent(QWheelEvent* event) {
    const bool sideways = event->angleDelta().x() != 0 || event->pixelDelta().x() != 0;
    if (sideways) {
        // At the table's ends the turn goes on to the list around.
        SidewaysScrollArea::wheelEvent(event);
        return;
    }
    if (!event->modifiers().testFlag(Qt::ShiftModifier)) {
        event->ignore();  // the list scrolls
        return;
    }
    // With Shift the turn moves the table as a sideways wheel does, a step at a time (the bar
    // would take Shift as a page), down to the right; at the ends it does nothing, as the list
    // would take Shift with the wheel as a page of its own.
    QWheelEvent turn(event->position(), event->globalPosition(), event->pixelDelta(), event->angleDelta(),
                     event->buttons(), event->modifiers() & ~Qt::ShiftModifier, event->phase(), event->inverted(),
                     event->source());
    QCoreApplication::sendEvent(horizontalScrollBar(), &turn);
    event->accept();
}

void AdaptiveAssistantNativeTableContent::setViewModel(ViewModelFactory factory) {
    m_factory = std::move(factory);
    rebuild();
}

void AdaptiveAssistantNativeTableContent::updateAvailableWidth(qreal width) {
    const qreal measured = std::max(std::floor(width), 1.0);
    if (std::abs(m_availableWidth - measured) <= 0.5)
        return;
    m_availableWidth = measured;
    // A long table follows a new width on the next turn, once: while the list lays out a reply,
    // the area passes through widths (a page's, then the card's) in one turn, and the table's
    // rows estimated anew at each held the window ~15 ms a width for a hundred thousand rows. Its
    // height is an estimate until its rows near the part seen are measured anyway.
    // A timer, not a queued call: the window's own timers and input come first.
    if (m_table->currentModel() && !m_table->makesAllRows()) {
        if (!m_rebuildTimer.isActive())
            m_rebuildTimer.start(0, this);
        return;
    }
    rebuild();
}

void AdaptiveAssistantNativeTableContent::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_rebuildTimer.timerId()) {
        SidewaysScrollArea::timerEvent(event);
        return;
    }
    rebuild();
}

void AdaptiveAssistantNativeTableContent::rebuild() {
    m_rebuildTimer.stop();
    if (!m_factory)
        return;
    const NativeMarkdownTableViewModel model = m_factory(m_availableWidth);
    m_bar->setColorScheme(model.colorScheme);
    m_table->apply(model);
    m_table->resize(m_table->contentSize());
    setFixedHeight(m_table->contentSize().height());
    updateGeometry();
    // A table that has just grown long makes the rows near the part seen, which it is told here.
    placeBar();
}

QSize AdaptiveAssistantNativeTableContent::sizeHint() const {
    return {m_table->contentSize().width(), m_table->contentSize().height()};
}

QSize AdaptiveAssistantNativeTableContent::minimumSizeHint() const {
    return {1, m_table->contentSize().height()};
}

void AdaptiveAssistantNativeTableContent::resizeEvent(QResizeEvent* event) {
    SidewaysScrollArea::resizeEvent(event);
    updateAvailableWidth(viewport()->width());
    placeBar();
}
