#include "main_window/MainSidebarColumn.h"

#include "config/AppPalette.h"
#include "config/LocalizationManager.h"
#include "floating_panel/SessionStoreNoticeView.h"
#include "main_window/MainSidebarBrandButton.h"
#include "main_window/MainSidebarNavigationRow.h"
#include "main_window/MainSidebarSessionRow.h"
#include "main_window/MainWindowStyle.h"
#include "ui_kit/HoverIconButton.h"
#include "ui_kit/KeyboardFocus.h"
#include "updates/views/AppUpdateBadgeButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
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

    // Without sessions the text stands where the first row would, and takes the free height. The
    // padding is its box's layout's: a label's own contents margins are dropped when it is
    // polished while smaller than they are.
    // The notice that the history cannot be read or saved stands above the list; in place of the
    // list when nothing could be read.
    m_storeNoticeBox = new QWidget(this);
    m_storeNoticeBox->setObjectName(QStringLiteral("sidebarStoreNoticeBox"));
    auto* noticeLayout = new QVBoxLayout(m_storeNoticeBox);
    noticeLayout->setContentsMargins(16 + 12, 8 + 8, 16 + 12, 8);
    noticeLayout->setSpacing(0);
    m_storeNotice = new SessionStoreNoticeView(m_storeNoticeBox);
    noticeLayout->addWidget(m_storeNotice);
    noticeLayout->addStretch(1);
    column->addWidget(m_storeNoticeBox);
    m_emptyBox = new QWidget(this);
    m_emptyBox->setObjectName(QStringLiteral("sidebarNoHistoryBox"));
    auto* emptyLayout = new QVBoxLayout(m_emptyBox);
    emptyLayout->setContentsMargins(16 + 12, 8 + 8, 16, 24);
    emptyLayout->setSpacing(0);
    m_empty = new QLabel(m_emptyBox);
    m_empty->setObjectName(QStringLiteral("sidebarNoHistory"));
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    emptyLayout->addWidget(m_empty);
    emptyLayout->addStretch(1);
    column->addWidget(m_emptyBox, 1);
    m_list = new VirtualRowList(*this, this);
    m_list->setObjectName(QStringLiteral("sidebarSessionList"));
    m_list->setPadding(QMargins(16, 8, 16, 24));
    column->addWidget(m_list, 1);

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

MainSidebarSessionRow* MainSidebarColumn::sessionRow(const QUuid& id) const {
    return static_cast<MainSidebarSessionRow*>(m_list->rowWidget(id));
}

QList<MainSidebarSessionRow*> MainSidebarColumn::sessionRows() const {
    QList<MainSidebarSessionRow*> rows;
    for (QWidget* row : m_list->builtRows())
        rows.append(static_cast<MainSidebarSessionRow*>(row));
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
    m_storeNotice->setInputs({m_inputs.storeNotice, emptyHistorySize(m_inputs.fontSize), scheme});
    applyTexts();
    syncSessions(previous, first);
    update();
}

void MainSidebarColumn::syncSessions(const Inputs& previous, bool first) {
    const double fs = m_inputs.fontSize;
    const bool fontChanged = first || previous.fontSize != fs;
    if (fontChanged) {
        m_rowMetrics = MainSidebarSessionRow::metrics(fs);
    }
    const std::optional<QUuid> selectedBefore = m_selectedSession;
    m_selectedSession = selectedSession(m_inputs.selectionID);
    if (first || !previous.sessions.isSharedWith(m_inputs.sessions)) {
        // The list shows the previous history: only the rows between the ends both have in
        // common are looked at.
        const SessionHistory& was = previous.sessions;
        const SessionHistory& is = m_inputs.sessions;
        const SessionHistory::CommonEnds same =
            first ? SessionHistory::CommonEnds{} : SessionHistory::commonEnds(was, is);
        m_list->setRows(
            int(is.size()), [&is](int index) { return is.at(index).id; },
            [&was, &is](int from, int to) { return was.at(from).title == is.at(to).title; },
            {int(same.leading), int(same.trailing)});
    }
    // Spaced once the list holds the new history: a new spacing lays the rows out at once.
    if (fontChanged)
        m_list->setSpacing(sessionSpacing(fs));
    if (fontChanged && !first)
        m_list->refreshAllRows(true);
    else if (previous.colorScheme != m_inputs.colorScheme)
        m_list->refreshAllRows(false);
    m_list->refreshSelection(selectedBefore, m_selectedSession);
    // A history that cannot be read is not an empty one: the notice takes the free height then.
    const bool unreadable = m_inputs.storeNotice && m_inputs.storeNotice->unreadable;
    m_storeNoticeBox->setVisible(m_inputs.storeNotice.has_value());
    static_cast<QBoxLayout*>(layout())->setStretchFactor(m_storeNoticeBox, unreadable ? 1 : 0);
    m_emptyBox->setVisible(m_inputs.sessions.isEmpty() && !unreadable);
    m_list->setVisible(!m_inputs.sessions.isEmpty());
}

std::optional<QUuid> MainSidebarColumn::selectedSession(const std::optional<QString>& selectionID) {
    if (!selectionID || !selectionID->startsWith(sessionSelectionPrefix))
        return std::nullopt;
    // Only the exact text a row's selection id has selects it.
    const QUuid id = QUuid::fromString(QStringView(*selectionID).mid(sessionSelectionPrefix.size()));
    if (id.isNull() || *selectionID != sessionSelectionPrefix + id.toString(QUuid::WithoutBraces))
        return std::nullopt;
    return id;
}

std::optional<ChatSessionSummary> MainSidebarColumn::shownSession(const QWidget* row) const {
    const int index = m_list->indexOfRow(row);
    if (index < 0)
        return std::nullopt;
    return m_inputs.sessions.at(index);
}

QWidget* MainSidebarColumn::createRow(QWidget* parent) {
    auto* row = new MainSidebarSessionRow(parent);
    // A row shows one session after another as the list scrolls: it asks which one it shows now.
    connect(row, &QAbstractButton::clicked, this, [this, row] {
        if (const std::optional<ChatSessionSummary> session = shownSession(row))
            Q_EMIT sessionClicked(session->id);
    });
    connect(row, &MainSidebarSessionRow::contextMenuRequested, this, [this, row](const QPoint& position) {
        if (const std::optional<ChatSessionSummary> session = shownSession(row))
            openSessionMenu(session->id, position);
    });
    return row;
}

void MainSidebarColumn::bindRow(QWidget* row, int index) {
    const ChatSessionSummary& session = m_inputs.sessions.at(index);
    static_cast<MainSidebarSessionRow*>(row)->setInputs({session.title, m_selectedSession == session.id,
                                                         m_inputs.fontSize, m_inputs.colorScheme,
                                                         m_list->exactMeasure(index).value_or(-1)});
}

qreal MainSidebarColumn::measureRow(int index, bool exact) {
    return m_rowMetrics.measure(m_inputs.sessions.at(index).title, exact);
}

int MainSidebarColumn::rowHeight(qreal measure, int width) const {
    return m_rowMetrics.height(measure, width);
}

void MainSidebarColumn::applyTexts() {
    setAccessibleName(m_localization.localized(QStringLiteral("sidebar.columnA11y")));
    m_list->setAccessibleName(m_localization.localized(QStringLiteral("sidebar.historyA11y")));
    const QList<MainSidebarItem> items = MainSidebarItems::all();
    for (int i = 0; i < items.size(); ++i) {
        const MainSidebarItem item = items[i];
        const bool selected = item == MainSidebarItem::home ? m_inputs.detailItem == MainSidebarItem::home
                                                            : m_inputs.selectionID == MainSidebarItems::rawValue(item);
        m_navigation[i]->setInputs({item, m_localization.localized(MainSidebarItems::titleKey(item)), selected,
                                    m_inputs.fontSize, m_inputs.colorScheme});
    }
    m_empty->setText(m_localization.localized(m_inputs.isLoadingHistory ? QStringLiteral("sidebar.loadingHistory")
                                                                        : QStringLiteral("sidebar.noHistory")));
    m_settings->setHelpText(m_localization.localized(QStringLiteral("sidebar.settings")));
    m_settings->setAccessibleName(m_settings->helpText());
    m_feedback->setHelpText(m_localization.localized(QStringLiteral("sidebar.feedback")));
    m_feedback->setAccessibleName(m_feedback->helpText());
}

void MainSidebarColumn::openSessionMenu(const QUuid& id, const QPoint& globalPosition) {
    const int index = m_list->indexOf(id);
    if (index < 0 || index >= m_inputs.sessions.size())
        return;
    const ChatSessionSummary session = m_inputs.sessions.at(index);
    if (m_menu)
        m_menu->deleteLater();
    // The row's own menu: a screen reader finds it inside the row.
    QWidget* row = sessionRow(id);
    m_menu = new QMenu(row ? row : this);
    m_menu->setObjectName(QStringLiteral("sidebarSessionMenu"));
    m_menu->setAttribute(Qt::WA_DeleteOnClose);
    // The one item is destructive: drawn in red, and in the highlight's own text colour while
    // it is the highlighted item, so it reads on the amber highlight too.
    m_menu->setStyleSheet(QStringLiteral("QMenu::item { color: %1; } QMenu::item:selected { color: %2; }")
                              .arg(MainWindowStyle::destructiveMenuText(m_inputs.colorScheme).name(),
                                   m_menu->palette().color(QPalette::HighlightedText).name()));
    QAction* remove = m_menu->addAction(m_localization.localized(QStringLiteral("sidebar.deleteSession")));
    remove->setObjectName(QStringLiteral("deleteSessionAction"));
    connect(remove, &QAction::triggered, this, [this, session] { Q_EMIT deleteRequested(session); });
    m_menu->popup(globalPosition);
    // Opened from the keyboard (the Menu key, Shift+F10): its first item is active, so Return
    // chooses it at once, as in the desktop's other menus.
    if (KeyboardFocus::lastInputWasKeyboard())
        m_menu->setActiveAction(remove);
}

void MainSidebarColumn::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), MainWindowStyle::surface(m_inputs.colorScheme));
}
