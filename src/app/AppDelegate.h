#pragma once

#include "app/FloatingPanelFrame.h"
#include "app/FloatingPanelWindow.h"
#include "platform/ActiveWindow.h"

#include <QCoro/QCoroTask>
#include <QEvent>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QRectF>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AccessibilityPermissionManager;
class ActiveWindowSource;
class BackendRuntime;
class ChatPresentationStore;
class ClipboardSelectionMonitor;
class FrontmostApplicationTracker;
class GlobalHotKeyRegistration;
class GlobalHotKeyService;
class HotKeyPressGate;
class KeystrokeInjector;
class OperationSettingsStore;
class PanelState;
class QScreen;
class SettingsStore;

// The application's launch, run and quit work: decides whether a login-item launch keeps the
// main window hidden, starts the local backend and the desktop services, connects the global
// hot key to the floating presentation (only while a user is signed in), feeds copied text into
// the conversation, owns the floating panel, brings the main window back, and runs the one quit
// path. GUI thread.
class SecretStore;

class AppDelegate : public QObject {
    Q_OBJECT

public:
    struct Services {
        PanelState& panelState;
        ChatPresentationStore& presentation;
        OperationSettingsStore& operationSettings;
        SettingsStore& defaults;  // the saved panel frame
        GlobalHotKeyService& hotKeys;
        ClipboardSelectionMonitor& selectionMonitor;
        AccessibilityPermissionManager& accessibility;
        BackendRuntime& backend;
        FrontmostApplicationTracker& frontmost;
        // Asks the window manager for the focus on the panel's behalf.
        ActiveWindowSource& activeWindows;
        std::function<bool()> isSignedIn;
        // Starts the refresh of the local Ollama models; launch does not wait for it.
        std::function<void()> refreshOllamaModels;
        // The store whose queued writes and removals the quit waits for; none: nothing to wait for.
        SecretStore* secrets = nullptr;
        // Keys into native windows, for which the desktop may show a dialog asking the user; none:
        // no dialog of the desktop's comes for them.
        KeystrokeInjector* nativeKeystrokes = nullptr;
    };
    // What the quit path does around the delegate's own steps.
    struct QuitHooks {
        std::function<void()> closeInstanceSocket;
        std::function<void()> reopenInstanceSocket;
        std::function<void(int code)> exit;
    };
    using Relaunch = std::function<bool()>;
    static constexpr std::chrono::milliseconds flushLimit{5000};
    static constexpr std::chrono::milliseconds backendExitLimit{3000};
    static constexpr std::chrono::milliseconds agentStopLimit{6000};
    // What the quit gives the secret store's queue: each of its keyring calls ends within the
    // store's 3 s limit, so what an open keyring was handed is written within it; a job held at an
    // unlock prompt could wait a minute for the user, which a quit does not.
    static constexpr std::chrono::milliseconds secretsLimit{5000};
    // How long the quit waits for an unlock prompt of the secret store's to go once dismissed.
    static constexpr std::chrono::milliseconds promptCloseLimit{3000};

    explicit AppDelegate(Services services, QObject* parent = nullptr);
    ~AppDelegate() override;
    static Services standardServices();

    // The chat surface the panel hosts.
    void setSurfaceFactory(FloatingPanelWindow::SurfaceFactory factory);
    void setMainWindow(QWidget* window);
    QWidget* mainWindow() const { return m_mainWindow; }
    void setQuitHooks(QuitHooks hooks);
    // The scheme the panel draws in, now and when it is built.
    void setColorScheme(ColorScheme scheme);

    // --- Launch and run
    void applicationWillFinishLaunching(bool launchedAsLoginItem);
    // This copy was started by the hot key's command, with no copy running to hand the press to
    // (the desktop's shortcut outlived a copy that crashed): the press asks for the panel, as it
    // does of a running copy. The main window stays out of sight unless the user must sign in.
    // Call before applicationWillFinishLaunching; the answer waits for signInSettled.
    void launchedByHotKey(std::optional<std::chrono::steady_clock::time_point> pressedAt);
    // The start's sign-in is restored (true) or the user must sign in (false).
    void signInSettled(bool signedIn);
    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    void applicationDidResignActive();
    // Reopen: the main window on screen and in front; false when there is none.
    bool bringMainWindowForward();
    // The panel hidden, the main window in front (the model settings were asked for).
    void returnToMainWindow();
    // A press the desktop's command handed on (it tells no release). `pressedAt`: when the key was
    // pressed, where the command said so (it may reach this copy a while later); now when not told.
    // Repeats of one press are one press (see HotKeyPressGate), acted on a turn later.
    void handleHotKeyPressed(std::optional<std::chrono::steady_clock::time_point> pressedAt = std::nullopt);
    void updateSelectionMonitor(bool enabled);
    // The hot key's registration, made with the delegate (none under a development preview):
    // views may take it before the launch work runs.
    GlobalHotKeyRegistration* hotKeyRegistration() const { return m_hotKey.get(); }

    // --- Floating panel
    FloatingPanelWindow* window() const { return m_window; }
    void createFloatingPanelIfNeeded();
    void showFloatingPanel();
    void snapFloatingPanel(FloatingPanelFrame::Edge edge);
    void saveFloatingPanelFrame(const QRectF& frame);
    std::optional<QRectF> savedFloatingPanelFrame() const;
    static QScreen* screenUnderPointer();
    static QRectF preferredVisibleFrame();

    // --- Quit
    // Who asked for the quit: the user (the quit key), who is asked what to do with changes that
    // wait for the locked keyring; or the system (a signal, the session's end, the updater), whose
    // quit is not held up: what waits is noted for the next start.
    enum class QuitOrigin { system, user };
    // Starts the quit path unless it runs already. `relaunch` (the updater's) runs at its end;
    // the process exits only when it succeeds. A user's quit while the secret store has changes
    // waiting for the keyring first asks (keyringQuitQuestion()): unlock and quit once they are
    // stored (the keyring opened by any means ends the wait), quit without them, or stay.
    void requestQuit(Relaunch relaunch = {}, QuitOrigin origin = QuitOrigin::system);
    QCoro::Task<void> quit(Relaunch relaunch);
    bool isQuitting() const { return m_quitting; }
    // The question of a user's quit while it is open.
    QMessageBox* keyringQuitQuestion() const { return m_keyringQuestion; }
    // A user's quit waits for what waits to reach the keyring.
    bool isWaitingForKeyringToQuit() const { return m_quitAfterUnlock.has_value(); }

Q_SIGNALS:
    // Each step of the quit path as it completes: "socket", "flush", "hotKey", "poll",
    // "backend", "secrets" (with a secret store), then "relaunch" when one was asked for.
    void quitStepFinished(const QString& step);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void answerLaunchPress();
    // The hot key's press acted on: the panel comes or goes. `keyDown`: the key may still be down.
    void actOnHotKey(std::optional<std::chrono::steady_clock::time_point> pressedAt, bool keyDown);
    // Brings the panel to front and asks the window manager for its focus until it has it.
    void activateFloatingPanel();
    // The panel shown and on screen as the window system has it.
    bool isFloatingPanelOnScreen() const;
    bool isFloatingPanelDialog(const QWidget* window) const;
    // Whether the desktop may be showing a dialog of its own for this application: asking the user
    // for the key that shows the panel, or for the keys Insert types.
    bool isDesktopAskingUser() const;
    // The panel steps behind the desktop's dialog while one may show, and stays above the other
    // windows otherwise.
    void followDesktopDialogs();
    void watchFloatingPanelDialog(QWidget* widget, QEvent::Type type);
    void observeOperationSettings();
    void observeAccessibility(bool enabled);
    void observePresentation(bool detached);
    void hideFloatingPanel();
    void quitStep(const QString& step);
    // The question of a user's quit with changes waiting for the keyring (`stillLocked`: an unlock
    // was just tried); its answers go on with `relaunch`.
    void askAboutWaitingSecrets(Relaunch relaunch, bool stillLocked);
    // Asks the store to unlock the keyring for the quit that waits, which goes on once nothing
    // waits (the question comes again when the keyring stays locked).
    void unlockThenQuit();
    // What waits changed while a user's quit waits for the unlock.
    void secretsWaitingChanged();

    Services m_services;
    QuitHooks m_quitHooks;
    FloatingPanelWindow::SurfaceFactory m_surfaceFactory;
    QPointer<QWidget> m_mainWindow;
    QPointer<FloatingPanelWindow> m_window;
    // The same window as a plain widget: its dialogs' events are still looked at while it is
    // being destroyed, when it may no longer be taken as a FloatingPanelWindow.
    QPointer<QWidget> m_panelWidget;
    std::unique_ptr<GlobalHotKeyRegistration> m_hotKey;
    HotKeyPressGate* m_hotKeyPresses = nullptr;
    // The panel is being shown by a press of the hot key whose key may still be down.
    bool m_showingWithHotKeyDown = false;
    // The window that was in front when the panel was last shown.
    std::optional<ActiveWindow> m_windowBeforePanel;
    // The dialog of the panel that holds the focus, and the one the input being handled goes to.
    QPointer<QWidget> m_focusedPanelDialog;
    QPointer<QWidget> m_answeredPanelDialog;
    ColorScheme m_scheme = ColorScheme::light;
    bool m_launched = false;
    bool m_quitting = false;
    // The hot key's press this copy was started for, not answered yet.
    std::optional<std::optional<std::chrono::steady_clock::time_point>> m_launchPress;
    std::optional<bool> m_signedInAtStart;
    QPointer<QMessageBox> m_keyringQuestion;
    // The user's quit that waits, from its question on, for what waits to reach the keyring (the
    // relaunch it carries).
    std::optional<Relaunch> m_quitAfterUnlock;
    // The unlock the user's quit asked the store for, numbered: a later one supersedes it.
    quint64 m_unlockRequests = 0;
    bool m_lastAccessibility = false;
};
