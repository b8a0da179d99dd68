#pragma once

#include "config/ProviderIconStyle.h"
#include "config/ProviderModelMode.h"

#include <QList>
#include <QString>

#include <optional>

// One built-in model provider. The fifteen of them are constants.
struct ModelProvider {
    QString id;           // key of the stored configuration and API key; first part of target ids
    QString providerKey;  // the provider name the local backend understands
    QString name;
    std::optional<QString> logoAssetName;
    ProviderIconStyle iconStyle;
    QString defaultBaseURL;
    QString defaultModel;
    ProviderModelMode modelMode;

    // The symbol that stands in for a missing logo, by provider id.
    std::optional<QString> fallbackSymbolName() const;
    const QList<ProviderModelPreset>& presets() const { return modelMode.presets; }
    bool hasPresets() const { return modelMode.hasPresets(); }

    // The built-in providers, in the order the pickers list them.
    static const QList<ModelProvider>& builtInProviders();

    friend bool operator==(const ModelProvider&, const ModelProvider&) = default;
};
