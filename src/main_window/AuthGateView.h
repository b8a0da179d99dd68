#pragma once

#include "account/AuthStore.h"
#include "config/ColorScheme.h"
#include "main_window/MainWindowServices.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

class AppearanceManager;

// The main window: a top-level window titled "quorvi" that shows one screen chosen by the
// sign-in phase (launching, login, or the main view once a user is signed in). A phase change
// replaces the screen at once with a new one; the old one is deleted, and the window's minimum
// size follows the screen shown. Its first show starts the restore of the stored sign-in.
// Closing the window only hides it, keeping its state. GUI thread.
class AuthGateView : public QWidget {
    Q_OBJECT

public:
    // Given the gate and the scheme at creation; the screen follows colorSchemeChanged itself.
    using ScreenFactory = std::function<QWidget*(AuthGateView* gate, ColorScheme scheme)>;
    using UrlHandler = std::function<void(const QUrl& url)>;

    struct Services {
        AuthStore& authStore;
        // Builds the signed-in screen (the main view); a plain placeholder when empty.
        ScreenFactory makeMainView;
        // The Google sign-in client's URL handling; the shared client's when empty.
        UrlHandler googleURLHandler;
        // Tells the system settings window which window is the main one; the shared
        // controller when empty.
        std::function<void(QWidget* window)> registerMainWindow{};
    };

    enum class Screen { launching, login, main };

    static inline const QString windowTitleText = QStringLiteral("quorvi");

    explicit AuthGateView(Services services, QWidget* parent = nullptr);

    // The signed-in screen over these services, following the gate's colour scheme.
    static ScreenFactory makeMainAppView(MainWindowServices services);

    // Every URL the running instance is asked to open, as text. The Apple return (scheme
    // "quorvi", host "apple-auth", compared as written) raises this window and goes to the
    // account code, which lets only its own waiting attempt take it; anything else goes to the
    // Google client.
    void handleAuthCallbackURL(const QString& text);

    void setColorScheme(ColorScheme scheme);
    ColorScheme colorScheme() const { return m_scheme; }
    // Draws every screen in the appearance's scheme, now and whenever it changes.
    void followAppearance(AppearanceManager& appearance);

    Screen screen() const { return m_screenKind; }
    QWidget* currentScreen() const { return m_screen; }

Q_SIGNALS:
    // The screen was replaced (the old one is already scheduled for deletion).
    void screenChanged(AuthGateView::Screen screen);
    // The given scheme reaches every screen; a main view listens to this.
    void colorSchemeChanged(ColorScheme scheme);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void showScreenFor(const AuthStore::Phase& phase);
    void applySchemeToScreen();

    Services m_services;
    ColorScheme m_scheme = ColorScheme::light;
    Screen m_screenKind = Screen::launching;
    QPointer<QWidget> m_screen;
    bool m_hasShownOnce = false;
};
