#pragma once

#include "config/CustomProviderModel.h"
#include "config/ModelProvider.h"
#include "config/ProviderRuntimeConfig.h"

#include <QList>
#include <QSet>
#include <QString>

class AppConfigStore;

// What the provider sheet edits: its own copy of one provider's key, base URL and
// models, taken from the store when the sheet opens and written back whole on Save.
struct ModelConfigSheetState {
    ModelProvider provider;
    QString apiKey;   // as typed
    QString baseURL;  // as typed
    QSet<QString> enabledPresetModelIDs;
    QList<CustomProviderModel> userCustomModels;  // display order
    QSet<QString> enabledUserCustomModelInstanceIDs;
    QSet<QString> removedPresetModelIDs;

    // The starting state from what the store holds for the provider.
    static ModelConfigSheetState fromStore(const ModelProvider& provider, const AppConfigStore& store);
    static ModelConfigSheetState fromConfig(const ModelProvider& provider, const ProviderRuntimeConfig& config,
                                            const QString& apiKey);

    QList<ProviderModelPreset> visiblePresets() const;
    int rowCount() const { return int(visiblePresets().size() + userCustomModels.size()); }
    int minimumHeight() const;

    // Adds a model at the front, switched on; blank name or id adds nothing.
    bool addCustomModel(const QString& name, const QString& modelID);
    void removeCustomModel(const QString& instanceID);
    void removePreset(const QString& presetID);
    void setPresetEnabled(const QString& presetID, bool on);
    void setCustomModelEnabled(const QString& instanceID, bool on);

    // The whole configuration Save writes.
    ProviderRuntimeConfig configToSave() const;
    // Writes the configuration and the key through the store.
    void save(AppConfigStore& store) const;
};

// Whether both inputs of the add-model popover hold more than white space.
bool canAddCustomModel(const QString& name, const QString& modelID);
