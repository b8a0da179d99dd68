#pragma once

#include "config/ColorScheme.h"

#include <QPointer>
#include <QWidget>

class AuthStore;
class LocalizationManager;
class LoginBottomBar;
class LoginLinkButton;
class QLabel;
class QPushButton;
class SignInButton;
class SmallSpinner;

// The screen shown while nobody is signed in: the brand column on the left, the sign-in card on
// the right, the legal bar along the bottom, over a gradient with two soft coloured circles.
// It shows AuthStore's busy and error state as published and starts the two sign-ins, and what the
// keyring still owes of an earlier session: a sign-in that never reached it, or a sign-out's
// tokens it still holds.
class ZumvelLoginView : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        ColorScheme colorScheme = ColorScheme::light;
        bool operator==(const Inputs&) const = default;
    };

    static constexpr int minimumWidth = 780;
    static constexpr int minimumHeight = 480;
    static constexpr int cardWidth = 380;
    static inline const QString cancelTitle = QStringLiteral("取消");

    // `localization`: the shared manager when none.
    explicit ZumvelLoginView(AuthStore& authStore, QWidget* parent = nullptr,
                             LocalizationManager* localization = nullptr);

    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return m_inputs; }

    // The Google button's action: claims the busy state, then runs the sign-in.
    void startGoogleSignIn();

    QWidget* card() const { return m_card; }
    SignInButton* googleButton() const { return m_google; }
    SignInButton* appleButton() const { return m_apple; }
    QWidget* busyRow() const { return m_busyRow; }
    QLabel* busyLabel() const { return m_busyLabel; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* errorLabel() const { return m_errorLabel; }
    QLabel* keyringNoticeLabel() const { return m_keyringNotice; }
    LoginLinkButton* termsLink() const { return m_terms; }
    LoginLinkButton* privacyLink() const { return m_privacy; }
    LoginBottomBar* bottomBar() const { return m_bottomBar; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildBrandColumn();
    QWidget* buildCard();
    void refreshFromStore();
    void restyle();

    AuthStore& m_auth;
    LocalizationManager& m_localization;
    Inputs m_inputs;
    QWidget* m_card = nullptr;
    SignInButton* m_google = nullptr;
    SignInButton* m_apple = nullptr;
    QWidget* m_busyRow = nullptr;
    SmallSpinner* m_spinner = nullptr;
    QLabel* m_busyLabel = nullptr;
    QPushButton* m_cancel = nullptr;
    // The sign-in button that held the keyboard when its sign-in started.
    QPointer<QWidget> m_signInButtonWithFocus;
    QLabel* m_errorLabel = nullptr;
    QLabel* m_keyringNotice = nullptr;
    LoginLinkButton* m_terms = nullptr;
    LoginLinkButton* m_privacy = nullptr;
    LoginBottomBar* m_bottomBar = nullptr;
    QList<QLabel*> m_primaryLabels;
    QList<QLabel*> m_secondaryLabels;
    QList<QLabel*> m_mutedLabels;
    QLabel* m_headline = nullptr;
    QLabel* m_cardTitle = nullptr;
    QWidget* m_taglineBar = nullptr;
};
