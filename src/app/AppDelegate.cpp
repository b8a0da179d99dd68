#include "app/AppDelegate.h"

#include "account/AuthStore.h"
#include "app/HotKeyPressGate.h"
#include "app/KeyringQuitDialog.h"
#include "app/SettingsRecoveryNotice.h"
#include "backend/BackendRuntime.h"
#include "chat/ChatPresentationStore.h"
#include "config/AppConfigStore.h"
#include "config/LocalizationManager.h"
#include "config/OperationSettingsStore.h"
#include "conversation/PanelState.h"
#include "desktop/AccessibilityPermissionManager.h"
#include "desktop/ClipboardSelectionMonitor.h"
#include "desktop/FrontmostApplicationTracker.h"
#include "desktop/GlobalHotKeyRegistration.h"
#include "desktop/LaunchEnvironment.h"
#include "desktop/WindowPlacement.h"
#include "platform/ActiveWindowSource.h"
#include "platform/DesktopServices.h"
#include "platform/GlobalHotKeyService.h"
#include "platform/KeystrokeInjector.h"
#include "platform/SecretStore.h"
#include "platform/core/AppLog.h"
#include "platform/core/SettingsStore.h"
#include "platform/core/SignalOrTimeout.h"
#include "ui_kit/KeyboardFocus.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <memory>
#include <utility>

namespace {

constexpr QStringView kTag = u"AppDelegate";

// Signals when an awaited task has ended, so the quit path can wait for it with a limit.
class TaskEnd : public QObject {
    Q_OBJECT

public:
    bool ended = false;
    void end() {
        ended = true;
        Q_EMIT finished();
    }

Q_SIGNALS:
    void finished();
};

QCoro::Task<void> runAndSignal(QCoro::Task<void> task, std::shared_ptr<TaskEnd> end) {
    co_await std::move(task);
    end->end();
}

// Waits for the task, at most `limit`; true when it ended in time.
QCoro::Task<bool> awaitWithin(QCoro::Task<void> task, std::chrono::milliseconds limit) {
    auto end = std::make_shared<TaskEnd>();
    runAndSignal(std::move(task), end);
    if (end->ended)
        co_return true;
    const bool signalled = co_await SignalOrTimeout(end.get(), &TaskEnd::finished, limit);
    co_return signalled || end->ended;
}

QCoro::Task<void> untilFinished(QFuture<bool> future) {
    co_await future;
}

// Until the chat surface is hosted here: a plain composer over the shared conversation state,
// taking the focus whenever the state asks for it.
QWidget* placeholderSurface(QWidget* parent, PanelState& state) {
    auto* surface = new QWidget(parent);
    surface->setObjectName(QStringLiteral("chatSurface"));
    auto* layout = new QVBoxLayout(surface);
    layout->setContentsMargins(16, 8, 16, 16);
    layout->addStretch(1);
    auto* composer = new QPlainTextEdit(surface);
    composer->setObjectName(QStringLiteral("composer"));
    LocalizationManager& texts = LocalizationManager::shared();
    auto applyName = [composer, &texts] {
        composer->setAccessibleName(texts.localized(QStringLiteral("composer.regionA11y")));
    };
    applyName();
    QObject::connect(&texts, &LocalizationManager::languageChanged, composer, applyName);
    composer->setFixedHeight(96);
    layout->addWidget(composer);
    QObject::connect(&state, &PanelState::composerFocusTokenChanged, composer,
                     [composer] { composer->setFocus(Qt::OtherFocusReason); });
    return surface;
}

}  // namespace

AppDelegate::AppDelegate(Services services, QObject* parent) : QObject(parent), m_services(std::move(services)) {
    m_surfaceFactory = [this](QWidget* parent) { return placeholderSurface(parent, m_services.panelState); };
    if (m_services.secrets)
        connect(&m_services.secrets->notices(), &SecretStoreNotices::pendingChanged, this,
                &AppDelegate::secretsWaitingChanged);
    if (isRunningForPreviews())
        return;
    // Made with the delegate, before any window: the main view built for a restored sign-in
    // (which comes before the launch work) takes it to say whether the desktop granted the key.
    // Registered at once and again on every change of the setting; a press is acted on when the
    // gate says, at the earliest one turn of the event loop later.
    m_hotKeyPresses = new HotKeyPressGate(
        m_services.hotKeys,
        [this](std::optional<std::chrono::steady_clock::time_point> pressedAt, bool keyDown) {
            actOnHotKey(pressedAt, keyDown);
        },
        this);
    m_hotKey = std::make_unique<GlobalHotKeyRegistration>(m_services.hotKeys, m_services.operationSettings,
                                                          [gate = QPointer<HotKeyPressGate>(m_hotKeyPresses)] {
                                                              if (gate)
                                                                  gate->pressed();
                                                          });
    // Typing in the panel ends what may be a held key's stream of presses from the desktop's command.
    connect(&m_services.panelState, &PanelState::questionInputChanged, m_hotKeyPresses, &HotKeyPressGate::userTyped);
    connect(m_hotKey.get(), &GlobalHotKeyRegistration::desktopConsentChanged, this, &AppDelegate::followDesktopDialogs);
    if (m_services.nativeKeystrokes)
        m_services.nativeKeystrokes->watchAskingUser(this, [this](bool) { followDesktopDialogs(); });
}

AppDelegate::~AppDelegate() = default;

AppDelegate::Services AppDelegate::standardServices() {
    return Services{
        PanelState::shared(),
        ChatPresentationStore::shared(),
        OperationSettingsStore::shared(),
        SettingsStore::standard(),
        *DesktopServices::shared().hotKeys,
        ClipboardSelectionMonitor::shared(),
        AccessibilityPermissionManager::shared(),
        BackendRuntime::shared(),
        FrontmostApplicationTracker::shared(),
        *DesktopServices::shared().activeWindows,
        [] { return AuthStore::shared().phase().kind() == AuthStore::Phase::Kind::signedIn; },
        [] { AppConfigStore::shared().refreshOllamaModels(); },
        &SecretStore::standard(),
        DesktopServices::shared().nativeKeystrokes.get(),
    };
}

void AppDelegate::setSurfaceFactory(FloatingPanelWindow::SurfaceFactory factory) {
    m_surfaceFactory = std::move(factory);
}

void AppDelegate::setMainWindow(QWidget* window) {
    m_mainWindow = window;
}

void AppDelegate::setColorScheme(ColorScheme scheme) {
    m_scheme = scheme;
    if (m_window)
        m_window->setColorScheme(scheme);
}

void AppDelegate::setQuitHooks(QuitHooks hooks) {
    m_quitHooks = std::move(hooks);
}

// --- Launch and run

void AppDelegate::applicationWillFinishLaunching(bool launchedAsLoginItem) {
    if (isRunningForPreviews() || !launchedAsLoginItem || m_services.operationSettings.openOnLoginEnabled())
        return;
    shouldOrderOutMainWindowOnce = true;
}

void AppDelegate::launchedByHotKey(std::optional<std::chrono::steady_clock::time_point> pressedAt) {
    if (isRunningForPreviews())
        return;
    m_launchPress = pressedAt;
    shouldOrderOutMainWindowOnce = true;
}

void AppDelegate::signInSettled(bool signedIn) {
    m_signedInAtStart = signedIn;
    answerLaunchPress();
}

void AppDelegate::answerLaunchPress() {
    if (!m_launchPress || !m_launched || !m_signedInAtStart)
        return;
    const std::optional<std::chrono::steady_clock::time_point> pressedAt = *m_launchPress;
    m_launchPress.reset();
    if (*m_signedInAtStart) {
        AppLog::info(kTag, QStringLiteral("started by the hot key: the panel comes up"));
        actOnHotKey(pressedAt, true);
    } else {
        AppLog::info(kTag, QStringLiteral("started by the hot key before a sign-in: the main window comes up"));
        bringMainWindowForward();
    }
}

void AppDelegate::applicationDidFinishLaunching() {
    if (isRunningForPreviews() || m_launched)
        return;
    m_launched = true;
    m_services.backend.startIfNeeded();
    m_services.frontmost.installFrontmostApplicationTracking();
    // A paste into a native Wayland window waits for the compositor to give it the focus back,
    // which it does once the panel is gone.
    connect(&m_services.frontmost, &FrontmostApplicationTracker::focusReturnRequested, this, [this] {
        if (m_services.presentation.isDetached())
            m_services.presentation.setDetached(false);
    });
    if (m_services.refreshOllamaModels)
        m_services.refreshOllamaModels();
    observeOperationSettings();
    m_lastAccessibility = m_services.accessibility.isAccessibilityEnabled();
    connect(&m_services.accessibility, &AccessibilityPermissionManager::isAccessibilityEnabledChanged, this,
            &AppDelegate::observeAccessibility);
    connect(&m_services.presentation, &ChatPresentationStore::isDetachedChanged, this,
            &AppDelegate::observePresentation);
    // A newer copy with nothing to quote (a picture, a password) leaves the older text unquoted:
    // it is no longer what the user copied last.
    connect(&m_services.selectionMonitor, &ClipboardSelectionMonitor::captureSuperseded, this,
            [this] { m_services.panelState.setCurrentSelection(std::nullopt, std::nullopt); });
    updateSelectionMonitor(m_services.operationSettings.autoQuoteSelectionEnabled());
    QTimer::singleShot(0, this, &AppDelegate::createFloatingPanelIfNeeded);
    if (m_launchPress && m_services.isSignedIn && m_services.isSignedIn())
        m_signedInAtStart = true;
    QTimer::singleShot(0, this, &AppDelegate::answerLaunchPress);
    // A settings file that did not parse was kept aside and the start went on without it.
    if (const QString kept = m_services.defaults.setAsideFile(); !kept.isEmpty())
        SettingsRecoveryNotice::showOver(m_mainWindow, kept, LocalizationManager::shared());
}

void AppDelegate::observeOperationSettings() {
    // The hot key follows its setting since the delegate was made.
    connect(&m_services.operationSettings, &OperationSettingsStore::autoQuoteSelectionEnabledChanged, this,
            &AppDelegate::updateSelectionMonitor);
}

void AppDelegate::observeAccessibility(bool enabled) {
    if (enabled == m_lastAccessibility)
        return;
    m_lastAccessibility = enabled;
    if (!enabled || !m_services.operationSettings.autoQuoteSelectionEnabled() ||
        !m_services.selectionMonitor.isRunning())
        return;
    m_services.selectionMonitor.removeInputMonitors();
    m_services.selectionMonitor.installInputMonitors();
}

void AppDelegate::observePresentation(bool detached) {
    if (detached) {
        createFloatingPanelIfNeeded();
        showFloatingPanel();
    } else {
        hideFloatingPanel();
    }
}

void AppDelegate::updateSelectionMonitor(bool enabled) {
    if (enabled) {
        m_services.selectionMonitor.start([self = QPointer<AppDelegate>(this)](const QString& text) {
            if (self)
                self->m_services.panelState.setCurrentSelection(text, QDateTime::currentDateTimeUtc());
        });
    } else {
        m_services.selectionMonitor.stop();
        m_services.panelState.setCurrentSelection(std::nullopt, std::nullopt);
    }
}

void AppDelegate::handleHotKeyPressed(std::optional<std::chrono::steady_clock::time_point> pressedAt) {
    if (m_hotKeyPresses)
        m_hotKeyPresses->pressedByCommand(pressedAt);
}

void AppDelegate::actOnHotKey(std::optional<std::chrono::steady_clock::time_point> pressedAt, bool keyDown) {
    // Before the launch work nothing shows the panel yet.
    if (!m_launched || m_quitting || !m_services.isSignedIn || !m_services.isSignedIn()) {
        AppLog::info(kTag, QStringLiteral("hot key pressed: no panel before the launch or the sign-in"));
        return;
    }
    // A panel that the window manager took off screen meanwhile (Plasma hides a tool window of
    // an application that is no longer active) is brought back: the press asks for the panel.
    if (m_services.presentation.isDetached() && m_window && !isFloatingPanelOnScreen()) {
        AppLog::info(kTag, QStringLiteral("the hot key shows the panel the window manager had hidden"));
        m_services.frontmost.rememberActiveWindow();
        m_services.selectionMonitor.expectCopyOnActivation(pressedAt);
        m_showingWithHotKeyDown = keyDown;
        showFloatingPanel();
        return;
    }
    // The window the key was pressed over is where a reply is written back, and a copy made in
    // it just before is looked for as the panel comes up.
    if (!m_services.presentation.isDetached()) {
        m_services.frontmost.rememberActiveWindow();
        m_services.selectionMonitor.expectCopyOnActivation(pressedAt);
        m_showingWithHotKeyDown = keyDown;
    }
    m_services.presentation.toggleDetached();
    m_showingWithHotKeyDown = false;
}

bool AppDelegate::isFloatingPanelOnScreen() const {
    return m_window && m_window->isVisible() && m_services.activeWindows.isWindowShown(m_window->winId());
}

void AppDelegate::applicationDidBecomeActive() {
    m_services.panelState.expireStaleSelection();
    m_services.selectionMonitor.poll(true);
    m_services.accessibility.refreshTrust();
}

void AppDelegate::applicationDidResignActive() {
    m_services.selectionMonitor.resetCaptureBaseline();
}

bool AppDelegate::bringMainWindowForward() {
    // The main window itself, never whichever other window happens to be first (the hidden
    // settings window would be).
    if (!m_mainWindow)
        return false;
    WindowPlacement::bringToFront(m_mainWindow);
    return true;
}

void AppDelegate::returnToMainWindow() {
    // The main window takes the focus here, not the window the panel was shown over.
    m_windowBeforePanel.reset();
    if (m_services.presentation.isDetached())
        m_services.presentation.setDetached(false);
    bringMainWindowForward();
}

// --- Floating panel

QScreen* AppDelegate::screenUnderPointer() {
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        return primary;
    const auto screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.first();
}

QRectF AppDelegate::preferredVisibleFrame() {
    if (QScreen* screen = screenUnderPointer())
        return QRectF(screen->availableGeometry());
    return FloatingPanelFrame::fallbackVisibleFrame;
}

void AppDelegate::createFloatingPanelIfNeeded() {
    if (m_window || m_quitting)
        return;
    auto* panel = new FloatingPanelWindow(m_surfaceFactory);
    panel->setColorScheme(m_scheme);
    panel->setKeptAbove(!isDesktopAskingUser());
    const QRectF frame = savedFloatingPanelFrame().value_or(FloatingPanelFrame::defaultFrame(preferredVisibleFrame()));
    panel->setFrame(frame.toRect());
    WindowPlacement::keepOnScreen(panel, screenUnderPointer());
    connect(panel, &FloatingPanelWindow::closeRequested, this, [this] {
        if (m_services.presentation.isDetached())
            m_services.presentation.setDetached(false);
        else
            hideFloatingPanel();
    });
    connect(panel, &FloatingPanelWindow::sidebarToggleRequested, this, [this] {
        m_services.panelState.setFloatingHistorySidebarVisible(
            !m_services.panelState.isFloatingHistorySidebarVisible());
    });
    connect(panel, &FloatingPanelWindow::newSessionRequested, this,
            [this] { m_services.panelState.startNewSession(); });
    connect(panel, &FloatingPanelWindow::snapRequested, this, &AppDelegate::snapFloatingPanel);
    connect(panel, &FloatingPanelWindow::userFrameChanged, this,
            [this](const QRect& frame) { saveFloatingPanelFrame(QRectF(frame)); });
    connect(panel, &QObject::destroyed, this, [this] {
        // Forgotten before anyone is told: the pointers still hold the window while it is
        // destroyed, when it is no longer a FloatingPanelWindow to be asked.
        m_window = nullptr;
        m_panelWidget = nullptr;
        if (m_services.presentation.isDetached())
            m_services.presentation.setDetached(false);
    });
    m_window = panel;
    m_panelWidget = panel;
    // The dialogs opened from the panel give it the focus back as they close.
    qApp->installEventFilter(this);
}

bool AppDelegate::isDesktopAskingUser() const {
    return (m_services.nativeKeystrokes && m_services.nativeKeystrokes->isAskingUser()) ||
           (m_hotKey && m_hotKey->desktopConsent() == GlobalHotKeyService::DesktopConsent::asking);
}

void AppDelegate::followDesktopDialogs() {
    const bool above = !isDesktopAskingUser();
    if (!m_window || m_window->isKeptAbove() == above)
        return;
    AppLog::info(kTag, above ? QStringLiteral("the desktop's dialog is over: the panel stays above other windows again")
                             : QStringLiteral("the desktop may be asking the user in a dialog of its own: the panel "
                                              "steps behind it"));
    m_window->setKeptAbove(above);
}

void AppDelegate::showFloatingPanel() {
    if (!m_window)
        return;
    m_services.panelState.expireStaleSelection();
    m_services.panelState.setFloatingHistorySidebarVisible(false);
    WindowPlacement::keepOnScreen(m_window, screenUnderPointer());
    // The window in front now (another application's, or the main window) gets the focus back
    // when the panel goes.
    const bool onScreen = isFloatingPanelOnScreen();
    if (!onScreen) {
        m_windowBeforePanel = m_services.activeWindows.activeWindow();
        if (m_windowBeforePanel &&
            (m_windowBeforePanel->windowId == 0 || m_windowBeforePanel->windowId == m_window->winId()))
            m_windowBeforePanel.reset();
    }
    // A window the window manager hid keeps hidden through a plain show: it is withdrawn first
    // and mapped anew.
    if (!onScreen && m_window->isVisible())
        m_window->hide();
    // The hot key's own key, still down, types nothing into the panel it brings up.
    if (std::exchange(m_showingWithHotKeyDown, false))
        m_window->expectHotKeyActivation(m_services.operationSettings.hotKeySetting().keyCode);
    // Typing needs the keyboard focus on X11, so a show takes it.
    m_window->show();
    activateFloatingPanel();
    m_services.panelState.panelShown();
}

void AppDelegate::activateFloatingPanel() {
    m_window->raise();
    m_window->activateWindow();
    // A window shown again without fresh user input is not focused by the window manager on
    // its own; the request goes through it as a pager's would.
    // It is asked again until the window manager has the window mapped and focused and the
    // toolkit knows it.
    const quint64 windowId = m_window->winId();
    m_services.activeWindows.activateWindow(windowId);
    auto* retry = new QTimer(m_window);
    retry->setObjectName(QStringLiteral("panelActivationRetry"));
    retry->setInterval(50);
    // Once the window manager has had the panel in front, a window that comes to front after it
    // was the user's choice (a click elsewhere right after the key): asking again would take the
    // focus back from it.
    auto reached = std::make_shared<bool>(false);
    connect(&m_services.activeWindows, &ActiveWindowSource::activeWindowChanged, retry,
            [reached, windowId](const std::optional<ActiveWindow>& window) {
                if (window && window->windowId == windowId)
                    *reached = true;
            });
    // The desktop's report can come too late to tell: the panel in front for a moment, then another
    // window, read as another window only. The toolkit hears of the panel's focus on its own.
    connect(qApp, &QGuiApplication::focusWindowChanged, retry, [this, reached](QWindow* focused) {
        if (focused && m_window && focused == m_window->windowHandle())
            *reached = true;
    });
    connect(retry, &QTimer::timeout, m_window, [this, retry, windowId, reached, attempts = 0]() mutable {
        if (!m_window || !m_window->isVisible() || ++attempts > 20) {
            retry->deleteLater();
            return;
        }
        const auto active = m_services.activeWindows.activeWindow();
        const bool focused = active && active->windowId == windowId;
        if ((focused && m_window->isActiveWindow()) || (!focused && *reached)) {
            retry->deleteLater();
            return;
        }
        if (focused) {
            // The window manager has focused it, but the focus change did not reach the
            // toolkit (the window had been focused before it was hidden): say so to it. Qt 6.5
            // deprecated this call for activateWindow(), which asks the window manager again and
            // so would change nothing here: the toolkit alone must learn it.
            QT_WARNING_PUSH
            QT_WARNING_DISABLE_DEPRECATED
            QApplication::setActiveWindow(m_window);
            QT_WARNING_POP
            return;
        }
        m_services.activeWindows.activateWindow(windowId);
    });
    retry->start();
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Close:
        case QEvent::Hide:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
            if (watched->isWidgetType())
                watchFloatingPanelDialog(static_cast<QWidget*>(watched), event->type());
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

bool AppDelegate::isFloatingPanelDialog(const QWidget* window) const {
    // A window of the dialog kind whose parent lies in the panel.
    if (!m_panelWidget || window == m_panelWidget || !window->isWindow() ||
        (window->windowType() != Qt::Dialog && window->windowType() != Qt::Sheet))
        return false;
    const QWidget* parent = window->parentWidget();
    return parent && parent->window() == m_panelWidget;
}

void AppDelegate::watchFloatingPanelDialog(QWidget* widget, QEvent::Type type) {
    // When a dialog of the panel closes, the window manager hands its focus to the ordinary
    // window it focused last, never to a tool window such as the panel: the keys after the
    // answer would reach the application the panel was shown over. A dialog that held the focus
    // until it closed, or that the user has just answered, gives it back to the panel; one closed
    // while the user worked elsewhere leaves the focus there. Whether it held the focus is
    // known from before it closed: hiding it deactivates it, and the window manager soon names
    // another window.
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::MouseButtonPress ||
        type == QEvent::MouseButtonRelease) {
        QWidget* window = widget->window();
        if (!isFloatingPanelDialog(window))
            return;
        // Input to the dialog: an answer closes it while this event is handled.
        m_answeredPanelDialog = window;
        QTimer::singleShot(0, this, [this] { m_answeredPanelDialog = nullptr; });
        return;
    }
    if (!isFloatingPanelDialog(widget))
        return;
    if (type == QEvent::Close) {
        // About to go while it holds the keyboard: the panel takes it now, straight from the
        // dialog. Left to the window manager, the keyboard would go to the main window behind the
        // panel as the dialog's window goes (the panel is no window it hands the focus back to),
        // and the keys typed before the panel is activated again would go there.
        if ((m_answeredPanelDialog == widget || m_focusedPanelDialog == widget) && m_window && m_window->isVisible())
            m_services.activeWindows.focusOwnWindow(m_window->winId());
        return;
    }
    if (type == QEvent::WindowActivate) {
        m_focusedPanelDialog = widget;
        return;
    }
    if (type == QEvent::WindowDeactivate) {
        // Lost while not being hidden: the user went elsewhere.
        if (!widget->isHidden() && m_focusedPanelDialog == widget)
            m_focusedPanelDialog = nullptr;
        return;
    }
    // Hidden.
    const bool heldFocus = m_answeredPanelDialog == widget || m_focusedPanelDialog == widget;
    if (m_focusedPanelDialog == widget)
        m_focusedPanelDialog = nullptr;
    if (!heldFocus || !m_panelWidget->isVisible())
        return;
    AppLog::info(kTag, QStringLiteral("a dialog of the panel closed: the panel takes the focus back"));
    // The composer's file dialog gives the keyboard back to the control it came from ("+" after a
    // cancel): the panel is only brought back, or the editor would take the keys from it once
    // the window manager is quick to activate the panel.
    const bool toTheComposer = !widget->property(KeyboardFocus::returnsFocusItselfProperty).toBool();
    // Once the dialog's window is gone, after the window manager has moved the focus on.
    QTimer::singleShot(0, m_window, [this, toTheComposer] {
        if (!m_window || !m_window->isVisible())
            return;
        activateFloatingPanel();
        if (toTheComposer)
            m_services.panelState.requestComposerFocus();
    });
}

void AppDelegate::hideFloatingPanel() {
    const std::optional<ActiveWindow> previous = std::exchange(m_windowBeforePanel, std::nullopt);
    if (!m_window || !m_window->isVisible())
        return;
    // Only a panel that holds the focus hands it back: when the user has gone on to another
    // window meanwhile, that window keeps it.
    const std::optional<ActiveWindow> active = m_services.activeWindows.activeWindow();
    const bool panelHasFocus = m_window->isActiveWindow() || (active && active->windowId == m_window->winId());
    m_window->hide();
    if (panelHasFocus && previous)
        m_services.activeWindows.activateWindow(previous->windowId);
}

void AppDelegate::snapFloatingPanel(FloatingPanelFrame::Edge edge) {
    if (!m_window)
        return;
    QScreen* screen = m_window->screen();
    if (!screen)
        screen = screenUnderPointer();
    if (!screen)
        return;
    const QRectF target = FloatingPanelFrame::snapFrame(edge, QRectF(screen->availableGeometry()));
    m_window->setFrame(target.toRect());
    saveFloatingPanelFrame(target);
}

void AppDelegate::saveFloatingPanelFrame(const QRectF& frame) {
    m_services.defaults.setValue(FloatingPanelFrame::savedFrameKey, FloatingPanelFrame::toString(frame));
}

std::optional<QRectF> AppDelegate::savedFloatingPanelFrame() const {
    const QVariant value = m_services.defaults.value(FloatingPanelFrame::savedFrameKey);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return FloatingPanelFrame::fromString(value.toString());
}

// --- Quit

void AppDelegate::quitStep(const QString& step) {
    AppLog::info(kTag, QStringLiteral("quit: %1 done").arg(step));
    Q_EMIT quitStepFinished(step);
}

void AppDelegate::requestQuit(Relaunch relaunch, QuitOrigin origin) {
    if (m_quitting) {
        AppLog::info(kTag, QStringLiteral("quit already under way"));
        return;
    }
    if (origin == QuitOrigin::user) {
        if (m_keyringQuestion) {
            m_keyringQuestion->raise();
            m_keyringQuestion->activateWindow();
            return;
        }
        if (m_services.secrets && !m_services.secrets->pendingAccounts().isEmpty()) {
            askAboutWaitingSecrets(std::move(relaunch), false);
            return;
        }
    }
    // The system's quit is not held up by the question or the wait of a user's.
    m_quitAfterUnlock.reset();
    quit(std::move(relaunch));
    if (m_keyringQuestion)
        m_keyringQuestion->close();
}

void AppDelegate::askAboutWaitingSecrets(Relaunch relaunch, bool stillLocked) {
    AppLog::info(kTag, QStringLiteral("quit asked with %1 change(s) waiting for the keyring")
                           .arg(m_services.secrets->pendingAccounts().size()));
    // From here the quit waits for what waits: the keyring opened by any means ends the wait.
    m_quitAfterUnlock = relaunch;
    QWidget* parent = m_mainWindow && m_mainWindow->isVisible()     ? m_mainWindow.data()
                      : m_panelWidget && m_panelWidget->isVisible() ? m_panelWidget.data()
                                                                    : nullptr;
    const KeyringQuitDialog dialog = KeyringQuitDialog::create(parent, LocalizationManager::shared(), stillLocked);
    m_keyringQuestion = dialog.box;
    // Answered, it is gone for the next quit, though deleted only later.
    connect(dialog.box, &QDialog::finished, this, [this, box = dialog.box] {
        if (m_keyringQuestion == box)
            m_keyringQuestion = nullptr;
    });
    connect(dialog.unlock, &QAbstractButton::clicked, this,
            [this] { QTimer::singleShot(0, this, [this] { unlockThenQuit(); }); });
    // Staying ends the wait.
    connect(dialog.cancel, &QAbstractButton::clicked, this, [this] {
        if (m_quitting)
            return;
        AppLog::info(kTag, QStringLiteral("quit cancelled"));
        m_quitAfterUnlock.reset();
        ++m_unlockRequests;
    });
    connect(dialog.quitWithout, &QAbstractButton::clicked, this, [this, relaunch] {
        AppLog::warning(kTag, QStringLiteral("quitting without what waits for the keyring"));
        QTimer::singleShot(0, this, [this, relaunch] { requestQuit(relaunch, QuitOrigin::system); });
    });
    dialog.box->open();
}

void AppDelegate::unlockThenQuit() {
    if (m_quitting || !m_quitAfterUnlock || !m_services.secrets)
        return;
    const quint64 request = ++m_unlockRequests;
    AppLog::info(kTag, QStringLiteral("quit waits for the keyring to be unlocked"));
    auto* watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, request] {
        watcher->deleteLater();
        // Stored by this unlock or by another means meanwhile: secretsWaitingChanged() quits.
        if (m_quitting || !m_quitAfterUnlock || request != m_unlockRequests)
            return;
        if (m_services.secrets->pendingAccounts().isEmpty()) {
            secretsWaitingChanged();
            return;
        }
        // The prompt was turned down: the user says again what to do.
        Relaunch relaunch = *std::exchange(m_quitAfterUnlock, std::nullopt);
        askAboutWaitingSecrets(std::move(relaunch), true);
    });
    watcher->setFuture(m_services.secrets->unlockForWaiting());
}

void AppDelegate::secretsWaitingChanged() {
    if (m_quitting || !m_quitAfterUnlock || !m_services.secrets->pendingAccounts().isEmpty())
        return;
    AppLog::info(kTag, QStringLiteral("the keyring took what waited; quitting"));
    Relaunch relaunch = *std::exchange(m_quitAfterUnlock, std::nullopt);
    quit(std::move(relaunch));
    if (m_keyringQuestion)
        m_keyringQuestion->close();
}

QCoro::Task<void> AppDelegate::quit(Relaunch relaunch) {
    if (m_quitting)
        co_return;
    m_quitting = true;
    QPointer<AppDelegate> self(this);
    AppLog::info(kTag, QStringLiteral("quitting"));
    if (m_quitHooks.closeInstanceSocket)
        m_quitHooks.closeInstanceSocket();
    quitStep(QStringLiteral("socket"));

    // A reply still streaming is left where it stands, as a stop leaves it; a save still inside
    // its debounce, or one that failed, would otherwise lose the last reply.
    m_services.panelState.leaveRunningReplies(PanelState::Leaving::quit);
    const bool flushed = co_await awaitWithin(m_services.panelState.flushPendingSaves(), flushLimit);
    if (!self)
        co_return;
    if (!flushed)
        AppLog::warning(kTag, QStringLiteral("pending saves did not finish within the limit"));
    quitStep(QStringLiteral("flush"));

    // An agent run left above would otherwise go on at the gateway and hold the chat's next
    // question behind it: the gateway drops the stop when the connection closes before answering.
    const bool settled = co_await awaitWithin(m_services.panelState.settleOpenClawStop(), agentStopLimit);
    if (!self)
        co_return;
    if (!settled)
        AppLog::warning(kTag, QStringLiteral("the agent's stop was not answered within the limit"));
    quitStep(QStringLiteral("agent"));

    if (m_hotKey)
        m_hotKey->unregister();
    quitStep(QStringLiteral("hotKey"));

    m_services.accessibility.stopPolling();
    quitStep(QStringLiteral("poll"));

    QPointer<QProcess> child = m_services.backend.managedProcess();
    m_services.backend.stop();
    if (child && child->state() != QProcess::NotRunning) {
        // The child deletes itself once it has ended, so the wait listens on an object of its own.
        auto end = std::make_shared<TaskEnd>();
        connect(child.data(), &QProcess::finished, end.get(), &TaskEnd::end);
        connect(child.data(), &QObject::destroyed, end.get(), &TaskEnd::end);
        if (!end->ended)
            co_await SignalOrTimeout(end.get(), &TaskEnd::finished, backendExitLimit);
        if (child && child->state() != QProcess::NotRunning) {
            child->kill();
            child->waitForFinished(1000);
        }
    }
    if (!self)
        co_return;
    quitStep(QStringLiteral("backend"));

    // A key or a session's tokens handed to the keyring just before are written on the store's own
    // thread, which the exit would end mid-way. No unlock prompt of the store's outlives the
    // application: one still up is dismissed first, and none comes up after; what the locked
    // keyring did not take is noted for the next start.
    if (SecretStore* secrets = m_services.secrets) {
        const bool closed = co_await awaitWithin(untilFinished(secrets->closePrompts(int(promptCloseLimit.count()))),
                                                 promptCloseLimit + std::chrono::milliseconds(1000));
        if (!self)
            co_return;
        if (!closed)
            AppLog::warning(kTag, QStringLiteral("the keyring's unlock prompt did not go within the limit"));
        const QFuture<bool> queued = secrets->inBackground<bool>([](SecretStore&) { return true; });
        const bool drained = co_await awaitWithin(untilFinished(queued), secretsLimit);
        if (!self)
            co_return;
        if (!drained)
            AppLog::warning(kTag, QStringLiteral("the secret store's queue did not finish within the limit; %1 "
                                                 "job(s) left unfinished")
                                      .arg(secrets->unfinishedJobs() - 1));
        const QStringList pending = secrets->pendingAccounts();
        if (!pending.isEmpty())
            AppLog::warning(
                kTag,
                QStringLiteral("left without the keyring taking them: %1").arg(pending.join(QStringLiteral(", "))));
        quitStep(QStringLiteral("secrets"));
    }

    if (relaunch) {
        const bool started = relaunch();
        quitStep(QStringLiteral("relaunch"));
        if (!started) {
            // The new copy did not start: keep running as before.
            AppLog::warning(kTag, QStringLiteral("the new copy did not start; going on"));
            m_quitting = false;
            if (m_services.secrets)
                m_services.secrets->reopenPrompts();
            if (m_quitHooks.reopenInstanceSocket)
                m_quitHooks.reopenInstanceSocket();
            if (m_hotKey)
                m_hotKey->apply(m_services.operationSettings.hotKeySetting());
            m_services.backend.startIfNeeded();
            co_return;
        }
    }
    m_services.panelState.stopOpenClawTunnel();
    if (m_quitHooks.exit)
        m_quitHooks.exit(0);
}

#include "AppDelegate.moc"
