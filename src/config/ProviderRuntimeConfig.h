#pragma once

#include "backend/OllamaService.h"
#include "config/CustomProviderModel.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A user's configuration of one provider, stored per user.
struct ProviderRuntimeConfig {
    bool isEnabled = false;
    QString baseURL;  // as the user entered it
    QString model;    // default model entry as entered
    QStringList enabledModelIDs;
    QList<CustomProviderModel> customModels;
    QStringList enabledCustomModelIDs;  // instance ids
    QStringList removedPresetModelIDs;

    // Stored form: every field under its own name; the older "customModelIDs" is read, never written.
    QJsonObject toJson() const;
    // Nothing when a key holds the wrong JSON type; missing and null keys take defaults.
    static std::optional<ProviderRuntimeConfig> fromJson(const QJsonObject& object);

    // The Ollama configuration after a detection: detected models keep the instance
    // id (and enabled state) of an existing entry with the same model id; new ones
    // start disabled; models no longer reported are dropped.
    ProviderRuntimeConfig mergingDetectedOllamaModels(const QList<OllamaService::LocalModel>& detected) const;

    friend bool operator==(const ProviderRuntimeConfig&, const ProviderRuntimeConfig&) = default;
};
