#pragma once

#include "platform/core/Expected.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// The signed-in account as the auth backend describes it. The same record travels in the
// backend's session replies and in the stored session snapshot, with the same JSON keys.
// `userid` keys every per-user store.
struct AuthenticatedUser {
    QString userid;
    std::optional<QString> googleSub{};
    std::optional<QString> appleSub{};
    std::optional<QString> nickname{};
    std::optional<QString> email{};
    std::optional<QString> pictureURL{};
    std::optional<QString> locale{};

    // Absent fields are left out.
    QJsonObject toJson() const;
    // A missing or non-string "userid" fails with a readable text; a missing optional
    // member reads as absent, and one that is not a string fails.
    static Expected<AuthenticatedUser, QString> fromJson(const QJsonObject& object);

    friend bool operator==(const AuthenticatedUser&, const AuthenticatedUser&) = default;
};
