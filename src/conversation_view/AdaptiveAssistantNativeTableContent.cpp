#include "conversation_view/AdaptiveAssistantNativeTableContent.h"

#include "conversation_view/NativeMarkdownTableView.h"

#include <QResizeEvent>
#include <QScrollBar>

#include <cmath>

AdaptiveAssistantNativeTableContent::AdaptiveAssistantNativeTableContent(QWidget* parent) : QScrollArea(parent) {
    // The scroller takes no focus: the table inside is the keyboard's stop, and brings the cell
    // its arrows reach into view.
    setFocusPolicy(Qt::NoFocus);
    setObjectName(QStringLiteral("tableScrollArea"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_table = new NativeMarkdownTableView;
    setWidget(m_table);
    m_table->setAutoFillBackground(false);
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
    m_table->apply(m_factory(m_availableWidth));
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
    QScrollArea::resizeEvent(event);
    updateAvailableWidth(viewport()->width());
}
