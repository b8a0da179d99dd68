#pragma once

#include "account/AuthenticatedUser.h"

#include <QString>

#include <functional>
#include <optional>

class AccessibilityPermissionManager;
class AppConfigStore;
class AppUpdateStore;
class AuthStore;
class ChatPresentationStore;
class GlobalHotKeyRegistration;
class LocalizationManager;
class OpenClawClient;
class OperationSettingsStore;
class PanelState;
class QWidget;
class SessionDeletionConfirmation;
class SettingsStore;

// What the main view shows and calls: the shared state objects, and the pages and actions of
// other parts of the application. shared() gives the application's own; tests give theirs.
// A page or action left empty gets its standard form (or, where that part is not built in yet,
// a placeholder).
struct MainWindowServices {
    PanelState& panelState;
    ChatPresentationStore& presentation;
    AppConfigStore& configStore;
    OpenClawClient& openClawClient;
    OperationSettingsStore& operationSettings;
    AccessibilityPermissionManager& accessibility;
    AppUpdateStore& updateStore;
    LocalizationManager& localization;
    AuthStore& authStore;

    // The embedded chat surface of the home page (the chat surface in its home role).
    std::function<QWidget*(QWidget* parent)> makeChatSurface;
    // The model settings page.
    std::function<QWidget*(QWidget* parent)> makeModelPage;
    // The operation settings page; the action asks for the accessibility guide.
    std::function<QWidget*(QWidget* parent, GlobalHotKeyRegistration* hotKeys,
                           std::function<void()> onAccessibilityPermissionRequired)>
        makeOperationPage;
    // Asks whether to delete the held session, over the window, and answers the confirmation.
    std::function<void(QWidget* window, SessionDeletionConfirmation& confirmation)> presentDeletionDialog;
    // The gateway configuration re-read on every show.
    std::function<void()> refreshGatewayConfiguration;
    // Starts the updater once.
    std::function<void()> startUpdaterIfNeeded;
    // Shows the system settings window.
    std::function<void()> showSystemSettings;
    // Opens the feedback form for the signed-in user (none when nobody is) and this version.
    std::function<void(const std::optional<AuthenticatedUser>& user, const QString& version)> openFeedbackForm;
    // The shell's hot-key registration, handed to the operation page; none without a shell.
    GlobalHotKeyRegistration* hotKeyRegistration = nullptr;
    // The settings the chat surface keeps its sidebar width in; the standard ones when null.
    SettingsStore* settings = nullptr;

    static MainWindowServices shared(GlobalHotKeyRegistration* hotKeyRegistration = nullptr);
    // Fills every empty page and action with its standard form.
    void fillDefaults();
};
