#pragma once

#include "chat/ChatSessionSummary.h"
#include "config/ColorScheme.h"
#include "conversation_view/ImagePreviewItem.h"
#include "floating_panel/ChatSurfacePresentationRole.h"

#include <QAbstractAnimation>
#include <QPointer>
#include <QWidget>

#include <optional>

class AccessibilityGuideOverlay;
class AccessibilityPermissionManager;
class AppConfigStore;
class ChatPresentationStore;
class FloatingHistorySidebarView;
class FloatingPanelComposerView;
class FloatingPanelDropTargetBridge;
class FloatingPanelKeyboardShortcutBridge;
class FloatingPanelMessagesView;
class ImagePreviewSheet;
class LocalizationManager;
class OpenClawClient;
class OperationSettingsStore;
class PanelState;
class QKeyEvent;
class QMessageBox;
class QMimeData;
class SessionDeletionConfirmation;
class SettingsStore;

// The chat surface: the message list over the composer in a centred column, the history
// sidebar beside it where the presentation allows one, and over everything the image preview
// and the accessibility guide. Two instances live at once over one PanelState (the main
// window's home pane and the floating panel); only the image preview, the pending deletion and
// the drop highlight belong to each.
class FloatingPanelView : public QWidget {
    Q_OBJECT

public:
    static inline const QString sidebarWidthKey = QStringLiteral("zumvel.floating_history_sidebar_width");
    static constexpr double defaultSidebarWidth = 300;

    struct Configuration {
        bool enablesHistorySidebar = false;
        bool prefersWideContentWidth = true;
        bool showsBackfillActions = false;
        ChatSurfacePresentationRole presentationRole = ChatSurfacePresentationRole::standalone;

        // The floating panel's surface: with its history sidebar and the back-fill actions.
        static Configuration detachedFloating() {
            return {true, true, true, ChatSurfacePresentationRole::detachedFloating};
        }
        // The home page's surface in the main window, whose sidebar lists the history.
        static Configuration embeddedHome() { return {false, true, false, ChatSurfacePresentationRole::embeddedHome}; }
    };

    struct Stores {
        PanelState& state;
        AppConfigStore& configStore;
        OpenClawClient& openClawClient;
        ChatPresentationStore& chatPresentation;
        OperationSettingsStore& operationSettings;
        LocalizationManager& localization;
        AccessibilityPermissionManager& accessibility;
        SettingsStore& settings;
    };

    // Sizes of one evaluation, from the surface's width W and the stored sidebar width S.
    struct Layout {
        bool sidebarShown = false;
        double maxSidebarWidth = 0;
        double sidebarWidth = 0;
        double chatWidth = 0;
        double contentWidth = 0;
        double horizontalInset = 0;
        friend bool operator==(const Layout&, const Layout&) = default;
    };
    static Layout computeLayout(double width, double storedSidebarWidth, bool sidebarShown, bool wideContent);

    FloatingPanelView(Stores stores, Configuration configuration, QWidget* parent = nullptr);
    ~FloatingPanelView() override;

    void setColorScheme(ColorScheme scheme);
    ColorScheme colorScheme() const { return m_colorScheme; }
    const Configuration& configuration() const { return m_configuration; }

    Layout currentLayout() const;
    bool handlesScrollCommands() const;
    // Clamps a proposed sidebar width against the last evaluated surface width and stores it.
    void setSidebarWidth(double proposed);
    double storedSidebarWidth() const;

    // The key handler of the surface's window; true consumes the press.
    bool handleKeyDown(QKeyEvent& event);
    // The drop handler of the chat column; true accepts the drop.
    bool performDrop(const QMimeData& data);

    std::optional<ImagePreviewItem> imagePreview() const { return m_imagePreview; }
    void setImagePreview(const std::optional<ImagePreviewItem>& item);
    bool isChatAreaDropTargeted() const { return m_isChatAreaDropTargeted; }
    SessionDeletionConfirmation* deletionConfirmation() const { return m_deletion; }
    QMessageBox* deletionDialog() const { return m_deletionDialog; }

    FloatingPanelComposerView* composer() const { return m_composer; }
    FloatingPanelMessagesView* messages() const { return m_messages; }
    FloatingHistorySidebarView* sidebar() const { return m_sidebar; }
    QWidget* chatColumn() const { return m_chatColumn; }
    AccessibilityGuideOverlay* accessibilityGuide() const { return m_guide; }
    ImagePreviewSheet* previewSheet() const { return m_previewSheet; }
    FloatingPanelKeyboardShortcutBridge* keyboardBridge() const { return m_keyboard; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void relayout();
    void animateSidebar(bool shown, int sidebarWidth);
    void updateGuide();
    void presentDeletion();
    void setChatAreaDropTargeted(bool targeted);

    Stores m_stores;
    Configuration m_configuration;
    ColorScheme m_colorScheme = ColorScheme::light;
    std::optional<ImagePreviewItem> m_imagePreview;
    bool m_isChatAreaDropTargeted = false;
    double m_lastWidth = 0;
    std::optional<bool> m_sidebarShown;
    QPointer<QAbstractAnimation> m_sidebarTransition;

    FloatingHistorySidebarView* m_sidebar = nullptr;
    QWidget* m_chatColumn = nullptr;
    FloatingPanelMessagesView* m_messages = nullptr;
    FloatingPanelComposerView* m_composer = nullptr;
    ImagePreviewSheet* m_previewSheet = nullptr;
    AccessibilityGuideOverlay* m_guide = nullptr;
    FloatingPanelKeyboardShortcutBridge* m_keyboard = nullptr;
    FloatingPanelDropTargetBridge* m_drop = nullptr;
    SessionDeletionConfirmation* m_deletion = nullptr;
    QMessageBox* m_deletionDialog = nullptr;
};
