/*
 * Builds a fixed-width column holding the store notice, an empty-or-loading label and a virtual
 * row list, with a resize strip beside it, and keeps all of it in step with PanelState. As the
 * list's delegate it creates rows, binds a session of m_history to a row by index, and measures
 * titles through m_rowMetrics. syncHistory finds the ends that the old and new histories share, so
 * the list rebinds only the middle. restyle works out visibility, texts, fonts and the strip's
 * line from the current state again after every change. The constructor sets the texts, the active
 * id and the metrics before anything binds rows.
 */
#include "floating_panel/FloatingHistorySidebarView.h"

#include "config/AppFont.h"
#include "config/AppPalette.h"
#include "config/LocalizationManager.h"
#include "conversation/PanelState.h"
#include "floating_panel/FloatingHistorySessionRow.h"
#include "floating_panel/SessionStoreNotice.h"
#include "floating_panel/SessionStoreNoticeView.h"
#include "ui_kit/SidebarResizeHandle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

FloatingHistorySidebarView::FloatingHistorySidebarView(PanelState& state, LocalizationManager& localization,
                                                       QWidget* parent)
    : QWidget(parent), m_state(state), m_localization(localization) {
    setObjectName(QStringLiteral("floatingHistorySidebar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_column = new QWidget(this);
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The padding is its box's layout's, which a widget keeps whatever its size.
    m_storeNoticeBox = new QWidget(m_column);
    m_storeNoticeBox->setObjectName(QStringLiteral("historyStoreNoticeBox"));
    auto* noticeLayout = new QVBoxLayout(m_storeNoticeBox);
    noticeLayout->setContentsMargins(12, 14, 12, 4);
    m_storeNotice = new SessionStoreNoticeView(m_storeNoticeBox);
    noticeLayout->addWidget(m_storeNotice);
    column->addWidget(m_storeNoticeBox);
    m_empty = new QLabel(m_column);
    m_empty->setObjectName(QStringLiteral("historyEmptyText"));
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setContentsMargins(12, 12, 12, 0);
    m_empty->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(m_empty);
    // The sidebar itself is the delegate. Stretch 1 gives the list the column's free height, and
    // the stretch after it keeps the notice and the label at the top while the list is hidden.
    m_list = new VirtualRowList(*this, m_column);
    m_list->setObjectName(QStringLiteral("historyList"));
    m_list->setPadding(QMargins(8, 10, 8, 8));
    column->addWidget(m_list, 1);
    column->addStretch();
    row->addWidget(m_column);

    m_handle = new SidebarResizeHandle(this);
    row->addWidget(m_handle);
    connect(m_handle, &SidebarResizeHandle::hoverChanged, this, [this](bool hovered) {
        m_isResizeHandleHovered = hovered;
        restyle();
    });
    // The first report of a drag saves the width at that moment, and every later offset is added
    // to that saved width. For example, starting at 300, offsets of 25 and then 40 propose 325 and
    // 340, not 365. restyle runs because lineOpacity rises to 0.3 once a start width is set.
    connect(m_handle, &SidebarResizeHandle::dragChanged, this, [this](double translation) {
        if (!m_resizeStartWidth)
            m_resizeStartWidth = m_inputs.width;
        restyle();
        Q_EMIT widthProposed(*m_resizeStartWidth + translation);
    });
    connect(m_handle, &SidebarResizeHandle::dragEnded, this, [this](double translation) {
        // If no dragChanged came first, the current width is used. Clearing the start width ends
        // the drag's 0.3 line opacity.
        const double start = m_resizeStartWidth.value_or(m_inputs.width);
        Q_EMIT widthProposed(start + translation);
        m_resizeStartWidth.reset();
        restyle();
    });

    connect(&m_state, &PanelState::sessionHistoryChanged, this, &FloatingHistorySidebarView::syncHistory);
    connect(&m_state, &PanelState::activeSessionIDChanged, this, &FloatingHistorySidebarView::syncActiveSession);
    connect(&m_state, &PanelState::uiFontSizeChanged, this, &FloatingHistorySidebarView::syncFontSize);
    connect(&m_state, &PanelState::sessionStoreStatusChanged, this, &FloatingHistorySidebarView::restyle);
    connect(&m_state, &PanelState::isLoadingHistoryChanged, this, &FloatingHistorySidebarView::restyle);
    connect(&m_localization, &LocalizationManager::languageChanged, this, [this] {
        applyTexts();
        // Rows are rebound so that bindRow hands each one the newly localized delete text.
        m_list->refreshAllRows(false);
        restyle();
    });
    // The order matters. m_deleteText, m_shownActive and m_rowMetrics must be set before any row
    // is bound. m_fontSize starts at 0, so syncFontSize computes metrics for any nonzero size.
    // setInputs then applies the default inputs even though they equal m_inputs.
    applyTexts();
    m_shownActive = m_state.activeSessionID();
    syncFontSize();
    setInputs(m_inputs);
    syncHistory();
}

void FloatingHistorySidebarView::setInputs(const Inputs& inputs) {
    // A column width never fixed yet reads as 0. That lets the first call go through with equal
    // inputs and set both fixed widths.
    const bool first = m_column->minimumWidth() == 0;
    if (inputs == m_inputs && !first)
        return;
    const bool schemeChanged = inputs.colorScheme != m_inputs.colorScheme;
    m_inputs = inputs;
    m_column->setFixedWidth(qRound(inputs.width));
    // The widget is the column plus the 12-pixel strip, so a width of 300.4 gives a column of 300
    // and a widget of 312.
    setFixedWidth(qRound(inputs.width) + resizeStripWidth);
    // The color scheme is part of every row's inputs, so a change of scheme rebinds them all.
    if (schemeChanged)
        m_list->refreshAllRows(false);
    restyle();
}

FloatingHistorySessionRow* FloatingHistorySidebarView::row(const QUuid& id) const {
    return static_cast<FloatingHistorySessionRow*>(m_list->rowWidget(id));
}

QList<FloatingHistorySessionRow*> FloatingHistorySidebarView::rowsInOrder() const {
    QList<FloatingHistorySessionRow*> rows;
    for (QWidget* row : m_list->builtRows())
        rows.append(static_cast<FloatingHistorySessionRow*>(row));
    return rows;
}

double FloatingHistorySidebarView::lineOpacity() const {
    if (m_resizeStartWidth)
        return 0.3;
    return m_isResizeHandleHovered ? 0.18 : 0.1;
}

void FloatingHistorySidebarView::syncHistory() {
    // Both copies share the rows the change did not touch, and the list looks only at the rows
    // between the ends they have in common.
    const SessionHistory before = m_history;
    m_history = m_state.sessionHistory();
    const SessionHistory::CommonEnds same = SessionHistory::commonEnds(before, m_history);
    // The comparator captures before, a local, by reference, so it can only be used while setRows
    // runs. It tells whether the old row at from and the new row at to carry the same title.
    m_list->setRows(
        int(m_history.size()), [this](int index) { return m_history.at(index).id; },
        [&](int from, int to) { return before.at(from).title == m_history.at(to).title; },
        {int(same.leading), int(same.trailing)});
    restyle();
}

void FloatingHistorySidebarView::syncActiveSession() {
    const std::optional<QUuid> before = m_shownActive;
    // m_shownActive is updated first, so rows rebound by the list see the new active id. The list
    // gets both ids.
    m_shownActive = m_state.activeSessionID();
    m_list->refreshSelection(before, m_shownActive);
}

void FloatingHistorySidebarView::syncFontSize() {
    const double fs = m_state.uiFontSize();
    if (fs == m_fontSize)
        return;
    m_fontSize = fs;
    m_rowMetrics = FloatingHistorySessionRow::metrics(fs);
    // The spacing is floor(fs * 0.16) with a floor of 3: sizes 16 and 24 give 3, and 25 gives 4.
    m_list->setSpacing(int(std::max(std::floor(fs * 0.16), 3.0)));
    // Runs after the metrics and spacing are replaced, so heights are measured with the new size.
    m_list->refreshAllRows(true);
    restyle();
}

std::optional<ChatSessionSummary> FloatingHistorySidebarView::shownSession(const QWidget* row) const {
    // A negative index means the widget is not bound to any session right now, so the click or
    // delete is ignored.
    const int index = m_list->indexOfRow(row);
    if (index < 0)
        return std::nullopt;
    return m_history.at(index);
}

QWidget* FloatingHistorySidebarView::createRow(QWidget* parent) {
    auto* row = new FloatingHistorySessionRow(parent);
    // A row shows one session after another as the list scrolls: it asks which one it shows now.
    connect(row, &QAbstractButton::clicked, this, [this, row] {
        if (const std::optional<ChatSessionSummary> session = shownSession(row))
            m_state.selectSession(session->id);
    });
    connect(row, &FloatingHistorySessionRow::deleteRequested, this, [this, row] {
        if (const std::optional<ChatSessionSummary> session = shownSession(row))
            Q_EMIT deletionRequested(*session);
    });
    return row;
}

void FloatingHistorySidebarView::bindRow(QWidget* row, int index) {
    const ChatSessionSummary& session = m_history.at(index);
    // The selected flag comes from m_shownActive, not from the state, so it matches what
    // syncActiveSession last told the list. A missing exact measure is passed as -1, and the row
    // then measures the title itself.
    static_cast<FloatingHistorySessionRow*>(row)->setInputs({session.title, m_shownActive == session.id, m_fontSize,
                                                             m_inputs.colorScheme, m_deleteText,
                                                             m_list->exactMeasure(index).value_or(-1)});
}

qreal FloatingHistorySidebarView::measureRow(int index, bool exact) {
    return m_rowMetrics.measure(m_history.at(index).title, exact);
}

int FloatingHistorySidebarView::rowHeight(qreal measure, int width) const {
    return m_rowMetrics.height(measure, width);
}

void FloatingHistorySidebarView::applyTexts() {
    m_deleteText = m_localization.localized(QStringLiteral("sidebar.deleteSession"));
    setAccessibleName(m_localization.localized(QStringLiteral("sidebar.historyA11y")));
    m_list->setAccessibleName(accessibleName());
    m_handle->setAccessibleName(m_localization.localized(QStringLiteral("sidebar.resizeA11y")));
}

void FloatingHistorySidebarView::restyle() {
    const ColorScheme scheme = m_inputs.colorScheme;
    const double fs = m_state.uiFontSize();
    const bool empty = m_history.isEmpty();
    const std::optional<SessionStoreNotice> notice =
        SessionStoreNotice::make(m_state.sessionStoreStatus(), m_localization);
    // The notice font is two points below the interface size, with a minimum of 12: 16 gives 14
    // and 13 gives 12.
    m_storeNotice->setInputs({notice, std::max(fs - 2, 12.0), scheme});
    m_storeNoticeBox->setVisible(notice.has_value());
    // A history that cannot be read is not an empty one.
    m_empty->setVisible(empty && !(notice && notice->unreadable));
    // The list hides on an empty history, and the label takes its place unless the notice says the
    // history cannot be read.
    m_list->setVisible(!empty);
    // While the history is read (or its every page checked) it is not known to be empty.
    m_empty->setText(m_localization.localized(m_state.isLoadingHistory() ? QStringLiteral("sidebar.loadingHistory")
                                                                         : QStringLiteral("sidebar.noHistory")));
    m_empty->setFont(AppFont::systemFont(std::max(fs - 2, 12.0)));
    QPalette palette = m_empty->palette();
    palette.setColor(QPalette::WindowText, AppPalette::secondaryText().resolve(scheme));
    m_empty->setPalette(palette);
    m_handle->setLine(scheme, lineOpacity());
    update();
}

void FloatingHistorySidebarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Only the column's width is filled, which leaves the area of the 12-pixel strip to the right
    // unpainted by this widget.
    painter.fillRect(QRect(0, 0, m_column->width(), height()),
                     AppPalette::windowBackground().resolve(m_inputs.colorScheme));
}
