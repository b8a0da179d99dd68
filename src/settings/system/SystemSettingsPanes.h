#pragma once

#include "account/AuthenticatedUser.h"
#include "config/AppLanguage.h"
#include "config/AppearanceMode.h"
#include "settings/system/FeedbackForm.h"
#include "settings/system/SystemSettingsContainers.h"
#include "settings/system/SystemSettingsControls.h"
#include "ui_kit/MiddleElidedText.h"

#include <QList>

class AppUpdateStore;
class AppearanceManager;
class AuthStore;
class LocalizationManager;
class OperationSettingsStore;
class QLabel;
class QMenu;
class SettingsStore;
class SymbolIconView;
class ToggleSwitch;

// The account action row: icon, label, a chevron; red when destructive; rounded hover fill.
class SystemSettingsActionRow : public SettingsHoverRow {
    Q_OBJECT

public:
    SystemSettingsActionRow(const QString& icon, const QString& label, bool destructive, QWidget* parent = nullptr);
    QLabel* label() const { return m_label; }
    QColor tint() const;

protected:
    void restyle() override;

private:
    bool m_destructive;
    SymbolIconView* m_icon = nullptr;
    QLabel* m_label = nullptr;
    SymbolIconView* m_chevron = nullptr;
};

// Who is signed in, the user id, and signing out.
class SystemSettingsAccountPane : public SystemSettingsPaneContainer {
    Q_OBJECT

public:
    SystemSettingsAccountPane(AuthStore& auth, LocalizationManager& localization, QWidget* parent = nullptr);
    static QString displayName(const AuthenticatedUser& user);

    // Present while signed in.
    QLabel* nameLabel() const { return m_name; }
    QLabel* emailLabel() const { return m_email; }
    MiddleElidedText* userIdText() const { return m_userId; }
    SystemSettingsActionRow* signOutRow() const { return m_signOut; }
    // Present while signed in with a notice of the sign-in (a session the keyring could not keep,
    // or has not taken yet).
    QLabel* sessionNoticeLabel() const { return m_sessionNotice; }
    // Present otherwise.
    QLabel* notSignedInLabel() const { return m_notSignedIn; }
    // Present while signed out with the tokens of the session signed out still in the keyring.
    QLabel* removalNoticeLabel() const { return m_removalNotice; }

private:
    void rebuild();

    AuthStore& m_auth;
    LocalizationManager& m_localization;
    QLabel* m_name = nullptr;
    QLabel* m_email = nullptr;
    MiddleElidedText* m_userId = nullptr;
    SystemSettingsActionRow* m_signOut = nullptr;
    QLabel* m_sessionNotice = nullptr;
    QLabel* m_notSignedIn = nullptr;
    QLabel* m_removalNotice = nullptr;
};

// An invitation and the button that opens the outside feedback form.
class SystemSettingsFeedbackPane : public SystemSettingsPaneContainer {
    Q_OBJECT

public:
    SystemSettingsFeedbackPane(AppUpdateStore& updates, AuthStore& auth, LocalizationManager& localization,
                               QWidget* parent = nullptr);
    SettingsCapsuleButton* sendButton() const { return m_send; }
    QLabel* bodyLabel() const { return m_body; }
    // Replaces the browser (tests).
    void setUrlOpener(FeedbackForm::UrlOpener opener) { m_opener = std::move(opener); }

private:
    void retranslate();

    AppUpdateStore& m_updates;
    AuthStore& m_auth;
    LocalizationManager& m_localization;
    FeedbackForm::UrlOpener m_opener;
    SystemSettingsSection* m_section = nullptr;
    QLabel* m_body = nullptr;
    SettingsCapsuleButton* m_send = nullptr;
};

// The running version, a check for updates with its outcome, and a newer release to install.
class SystemSettingsUpdatePane : public SystemSettingsPaneContainer {
    Q_OBJECT

public:
    // `beforeInstall` runs before the update dialog is presented (the window closes itself, so the
    // dialog over the main window is not hidden behind it).
    SystemSettingsUpdatePane(AppUpdateStore& updates, LocalizationManager& localization,
                             std::function<void()> beforeInstall = {}, QWidget* parent = nullptr);

    // None when no status line is shown.
    std::optional<QString> statusText() const;
    SettingsCapsuleButton* checkButton() const { return m_check; }
    QLabel* statusLabel() const { return m_status; }
    QWidget* statusDivider() const { return m_divider; }
    QLabel* versionLabel() const { return m_version; }
    // Present while a newer release is shown.
    SystemSettingsSection* newVersionSection() const { return m_newSection; }
    QLabel* releaseTitleLabel() const { return m_releaseTitle; }
    QList<QLabel*> noteLabels() const { return m_notes; }
    SettingsCapsuleButton* installButton() const { return m_install; }

private:
    void rebuild();

    AppUpdateStore& m_updates;
    LocalizationManager& m_localization;
    std::function<void()> m_beforeInstall;
    SettingsCapsuleButton* m_check = nullptr;
    QLabel* m_status = nullptr;
    QWidget* m_divider = nullptr;
    QLabel* m_version = nullptr;
    SystemSettingsSection* m_newSection = nullptr;
    QLabel* m_releaseTitle = nullptr;
    QList<QLabel*> m_notes;
    SettingsCapsuleButton* m_install = nullptr;
};

// One segment of the appearance control.
class AppearanceSegmentButton : public SettingsHoverRow {
    Q_OBJECT

public:
    AppearanceSegmentButton(AppearanceMode mode, QWidget* parent = nullptr);
    AppearanceMode mode() const { return m_mode; }
    void setTitle(const QString& title);
    QLabel* titleLabel() const { return m_title; }

protected:
    QColor selectedFill() const override;
    QColor selectedStroke() const override;
    void restyle() override;

private:
    AppearanceMode m_mode;
    SymbolIconView* m_icon = nullptr;
    QLabel* m_title = nullptr;
};

// Appearance, interface language and the two launch-at-login switches.
class SystemSettingsGeneralPane : public SystemSettingsPaneContainer {
    Q_OBJECT

public:
    static QList<AppearanceMode> appearanceDisplayOrder();
    static QList<AppLanguage> languageDisplayOrder();

    SystemSettingsGeneralPane(AppearanceManager& appearance, OperationSettingsStore& operations,
                              LocalizationManager& localization, QWidget* parent = nullptr);

    QString languageDisplayName(AppLanguage language) const;
    QList<AppearanceSegmentButton*> segments() const { return m_segments; }
    SettingsCapsuleButton* languageButton() const { return m_languageButton; }
    // The menu as it would open now (rebuilt on every opening).
    QMenu* languageMenu() const { return m_menu; }
    void rebuildLanguageMenu();
    ToggleSwitch* silentLaunchSwitch() const { return m_silent; }
    ToggleSwitch* openOnLoginSwitch() const { return m_openOnLogin; }
    QLabel* loginItemErrorLabel() const { return m_loginError; }
    // Shown while a change made here could not be written to the settings file.
    QLabel* settingsWriteNotice() const { return m_writeNotice; }

private:
    void retranslate();
    void refresh();

    AppearanceManager& m_appearance;
    OperationSettingsStore& m_operations;
    LocalizationManager& m_localization;
    SystemSettingsSection* m_appearanceSection = nullptr;
    SystemSettingsSection* m_languageSection = nullptr;
    SystemSettingsSection* m_launchSection = nullptr;
    struct RowTexts {
        QLabel* title = nullptr;
        QLabel* hint = nullptr;
        const char* titleKey = nullptr;
        const char* hintKey = nullptr;
    };
    QList<RowTexts> m_rows;
    QList<AppearanceSegmentButton*> m_segments;
    SettingsCapsuleButton* m_languageButton = nullptr;
    QMenu* m_menu = nullptr;
    QLabel* m_writeNotice = nullptr;
    QList<SettingsStore*> m_settingsStores;
    ToggleSwitch* m_silent = nullptr;
    ToggleSwitch* m_openOnLogin = nullptr;
    QLabel* m_loginError = nullptr;
};
