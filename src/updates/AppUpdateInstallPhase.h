#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

// How far an installation has come: idle, preparing, downloading with a progress fraction,
// installing, relaunching, or failed with the user text.
struct AppUpdateInstallPhase {
    enum class Kind { idle, preparing, downloading, installing, relaunching, failed };

    Kind kind = Kind::idle;
    std::optional<double> progress;  // only for `downloading`
    QString failureText;             // only for `failed`

    static AppUpdateInstallPhase idle() { return {}; }
    static AppUpdateInstallPhase preparing() { return {Kind::preparing, {}, {}}; }
    static AppUpdateInstallPhase downloading(std::optional<double> progress) {
        return {Kind::downloading, progress, {}};
    }
    static AppUpdateInstallPhase installing() { return {Kind::installing, {}, {}}; }
    static AppUpdateInstallPhase relaunching() { return {Kind::relaunching, {}, {}}; }
    static AppUpdateInstallPhase failed(const QString& text) { return {Kind::failed, {}, text}; }

    bool isIdleOrFailed() const { return kind == Kind::idle || kind == Kind::failed; }
    // The user text of the phase ("正在下载更新… 81%" for a progress of 0.815).
    QString statusText() const;

    bool operator==(const AppUpdateInstallPhase&) const = default;
};

Q_DECLARE_METATYPE(AppUpdateInstallPhase)
