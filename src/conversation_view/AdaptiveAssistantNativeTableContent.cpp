#include "conversation_view/AdaptiveAssistantNativeTableContent.h"

#include "conversation_view/NativeMarkdownTableView.h"
#include "conversation_view/OverlayScrollerConfigurator.h"

#include <QResizeEvent>
#include <QScrollBar>

#include <cmath>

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
    QScrollBar* inner = horizontalScrollBar();
    connect(inner, &QScrollBar::rangeChanged, m_bar, [this] { placeBar(); });
    connect(inner, &QScrollBar::valueChanged, m_bar, &QScrollBar::setValue);
    connect(m_bar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    placeBar();
}

void AdaptiveAssistantNativeTableContent::placeBar() {
    const QScrollBar* inner = horizontalScrollBar();
    m_bar->setRange(inner->minimum(), inner->maximum());
    m_bar->setPageStep(inner->pageStep());
    m_bar->setSingleStep(inner->singleStep());
    m_bar->setValue(inner->value());
    const QRect area = viewport()->geometry();
    m_bar->setGeometry(area.left(), area.bottom() + 1 - OverlayScrollBar::thickness, area.width(),
                       OverlayScrollBar::thickness);
    m_bar->setVisible(m_bar->maximum() > m_bar->minimum());
    m_bar->raise();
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
    rebuild();
}

void AdaptiveAssistantNativeTableContent::rebuild() {
    if (!m_factory)
        return;
    const NativeMarkdownTableViewModel model = m_factory(m_availableWidth);
    m_bar->setColorScheme(model.colorScheme);
    m_table->apply(model);
    m_table->resize(m_table->contentSize());
    setFixedHeight(m_table->contentSize().height());
    updateGeometry();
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
