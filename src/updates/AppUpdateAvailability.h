#pragma once

#include <QMetaType>
#include <QString>

// Whether a newer release is known: unknown, checking, available, up to date, or failed with
// the user text.
struct AppUpdateAvailability {
    enum class Kind { unknown, checking, available, upToDate, failed };

    Kind kind = Kind::unknown;
    QString failureText;  // only for `failed`

    static AppUpdateAvailability unknown() { return {Kind::unknown, {}}; }
    static AppUpdateAvailability checking() { return {Kind::checking, {}}; }
    static AppUpdateAvailability available() { return {Kind::available, {}}; }
    static AppUpdateAvailability upToDate() { return {Kind::upToDate, {}}; }
    static AppUpdateAvailability failed(const QString& text) { return {Kind::failed, text}; }

    bool operator==(const AppUpdateAvailability&) const = default;
};

Q_DECLARE_METATYPE(AppUpdateAvailability)
