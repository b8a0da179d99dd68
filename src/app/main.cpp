#include "account/AuthStore.h"
#include "app/AppDelegate.h"
#include "app/QuitRequestFilter.h"
#include "app/SingleInstance.h"
#include "chat/ChatPresentationStore.h"
#include "chat/ChatSessionStore.h"
#include "config/AppConfigStore.h"
#include "config/AppearanceManager.h"
#include "config/ApplicationPalette.h"
#include "config/LocalizationManager.h"
#include "config/OperationSettingsStore.h"
#include "config/ToolkitTranslations.h"
#include "conversation/PanelState.h"
#include "desktop/AccessibilityPermissionManager.h"
#include "desktop/AppWindowVisibilityConfigurator.h"
#include "floating_panel/FloatingPanelView.h"
#include "floating_panel/ModelSettingsNavigation.h"
#include "main_window/AuthGateView.h"
#include "main_window/MainAppView.h"
#include "main_window/MainWindowServices.h"
#include "openclaw/OpenClawClient.h"
#include "platform/DesktopServices.h"
#include "platform/KeystrokeInjector.h"
#include "platform/core/AppIdentity.h"
#include "platform/core/AppLog.h"
#include "platform/core/AppPaths.h"
#include "platform/core/DisplayPlatform.h"
#include "platform/core/OpenFileLimit.h"
#include "platform/core/QuitSignalWatcher.h"
#include "platform/core/SettingsStore.h"
#include "platform/desktops/DeferredHotKeyService.h"
#include "platform/desktops/DesktopHeldKeyGuard.h"
#include "platform/desktops/DesktopKeyBindings.h"
#include "platform/desktops/GnomeCustomShortcutHotKeyService.h"
#include "platform/desktops/HotKeyRoad.h"
#include "platform/desktops/KGlobalAccelHotKeyService.h"
#include "platform/desktops/NativeWindowSources.h"
#include "platform/portal/PortalAccessibilityTrust.h"
#include "platform/portal/PortalGlobalHotKeyService.h"
#include "platform/portal/PortalKeystrokeInjector.h"
#include "platform/wayland/ToolkitWindowsActiveWindowSource.h"
#include "platform/wayland/WaylandClientLog.h"
#include "platform/wayland/WaylandDataControlFeed.h"
#include "platform/wayland/WaylandKeyboardState.h"
#include "platform/wayland/WaylandKeymap.h"
#include "platform/x11/X11DesktopServices.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11GlobalHotKeyService.h"
#include "platform/x11/X11KeystrokeInjector.h"
#include "platform/xdg/XdgAppRegistration.h"
#include "settings/operation/OperationSettingsView.h"
#include "settings/system/FeedbackForm.h"
#include "settings/system/SystemSettingsWindowController.h"
#include "ui_kit/AccessibleEventGate.h"
#include "updates/UpdateController.h"

#include <QApplication>
#include <QDBusConnection>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>

namespace {

// The main window: the sign-in gate, whose signed-in screen is the main view with the pages and
// windows of the rest of the application.
AuthGateView* makeMainWindow(AppDelegate& delegate) {
    auto* gate = new AuthGateView(AuthGateView::Services{
        AuthStore::shared(),
        [&delegate](AuthGateView* parent, ColorScheme scheme) -> QWidget* {
            MainWindowServices services = MainWindowServices::shared(delegate.hotKeyRegistration());
            services.makeOperationPage = [](QWidget* page, GlobalHotKeyRegistration* hotKeys,
                                            std::function<void()> onAccessibilityPermissionRequired) -> QWidget* {
                return new OperationSettingsView(OperationSettingsStore::shared(), LocalizationManager::shared(),
                                                 AccessibilityPermissionManager::shared(),
                                                 std::move(onAccessibilityPermissionRequired), hotKeys, page);
            };
            services.showSystemSettings = [] { SystemSettingsWindowController::shared().show(); };
            services.openFeedbackForm = [](const std::optional<AuthenticatedUser>& user, const QString& version) {
                openFeedbackForm(user, version);
            };
            auto* view = new MainAppView(services, parent);
            view->setColorScheme(scheme);
            QObject::connect(parent, &AuthGateView::colorSchemeChanged, view, &MainAppView::setColorScheme);
            return view;
        },
        {}});
    gate->setColorScheme(AppearanceManager::shared().effectiveColorScheme());
    QObject::connect(&AppearanceManager::shared(), &AppearanceManager::effectiveColorSchemeChanged, gate,
                     &AuthGateView::setColorScheme);
    SystemSettingsWindowController::shared().setMainWindow(gate);
    return gate;
}

// GNOME's custom shortcut of the hot key, where that is the key's road: its entry leaves GNOME's
// settings on the way out. None once another road took over.
QPointer<GnomeCustomShortcutHotKeyService> gnomeCustomShortcut;

// The hot key's service on `road`, with `grab` (the X11 grab, guarded where the desktop keeps keys of
// its own) as the portal's fallback or as the road itself.
std::unique_ptr<GlobalHotKeyService> hotKeysOnRoad(HotKeyRoad::Road road, const HotKeyRoad::Session& session,
                                                   std::unique_ptr<GlobalHotKeyService> grab, QDBusConnection bus,
                                                   QDBusConnection portalBus) {
    constexpr QStringView tag = u"HotKey";
    const DesktopKeyBindings::Desktop desktop = session.desktop;
    // The key is held another way: an entry a run that ended abruptly left in GNOME's custom
    // shortcuts goes.
    if (road != HotKeyRoad::Road::gnomeCustomShortcut && desktop == DesktopKeyBindings::Desktop::gnome)
        GnomeCustomShortcutHotKeyService::removeLeftoverEntries();
    const QString shell =
        session.gnomeShellVersion ? QStringLiteral(", GNOME Shell %1").arg(*session.gnomeShellVersion) : QString();
    switch (road) {
        case HotKeyRoad::Road::gnomeCustomShortcut: {
            // GNOME's settings daemon grabs the key over every window and runs the application's
            // toggle program.
            auto custom = std::make_unique<GnomeCustomShortcutHotKeyService>(
                LocalizationManager::shared().localized(QStringLiteral("quorvi.hotkey.portalDescription")),
                GnomeCustomShortcutHotKeyService::toggleCommandFor(QCoreApplication::applicationFilePath()));
            AppLog::info(tag, QStringLiteral("hot key through a GNOME custom keyboard shortcut at %1 running \"%2\" "
                                             "(Wayland session%3, the portal %4)")
                                  .arg(GnomeCustomShortcutHotKeyService::pathFor(1), custom->command(), shell,
                                       session.portalOffersShortcuts ? QStringLiteral("offers GlobalShortcuts")
                                                                     : QStringLiteral("offers no GlobalShortcuts")));
            gnomeCustomShortcut = custom.get();
            return std::make_unique<DesktopHeldKeyGuard>(std::move(custom),
                                                         DesktopHeldKeyGuard::desktopLookup(desktop, bus));
        }
        case HotKeyRoad::Road::portal: {
            AppLog::info(
                tag,
                QStringLiteral("hot key through the desktop portal's GlobalShortcuts (Wayland session%1)").arg(shell));
            // Plasma's portal may name a trigger it bound nothing for, and keeps the key it stored
            // whatever is proposed later: kglobalaccel is asked, and given a key picked later.
            const bool plasma = desktop == DesktopKeyBindings::Desktop::kde;
            const QString description =
                LocalizationManager::shared().localized(QStringLiteral("quorvi.hotkey.portalDescription"));
            auto portal = std::make_unique<PortalGlobalHotKeyService>(
                portalBus, std::move(grab), description,
                plasma ? PortalGlobalHotKeyService::BindingCheck(DesktopKeyBindings::kdeUnboundPortalShortcut)
                       : PortalGlobalHotKeyService::BindingCheck());
            if (plasma) {
                portal->setKeyAssignment(DesktopKeyBindings::kdeAssignPortalShortcut);
                // Plasma 6's portal, once it knows the application's id (an installed copy), names a
                // trigger for a shortcut kglobalaccel never makes: the key is then kglobalaccel's
                // own shortcut of the application's, as a KDE application holds its keys.
                portal->setShortcutStore(DesktopKeyBindings::kdeHasPortalComponent,
                                         std::make_unique<KGlobalAccelHotKeyService>(
                                             bus, QString::fromLatin1(AppIdentity::kDisplayName), description));
            }
            return portal;
        }
        case HotKeyRoad::Road::x11Grab:
            break;
    }
    AppLog::info(tag, QStringLiteral("hot key through an X11 grab: this Wayland session's desktop portal offers no "
                                     "GlobalShortcuts (the key works only while an X11 window is in front)"));
    return grab;
}

// The X11 grab of a Wayland session (on Xwayland), guarded where the desktop keeps keys of its own.
std::unique_ptr<GlobalHotKeyService> guardedGrab(std::unique_ptr<GlobalHotKeyService> grab,
                                                 DesktopKeyBindings::Desktop desktop, QDBusConnection bus) {
    if (desktop == DesktopKeyBindings::Desktop::other)
        return grab;
    // Plasma and GNOME keep keys of their own that an X11 grab cannot see (on Xwayland it succeeds
    // and never fires); the grab is refused for them, naming the desktop's shortcut.
    return std::make_unique<DesktopHeldKeyGuard>(std::move(grab), DesktopHeldKeyGuard::desktopLookup(desktop, bus));
}

// The way the hot key goes in this session, decided by what the desktop answers over D-Bus, which
// is awaited, never waited for. It runs on after desktopServices() has returned, so it takes
// nothing by reference. In a Wayland session `follower` then follows the desktop's services from
// the road taken.
QCoro::Task<std::unique_ptr<GlobalHotKeyService>> chooseHotKeys(std::unique_ptr<GlobalHotKeyService> grab,
                                                                DesktopKeyBindings::Desktop desktop,
                                                                bool waylandSession, QDBusConnection bus,
                                                                QDBusConnection portalBus,
                                                                QPointer<HotKeyRoad::Follower> follower) {
    constexpr QStringView tag = u"HotKey";
    if (desktop != DesktopKeyBindings::Desktop::other) {
        // A first start takes a key the desktop leaves free: Alt+Space is KRunner's on Plasma and
        // the window menu's on GNOME, Ctrl+Super+Z is free on both.
        if (OperationSettingsStore::shared().hotKeyIsFirstStartDefault()) {
            const HotKeySetting first = HotKeySetting::optionSpace();
            const std::optional<QString> holder = co_await DesktopKeyBindings::holderOf(
                desktop, bus, first.keyCode, first.modifiersRawValue, PortalGlobalHotKeyService::sessionToken);
            if (holder) {
                OperationSettingsStore::shared().takeFirstStartHotKeyPreset(HotKeyPreset::controlCommandZ);
                AppLog::info(tag,
                             QStringLiteral("the desktop keeps %1 for \"%2\": a first start takes %3")
                                 .arg(first.shortcutText(), *holder, HotKeySetting::controlCommandZ().shortcutText()));
            }
        }
    }
    grab = guardedGrab(std::move(grab), desktop, bus);
    if (!waylandSession) {
        AppLog::info(tag, QStringLiteral("hot key through an X11 grab (an X11 session)"));
        // An entry a Wayland session's run left in GNOME's custom shortcuts after it ended abruptly.
        if (desktop == DesktopKeyBindings::Desktop::gnome)
            GnomeCustomShortcutHotKeyService::removeLeftoverEntries();
        co_return grab;
    }
    const HotKeyRoad::Session session = co_await HotKeyRoad::ask(desktop, bus, portalBus);
    const HotKeyRoad::Road road = HotKeyRoad::choose(session);
    if (follower)
        follower->follow(road);
    co_return hotKeysOnRoad(road, session, std::move(grab), bus, portalBus);
}

// The X11 services, with the hot key through the desktop portal in a Wayland session that offers
// it: there an X grab sees no key typed into a native window. The grab stays as its fallback.
std::unique_ptr<DesktopServices> desktopServices(const DisplayPlatform::Environment& environment) {
    std::unique_ptr<DesktopServices> services =
        X11DesktopServices::create(DisplayPlatform::isWaylandSession(environment));
    // On Qt's wayland plugin this application's windows are Wayland surfaces, which X11 cannot
    // name, show or tell in front: the toolkit tells those.
    if (QGuiApplication::platformName() != u"xcb")
        services->activeWindows =
            std::make_unique<ToolkitWindowsActiveWindowSource>(std::move(services->activeWindows));
    const DesktopKeyBindings::Desktop desktop = DesktopKeyBindings::currentDesktop();
    const bool waylandSession = DisplayPlatform::isWaylandSession(environment);
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // The portal's calls go on a connection of their own, whose first call registers the
    // application's id with the portal: the toolkit may have called the portal on the shared one
    // before, and the portal takes a connection's id from its first call.
    const QDBusConnection portalBus =
        waylandSession ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("zumvel-portal"))
                       : bus;
    if (!waylandSession) {
        if (desktop != DesktopKeyBindings::Desktop::other)
            services->hotKeys = std::make_unique<DeferredHotKeyService>(
                chooseHotKeys(std::move(services->hotKeys), desktop, false, bus, portalBus, nullptr));
        return services;
    }
    // The road follows the desktop's services as they come and go (GNOME's settings daemon started
    // after the application, a portal started late): the keys then move to the new road.
    auto* follower = new HotKeyRoad::Follower(bus, HotKeyRoad::namesAsked(desktop), [desktop, bus, portalBus] {
        return HotKeyRoad::ask(desktop, bus, portalBus);
    });
    auto hotKeys = std::make_unique<DeferredHotKeyService>(
        chooseHotKeys(std::move(services->hotKeys), desktop, true, bus, portalBus, follower));
    follower->setParent(hotKeys.get());
    QObject::connect(
        follower, &HotKeyRoad::Follower::roadChanged, hotKeys.get(),
        [hotKeys = hotKeys.get(), bus, portalBus](HotKeyRoad::Road road, const HotKeyRoad::Session& session) {
            AppLog::info(u"HotKey", QStringLiteral("the desktop's services changed: the hot key moves to %1")
                                        .arg(HotKeyRoad::describe(road)));
            hotKeys->replace(hotKeysOnRoad(
                road, session, guardedGrab(std::make_unique<X11GlobalHotKeyService>(true), session.desktop, bus), bus,
                portalBus));
        });
    services->hotKeys = std::move(hotKeys);
    // Keys into a native window go through the RemoteDesktop portal; without it (or refused)
    // Insert leaves the reply on the clipboard and says so.
    AppLog::info(u"Keystrokes", QStringLiteral("Insert into a native Wayland window through the desktop portal's "
                                               "RemoteDesktop; into an X11 window through XTest"));
    // The user's answer to the desktop's question is kept in the settings: asked once, not each start.
    auto portalKeystrokes = std::make_unique<PortalKeystrokeInjector>(portalBus, &SettingsStore::standard(),
                                                                      PortalKeystrokeInjector::Timing());
    // The portal's keyboard types a key code as the compositor's keymap has it with the layout in
    // force: the keymap is the compositor's own, as it tells the toolkit's connection (Qt's wayland
    // plugin) or, where the windows run on Xwayland, a connection of this lookup's own; never
    // Xwayland's, which may hold a key code lent to V for XTest keys, which the compositor has no
    // key for. The layout in force is as the compositor told Xwayland's keyboard or the toolkit's
    // connection, whichever has the application's windows: the panel has the keyboard as Insert
    // is pressed, and a connection of its own never learns it. Read at each paste: the user may
    // have changed the layout since.
    const QString waylandSocket = DisplayPlatform::waylandSocketPath(environment.waylandDisplay);
    std::shared_ptr<WaylandKeyboardState> toolkitKeyboard = WaylandKeyboardState::ofToolkit();
    portalKeystrokes->setLayoutKeycode([waylandSocket, toolkitKeyboard, toldUnknown = false](
                                           PasteKeys::Key key, bool takesFirstLayoutsV) mutable -> std::optional<uint> {
        if (toolkitKeyboard && toolkitKeyboard->keymap())
            return toolkitKeyboard->inputEventCode(key, takesFirstLayoutsV);
        const std::optional<QByteArray> keymap = WaylandKeymap::read(waylandSocket);
        if (!keymap) {
            if (!std::exchange(toldUnknown, true))
                AppLog::warning(u"Keystrokes", QStringLiteral("the compositor's keymap could not be read: the paste "
                                                              "keys' codes are not known"));
            return std::nullopt;
        }
        return WaylandKeymap::inputEventCode(*keymap, key, X11KeystrokeInjector::keyboardLayoutInForce(QByteArray()),
                                             takesFirstLayoutsV);
    });
    services->nativeKeystrokes = std::move(portalKeystrokes);
    // Where the desktop says which native window is in front, Insert checks it is still the hot
    // key's, and types that window's own paste keys (a terminal's).
    services->nativeWindows = NativeWindowSources::forSession(desktop, bus);
    // The desktop grants those keys itself, through its portal; XTest is always there on Xwayland.
    services->accessibilityTrust = std::make_unique<PortalAccessibilityTrust>();
    services->copiesSeenOnActivation = true;
    // Copies in native windows as they are made, where the compositor tells them (KWin, wlroots);
    // the log says which way once it has answered.
    if (environment.waylandReachable) {
        auto feed =
            std::make_unique<WaylandDataControlFeed>(DisplayPlatform::waylandSocketPath(environment.waylandDisplay));
        feed->connectToCompositor();
        services->liveCopies = std::move(feed);
    } else {
        AppLog::info(u"Clipboard", QStringLiteral("no Wayland compositor answers on \"%1\": a copy in a native Wayland "
                                                  "window is looked for as the panel comes up by the hot key")
                                       .arg(environment.waylandDisplay));
    }
    return services;
}

// When the hot key's press was made: the toggle program tells it on the system's monotonic
// clock, which is the steady clock's here.
std::optional<std::chrono::steady_clock::time_point> pressTime(const SingleInstance::Request& request) {
    if (request.pressedAtMs <= 0)
        return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(request.pressedAtMs));
}

void handleForwarded(AppDelegate& delegate, AuthGateView& gate, const SingleInstance::Request& request) {
    switch (request.kind) {
        case SingleInstance::Request::Kind::reopen:
            delegate.bringMainWindowForward();
            break;
        case SingleInstance::Request::Kind::loginItem:
            break;
        case SingleInstance::Request::Kind::openURL:
            gate.handleAuthCallbackURL(request.url);
            break;
        case SingleInstance::Request::Kind::togglePanel:
            delegate.handleHotKeyPressed(pressTime(request));
            break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // First of all: connections to the loopback listeners must not run the process (and the
    // descriptors GLib needs for its wake-ups) out of the usual 1,024.
    OpenFileLimit::raiseSoftToHard();
    // The window class: X11 takes its instance part from here.
    if (!qEnvironmentVariableIsSet("RESOURCE_NAME"))
        qputenv("RESOURCE_NAME", "quorvi");
    const DisplayPlatform::Environment displayEnvironment = DisplayPlatform::Environment::current(
        [](const QString& name) { return X11Display::reachable(name.toLocal8Bit()); });
    const DisplayPlatform::Choice display = DisplayPlatform::choose(displayEnvironment);
    if (display.kind == DisplayPlatform::Choice::Kind::none) {
        std::fprintf(stderr, "zumvel: %s\n", qPrintable(display.reason));
        return 1;
    }
    // Asked of the toolkit for this process only: the children (the backend, ssh, a relaunch)
    // see the environment as the user left it.
    const QByteArray platform = display.platformName().toUtf8();
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
    // Before the toolkit's own Wayland connection: what the library says of it goes to the log.
    WaylandClientLog::routeToAppLog();
    QApplication app(argc, argv);
    if (!platform.isEmpty())
        qunsetenv("QT_QPA_PLATFORM");
    QApplication::setApplicationName(QStringLiteral("quorvi"));
    // The desktop file's name without ".desktop": it is the Wayland app id, which the compositor
    // matches to the desktop file (Qt 6.4 cut the suffix itself, Qt 6.8 passes the name as given).
    QApplication::setDesktopFileName(QStringLiteral("com.zumvel"));
    QApplication::setQuitOnLastWindowClosed(false);

    // Before any window, grab or child process: a second copy hands its request over and ends.
    const SingleInstance::Request request = SingleInstance::requestFromArguments(app.arguments().mid(1));
    SingleInstance instance(SingleInstance::defaultPaths());
    if (instance.claim(request) == SingleInstance::Outcome::forwarded)
        return 0;
    AppPaths::restrictApplicationFolders();  // before any store opens its files
    AppLog::info(u"Display", display.reason);

    DesktopServices::setShared(desktopServices(displayEnvironment));
    // A screen reader hears what changed on screen, not every widget made, shown or named.
    AccessibleEventGate::install();
    // Qt's own controls (buttons, menus, message boxes, file dialogs) take the scheme's colours
    // from the application palette, which follows the appearance from here on.
    ApplicationPalette::follow(AppearanceManager::shared());
    // Qt's own texts (file dialog, standard buttons) in the interface language, switched with it.
    ToolkitTranslations::follow(LocalizationManager::shared());

    AppDelegate delegate(AppDelegate::standardServices());
    delegate.setQuitHooks({
        [&instance] { instance.stopAccepting(); },
        [&instance] { instance.resumeAccepting(); },
        [](int code) { QCoreApplication::exit(code); },
    });
    UpdaterEnvironment updaterEnvironment;
    updaterEnvironment.quitHook = [&delegate](std::function<bool()> relaunch) { delegate.requestQuit(relaunch); };
    UpdateController::shared().setEnvironment(updaterEnvironment);

    QuitSignalWatcher quitSignals;
    QObject::connect(&quitSignals, &QuitSignalWatcher::quitRequested, &delegate,
                     [&delegate] { delegate.requestQuit(); });
    // Ctrl+Q is the user's own quit (it may ask about secrets still waiting for the keyring); the
    // session manager's end is not a moment to ask.
    QuitRequestFilter quitRequests([&delegate] { delegate.requestQuit({}, AppDelegate::QuitOrigin::user); },
                                   [&delegate] { delegate.requestQuit(); });
    app.installEventFilter(&quitRequests);
    // Qt and Xlib end the process with exit() when the connection to the display breaks (the
    // session's end, the X server gone: "The X11 connection broke"): the quit path never runs
    // then. What it would have saved is handed to the chat store, which is closed sound.
    static PanelState* const panelAtExit = &PanelState::shared();
    std::atexit([] {
        if (QThread::currentThread() != panelAtExit->thread())
            return;
        AppLog::warning(u"App", QStringLiteral("ending without the quit path (the display went away): saving what "
                                               "waits and closing the chat store"));
        panelAtExit->handOverSavesAtOnce();
        ChatSessionStore::shared().switchUser(std::nullopt);
        AppLog::info(u"App", QStringLiteral("chat store closed"));
        std::fflush(stdout);
        std::fflush(stderr);
    });

    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &delegate,
                     [&delegate](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive)
                             delegate.applicationDidBecomeActive();
                         else
                             delegate.applicationDidResignActive();
                     });

    // The panel hosts the chat surface over the same conversation as the main window.
    delegate.setSurfaceFactory([](QWidget* parent) -> QWidget* {
        FloatingPanelView::Stores stores{PanelState::shared(),
                                         AppConfigStore::shared(),
                                         OpenClawClient::shared(),
                                         ChatPresentationStore::shared(),
                                         OperationSettingsStore::shared(),
                                         LocalizationManager::shared(),
                                         AccessibilityPermissionManager::shared(),
                                         SettingsStore::standard()};
        const auto configuration = FloatingPanelView::Configuration::detachedFloating();
        auto* surface = new FloatingPanelView(stores, configuration, parent);
        surface->setObjectName(QStringLiteral("floatingChatSurface"));
        surface->setColorScheme(AppearanceManager::shared().effectiveColorScheme());
        QObject::connect(&AppearanceManager::shared(), &AppearanceManager::effectiveColorSchemeChanged, surface,
                         &FloatingPanelView::setColorScheme);
        return surface;
    });
    delegate.setColorScheme(AppearanceManager::shared().effectiveColorScheme());
    QObject::connect(&AppearanceManager::shared(), &AppearanceManager::effectiveColorSchemeChanged, &delegate,
                     &AppDelegate::setColorScheme);
    if (request.kind == SingleInstance::Request::Kind::togglePanel) {
        delegate.launchedByHotKey(pressTime(request));
        QObject::connect(&AuthStore::shared(), &AuthStore::phaseChanged, &delegate,
                         [&delegate](const AuthStore::Phase& phase) {
                             if (phase.kind() != AuthStore::Phase::Kind::launching)
                                 delegate.signInSettled(phase.kind() == AuthStore::Phase::Kind::signedIn);
                         });
    }
    delegate.applicationWillFinishLaunching(request.kind == SingleInstance::Request::Kind::loginItem);
    AuthGateView* mainWindow = makeMainWindow(delegate);
    AppWindowVisibilityConfigurator::attach(mainWindow);
    delegate.setMainWindow(mainWindow);
    QObject::connect(&instance, &SingleInstance::requestReceived, &delegate,
                     [&delegate, mainWindow](const SingleInstance::Request& forwarded) {
                         handleForwarded(delegate, *mainWindow, forwarded);
                     });
    QObject::connect(&ModelSettingsNavigation::shared(), &ModelSettingsNavigation::navigateToModelSettings, &delegate,
                     &AppDelegate::returnToMainWindow);
    // Placed in the middle of its screen when it first shows, and again whenever a new screen
    // of the gate (the larger main view after sign-in) would leave part of it off screen.
    const auto fitMainWindow = [mainWindow](bool centre) {
        QScreen* screen =
            mainWindow->QWidget::screen() ? mainWindow->QWidget::screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return;
        const QRect area = screen->availableGeometry();
        const QSize size = mainWindow->size().expandedTo(mainWindow->minimumSize()).boundedTo(area.size());
        if (!centre && area.contains(mainWindow->frameGeometry()))
            return;
        mainWindow->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, area));
    };
    QObject::connect(mainWindow, &AuthGateView::screenChanged, mainWindow,
                     [fitMainWindow] { QTimer::singleShot(0, [fitMainWindow] { fitMainWindow(false); }); });
    // Opens at the main view's size (the login screen's own minimum is narrower and crowds its
    // two columns); the fit keeps it within the screen.
    mainWindow->resize(mainWindow->sizeHint().expandedTo(mainWindow->minimumSize()).expandedTo(QSize(980, 640)));
    fitMainWindow(true);
    mainWindow->show();
    QTimer::singleShot(0, mainWindow, [fitMainWindow] { fitMainWindow(true); });

    QTimer::singleShot(0, &delegate, [&delegate, mainWindow, request] {
        delegate.applicationDidFinishLaunching();
        // The menu entry and the scheme handler, off the GUI thread (xdg-mime is a script).
        QThreadPool::globalInstance()->start(
            [] { XdgAppRegistration(XdgAppRegistration::standardOptions()).registerRunningCopy(); });
        if (request.kind == SingleInstance::Request::Kind::openURL)
            handleForwarded(delegate, *mainWindow, request);
    });

    const int code = app.exec();
    // A key code lent to V for XTest keys goes back to the keyboard before the process ends.
    DesktopServices::shared().keystrokes->giveBackLoans();
    // The hot key's custom shortcut was released on the quit path; its entry leaves GNOME's
    // settings before the process does.
    if (gnomeCustomShortcut && !gnomeCustomShortcut->finishWrites(std::chrono::seconds(2)))
        AppLog::warning(u"HotKey", QStringLiteral("GNOME's settings did not take the custom shortcut away in time"));
    // The chat database is closed sound (its log folded in, a page check still running cut
    // short), so that the next start need not read every page of it again before writing.
    ChatSessionStore::shared().switchUser(std::nullopt);
    // Everything that must outlive the process was written on the quit path; the shared
    // objects are not torn down one by one.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}
