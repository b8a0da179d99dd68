/*
 * Declares the signed-in main view's state, actions and parts. The selection is one optional
 * string: "home", a sidebar item's raw value, or sessionSelectionPrefix followed by a session id.
 * detailItem derives the shown page from it. The width constants bound the draggable sidebar, and
 * the part getters expose child widgets. The other page, the guide and the toast animation are
 * held by QPointer, since each is deleted later and its pointer must read null once it is gone.
 */
#pragma once

#include "config/ColorScheme.h"
#include "desktop/AccessibilityGuideOverlay.h"
#include "desktop/AccessibilityGuideType.h"
#include "main_window/MainSidebarItem.h"
#include "main_window/MainWindowServices.h"
#include "settings/model/MainDetailBackground.h"

#include <QAbstractAnimation>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class AppUpdateDialog;
class AppUpdateToast;
class ChatTopBar;
class ChatTopBarIconButton;
class ChatTopBarCircleButton;
class HomeDashboardView;
class MainSidebarColumn;
class MainSidebarResizeColumn;
class SessionDeletionConfirmation;

// The main window's content once a user is signed in: the sidebar, its resize strip and the
// detail pane with the home page (top bar and the embedded chat surface), the model page or the
// operation page; over them the accessibility guide, the update dialog and the update toast.
// Its state starts afresh each time it is created (home selected, sidebar 280 wide and shown).
class MainAppView : public QWidget {
    Q_OBJECT

public:
    // A selection that starts with this is a session; the remainder must parse as a QUuid, or the
    // selection is treated as home.
    static inline const QString sessionSelectionPrefix = QStringLiteral("session:");
    static constexpr int minimumWidth = 980;
    static constexpr int minimumHeight = 640;
    // After any drag the sidebar width lies between the minimum and maximum below, because both
    // drag handlers clamp to them.
    static constexpr double initialSidebarWidth = 280;
    static constexpr double minimumSidebarWidth = 220;
    static constexpr double maximumSidebarWidth = 480;
    // The duration shared by the toast's slide and fade, which run in parallel.
    static constexpr int toastAnimationMs = 180;

    explicit MainAppView(MainWindowServices services, QWidget* parent = nullptr);
    ~MainAppView() override;

    void setColorScheme(ColorScheme scheme);
    ColorScheme colorScheme() const { return m_scheme; }

    // --- State
    std::optional<QString> selectionID() const { return m_selectionID; }
    void setSelectionID(const std::optional<QString>& selection);
    MainSidebarItem detailItem() const;
    static MainSidebarItem detailItemFor(const std::optional<QString>& selection);
    double sidebarWidth() const { return m_sidebarWidth; }
    // Holds the width at the start of a drag while one runs and is empty otherwise; the resize
    // column receives this as its dragging flag.
    std::optional<double> resizeStartWidth() const { return m_resizeStartWidth; }
    bool isSidebarCollapsed() const { return m_isSidebarCollapsed; }
    void setSidebarCollapsed(bool collapsed);
    bool isResizeHandleHovered() const { return m_isResizeHandleHovered; }
    bool isFullScreen() const { return m_isFullScreen; }
    bool isBrandHovered() const { return m_isBrandHovered; }
    std::optional<AccessibilityGuideType> accessibilityGuideType() const { return m_guideType; }
    // True from requestAccessibilityGuide until a grant or a dismissal of that guide. A grant
    // while it is set switches auto-quote on.
    bool pendingAutoQuoteEnableAfterAccessibilityGrant() const { return m_pendingAutoQuote; }
    // Dereferences the confirmation made in the constructor.
    SessionDeletionConfirmation& deletionConfirmation() const { return *m_deletion; }

    // --- Actions
    void startNewChat();
    // Reads whether the main window is in full screen.
    void syncFullScreenState();
    // What the operation page calls when auto-quote needs the accessibility permission.
    void requestAccessibilityGuide();

    // --- Parts, for tests and accessibility
    MainSidebarColumn* sidebar() const { return m_sidebar; }
    MainSidebarResizeColumn* resizeColumn() const { return m_resizeColumn; }
    QWidget* detailPane() const { return m_detail; }
    // For settings pages, returns the page's content rather than its background wrapper.
    QWidget* currentPage() const;
    HomeDashboardView* homeDashboard() const { return m_dashboard; }
    ChatTopBar* topBar() const { return m_topBar; }
    ChatTopBarIconButton* sidebarToggleButton() const { return m_sidebarToggle; }
    ChatTopBarIconButton* newChatButton() const { return m_newChat; }
    ChatTopBarCircleButton* detachButton() const { return m_detachButton; }
    AccessibilityGuideOverlay* accessibilityGuide() const { return m_guide; }
    AppUpdateDialog* updateDialog() const { return m_updateDialog; }
    AppUpdateToast* updateToast() const { return m_toast; }

Q_SIGNALS:
    void selectionIDChanged();
    void sidebarWidthChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildHomePage();
    void showDetailPage();
    void refreshSidebar();
    void refreshTopBar();
    void refreshResizeColumn();
    void onDragChanged(double translation);
    void onDragEnded(double translation);
    void onDetachedChanged(bool detached);
    void onNavigateToModelSettings();
    void setGuide(std::optional<AccessibilityGuideType> type);
    void onAccessibilityChanged(bool enabled);
    void refreshUpdateDialog();
    void refreshToast();
    void placeOverlays();
    QRect toastRect() const;
    void setFullScreen(bool fullScreen);
    QWidget* mainWindow() const;

    MainWindowServices m_services;
    ColorScheme m_scheme = ColorScheme::light;

    std::optional<AccessibilityGuideType> m_guideType;
    bool m_pendingAutoQuote = false;
    bool m_hasBeenShown = false;
    std::optional<QString> m_selectionID = QStringLiteral("home");
    double m_sidebarWidth = initialSidebarWidth;
    bool m_isSidebarCollapsed = false;
    std::optional<double> m_resizeStartWidth;
    bool m_isResizeHandleHovered = false;
    bool m_isFullScreen = false;
    bool m_isBrandHovered = false;
    // The last detached state, so onDetachedChanged can tell a return from the floating panel
    // apart from a detach.
    bool m_wasDetached = false;

    SessionDeletionConfirmation* m_deletion = nullptr;
    MainSidebarColumn* m_sidebar = nullptr;
    MainSidebarResizeColumn* m_resizeColumn = nullptr;
    QWidget* m_detail = nullptr;
    MainDetailBackground* m_homePage = nullptr;
    HomeDashboardView* m_dashboard = nullptr;
    ChatTopBar* m_topBar = nullptr;
    ChatTopBarIconButton* m_sidebarToggle = nullptr;
    ChatTopBarIconButton* m_newChat = nullptr;
    ChatTopBarCircleButton* m_detachButton = nullptr;
    // Deleted later when another page is chosen; the QPointer reads null once the widget is gone.
    QPointer<MainDetailBackground> m_otherPage;
    // Which settings item m_otherPage shows; it is meaningful only while m_otherPage is set.
    MainSidebarItem m_otherPageItem = MainSidebarItem::home;
    QPointer<AccessibilityGuideOverlay> m_guide;
    AppUpdateDialog* m_updateDialog = nullptr;
    AppUpdateToast* m_toast = nullptr;
    // The toast's target visibility, which differs from isVisible while the slide-out runs.
    bool m_toastShown = false;
    // The current toast animation, which deletes itself when stopped.
    QPointer<QAbstractAnimation> m_toastAnimation;
};
