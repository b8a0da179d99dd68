#include "account/AuthStore.h"
#include "app/AppDelegate.h"
#include "app/QuitShortcutFilter.h"
#include "app/SingleInstance.h"
#include "desktop/AppWindowVisibilityConfigurator.h"
#include "platform/DesktopServices.h"
#include "platform/QuitSignalWatcher.h"
#include "platform/X11DesktopServices.h"
#include "platform/XdgAppRegistration.h"
#include "updates/UpdateController.h"

#include <QApplication>
#include <QLabel>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <unistd.h>
#include <cstdio>

namespace {

// The main window until the sign-in gate is hosted here.
QWidget* makeMainWindow() {
    auto* window = new QWidget;
    window->setObjectName(QStringLiteral("mainWindow"));
    window->setWindowTitle(QStringLiteral("quorvi"));
    window->resize(960, 640);
    auto* layout = new QVBoxLayout(window);
    auto* label = new QLabel(QStringLiteral("quorvi"), window);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return window;
}

void handleForwarded(AppDelegate& delegate, const SingleInstance::Request& request) {
    switch (request.kind) {
        case SingleInstance::Request::Kind::reopen:
            delegate.bringMainWindowForward();
            break;
        case SingleInstance::Request::Kind::loginItem:
            break;
        case SingleInstance::Request::Kind::openURL:
            AuthStore::shared().handleAuthCallbackURL(QUrl(request.url));
            break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The window class: X11 takes its instance part from here.
    if (!qEnvironmentVariableIsSet("RESOURCE_NAME"))
        qputenv("RESOURCE_NAME", "quorvi");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvi"));
    QApplication::setDesktopFileName(QStringLiteral("com.zumvel.desktop"));
    QApplication::setQuitOnLastWindowClosed(false);

    // Before any window, grab or child process: a second copy hands its request over and ends.
    const SingleInstance::Request request = SingleInstance::requestFromArguments(app.arguments().mid(1));
    SingleInstance instance(SingleInstance::defaultPaths());
    if (instance.claim(request) == SingleInstance::Outcome::forwarded)
        return 0;

    DesktopServices::setShared(X11DesktopServices::create());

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

    QObject::connect(&instance, &SingleInstance::requestReceived, &delegate,
                     [&delegate](const SingleInstance::Request& forwarded) { handleForwarded(delegate, forwarded); });
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &delegate,
                     [&delegate](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive)
                             delegate.applicationDidBecomeActive();
                         else
                             delegate.applicationDidResignActive();
                     });

    delegate.applicationWillFinishLaunching(request.kind == SingleInstance::Request::Kind::loginItem);
    QWidget* mainWindow = makeMainWindow();
    AppWindowVisibilityConfigurator::attach(mainWindow);
    delegate.setMainWindow(mainWindow);
    AuthStore::shared().bootstrapIfNeeded();
    mainWindow->show();

    QTimer::singleShot(0, &delegate, [&delegate, request] {
        delegate.applicationDidFinishLaunching();
        // The menu entry and the scheme handler, off the GUI thread (xdg-mime is a script).
        QThreadPool::globalInstance()->start(
            [] { XdgAppRegistration(XdgAppRegistration::standardOptions()).registerRunningCopy(); });
        if (request.kind == SingleInstance::Request::Kind::openURL)
            handleForwarded(delegate, request);
    });

    const int code = app.exec();
    // Everything that must outlive the process was written on the quit path; the shared
    // objects are not torn down one by one.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}
