#pragma once

#include "config/ModelProvider.h"
#include "config/OpenClawAgent.h"
#include "settings/model/ModelSettingsEnvironment.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

class AppConfigStore;
class LocalizationManager;

// The model settings page's own state apart from its widgets: which tab and which
// sheet is open, the chat-target picker, and the detection and one-click link of a
// local gateway for the local agent's card. GUI thread.
class ModelSettingsPageModel : public QObject {
    Q_OBJECT

public:
    enum class ConfigTab { models, agents };

    ModelSettingsPageModel(AppConfigStore& configStore, LocalizationManager& localization,
                           ModelSettingsEnvironment environment, QObject* parent = nullptr);

    AppConfigStore& configStore() const { return m_configStore; }
    const ModelSettingsEnvironment& environment() const { return m_environment; }

    std::optional<ModelProvider> editingProvider() const { return m_editingProvider; }
    std::optional<OpenClawAgent> editingAgent() const { return m_editingAgent; }
    std::optional<QString> agentSheetInitialErrorMessage() const { return m_agentSheetInitialErrorMessage; }
    std::optional<QString> localAutoAssociatingAgentID() const { return m_localAutoAssociatingAgentID; }
    std::optional<QString> detectedLocalOneClickGatewayAddress() const { return m_detectedAddress; }
    bool isEditingOllama() const { return m_isEditingOllama; }
    bool isTargetPickerExpanded() const { return m_isTargetPickerExpanded; }
    ConfigTab selectedConfigTab() const { return m_selectedConfigTab; }

    void setSelectedConfigTab(ConfigTab tab);
    void setTargetPickerExpanded(bool expanded);
    // A picker row: an agent id ("openclaw" means the local agent) selects the agent,
    // anything else the model target; the picker closes either way.
    void selectChatTarget(const QString& id);
    void moveSelectedChatTarget(int offset);

    void presentProviderSheet(const ModelProvider& provider);
    void presentOllamaSheet();
    void presentAgentSheet(const OpenClawAgent& agent);
    void providerSheetClosed();
    void ollamaSheetClosed();
    void agentSheetClosed();

    // The trimmed stored gateway address of the local agent; a change restarts detection.
    QString localGatewayDetectionKey() const;
    // Starts the detection when the page is shown; it runs again whenever the key changes.
    void startLocalGatewayDetection();
    void stopLocalGatewayDetection();
    QCoro::Task<void> detectLocalOneClickGateway();
    bool canOfferOneClickLink(const QString& agentID) const;
    QCoro::Task<void> autoAssociateLocalGateway(OpenClawAgent agent);

Q_SIGNALS:
    void changed();

private:
    void onAgentConfigsChanged();

    AppConfigStore& m_configStore;
    LocalizationManager& m_localization;
    ModelSettingsEnvironment m_environment;

    std::optional<ModelProvider> m_editingProvider;
    std::optional<OpenClawAgent> m_editingAgent;
    std::optional<QString> m_agentSheetInitialErrorMessage;
    std::optional<QString> m_localAutoAssociatingAgentID;
    std::optional<QString> m_detectedAddress;
    bool m_isEditingOllama = false;
    bool m_isTargetPickerExpanded = false;
    ConfigTab m_selectedConfigTab = ConfigTab::models;

    bool m_detectionActive = false;
    QString m_detectionKey;
    quint64 m_detectionGeneration = 0;
};
