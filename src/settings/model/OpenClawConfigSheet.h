/*
 * Declares the sheet that builds the widgets of one OpenClaw agent's configuration over an
 * OpenClawConfigForm it owns and mirrors the form's state through refresh. The accessors expose
 * the form and the child widgets; those of the variant not built, gateway or cloud, are null. The
 * key file chooser can be replaced, with chooseKeyFile as the default.
 */
#pragma once

#include "config/OpenClawAgent.h"
#include "settings/model/CodeSpanText.h"
#include "settings/model/ModelSettingsEnvironment.h"
#include "settings/model/OpenClawConfigForm.h"
#include "settings/model/SettingsSheet.h"

#include <functional>
#include <optional>

class AppConfigStore;
class FieldLineEdit;
class LocalizationManager;
class OneClickAssociateCTA;
class QPushButton;
class SchemeLabel;
class SmallSpinner;
class ToggleSwitch;

// The sheet of one OpenClaw agent: the local gateway's address, or the cloud server,
// SSH key and user name; the enable switch; and Save, which checks the gateway for
// real before storing. The form's state and actions live in OpenClawConfigForm.
class OpenClawConfigSheet : public SettingsSheet {
    Q_OBJECT

public:
    // Asks the user for a private key file; empty when cancelled.
    using KeyChooser = std::function<QString(QWidget* parent, const QString& message, const QString& prompt)>;

    OpenClawConfigSheet(const OpenClawAgent& agent, AppConfigStore& configStore,
                        std::optional<QString> initialErrorMessage, LocalizationManager& localization,
                        ModelSettingsEnvironment environment, QWidget* parent = nullptr);
    ~OpenClawConfigSheet() override;

    // The form is a child of the sheet and is deleted with it.
    OpenClawConfigForm* form() const { return m_form; }
    // Replaces the dialog used by chooseSSHPrivateKey; returning an empty string counts as
    // cancelled.
    void setKeyChooser(KeyChooser chooser) { m_chooser = std::move(chooser); }
    static QString chooseKeyFile(QWidget* parent, const QString& message, const QString& prompt);

    // Null for the cloud agent.
    FieldLineEdit* gatewayField() const { return m_gateway; }
    // Null for local agents, as are usernameField, keyRow, importButton, usernameStatus and
    // keyStatus.
    FieldLineEdit* serverField() const { return m_server; }
    FieldLineEdit* usernameField() const { return m_username; }
    ToggleSwitch* enableSwitch() const { return m_enable; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    // Null for the cloud agent.
    OneClickAssociateCTA* oneClickButton() const { return m_oneClick; }
    CodeSpanText* errorLabel() const { return m_error; }
    SchemeLabel* progressLabel() const { return m_progress; }
    SchemeLabel* usernameStatus() const { return m_usernameStatus; }
    SchemeLabel* keyStatus() const { return m_keyStatus; }
    QWidget* keyRow() const { return m_keyRow; }
    QWidget* importButton() const { return m_import; }

    // Asks m_chooser for a file and passes a non-empty path to the form.
    void chooseSSHPrivateKey();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void restartDetectionIfKeyChanged();

    LocalizationManager& m_localization;
    OpenClawConfigForm* m_form;
    KeyChooser m_chooser = chooseKeyFile;
    // Set on the first show; gates filling the form and any detection restart.
    bool m_shown = false;
    // The detection key of the last detection started.
    QString m_detectionKey;

    // Widgets of the variant not built stay null.
    FieldLineEdit* m_gateway = nullptr;
    FieldLineEdit* m_server = nullptr;
    FieldLineEdit* m_username = nullptr;
    QWidget* m_usernameBox = nullptr;
    SchemeLabel* m_usernameStatus = nullptr;
    SmallSpinner* m_usernameSpinner = nullptr;
    QWidget* m_usernameWarning = nullptr;
    QWidget* m_keyRow = nullptr;
    SchemeLabel* m_keyName = nullptr;
    SchemeLabel* m_keySubtitle = nullptr;
    QWidget* m_import = nullptr;
    SchemeLabel* m_keyStatus = nullptr;
    OneClickAssociateCTA* m_oneClick = nullptr;
    ToggleSwitch* m_enable = nullptr;
    QWidget* m_progressRow = nullptr;
    SchemeLabel* m_progress = nullptr;
    CodeSpanText* m_error = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_save = nullptr;
};
