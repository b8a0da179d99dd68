/*
 * Builds and drives the signed-in main view. The constructor lays out the sidebar, resize column
 * and detail pane in one row, creates the overlays and connects sidebar, store and settings
 * signals. It then runs each of the five refresh methods once, so the children start in step.
 * State lives in a few fields (selection string, sidebar width and drag start, collapse flag,
 * guide type); each setter changes its field and then calls the refreshes that push it into the
 * children. placeOverlays lays the overlays over the view after resizes and visibility changes,
 * with the guide lowest and the toast highest.
 */
#include "main_window/MainAppView.h"

#include "account/AuthStore.h"
#include "chat/ChatPresentationStore.h"
#include "config/LocalizationManager.h"
#include "config/OperationSettingsStore.h"
#include "conversation/PanelState.h"
#include "conversation/SessionDeletionConfirmation.h"
#include "desktop/AccessibilityGuideOverlay.h"
#include "desktop/AccessibilityPermissionManager.h"
#include "desktop/WindowPlacementGuardHost.h"
#include "floating_panel/ModelSettingsNavigation.h"
#include "main_window/HomeDashboardView.h"
#include "main_window/MainSidebarColumn.h"
#include "main_window/MainSidebarResizeColumn.h"
#include "main_window/MainSidebarSessionRow.h"
#include "settings/model/ChatTopBar.h"
#include "settings/model/ChatTopBarCapsuleButtonBar.h"
#include "settings/model/ChatTopBarCircleButton.h"
#include "settings/model/ChatTopBarIconButton.h"
#include "settings/model/ColorSchemeAware.h"
#include "settings/model/MainDetailBackground.h"
#include "settings/model/ModelSettingsView.h"
#include "settings/model/SettingsSheet.h"
#include "ui_kit/SidebarResizeHandle.h"
#include "updates/AppUpdateStore.h"
#include "updates/views/AppUpdateDialog.h"
#include "updates/views/AppUpdateToast.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Extracts the session id from a selection string. The prefix followed by a valid uuid yields that
// uuid. Nullopt, "home", or the prefix followed by text that does not parse yields nullopt,
// because a QUuid built from an invalid string is null.
std::optional<QUuid> sessionIDIn(const std::optional<QString>& selection) {
    if (!selection || !selection->startsWith(MainAppView::sessionSelectionPrefix))
        return std::nullopt;
    const QUuid id(QStringView(*selection).mid(MainAppView::sessionSelectionPrefix.size()));
    if (id.isNull())
        return std::nullopt;
    return id;
}

}  // namespace

MainAppView::MainAppView(MainWindowServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)) {
    // Filled in before anything below reads m_services.
    m_services.fillDefaults();
    setObjectName(QStringLiteral("mainAppView"));
    setAccessibleName(QStringLiteral("quorvi"));
    setMinimumSize(minimumWidth, minimumHeight);
    // Seeds the remembered state so the first isDetachedChanged is compared with the real starting
    // state rather than false.
    m_wasDetached = m_services.presentation.isDetached();

    m_deletion = new SessionDeletionConfirmation(
        m_services.panelState,
        [this](const ChatSessionSummary& session) {
            // Asked from a row that held the keyboard: the list keeps it on the row that takes
            // the deleted one's place. Asked by mouse: the next keys go on in the composer.
            const QWidget* focused = window()->focusWidget();
            // Focus counts as coming from a row only when it is a session row inside this sidebar.
            const bool fromRow =
                qobject_cast<const MainSidebarSessionRow*>(focused) && m_sidebar->isAncestorOf(focused);
            // A selection naming the affected session falls back to home, so the view never keeps
            // pointing at that row.
            if (m_selectionID == sessionSelectionPrefix + session.id.toString(QUuid::WithoutBraces))
                setSelectionID(QStringLiteral("home"));
            // (The home page shows the composer only while the chat is not in the panel.)
            if (!fromRow && detailItem() == MainSidebarItem::home && !m_services.presentation.isDetached())
                m_services.panelState.requestComposerFocus();
        },
        this);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_sidebar = new MainSidebarColumn(m_services.localization, this);
    row->addWidget(m_sidebar);
    connect(m_sidebar, &MainSidebarColumn::brandClicked, this, [this] { setSelectionID(QStringLiteral("home")); });
    connect(m_sidebar, &MainSidebarColumn::brandHoverChanged, this,
            [this](bool hovered) { m_isBrandHovered = hovered; });
    // The sidebar's home item starts a fresh chat, while a brand click only selects home without
    // creating a session.
    connect(m_sidebar, &MainSidebarColumn::navigationClicked, this, [this](MainSidebarItem item) {
        if (item == MainSidebarItem::home)
            startNewChat();
        else
            setSelectionID(MainSidebarItems::rawValue(item));
    });
    connect(m_sidebar, &MainSidebarColumn::sessionClicked, this,
            [this](const QUuid& id) { setSelectionID(sessionSelectionPrefix + id.toString(QUuid::WithoutBraces)); });
    connect(m_sidebar, &MainSidebarColumn::deleteRequested, this, [this](const ChatSessionSummary& session) {
        // The session is stored on the confirmation before the dialog opens, so the dialog and the
        // callback above act on the same row.
        m_deletion->setSessionPendingDeletion(session);
        m_services.presentDeletionDialog(window(), *m_deletion);
    });
    connect(m_sidebar, &MainSidebarColumn::settingsClicked, this, [this] { m_services.showSystemSettings(); });
    connect(m_sidebar, &MainSidebarColumn::feedbackClicked, this, [this] {
        const AuthStore::Phase phase = m_services.authStore.phase();
        // A user is passed only in the signed-in phase; every other phase sends none.
        m_services.openFeedbackForm(phase.kind() == AuthStore::Phase::Kind::signedIn ? phase.user() : std::nullopt,
                                    m_services.updateStore.currentVersion());
    });
    connect(m_sidebar, &MainSidebarColumn::updateBadgeClicked, this,
            [this] { m_services.updateStore.presentUpdateDialog(); });

    m_resizeColumn = new MainSidebarResizeColumn(this);
    row->addWidget(m_resizeColumn);
    SidebarResizeHandle* handle = m_resizeColumn->handle();
    connect(handle, &SidebarResizeHandle::hoverChanged, this, [this](bool hovered) {
        // Hover is kept on this view and fed back to the column through refreshResizeColumn, like
        // the other resize-column inputs.
        m_isResizeHandleHovered = hovered;
        refreshResizeColumn();
    });
    connect(handle, &SidebarResizeHandle::dragChanged, this, &MainAppView::onDragChanged);
    connect(handle, &SidebarResizeHandle::dragEnded, this, &MainAppView::onDragEnded);

    m_detail = new QWidget(this);
    m_detail->setObjectName(QStringLiteral("mainDetailPane"));
    auto* detailLayout = new QVBoxLayout(m_detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    // Stretch factor 1 gives the detail pane all the width that the sidebar and resize column do
    // not take.
    row->addWidget(m_detail, 1);
    buildHomePage();

    m_updateDialog = new AppUpdateDialog(this);
    m_updateDialog->setObjectName(QStringLiteral("mainUpdateDialog"));
    m_updateDialog->hide();
    connect(m_updateDialog, &AppUpdateDialog::dismissRequested, this, [this] {
        // The dialog stays while an installation runs.
        if (m_services.updateStore.installPhase().isIdleOrFailed())
            m_services.updateStore.setDialogPresented(false);
    });
    connect(m_updateDialog, &AppUpdateDialog::installRequested, this,
            [this] { m_services.updateStore.installLatestUpdate(); });
    m_toast = new AppUpdateToast(this);
    m_toast->setObjectName(QStringLiteral("mainUpdateToast"));
    // The toast ignores the mouse, so clicks pass through it to whatever lies beneath.
    m_toast->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_toast->hide();

    PanelState& state = m_services.panelState;
    // refreshSidebar recomputes every sidebar input from the stores, so each of these signals
    // simply triggers a full refresh.
    connect(&state, &PanelState::sessionHistoryChanged, this, &MainAppView::refreshSidebar);
    connect(&state, &PanelState::uiFontSizeChanged, this, &MainAppView::refreshSidebar);
    connect(&state, &PanelState::sessionStoreStatusChanged, this, &MainAppView::refreshSidebar);
    connect(&state, &PanelState::isLoadingHistoryChanged, this, &MainAppView::refreshSidebar);
    connect(&m_services.localization, &LocalizationManager::languageChanged, this, [this] {
        refreshSidebar();
        refreshTopBar();
    });
    AppUpdateStore& updates = m_services.updateStore;
    connect(&updates, &AppUpdateStore::hasAvailableUpdateChanged, this, &MainAppView::refreshSidebar);
    connect(&updates, &AppUpdateStore::isDialogPresentedChanged, this, &MainAppView::refreshUpdateDialog);
    connect(&updates, &AppUpdateStore::latestReleaseChanged, this, &MainAppView::refreshUpdateDialog);
    connect(&updates, &AppUpdateStore::availabilityChanged, this, &MainAppView::refreshUpdateDialog);
    connect(&updates, &AppUpdateStore::installPhaseChanged, this, &MainAppView::refreshUpdateDialog);
    connect(&updates, &AppUpdateStore::toastMessageChanged, this, &MainAppView::refreshToast);
    connect(&m_services.presentation, &ChatPresentationStore::isDetachedChanged, this, &MainAppView::onDetachedChanged);
    connect(&ModelSettingsNavigation::shared(), &ModelSettingsNavigation::navigateToModelSettings, this,
            &MainAppView::onNavigateToModelSettings);
    connect(&m_services.accessibility, &AccessibilityPermissionManager::isAccessibilityEnabledChanged, this,
            &MainAppView::onAccessibilityChanged);
    // Full screen is followed for every window but tool windows (the floating panel is one).
    qApp->installEventFilter(this);

    // One pass of every refresh before the first show. showDetailPage then shows the home page,
    // which matches the starting selection.
    refreshSidebar();
    refreshTopBar();
    refreshResizeColumn();
    refreshUpdateDialog();
    refreshToast();
    showDetailPage();
}

MainAppView::~MainAppView() {
    qApp->removeEventFilter(this);
}

// Assembles the home page once. Afterwards it is only hidden and shown, while the settings pages
// are built on demand by showDetailPage.
void MainAppView::buildHomePage() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("homePage"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_sidebarToggle = new ChatTopBarIconButton(QStringLiteral("sidebar.left"), QString(),
                                               [this] { setSidebarCollapsed(!m_isSidebarCollapsed); });
    m_sidebarToggle->setObjectName(QStringLiteral("topBarSidebarButton"));
    m_newChat = new ChatTopBarIconButton(QStringLiteral("square.and.pencil"), QString(), [this] { startNewChat(); });
    m_newChat->setObjectName(QStringLiteral("topBarNewChatButton"));
    // The two icon buttons share one capsule; the detach button stands apart as a circle.
    auto* capsule = new ChatTopBarCapsuleButtonBar({m_sidebarToggle, m_newChat});
    m_detachButton = new ChatTopBarCircleButton(QStringLiteral("square.on.square.dashed"), QString(),
                                                [this] { m_services.presentation.toggleDetached(); });
    m_detachButton->setObjectName(QStringLiteral("topBarDetachButton"));
    // The window manager's title bar sits above the content here, so the bar keeps the small
    // top padding in and out of full screen.
    m_topBar = new ChatTopBar(6, 16, 10, false, capsule, m_detachButton, content);
    m_topBar->setObjectName(QStringLiteral("homeTopBar"));
    column->addWidget(m_topBar);

    m_dashboard = new HomeDashboardView(m_services.makeChatSurface(nullptr), m_services.presentation,
                                        m_services.operationSettings, m_services.localization, content);
    column->addWidget(m_dashboard, 1);
    // The column is wrapped in a background parented to the detail pane and added to the pane's
    // layout, so it fills the pane.
    m_homePage = new MainDetailBackground(content, m_detail);
    m_homePage->setObjectName(QStringLiteral("homePageBackground"));
    m_detail->layout()->addWidget(m_homePage);
}

void MainAppView::setColorScheme(ColorScheme scheme) {
    // An unchanged scheme returns at once. Otherwise, children that hold their own scheme are told
    // directly, and the rest are refreshed from m_scheme.
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    // Applied to the whole detail pane, which covers the home page and any settings page present
    // at this moment.
    ColorSchemeAware::apply(m_detail, scheme);
    m_dashboard->setColorScheme(scheme);
    if (m_guide)
        m_guide->setColorScheme(scheme);
    refreshSidebar();
    refreshResizeColumn();
    refreshUpdateDialog();
    refreshToast();
    update();
}

// --- Selection

MainSidebarItem MainAppView::detailItemFor(const std::optional<QString>& selection) {
    // Sessions and an empty selection show home. Only a string exactly equal to the model or
    // operation item's raw value picks those pages; any other string falls back to home.
    if (!selection || sessionIDIn(selection))
        return MainSidebarItem::home;
    if (*selection == MainSidebarItems::rawValue(MainSidebarItem::model))
        return MainSidebarItem::model;
    if (*selection == MainSidebarItems::rawValue(MainSidebarItem::operation))
        return MainSidebarItem::operation;
    return MainSidebarItem::home;
}

MainSidebarItem MainAppView::detailItem() const {
    return detailItemFor(m_selectionID);
}

void MainAppView::setSelectionID(const std::optional<QString>& selection) {
    // An equal selection returns early, so clicking the current row neither reselects the session
    // nor emits selectionIDChanged.
    if (selection == m_selectionID)
        return;
    m_selectionID = selection;
    // Only session selections touch PanelState; moving to home or a settings page leaves its
    // selected session unchanged.
    if (const std::optional<QUuid> id = sessionIDIn(selection))
        m_services.panelState.selectSession(*id);
    // The page is switched before the sidebar refresh and the signal, so listeners find the new
    // page already in place.
    showDetailPage();
    refreshSidebar();
    Q_EMIT selectionIDChanged();
}

void MainAppView::startNewChat() {
    // Always creates a new session and then selects it, using the prefix plus the id without
    // braces, which is the form sessionIDIn parses.
    const QUuid id = m_services.panelState.startNewSession();
    setSelectionID(sessionSelectionPrefix + id.toString(QUuid::WithoutBraces));
}

QWidget* MainAppView::currentPage() const {
    // A session selection also maps to home here, so it returns the home page.
    if (detailItem() == MainSidebarItem::home)
        return m_homePage;
    return m_otherPage ? m_otherPage->content() : nullptr;
}

void MainAppView::showDetailPage() {
    const MainSidebarItem item = detailItem();
    // Removes, hides and schedules deletion of the previous settings page. deleteLater defers
    // destruction until control returns to the event loop.
    auto dropOtherPage = [this] {
        if (!m_otherPage)
            return;
        m_detail->layout()->removeWidget(m_otherPage);
        m_otherPage->hide();
        m_otherPage->deleteLater();
        m_otherPage = nullptr;
    };
    if (item == MainSidebarItem::home) {
        dropOtherPage();
        m_homePage->show();
        return;
    }
    // Choosing the settings item already shown keeps its page and whatever state it holds.
    if (m_otherPage && m_otherPageItem == item)
        return;
    dropOtherPage();
    // The settings pages are made anew each time they are chosen, at their defaults.
    QWidget* page = item == MainSidebarItem::model
                        ? m_services.makeModelPage(nullptr)
                        : m_services.makeOperationPage(nullptr, m_services.hotKeyRegistration,
                                                       [this] { requestAccessibilityGuide(); });
    // The new background is parented to the pane and given the scheme itself, because it did not
    // exist when setColorScheme last applied the scheme to the pane.
    m_otherPage = new MainDetailBackground(page, m_detail);
    m_otherPage->setObjectName(item == MainSidebarItem::model ? QStringLiteral("modelPageBackground")
                                                              : QStringLiteral("operationPageBackground"));
    m_otherPageItem = item;
    ColorSchemeAware::apply(m_otherPage, m_scheme);
    // Home is hidden before the page is added, so the pane's layout never holds two visible pages.
    m_homePage->hide();
    m_detail->layout()->addWidget(m_otherPage);
    m_otherPage->show();
}

// --- Sidebar

void MainAppView::setSidebarCollapsed(bool collapsed) {
    // Hiding both the sidebar and the resize column lets the detail pane take the whole width.
    // m_sidebarWidth is kept, so expanding restores the earlier width.
    if (collapsed == m_isSidebarCollapsed)
        return;
    m_isSidebarCollapsed = collapsed;
    m_sidebar->setVisible(!collapsed);
    m_resizeColumn->setVisible(!collapsed);
    // The top bar is refreshed because the toggle's help text names the opposite action.
    refreshTopBar();
}

void MainAppView::refreshSidebar() {
    MainSidebarColumn::Inputs inputs;
    // Rounds to the nearest pixel; for example, 301.6 during a drag gives 302.
    inputs.width = int(std::lround(m_sidebarWidth));
    inputs.sessions = m_services.panelState.sessionHistory();
    inputs.selectionID = m_selectionID;
    inputs.detailItem = detailItem();
    inputs.fontSize = m_services.panelState.uiFontSize();
    inputs.colorScheme = m_scheme;
    inputs.hasAvailableUpdate = m_services.updateStore.hasAvailableUpdate();
    inputs.language = m_services.localization.effectiveLanguage();
    inputs.storeNotice = SessionStoreNotice::make(m_services.panelState.sessionStoreStatus(), m_services.localization);
    inputs.isLoadingHistory = m_services.panelState.isLoadingHistory();
    m_sidebar->setInputs(inputs);
}

void MainAppView::refreshTopBar() {
    const LocalizationManager& texts = m_services.localization;
    // Each button's accessible name is copied from its help text, so assistive tools read the same
    // localized words.
    m_sidebarToggle->setHelpText(
        texts.localized(m_isSidebarCollapsed ? QStringLiteral("sidebar.expand") : QStringLiteral("sidebar.collapse")));
    m_sidebarToggle->setAccessibleName(m_sidebarToggle->helpText());
    m_newChat->setHelpText(texts.localized(QStringLiteral("sidebar.newChat")));
    m_newChat->setAccessibleName(m_newChat->helpText());
    const bool detached = m_services.presentation.isDetached();
    // The symbol and the help text both flip with the detached state.
    m_detachButton->setSymbolName(detached ? QStringLiteral("square.on.square")
                                           : QStringLiteral("square.on.square.dashed"));
    m_detachButton->setHelpText(
        texts.localized(detached ? QStringLiteral("topbar.returnToMain") : QStringLiteral("topbar.detachToFloat")));
    m_detachButton->setAccessibleName(m_detachButton->helpText());
    m_resizeColumn->handle()->setAccessibleName(texts.localized(QStringLiteral("sidebar.resizeA11y")));
}

void MainAppView::refreshResizeColumn() {
    // The third input is true exactly while a drag is in progress.
    m_resizeColumn->setInputs({m_scheme, m_isResizeHandleHovered, m_resizeStartWidth.has_value()});
}

void MainAppView::onDragChanged(double translation) {
    // Translations are measured from the drag's start. The first call stores the current width,
    // and every later call adds to that same start. For example, from 280, translations of 50 and
    // then 250 give 330 and then 480, the latter clamped from 530.
    const double start = m_resizeStartWidth.value_or(m_sidebarWidth);
    if (!m_resizeStartWidth)
        m_resizeStartWidth = start;
    m_sidebarWidth = std::clamp(start + translation, minimumSidebarWidth, maximumSidebarWidth);
    refreshSidebar();
    refreshResizeColumn();
    Q_EMIT sidebarWidthChanged();
}

void MainAppView::onDragEnded(double translation) {
    // Applies the final translation to the stored start and then clears it. If no change arrived
    // first, the current width serves as the start.
    const double start = m_resizeStartWidth.value_or(m_sidebarWidth);
    m_sidebarWidth = std::clamp(start + translation, minimumSidebarWidth, maximumSidebarWidth);
    m_resizeStartWidth.reset();
    refreshSidebar();
    refreshResizeColumn();
    Q_EMIT sidebarWidthChanged();
}

// --- Presentation and navigation

void MainAppView::onDetachedChanged(bool detached) {
    // Only a change from detached to attached counts as a return. For example, true then false
    // sends the view home, while false then true only updates the top bar.
    const bool returned = m_wasDetached && !detached;
    m_wasDetached = detached;
    refreshTopBar();
    if (returned)
        setSelectionID(QStringLiteral("home"));
}

void MainAppView::onNavigateToModelSettings() {
    // The panel is reattached first, because the page is shown in this window.
    if (m_services.presentation.isDetached())
        m_services.presentation.setDetached(false);
    // The model page has no top bar: with the sidebar collapsed nothing there would lead away.
    setSidebarCollapsed(false);
    // After the return's own switch to home. The keyboard goes on from the first card: the
    // control that led here was on the page just left.
    QTimer::singleShot(0, this, [this] {
        setSelectionID(MainSidebarItems::rawValue(MainSidebarItem::model));
        // The cast yields null when the shown page is not a ModelSettingsView, and focus is then
        // left alone.
        if (auto* page = m_otherPage ? qobject_cast<ModelSettingsView*>(m_otherPage->content()) : nullptr)
            page->focusFirstCard();
    });
}

// --- Accessibility guide

void MainAppView::requestAccessibilityGuide() {
    // Set before the guide opens. Leaving through the guide's settings button keeps it set, so a
    // later grant still switches auto-quote on.
    m_pendingAutoQuote = true;
    setGuide(AccessibilityGuideType::toggleValidation);
}

void MainAppView::setGuide(std::optional<AccessibilityGuideType> type) {
    // An equal type returns early. Otherwise the current overlay is removed before a new one is
    // built, so at most one guide exists.
    if (type == m_guideType)
        return;
    m_guideType = type;
    if (m_guide) {
        m_guide->hide();
        m_guide->deleteLater();
        m_guide = nullptr;
    }
    if (!type)
        return;
    // The type is copied into the lambdas, because m_guideType may change before they run.
    const AccessibilityGuideType captured = *type;
    m_guide = new AccessibilityGuideOverlay(captured, m_scheme, this);
    m_guide->setObjectName(QStringLiteral("mainAccessibilityGuide"));
    // The guide is closed first. Polling and the access request then run from a zero timer, after
    // this signal handler has returned.
    connect(m_guide, &AccessibilityGuideOverlay::openSettingsRequested, this, [this, captured] {
        if (captured == AccessibilityGuideType::toggleValidation)
            m_pendingAutoQuote = true;
        setGuide(std::nullopt);
        QTimer::singleShot(0, this, [this] {
            m_services.accessibility.startAuthorizationPolling();
            m_services.accessibility.requestAccess();
        });
    });
    // Dismissing a toggle-validation guide drops the pending auto-quote, so a later grant does not
    // switch it on.
    connect(m_guide, &AccessibilityGuideOverlay::dismissRequested, this, [this, captured] {
        if (captured == AccessibilityGuideType::toggleValidation)
            m_pendingAutoQuote = false;
        setGuide(std::nullopt);
    });
    // Placed before it is shown, so it never appears at its default geometry.
    placeOverlays();
    m_guide->show();
}

void MainAppView::onAccessibilityChanged(bool enabled) {
    // Losing the permission changes nothing. Only a grant consumes the pending flag and closes any
    // guide.
    if (!enabled)
        return;
    if (m_pendingAutoQuote) {
        m_services.operationSettings.setAutoQuoteSelectionEnabled(true);
        m_pendingAutoQuote = false;
    }
    setGuide(std::nullopt);
}

// --- Update dialog and toast

void MainAppView::refreshUpdateDialog() {
    const AppUpdateStore& updates = m_services.updateStore;
    // The contents are pushed before visibility, and then the dialog is placed over the whole
    // view.
    m_updateDialog->setInputs(
        {m_scheme, updates.currentVersion(), updates.latestRelease(), updates.availability(), updates.installPhase()});
    m_updateDialog->setVisible(updates.isDialogPresented());
    placeOverlays();
}

QRect MainAppView::toastRect() const {
    const QSize size = m_toast->sizeHint();
    // Centred across and 28 pixels above the bottom edge. For example, a 300×40 toast in a
    // 1000×700 view sits at (350, 632).
    return {(width() - size.width()) / 2, height() - 28 - size.height(), size.width(), size.height()};
}

void MainAppView::refreshToast() {
    const std::optional<QString>& message = m_services.updateStore.toastMessage();
    // A cleared message leaves the toast's last text in place, so it slides out still showing it.
    if (message)
        m_toast->setInputs({m_scheme, *message});
    const bool shown = message.has_value();
    // With no change in visibility there is no animation, only re-placement, for example when the
    // text changes while the toast is shown.
    if (shown == m_toastShown) {
        placeOverlays();
        return;
    }
    m_toastShown = shown;
    // In from the bottom edge and out to it, fading, eased over 0.18 s.
    if (m_toastAnimation)
        m_toastAnimation->stop();
    const QRect rest = toastRect();
    // The off-screen position keeps the resting x and puts the toast's top at the view's bottom
    // edge.
    const QPoint below(rest.x(), height());
    // The opacity effect is made once and reused by every animation.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_toast->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(m_toast);
        m_toast->setGraphicsEffect(effect);
    }
    auto* group = new QParallelAnimationGroup(this);
    auto* move = new QPropertyAnimation(m_toast, "pos", group);
    move->setDuration(toastAnimationMs);
    move->setEasingCurve(QEasingCurve::InOutQuad);
    move->setStartValue(shown ? below : m_toast->pos());
    move->setEndValue(shown ? rest.topLeft() : below);
    auto* fade = new QPropertyAnimation(effect, "opacity", group);
    fade->setDuration(toastAnimationMs);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    fade->setStartValue(shown ? 0.0 : effect->opacity());
    fade->setEndValue(shown ? 1.0 : 0.0);
    group->addAnimation(move);
    group->addAnimation(fade);
    // A show places the toast below the edge before the group starts, so it slides in from there.
    // A hide instead calls QWidget::hide once the slide-out finishes.
    if (shown) {
        m_toast->resize(rest.size());
        m_toast->move(below);
        m_toast->show();
        m_toast->raise();
    } else {
        connect(group, &QAbstractAnimation::finished, m_toast, &QWidget::hide);
    }
    m_toastAnimation = group;
    // The group frees itself when it stops, and the QPointer then reads null, which lets
    // placeOverlays position the toast again.
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void MainAppView::placeOverlays() {
    // Later overlays lie above earlier ones: the guide, then the dialog, then the toast.
    if (m_guide) {
        m_guide->setGeometry(rect());
        m_guide->raise();
    }
    m_updateDialog->setGeometry(rect());
    m_updateDialog->raise();
    // While an animation runs, it owns the toast's position. Otherwise the toast is placed at rest
    // when shown, or just below the bottom edge when hidden.
    if (!m_toastAnimation || m_toastAnimation->state() != QAbstractAnimation::Running)
        m_toast->setGeometry(m_toastShown ? toastRect() : QRect(QPoint(toastRect().x(), height()), toastRect().size()));
    m_toast->raise();
}

void MainAppView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlays();
}

// --- Appearance and full screen

QWidget* MainAppView::mainWindow() const {
    return window();
}

void MainAppView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system. The start-up work below runs only for
    // shows the application triggers.
    if (event->spontaneous())
        return;
    QWidget* host = mainWindow();
    // A guard is attached at most once per window, and never when this view is itself the window.
    if (host && host != this && !host->findChild<WindowPlacementGuardHost*>())
        WindowPlacementGuardHost::attach(host);
    m_services.refreshGatewayConfiguration();
    AppUpdateStore& updates = m_services.updateStore;
    // The flag lives in the update store, so the background check starts only once, even if this
    // view is created or shown again.
    if (!updates.hasStartedBackgroundCheck()) {
        updates.setHasStartedBackgroundCheck(true);
        updates.checkForUpdatesInBackground();
    }
    m_services.startUpdaterIfNeeded();
    syncFullScreenState();
    // A second read 300 ms later catches a window state that changes shortly after the show.
    QTimer::singleShot(300, this, [this] { syncFullScreenState(); });
    if (!m_hasBeenShown) {
        m_hasBeenShown = true;
        // Signed in, the keyboard starts in the composer, unless something else in the window
        // already holds it. A control of this view holds it only because the toolkit passed
        // the focus on when the screen before it (launching, login) went away: the first in
        // the chain, the word mark, which is no place to start.
        QTimer::singleShot(0, this, [this] {
            const QWidget* focused = QApplication::focusWidget();
            // The composer gets focus when nothing holds it, when focus lies outside this window,
            // or when it sits on a control of this view.
            if (!focused || !window()->isAncestorOf(focused) || isAncestorOf(focused))
                m_services.panelState.requestComposerFocus();
        });
    }
}

void MainAppView::syncFullScreenState() {
    if (QWidget* host = mainWindow())
        setFullScreen(host->isFullScreen());
}

void MainAppView::setFullScreen(bool fullScreen) {
    // Only records the state, which the isFullScreen getter exposes.
    m_isFullScreen = fullScreen;
}

bool MainAppView::eventFilter(QObject* watched, QEvent* event) {
    // The filter never consumes an event; every event is passed on to the base implementation.
    if (event->type() == QEvent::WindowStateChange) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->isWindow() && widget->windowType() != Qt::Tool)
            setFullScreen(widget->windowState().testFlag(Qt::WindowFullScreen));
    }
    return QWidget::eventFilter(watched, event);
}
