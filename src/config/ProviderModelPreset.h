#pragma once

#include <QString>

// One preset model of a built-in provider.
struct ProviderModelPreset {
    QString id;  // the model id sent to the provider
    QString displayName;
    QString detail;  // one line shown under the name

    friend bool operator==(const ProviderModelPreset&, const ProviderModelPreset&) = default;
};
