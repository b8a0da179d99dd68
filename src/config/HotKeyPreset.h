#pragma once

#include <QString>

#include <optional>

// The floating panel's hot key: one of two presets or the one the user recorded.
enum class HotKeyPreset { optionSpace, controlCommandZ, custom };

namespace HotKeyPresets {

inline QString rawValue(HotKeyPreset preset) {
    switch (preset) {
        case HotKeyPreset::optionSpace:
            return QStringLiteral("optionSpace");
        case HotKeyPreset::controlCommandZ:
            return QStringLiteral("controlCommandZ");
        case HotKeyPreset::custom:
            break;
    }
    return QStringLiteral("custom");
}

inline std::optional<HotKeyPreset> fromRawValue(const QString& raw) {
    for (HotKeyPreset preset : {HotKeyPreset::optionSpace, HotKeyPreset::controlCommandZ, HotKeyPreset::custom}) {
        if (rawValue(preset) == raw)
            return preset;
    }
    return std::nullopt;
}

}  // namespace HotKeyPresets
