#include "floating_panel/FloatingHistorySidebarView.h"

#include "config/AppFont.h"
#include "config/AppPalette.h"
#include "config/LocalizationManager.h"
#include "conversation/PanelState.h"
#include "floating_panel/FloatingHistorySessionRow.h"
#include "ui_kit/SidebarResizeHandle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

FloatingHistorySidebarView::FloatingHistorySidebarView(PanelState& state, LocalizationManager& localization,
                                                       QWidget* parent)
    : QWidget(parent), m_state(state), m_localization(localization) {
    setObjectName(QStringLiteral("floatingHistorySidebar"));
    setAccessibleName(QStringLiteral("session history"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_column = new QWidget(this);
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_empty = new QLabel(m_column);
    m_empty->setObjectName(QStringLiteral("historyEmptyText"));
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setContentsMargins(12, 12, 12, 0);
    m_empty->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(m_empty);
    m_scroll = new QScrollArea(m_column);
    m_scroll->setObjectName(QStringLiteral("historyList"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_rowsHost = new QWidget;
    m_rowsLayout = new QVBoxLayout(m_rowsHost);
    m_rowsLayout->setContentsMargins(8, 10, 8, 8);
    m_rowsLayout->addStretch();
    m_scroll->setWidget(m_rowsHost);
    m_rowsHost->setAutoFillBackground(false);
    column->addWidget(m_scroll, 1);
    column->addStretch();
    row->addWidget(m_column);

    m_handle = new SidebarResizeHandle(this);
    row->addWidget(m_handle);
    connect(m_handle, &SidebarResizeHandle::hoverChanged, this, [this](bool hovered) {
        m_isResizeHandleHovered = hovered;
        restyle();
    });
    connect(m_handle, &SidebarResizeHandle::dragChanged, this, [this](double translation) {
        if (!m_resizeStartWidth)
            m_resizeStartWidth = m_inputs.width;
        restyle();
        Q_EMIT widthProposed(*m_resizeStartWidth + translation);
    });
    connect(m_handle, &SidebarResizeHandle::dragEnded, this, [this](double translation) {
        const double start = m_resizeStartWidth.value_or(m_inputs.width);
        Q_EMIT widthProposed(start + translation);
        m_resizeStartWidth.reset();
        restyle();
    });

    connect(&m_state, &PanelState::sessionHistoryChanged, this, &FloatingHistorySidebarView::rebuildRows);
    connect(&m_state, &PanelState::activeSessionIDChanged, this, &FloatingHistorySidebarView::restyle);
    connect(&m_state, &PanelState::uiFontSizeChanged, this, &FloatingHistorySidebarView::restyle);
    connect(&m_localization, &LocalizationManager::languageChanged, this, &FloatingHistorySidebarView::restyle);
    setInputs(m_inputs);
    rebuildRows();
}

void FloatingHistorySidebarView::setInputs(const Inputs& inputs) {
    const bool first = m_column->minimumWidth() == 0;
    if (inputs == m_inputs && !first)
        return;
    m_inputs = inputs;
    m_column->setFixedWidth(qRound(inputs.width));
    setFixedWidth(qRound(inputs.width) + resizeStripWidth);
    restyle();
}

QList<FloatingHistorySessionRow*> FloatingHistorySidebarView::rowsInOrder() const {
    QList<FloatingHistorySessionRow*> rows;
    for (const QUuid& id : m_order)
        rows.append(m_rows.value(id));
    return rows;
}

double FloatingHistorySidebarView::lineOpacity() const {
    if (m_resizeStartWidth)
        return 0.3;
    return m_isResizeHandleHovered ? 0.18 : 0.1;
}

void FloatingHistorySidebarView::rebuildRows() {
    // One row per session id, kept across updates so hover state survives.
    const QList<ChatSessionSummary> history = m_state.sessionHistory();
    QHash<QUuid, FloatingHistorySessionRow*> kept;
    QList<QUuid> order;
    for (const ChatSessionSummary& session : history) {
        FloatingHistorySessionRow* row = m_rows.take(session.id);
        if (!row) {
            row = new FloatingHistorySessionRow(m_rowsHost);
            const QUuid id = session.id;
            connect(row, &QAbstractButton::clicked, this, [this, id] { m_state.selectSession(id); });
            connect(row, &FloatingHistorySessionRow::deleteRequested, this, [this, id] {
                for (const ChatSessionSummary& summary : m_state.sessionHistory())
                    if (summary.id == id)
                        Q_EMIT deletionRequested(summary);
            });
        }
        m_rowsLayout->removeWidget(row);
        kept.insert(session.id, row);
        order.append(session.id);
    }
    for (FloatingHistorySessionRow* gone : std::as_const(m_rows))
        gone->deleteLater();
    m_rows = kept;
    m_order = order;
    for (int i = 0; i < order.size(); ++i)
        m_rowsLayout->insertWidget(i, m_rows.value(order[i]));
    restyle();
}

void FloatingHistorySidebarView::restyle() {
    const ColorScheme scheme = m_inputs.colorScheme;
    const double fs = m_state.uiFontSize();
    const bool empty = m_order.isEmpty();
    m_empty->setVisible(empty);
    m_scroll->setVisible(!empty);
    m_empty->setText(m_localization.localized(QStringLiteral("sidebar.noHistory")));
    m_empty->setFont(AppFont::systemFont(std::max(fs - 2, 12.0)));
    QPalette palette = m_empty->palette();
    palette.setColor(QPalette::WindowText, AppPalette::secondaryText().resolve(scheme));
    m_empty->setPalette(palette);
    m_rowsLayout->setSpacing(int(std::max(std::floor(fs * 0.16), 3.0)));
    const std::optional<QUuid> active = m_state.activeSessionID();
    const QString deleteText = m_localization.localized(QStringLiteral("sidebar.deleteSession"));
    QHash<QUuid, QString> titles;
    for (const ChatSessionSummary& session : m_state.sessionHistory())
        titles.insert(session.id, session.title);
    for (auto it = m_rows.constBegin(); it != m_rows.constEnd(); ++it)
        it.value()->setInputs({titles.value(it.key()), active == it.key(), fs, scheme, deleteText});
    m_handle->setLine(scheme, lineOpacity());
    update();
}

void FloatingHistorySidebarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, m_column->width(), height()),
                     AppPalette::windowBackground().resolve(m_inputs.colorScheme));
}
