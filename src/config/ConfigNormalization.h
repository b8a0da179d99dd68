#pragma once

#include "config/ModelProvider.h"
#include "config/OpenClawAgentConfig.h"
#include "config/ProviderRuntimeConfig.h"

#include <QList>
#include <QStringList>

// Pure repairs applied to every configuration before the store keeps it: trimming,
// older record forms brought up to date, references to missing models dropped, and
// a provider's enabled flag derived from what is actually enabled.
namespace ConfigNormalization {

ProviderRuntimeConfig normalizedProviderConfig(const ProviderRuntimeConfig& config, const ModelProvider& provider);

// The preset an older configuration meant by its model text: empty or one id.
QStringList matchingPresetModelIDs(const ModelProvider& provider, const QString& model);

// The provider's presets in built-in order, without the removed ones.
QList<ProviderModelPreset> visiblePresetModels(const ModelProvider& provider, const QStringList& removedIDs);

OpenClawAgentConfig normalizedAgentConfig(const OpenClawAgentConfig& config);

}  // namespace ConfigNormalization
