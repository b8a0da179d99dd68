#pragma once

#include "backend/BackendClient.h"
#include "config/AgentConfigError.h"
#include "config/ChatTargetItem.h"
#include "config/ModelProvider.h"
#include "config/ModelTarget.h"
#include "config/OpenClawAgent.h"
#include "config/OpenClawAgentConfig.h"
#include "config/ProviderRuntimeConfig.h"
#include "config/SSHKeyImportError.h"
#include "platform/SecretStore.h"
#include "platform/core/Expected.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <optional>

class SettingsStore;

using ProviderConfigMap = QMap<QString, ProviderRuntimeConfig>;
using ProviderAPIKeyMap = QMap<QString, QString>;
using AgentConfigMap = QMap<QString, OpenClawAgentConfig>;

// The signed-in user's model configuration: a configuration and an API key per
// built-in provider, a configuration per built-in agent, and the chat-target
// orders and selection. Settings live under the user's scoped keys, API keys only
// in the secret store. GUI thread only.
//
// When the secret store cannot be reached nothing is removed or overwritten there,
// and `secretStoreError` says so for the settings pages.
class AppConfigStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString selectedChatTargetID READ selectedChatTargetID WRITE setSelectedChatTargetID NOTIFY
                   selectedChatTargetIDChanged)
    Q_PROPERTY(ProviderConfigMap providerConfigs READ providerConfigs NOTIFY providerConfigsChanged)
    Q_PROPERTY(ProviderAPIKeyMap providerAPIKeys READ providerAPIKeys NOTIFY providerAPIKeysChanged)
    Q_PROPERTY(AgentConfigMap agentConfigs READ agentConfigs NOTIFY agentConfigsChanged)
    Q_PROPERTY(
        QStringList availableChatTargetOrder READ availableChatTargetOrder NOTIFY availableChatTargetOrderChanged)
    Q_PROPERTY(QStringList availableAgentOrder READ availableAgentOrder NOTIFY availableAgentOrderChanged)
    Q_PROPERTY(QStringList availableModelOrder READ availableModelOrder NOTIFY availableModelOrderChanged)
    Q_PROPERTY(QString secretStoreError READ secretStoreError NOTIFY secretStoreErrorChanged)
    Q_PROPERTY(QStringList pendingAPIKeyProviders READ pendingAPIKeyProviders NOTIFY pendingAPIKeyProvidersChanged)
    Q_PROPERTY(QStringList unstoredAPIKeyProviders READ unstoredAPIKeyProviders NOTIFY unstoredAPIKeyProvidersChanged)

public:
    // Where the store looks outside its settings: the home folder (SSH key discovery),
    // the application data folder (managed SSH keys) and the Ollama servers to ask.
    struct Environment {
        QString homeDirectory;
        QString dataDirectory;
        QStringList ollamaBaseURLs;
        static Environment standard();
    };

    AppConfigStore(SettingsStore& settings, SecretStore& secrets, Environment environment = Environment::standard(),
                   QObject* parent = nullptr);

    // The settings file behind the configurations (its unwritten changes are shown where they were made).

    SettingsStore& settingsStore() const { return m_settings; }

    // The one store of the application: standard settings, the desktop's secret store.
    static AppConfigStore& shared();

    // --- Published state
    QString selectedChatTargetID() const { return m_selectedChatTargetID; }
    // Changes the selection in memory only; the select operations below also write it.
    void setSelectedChatTargetID(const QString& id);
    ProviderConfigMap providerConfigs() const { return m_providerConfigs; }
    ProviderAPIKeyMap providerAPIKeys() const { return m_providerAPIKeys; }
    AgentConfigMap agentConfigs() const { return m_agentConfigs; }
    QStringList availableChatTargetOrder() const { return m_availableChatTargetOrder; }
    QStringList availableAgentOrder() const { return m_availableAgentOrder; }
    QStringList availableModelOrder() const { return m_availableModelOrder; }
    // Empty while the secret store works; otherwise one of the two texts below for the pages.
    QString secretStoreError() const { return m_secretStoreError; }
    static inline const QString keyringUnavailableText =
        QStringLiteral("无法访问系统密钥环，API Key 暂时无法读取或保存。请确认密钥环服务正在运行。");
    static inline const QString keyringLockedText =
        QStringLiteral("系统密钥环已锁定，API Key 暂时无法读取或保存。请解锁密钥环后重试。");

    // The current user's providers whose saved key (or its removal) the keyring has not taken yet:
    // the secret store does it at its next access of the unlocked keyring. In provider order.
    QStringList pendingAPIKeyProviders() const { return m_pendingAPIKeyProviders; }
    bool isAPIKeyPending(const QString& providerID) const { return m_pendingAPIKeyProviders.contains(providerID); }
    // The current user's providers whose key, saved in an earlier run, never reached the keyring
    // (that run ended while the keyring was locked): the keyring holds the key saved before it, or
    // none. Until the provider's key is saved again and taken. In provider order.
    QStringList unstoredAPIKeyProviders() const { return m_unstoredAPIKeyProviders; }
    bool isAPIKeyUnstored(const QString& providerID) const { return m_unstoredAPIKeyProviders.contains(providerID); }

    const QList<ModelProvider>& providers() const { return ModelProvider::builtInProviders(); }
    const QList<OpenClawAgent>& openClawAgents() const { return OpenClawAgent::builtInAgents(); }

    // --- User and key scope
    std::optional<QString> currentUserID() const { return m_currentUserID; }
    // "zumvel.u.<user id>.<base>" while a user is set, else "zumvel.<base>".
    QString scopedKey(const QString& baseKey) const;
    // The secret account of a provider's API key for the current user.
    QString apiKeyAccount(const QString& providerID) const;
    QString applicationSupportDirectory() const { return m_environment.dataDirectory; }

    // Switches to a user (older unscoped settings are migrated once, then the user's
    // settings load) or, without an id, back to defaults; storage is left as it is.
    // The API keys come from the secret store off the GUI thread: until they do, each counts as
    // unreadable (isAPIKeyUnreadable() for a provider set up).
    void setCurrentUser(const std::optional<QString>& userID);
    void loadUserConfig();

    // --- Configurations
    std::optional<ModelProvider> provider(const QString& id) const;
    // "openclaw" means "openclaw_local".
    std::optional<OpenClawAgent> openClawAgent(const QString& id) const;
    ProviderRuntimeConfig runtimeConfig(const ModelProvider& provider) const;
    OpenClawAgentConfig agentConfig(const QString& agentID) const;
    // A provider whose key sits in a keyring that cannot be read now counts as configured:
    // its targets stay, and a send says why it cannot go out.
    bool isProviderConfigured(const QString& providerID) const;
    // Whether the provider was configured but its key could not be read from the keyring.
    bool isAPIKeyUnreadable(const QString& providerID) const { return m_keysBehindKeyring.contains(providerID); }
    // Reads such a key once more (the keyring may be unlocked by now, or offer its prompt), off
    // the GUI thread; true when the key is in memory afterwards.
    QCoro::Task<bool> rereadAPIKey(QString providerID);
    bool isAgentLinked(const QString& agentID) const;

    void saveProviderConfig(const QString& providerID, const QString& apiKey, const ProviderRuntimeConfig& config);
    Expected<OpenClawAgentConfig, AgentConfigError> saveAgentConfig(
        const QString& agentID, const QString& gatewayAddress, bool isEnabled,
        const std::optional<QString>& serverAddress = std::nullopt,
        const std::optional<QString>& sshUsername = std::nullopt,
        const std::optional<QString>& sshPrivateKeyPath = std::nullopt, bool disableKeyDiscovery = false);
    void saveProviderConfigs();
    void saveAgentConfigs();

    // What the local backend gets for the selected model target; nothing for an
    // agent or an incomplete configuration.
    std::optional<BackendClient::ModelConfig> selectedModelConfig() const;
    // Merges the models the local Ollama server reports into its configuration.
    QCoro::Task<void> refreshOllamaModels();

    // --- SSH private keys
    // The trimmed path when it exists; an empty path gives the discovered default key
    // (when asked), from a scan that is cached until refreshSSHKeyDiscovery() or an
    // agent configuration changes.
    std::optional<QString> resolveSSHPrivateKeyPath(const QString& path, bool discoverIfEmpty) const;
    bool isManagedSSHKeyPath(const QString& path) const;
    Expected<QString, SSHKeyImportError> importSSHPrivateKey(const QString& agentID, const QString& selectedPath,
                                                             const QString& existingPath, bool discoverIfEmpty);
    void refreshSSHKeyDiscovery();

    // --- Chat targets
    QList<ModelTarget> modelTargets(const ModelProvider& provider, bool configuredOnly) const;
    QList<ModelTarget> enabledModelTargets() const;
    std::optional<ModelTarget> modelTarget(const QString& id) const;
    QStringList enabledAgentIDs() const;
    QList<ChatTargetItem> availableChatTargets() const;
    QString chatTargetTitle(const QString& id) const;
    void selectModelTarget(const QString& id);
    void selectOpenClawAgent(const QString& id);
    void moveSelectedChatTarget(int offset);
    bool canMoveSelectedChatTargetUp() const;
    bool canMoveSelectedChatTargetDown() const;
    std::optional<OpenClawAgent> selectedOpenClawAgent() const;
    std::optional<QString> selectedAgentGatewayAddress() const;
    QStringList normalizeModelOrder(const QStringList& stored) const;
    QString resolveSelection(const std::optional<QString>& stored) const;
    void saveAgentOrder(const std::optional<QString>& moveToFront = std::nullopt);
    void saveModelOrder(const QStringList& newIDs);
    void saveChatTargetOrder(const QStringList& newIDs);
    void saveSelection();

Q_SIGNALS:
    void selectedChatTargetIDChanged(const QString& id);
    void providerConfigsChanged();
    void providerAPIKeysChanged();
    void agentConfigsChanged();
    void availableChatTargetOrderChanged(const QStringList& order);
    void availableAgentOrderChanged(const QStringList& order);
    void availableModelOrderChanged(const QStringList& order);
    void secretStoreErrorChanged(const QString& error);
    void pendingAPIKeyProvidersChanged(const QStringList& providerIDs);
    void unstoredAPIKeyProvidersChanged(const QStringList& providerIDs);

private:
    void setProviderConfigs(const ProviderConfigMap& configs);
    void setProviderAPIKeys(const ProviderAPIKeyMap& keys);
    void setAgentConfigs(const AgentConfigMap& configs);
    void setAvailableChatTargetOrder(const QStringList& order);
    void setAvailableAgentOrder(const QStringList& order);
    void setAvailableModelOrder(const QStringList& order);
    void setSecretStoreError(const QString& error);
    void reportSecretStoreFailure(const SecretStore::Error& error);
    // Takes the pending and the unstored keys of the current user from the secret store.
    void refreshPendingAPIKeys();

    // Whether older unscoped settings wait to be copied to the user's (marks them done when there are none).
    bool needsLegacyMigration();
    // Copies them once the older keys were read (an unreachable store postpones it), then loads.
    QCoro::Task<void> migrateLegacyConfigThenLoad();

    // What one job of key reads came to.
    struct KeyReads {
        QMap<QString, QString> keys;  // by provider, empty when none is stored
        QSet<QString> unread;
        std::optional<SecretStore::Error> failure;
    };
    // Reads (provider id, account) pairs on the secret store's thread; after the first failed read
    // the store counts as unreachable for the rest.
    static KeyReads readKeys(SecretStore& secrets, const QList<QPair<QString, QString>>& accounts);
    QList<QPair<QString, QString>> keyAccounts(const QStringList& providerIDs) const;
    QCoro::Task<void> readAPIKeys(quint64 load);
    // Publishes the keys of the load (each unreadable while it reads) over its configurations;
    // when they came after the load, the selection is checked again.
    void applyAPIKeys(bool resolveSelectionAgain);
    QCoro::Task<void> rereadUnreadableKeys();
    // Writes the key (or removes it when empty) off the GUI thread; a failure is reported.
    QCoro::Task<void> keepAPIKey(QString account, QString key);

    QStringList storedStringList(const QString& scoped) const;
    std::optional<QString> legacyGatewayAddress() const;
    QStringList availableIDs() const;
    std::optional<QString> mapOlderModelTargetID(const QString& id, const QList<ModelTarget>& enabled) const;
    std::optional<QString> discoveredDefaultKey() const;

    SettingsStore& m_settings;
    SecretStore& m_secrets;
    Environment m_environment;

    QString m_selectedChatTargetID = OpenClawAgent::localID;
    ProviderConfigMap m_providerConfigs;
    ProviderAPIKeyMap m_providerAPIKeys;
    AgentConfigMap m_agentConfigs;
    QStringList m_availableChatTargetOrder;
    QStringList m_availableAgentOrder;
    QStringList m_availableModelOrder;
    QString m_secretStoreError;
    QStringList m_pendingAPIKeyProviders;
    QStringList m_unstoredAPIKeyProviders;
    std::optional<QString> m_currentUserID;

    // Providers whose stored key could not be read at loading: never removed by a save.
    QSet<QString> m_unreadableKeys;
    // Of those, the providers with a stored configuration that enables models: their key most
    // likely exists.
    QSet<QString> m_keysBehindKeyring;
    mutable std::optional<std::optional<QString>> m_discoveredKey;

    // The key load of the current user: its number (an answer for an older one is dropped), the
    // configurations it loaded, its answer once there, and the providers saved since it began.
    quint64 m_keyLoad = 0;
    ProviderConfigMap m_loadedConfigs;
    std::optional<KeyReads> m_loadedKeys;
    QSet<QString> m_keysSetSinceLoad;
    bool m_loadingConfig = false;
};
