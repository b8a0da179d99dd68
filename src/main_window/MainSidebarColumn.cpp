#include "main_window/MainSidebarColumn.h"

#include "config/AppPalette.h"
#include "config/LocalizationManager.h"
#include "main_window/MainSidebarBrandButton.h"
#include "main_window/MainSidebarNavigationRow.h"
#include "main_window/MainSidebarSessionRow.h"
#include "main_window/MainWindowStyle.h"
#include "ui_kit/HoverIconButton.h"
#include "updates/views/AppUpdateBadgeButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace {

HoverIconButton* makeFootButton(const QString& name, const QString& symbol, qreal size, QWidget* parent) {
    auto* button = new HoverIconButton(parent);
    button->setObjectName(name);
    button->setSymbolName(symbol);
    button->setSymbolSize(size);
    button->setFixedSize(36, 36);
    button->setCornerRadius(10);
    return button;
}

}  // namespace

MainSidebarColumn::MainSidebarColumn(LocalizationManager& localization, QWidget* parent)
    : QWidget(parent), m_localization(localization) {
    setObjectName(QStringLiteral("mainSidebar"));
    setAccessibleName(QStringLiteral("sidebar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // On this desktop the window manager's title bar sits above the content, so the brand row
    // keeps the small top padding in and out of full screen.
    m_brandRow = new QWidget(this);
    m_brandRow->setObjectName(QStringLiteral("sidebarBrandRow"));
    auto* brandLayout = new QHBoxLayout(m_brandRow);
    brandLayout->setContentsMargins(16, 6, 16, 8);
    brandLayout->setSpacing(10);
    m_brand = new MainSidebarBrandButton(m_brandRow);
    connect(m_brand, &QAbstractButton::clicked, this, &MainSidebarColumn::brandClicked);
    connect(m_brand, &MainSidebarBrandButton::hoveredChanged, this, &MainSidebarColumn::brandHoverChanged);
    brandLayout->addWidget(m_brand, 1);
    m_badge = new AppUpdateBadgeButton(m_brandRow);
    m_badge->setObjectName(QStringLiteral("sidebarUpdateBadge"));
    m_badge->hide();
    connect(m_badge, &QAbstractButton::clicked, this, &MainSidebarColumn::updateBadgeClicked);
    brandLayout->addWidget(m_badge);
    column->addWidget(m_brandRow);

    auto* navigation = new QVBoxLayout;
    navigation->setContentsMargins(16, 0, 16, 14);
    navigation->setSpacing(8);
    for (MainSidebarItem item : MainSidebarItems::all()) {
        auto* row = new MainSidebarNavigationRow(this);
        connect(row, &QAbstractButton::clicked, this, [this, item] { Q_EMIT navigationClicked(item); });
        navigation->addWidget(row);
        m_navigation.append(row);
    }
    column->addLayout(navigation);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("sidebarSessionList"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(16, 8, 16, 24);
    contentLayout->setSpacing(10);
    m_empty = new QLabel(content);
    m_empty->setObjectName(QStringLiteral("sidebarNoHistory"));
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setContentsMargins(12, 8, 0, 0);
    contentLayout->addWidget(m_empty);
    m_sessionStack = new QWidget(content);
    m_sessionStack->setObjectName(QStringLiteral("sidebarSessions"));
    m_sessionLayout = new QVBoxLayout(m_sessionStack);
    m_sessionLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(m_sessionStack);
    contentLayout->addStretch(1);
    m_scroll->setWidget(content);
    content->setAutoFillBackground(false);  // setWidget turned it on; the sidebar's colour shows
    column->addWidget(m_scroll, 1);

    auto* foot = new QHBoxLayout;
    foot->setContentsMargins(12, 12, 12, 12);
    foot->setSpacing(0);
    m_settings = makeFootButton(QStringLiteral("sidebarSettingsButton"), QStringLiteral("gearshape"), 18, this);
    connect(m_settings, &QAbstractButton::clicked, this, &MainSidebarColumn::settingsClicked);
    // The settings button's own padding of 16 lies before it, outside its hover fill and hit area.
    foot->addSpacing(16);
    foot->addWidget(m_settings);
    foot->addStretch(1);
    m_feedback = makeFootButton(QStringLiteral("sidebarFeedbackButton"), QStringLiteral("ellipsis.message"), 16, this);
    connect(m_feedback, &QAbstractButton::clicked, this, &MainSidebarColumn::feedbackClicked);
    foot->addWidget(m_feedback);
    column->addLayout(foot);

    apply(m_inputs, true);
}

int MainSidebarColumn::sessionSpacing(double fontSize) {
    return std::max(int(std::floor(fontSize * 0.16)), 3);
}

qreal MainSidebarColumn::emptyHistorySize(double fontSize) {
    return std::max(fontSize - 2, 12.0);
}

MainSidebarNavigationRow* MainSidebarColumn::navigationRow(MainSidebarItem item) const {
    return m_navigation.value(int(MainSidebarItems::all().indexOf(item)));
}

QList<MainSidebarSessionRow*> MainSidebarColumn::sessionRows() const {
    QList<MainSidebarSessionRow*> rows;
    for (int i = 0; i < m_sessionLayout->count(); ++i) {
        if (auto* row = qobject_cast<MainSidebarSessionRow*>(m_sessionLayout->itemAt(i)->widget()))
            rows.append(row);
    }
    return rows;
}

void MainSidebarColumn::setInputs(const Inputs& inputs) {
    if (inputs == m_inputs)
        return;
    const Inputs previous = m_inputs;
    m_inputs = inputs;
    apply(previous, false);
}

void MainSidebarColumn::apply(const Inputs& previous, bool first) {
    const ColorScheme scheme = m_inputs.colorScheme;
    setFixedWidth(m_inputs.width);
    m_brand->setInputs({m_inputs.fontSize, scheme});
    m_badge->setInputs({scheme});
    m_badge->setVisible(m_inputs.hasAvailableUpdate);
    m_settings->setSymbolColor(AppPalette::secondaryText().resolve(scheme));
    m_feedback->setSymbolColor(AppPalette::secondaryText().resolve(scheme));
    m_settings->setHoverFill(AppPalette::hoverFill().resolve(scheme));
    m_feedback->setHoverFill(AppPalette::hoverFill().resolve(scheme));
    m_settings->setTooltipColorScheme(scheme);
    m_feedback->setTooltipColorScheme(scheme);
    m_empty->setFont(MainWindowStyle::textFont(emptyHistorySize(m_inputs.fontSize)));
    QPalette emptyPalette = m_empty->palette();
    emptyPalette.setColor(QPalette::WindowText, AppPalette::secondaryText().resolve(scheme));
    m_empty->setPalette(emptyPalette);
    m_sessionLayout->setSpacing(sessionSpacing(m_inputs.fontSize));
    applyTexts();
    if (first || previous.sessions != m_inputs.sessions || previous.selectionID != m_inputs.selectionID ||
        previous.fontSize != m_inputs.fontSize || previous.colorScheme != m_inputs.colorScheme)
        rebuildSessions();
    update();
}

void MainSidebarColumn::applyTexts() {
    const QList<MainSidebarItem> items = MainSidebarItems::all();
    for (int i = 0; i < items.size(); ++i) {
        const MainSidebarItem item = items[i];
        const bool selected = item == MainSidebarItem::home ? m_inputs.detailItem == MainSidebarItem::home
                                                            : m_inputs.selectionID == MainSidebarItems::rawValue(item);
        m_navigation[i]->setInputs({item, m_localization.localized(MainSidebarItems::titleKey(item)), selected,
                                    m_inputs.fontSize, m_inputs.colorScheme});
    }
    m_empty->setText(m_localization.localized(QStringLiteral("sidebar.noHistory")));
    m_settings->setHelpText(m_localization.localized(QStringLiteral("sidebar.settings")));
    m_settings->setAccessibleName(m_settings->helpText());
    m_feedback->setHelpText(m_localization.localized(QStringLiteral("sidebar.feedback")));
    m_feedback->setAccessibleName(m_feedback->helpText());
}

void MainSidebarColumn::rebuildSessions() {
    // One row per session id, kept across updates so hover and tooltips survive; rows of
    // sessions that are gone are dropped, the rest put in list order.
    QHash<QUuid, MainSidebarSessionRow*> kept;
    for (const ChatSessionSummary& session : std::as_const(m_inputs.sessions)) {
        MainSidebarSessionRow* row = m_rows.take(session.id);
        if (!row) {
            row = new MainSidebarSessionRow(m_sessionStack);
            const QUuid id = session.id;
            connect(row, &QAbstractButton::clicked, this, [this, id] { Q_EMIT sessionClicked(id); });
            connect(row, &MainSidebarSessionRow::contextMenuRequested, this,
                    [this, id](const QPoint& position) { openSessionMenu(id, position); });
        }
        const QString selection = sessionSelectionPrefix + session.id.toString(QUuid::WithoutBraces);
        row->setInputs({session.title, m_inputs.selectionID == selection, m_inputs.fontSize, m_inputs.colorScheme});
        kept.insert(session.id, row);
    }
    for (MainSidebarSessionRow* gone : std::as_const(m_rows))
        gone->deleteLater();
    m_rows = kept;
    while (m_sessionLayout->count() > 0)
        m_sessionLayout->takeAt(0);
    for (const ChatSessionSummary& session : std::as_const(m_inputs.sessions))
        m_sessionLayout->addWidget(m_rows.value(session.id));
    m_empty->setVisible(m_inputs.sessions.isEmpty());
    m_sessionStack->setVisible(!m_inputs.sessions.isEmpty());
}

void MainSidebarColumn::openSessionMenu(const QUuid& id, const QPoint& globalPosition) {
    const auto found = std::find_if(m_inputs.sessions.cbegin(), m_inputs.sessions.cend(),
                                    [&](const ChatSessionSummary& session) { return session.id == id; });
    if (found == m_inputs.sessions.cend())
        return;
    const ChatSessionSummary session = *found;
    if (m_menu)
        m_menu->deleteLater();
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("sidebarSessionMenu"));
    m_menu->setAttribute(Qt::WA_DeleteOnClose);
    // The one item is destructive: drawn in red.
    m_menu->setStyleSheet(QStringLiteral("QMenu::item { color: #ff3b30; }"));
    QAction* remove = m_menu->addAction(m_localization.localized(QStringLiteral("sidebar.deleteSession")));
    remove->setObjectName(QStringLiteral("deleteSessionAction"));
    connect(remove, &QAction::triggered, this, [this, session] { Q_EMIT deleteRequested(session); });
    m_menu->popup(globalPosition);
}

void MainSidebarColumn::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), MainWindowStyle::surface(m_inputs.colorScheme));
}
