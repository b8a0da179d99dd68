/*
 * Drives the main window's single screen from the sign-in phase: phaseChanged rebuilds it through
 * showScreenFor, while the store's busy signals and the colour scheme reach the launching or login
 * screen through applySchemeToScreen, and a main view follows colorSchemeChanged on its own.
 * Incoming URLs are routed by their scheme and host as written, either to the auth store after
 * raising the window or to the Google handler. The first show starts bootstrapIfNeeded once, and
 * closing only hides the window.
 */
#include "main_window/AuthGateView.h"

#include "account/GoogleSignInClient.h"
#include "account/QuorviGoogleSignInBridge.h"
#include "config/AppearanceManager.h"
#include "main_window/LaunchingView.h"
#include "main_window/MainAppView.h"
#include "main_window/ZumvelLoginView.h"
#include "settings/system/SystemSettingsWindowController.h"
#include "ui_kit/AccessibleRole.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace {

// Scheme and host as they are written in the text: QUrl would lower-case both, and the
// comparison must be exact.
struct WrittenSchemeAndHost {
    QString scheme;
    QString host;
};

WrittenSchemeAndHost writtenSchemeAndHost(const QString& text) {
    WrittenSchemeAndHost result;
    const qsizetype colon = text.indexOf(u':');
    if (colon <= 0)
        return result;
    result.scheme = text.left(colon);
    if (!text.mid(colon + 1).startsWith(QLatin1String("//")))
        return result;
    const qsizetype hostStart = colon + 3;
    qsizetype end = hostStart;
    while (end < text.size() && text[end] != u'/' && text[end] != u'?' && text[end] != u'#')
        ++end;
    QString authority = text.mid(hostStart, end - hostStart);
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0)
        authority = authority.mid(at + 1);
    const qsizetype port = authority.lastIndexOf(u':');
    // A bracketed host keeps everything after '[' as it is, since its colons are not a port
    // separator.
    if (port >= 0 && !authority.startsWith(u'['))
        authority = authority.left(port);
    result.host = authority;
    return result;
}

}  // namespace

AuthGateView::AuthGateView(Services services, QWidget* parent) : QWidget(parent), m_services(std::move(services)) {
    setObjectName(QStringLiteral("mainWindow"));
    AccessibleRole::set(this, QAccessible::Window);
    setAccessibleName(windowTitleText);
    setWindowTitle(windowTitleText);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Connected before the first showScreenFor so no phase change after construction is missed.
    connect(&m_services.authStore, &AuthStore::phaseChanged, this,
            [this](const AuthStore::Phase& phase) { showScreenFor(phase); });
    // While the restore waits (for the keyring's unlock), the launching screen says for what.
    connect(&m_services.authStore, &AuthStore::isBusyChanged, this, &AuthGateView::applySchemeToScreen);
    connect(&m_services.authStore, &AuthStore::busyMessageChanged, this, &AuthGateView::applySchemeToScreen);
    // m_screen is still null here, so the first call always builds a screen even though
    // m_screenKind already reads launching.
    showScreenFor(m_services.authStore.phase());
    if (m_services.registerMainWindow)
        m_services.registerMainWindow(this);
    else
        SystemSettingsWindowController::shared().setMainWindow(this);
}

void AuthGateView::showScreenFor(const AuthStore::Phase& phase) {
    Screen kind = Screen::launching;
    // Every phase other than signedOut and signedIn shows the launching screen.
    if (phase.kind() == AuthStore::Phase::Kind::signedOut)
        kind = Screen::login;
    else if (phase.kind() == AuthStore::Phase::Kind::signedIn)
        kind = Screen::main;
    // The same kind keeps the existing screen, so repeated phase signals do not rebuild it.
    if (m_screen && kind == m_screenKind)
        return;
    QWidget* next = nullptr;
    switch (kind) {
        case Screen::launching:
            next = new LaunchingView(this);
            break;
        case Screen::login:
            next = new ZumvelLoginView(m_services.authStore, this);
            break;
        case Screen::main:
            next = m_services.makeMainView ? m_services.makeMainView(this, m_scheme) : nullptr;
            if (!next) {
                next = new QWidget(this);
                next->setObjectName(QStringLiteral("mainViewPlaceholder"));
            }
            break;
    }
    if (m_screen) {
        layout()->removeWidget(m_screen);
        m_screen->hide();
        // deleteLater waits for the event loop, so a phase change raised from inside the old
        // screen's own handler does not delete that screen while its code is still running.
        m_screen->deleteLater();
    }
    m_screen = next;
    m_screenKind = kind;
    layout()->addWidget(next);
    // The new screen gets the current scheme and busy text before it is first shown.
    applySchemeToScreen();
    next->show();
    Q_EMIT screenChanged(kind);
}

AuthGateView::ScreenFactory AuthGateView::makeMainAppView(MainWindowServices services) {
    // The services are captured by value; the view is a child of the gate and follows later scheme
    // changes through the connection, which ends when either object is destroyed.
    return [services](AuthGateView* gate, ColorScheme scheme) -> QWidget* {
        auto* view = new MainAppView(services, gate);
        view->setColorScheme(scheme);
        connect(gate, &AuthGateView::colorSchemeChanged, view, &MainAppView::setColorScheme);
        return view;
    };
}

void AuthGateView::setColorScheme(ColorScheme scheme) {
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    // Only the launching and login screens are set here; a main view receives the scheme from the
    // signal below.
    applySchemeToScreen();
    Q_EMIT colorSchemeChanged(scheme);
}

void AuthGateView::followAppearance(AppearanceManager& appearance) {
    setColorScheme(appearance.effectiveColorScheme());
    connect(&appearance, &AppearanceManager::effectiveColorSchemeChanged, this, &AuthGateView::setColorScheme);
}

void AuthGateView::applySchemeToScreen() {
    const AuthStore& auth = m_services.authStore;
    if (auto* launching = qobject_cast<LaunchingView*>(m_screen.data()))
        launching->setInputs({m_scheme, auth.isBusy() ? auth.busyMessage() : QString()});
    else if (auto* login = qobject_cast<ZumvelLoginView*>(m_screen.data()))
        login->setInputs({m_scheme});
}

void AuthGateView::handleAuthCallbackURL(const QString& text) {
    const WrittenSchemeAndHost written = writtenSchemeAndHost(text);
    const QUrl url(text);
    // Compared on the written parts, not the QUrl, so a differently cased scheme or host does not
    // match.
    if (written.scheme == AuthStore::callbackScheme && written.host == AuthStore::appleCallbackHost) {
        // Back from the browser: bring the window forward before the completion shows its progress.
        if (isMinimized())
            setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        raise();
        activateWindow();
        m_services.authStore.handleAuthCallbackURL(url);
        return;
    }
    if (m_services.googleURLHandler)
        m_services.googleURLHandler(url);
    else
        QuorviGoogleSignInBridge::sharedSignIn().handleURL(url);
}

void AuthGateView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // bootstrapIfNeeded runs on the first show only, not on every later re-show after a close.
    if (m_hasShownOnce)
        return;
    m_hasShownOnce = true;
    m_services.authStore.bootstrapIfNeeded();
}

void AuthGateView::closeEvent(QCloseEvent* event) {
    // The application keeps running and brings this window back as it was.
    event->ignore();
    hide();
}
