#pragma once

#include <QString>

#include <optional>

// The appearance the user chose; `system` follows the desktop.
enum class AppearanceMode { system, dark, light };

namespace AppearanceModes {

inline QString rawValue(AppearanceMode mode) {
    switch (mode) {
        case AppearanceMode::system:
            return QStringLiteral("system");
        case AppearanceMode::dark:
            return QStringLiteral("dark");
        case AppearanceMode::light:
            break;
    }
    return QStringLiteral("light");
}

// Exact, case-sensitive: "Dark" is no mode.
inline std::optional<AppearanceMode> fromRawValue(const QString& raw) {
    for (AppearanceMode mode : {AppearanceMode::system, AppearanceMode::dark, AppearanceMode::light}) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

}  // namespace AppearanceModes
