#include "account/AuthStore.h"
#include "app/AppDelegate.h"
#include "app/QuitShortcutFilter.h"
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
#include "platform/core/AppLog.h"
#include "platform/core/AppPaths.h"
#include "platform/core/DisplayPlatform.h"
#include "platform/core/OpenFileLimit.h"
#include "platform/core/QuitSignalWatcher.h"
#include "platform/core/SettingsStore.h"
#include "platform/desktops/DesktopHeldKeyGuard.h"
#include "platform/desktops/DesktopKeyBindings.h"
#include "platform/desktops/GnomeCustomShortcutHotKeyService.h"
#include "platform/desktops/NativeWindowSources.h"
#include "platform/portal/PortalAccessibilityTrust.h"
#include "platform/portal/PortalGlobalHotKeyService.h"
#include "platform/portal/PortalKeystrokeInjector.h"
#include "platform/wayland/ToolkitWindowsActiveWindowSource.h"
#include "platform/wayland/WaylandClientLog.h"
#include "platform/wayland/WaylandDataControlFeed.h"
#include "platform/x11/X11DesktopServices.h"
#include "platform/x11/X11Display.h"
#include "platform/xdg/XdgAppRegistration.h"
#include "settings/operation/OperationSettingsView.h"
#include "settings/system/FeedbackForm.h"
#include "settings/system/SystemSettingsWindowController.h"
#include "ui_kit/AccessibleEventGate.h"
#include "updates/UpdateController.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QScreen>
#include <QStyle>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <unistd.h>
#include <cstdio>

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

// The X11 services, with the hot key through the desktop portal in a Wayland session that offers
// it: there an X grab sees no key typed into a native window. The grab stays as its fallback.
std::unique_ptr<DesktopServices> desktopServices(const DisplayPlatform::Environment& environment) {
    std::unique_ptr<DesktopServices> services = X11DesktopServices::create();
    // On Qt's wayland plugin this application's windows are Wayland surfaces, which X11 cannot
    // name, show or tell in front: the toolkit tells those.
    if (QGuiApplication::platformName() != u"xcb")
        services->activeWindows =
            std::make_unique<ToolkitWindowsActiveWindowSource>(std::move(services->activeWindows));
    constexpr QStringView tag = u"HotKey";
    // Plasma and GNOME keep keys of their own that an X11 grab cannot see (on Xwayland it succeeds
    // and never fires); the grab is refused for them, naming the desktop's shortcut.
    const DesktopKeyBindings::Desktop desktop = DesktopKeyBindings::currentDesktop();
    if (desktop != DesktopKeyBindings::Desktop::other) {
        services->hotKeys = std::make_unique<DesktopHeldKeyGuard>(
            std::move(services->hotKeys), DesktopHeldKeyGuard::desktopLookup(desktop, QDBusConnection::sessionBus()));
        // The first start takes a key the desktop leaves free: Alt+Space is KRunner's on Plasma and
        // the window menu's on GNOME, Ctrl+Super+Z is free on both.
        const HotKeySetting first = HotKeySetting::optionSpace();
        if (const auto holder =
                DesktopKeyBindings::holderOf(desktop, QDBusConnection::sessionBus(), first.keyCode,
                                             first.modifiersRawValue, PortalGlobalHotKeyService::sessionToken)) {
            OperationSettingsStore::setFirstStartHotKeyPreset(HotKeyPreset::controlCommandZ);
            AppLog::info(tag, QStringLiteral("the desktop keeps %1 for \"%2\": a first start takes %3")
                                  .arg(first.shortcutText(), *holder, HotKeySetting::controlCommandZ().shortcutText()));
        }
    }
    if (!DisplayPlatform::isWaylandSession(environment)) {
        AppLog::info(tag, QStringLiteral("hot key through an X11 grab (an X11 session)"));
        return services;
    }
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // Keys into a native window go through the RemoteDesktop portal; without it (or refused)
    // Insert leaves the reply on the clipboard and says so.
    AppLog::info(u"Keystrokes", QStringLiteral("Insert into a native Wayland window through the desktop portal's "
                                               "RemoteDesktop; into an X11 window through XTest"));
    services->nativeKeystrokes = std::make_unique<PortalKeystrokeInjector>(bus);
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
    const bool portalShortcuts = PortalGlobalHotKeyService::isOffered(bus);
    // GNOME before its portal had GlobalShortcuts: the key as one of GNOME's own custom shortcuts,
    // which its settings daemon grabs over every window and which runs this executable with
    // --toggle-panel. Without that daemon running a custom shortcut does nothing.
    if (!portalShortcuts && desktop == DesktopKeyBindings::Desktop::gnome &&
        GnomeCustomShortcutHotKeyService::isOffered() && bus.interface() &&
        bus.interface()->isServiceRegistered(QStringLiteral("org.gnome.SettingsDaemon.MediaKeys")).value()) {
        const QString executable = QCoreApplication::applicationFilePath();
        auto custom = std::make_unique<GnomeCustomShortcutHotKeyService>(
            LocalizationManager::shared().localized(QStringLiteral("quorvi.hotkey.portalDescription")), executable);
        AppLog::info(tag, QStringLiteral("hot key through a GNOME custom keyboard shortcut at %1 running \"%2\" "
                                         "(Wayland session, the portal offers no GlobalShortcuts)")
                              .arg(GnomeCustomShortcutHotKeyService::pathFor(1), custom->command()));
        services->hotKeys = std::make_unique<DesktopHeldKeyGuard>(
            std::move(custom), DesktopHeldKeyGuard::desktopLookup(desktop, QDBusConnection::sessionBus()));
        return services;
    }
    if (!portalShortcuts) {
        AppLog::info(tag, QStringLiteral("hot key through an X11 grab: this Wayland session's desktop portal offers no "
                                         "GlobalShortcuts (the key works only while an X11 window is in front)"));
        return services;
    }
    AppLog::info(tag, QStringLiteral("hot key through the desktop portal's GlobalShortcuts (Wayland session)"));
    services->hotKeys = std::make_unique<PortalGlobalHotKeyService>(
        bus, std::move(services->hotKeys),
        LocalizationManager::shared().localized(QStringLiteral("quorvi.hotkey.portalDescription")),
        DesktopKeyBindings::kdeUnboundPortalShortcut);
    return services;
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
            delegate.handleHotKeyPressed();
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
    QApplication::setDesktopFileName(QStringLiteral("com.zumvel.desktop"));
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
    QuitShortcutFilter quitShortcut([&delegate] { delegate.requestQuit(); });
    app.installEventFilter(&quitShortcut);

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
    // The chat database is closed sound (its log folded in, a page check still running cut
    // short), so that the next start need not read every page of it again before writing.
    ChatSessionStore::shared().switchUser(std::nullopt);
    // Everything that must outlive the process was written on the quit path; the shared
    // objects are not torn down one by one.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}
