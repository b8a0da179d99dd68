#pragma once

#include "config/ProviderModelPreset.h"

#include <QList>

// A provider's models: a list of presets, or none (customSingle: the user's own
// models, or for Ollama the detected ones, as custom models).
struct ProviderModelMode {
    enum class Kind { customSingle, preset };

    Kind kind = Kind::customSingle;
    QList<ProviderModelPreset> presets;  // empty for customSingle

    static ProviderModelMode customSingle() { return {}; }
    static ProviderModelMode preset(QList<ProviderModelPreset> presets) { return {Kind::preset, std::move(presets)}; }

    bool hasPresets() const { return kind == Kind::preset; }

    friend bool operator==(const ProviderModelMode&, const ProviderModelMode&) = default;
};
