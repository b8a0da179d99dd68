#pragma once

#include "config/OpenClawAgent.h"
#include "settings/model/ModelSettingsEnvironment.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class AppConfigStore;
class LocalizationManager;

// The state and actions of one OpenClaw agent's configuration sheet, apart from its
// widgets: the inputs as typed, the automatic SSH user-name match, the save with its
// real gateway check, and the detection and one-click link of a local gateway.
// GUI thread. A running save or link outlives the form: it still stores its result.
class OpenClawConfigForm : public QObject {
    Q_OBJECT

public:
    struct MatchState {
        enum class Kind { idle, matching, matched, failed };
        Kind kind = Kind::idle;
        QString text;  // matched: the user name; failed: the failure's description
        static MatchState idle() { return {}; }
        static MatchState matching() { return {Kind::matching, {}}; }
        static MatchState matched(const QString& name) { return {Kind::matched, name}; }
        static MatchState failed(const QString& text) { return {Kind::failed, text}; }
        friend bool operator==(const MatchState&, const MatchState&) = default;
    };

    enum class SSHKeySource { managed, autoDetected, chosenFile };
    struct SSHKeySummary {
        QString displayName;
        SSHKeySource source = SSHKeySource::chosenFile;
        friend bool operator==(const SSHKeySummary&, const SSHKeySummary&) = default;
    };

    OpenClawConfigForm(OpenClawAgent agent, AppConfigStore& configStore, std::optional<QString> initialErrorMessage,
                       LocalizationManager& localization, ModelSettingsEnvironment environment,
                       QObject* parent = nullptr);
    ~OpenClawConfigForm() override;

    const OpenClawAgent& agent() const { return m_agent; }
    bool isCloud() const { return m_agent.id == OpenClawAgent::cloudID; }

    // --- Inputs (as typed) and their change hooks
    QString gatewayAddressInput() const { return m_gatewayAddressInput; }
    QString serverAddressInput() const { return m_serverAddressInput; }
    QString sshUsernameInput() const { return m_sshUsernameInput; }
    QString sshPrivateKeyPathInput() const { return m_sshPrivateKeyPathInput; }
    bool isEnabled() const { return m_isEnabled; }
    void setGatewayAddressInput(const QString& text);
    void setServerAddressInput(const QString& text);
    void setSSHUsernameInput(const QString& text);
    void setSSHPrivateKeyPathInput(const QString& path);
    void setEnabled(bool on);

    // --- State
    MatchState sshUsernameMatchState() const { return m_matchState; }
    bool hasClearedSSHPrivateKeySelection() const { return m_hasClearedKey; }
    bool isSaving() const { return m_isSaving; }
    bool isAutoAssociatingLocalGateway() const { return m_isAutoAssociating; }
    std::optional<QString> detectedLocalGatewayAddress() const { return m_detectedLocalGatewayAddress; }
    std::optional<QString> saveErrorMessage() const { return m_saveErrorMessage; }
    bool isHydratingFormValues() const { return m_isHydrating; }

    // --- Derived values
    std::optional<QString> normalizedGatewayAddress() const;
    std::optional<QString> resolvedSSHPrivateKeyPath() const;
    std::optional<QString> matchedSSHUsername() const;
    std::optional<SSHKeySummary> sshKeySummary() const;
    bool canSave() const;
    bool canOfferOneClickLink() const;
    QString localGatewayDetectionKey() const;
    // The status row's text key while saving or linking, else empty.
    QString progressTextKey() const;

    // --- Lifecycle and actions
    // Fills the inputs from the stored configuration when the sheet is shown.
    void hydrateFormValues();
    // The sheet went away: pending matches and detections apply nothing more.
    void sheetDisappeared();
    void scheduleSSHUsernameMatch();
    // A key file the user picked (the chooser is the sheet's).
    void chooseSSHPrivateKey(const QString& path);
    void removeSSHPrivateKey();
    QCoro::Task<void> save();
    QCoro::Task<void> detectLocalGateway();
    QCoro::Task<void> autoAssociateLocalGateway();

Q_SIGNALS:
    // Any value above changed.
    void changed();
    // A successful save or link closes the sheet.
    void dismissRequested();

private:
    void setMatchState(const MatchState& state);
    void setSaveErrorMessage(const std::optional<QString>& text);
    void clearSaveErrorUnlessHydrating();
    void cancelSSHUsernameMatch();
    QCoro::Task<void> runSSHUsernameMatch(quint64 generation, QString serverAddress, QString sshUsername,
                                          QString keyPath);

    OpenClawAgent m_agent;
    AppConfigStore& m_configStore;
    std::optional<QString> m_initialErrorMessage;
    LocalizationManager& m_localization;
    ModelSettingsEnvironment m_environment;

    QString m_gatewayAddressInput;
    QString m_serverAddressInput;
    QString m_sshUsernameInput;
    QString m_sshPrivateKeyPathInput;
    bool m_isEnabled = true;
    MatchState m_matchState;
    bool m_hasClearedKey = false;
    bool m_isSaving = false;
    bool m_isAutoAssociating = false;
    std::optional<QString> m_detectedLocalGatewayAddress;
    std::optional<QString> m_saveErrorMessage;
    bool m_isHydrating = false;

    // Only the newest match and detection apply their result.
    quint64 m_matchGeneration = 0;
    quint64 m_detectionGeneration = 0;
};
