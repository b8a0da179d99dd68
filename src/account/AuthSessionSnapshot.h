#pragma once

#include "account/AuthenticatedUser.h"

#include <QByteArray>

#include <optional>

// What is kept of a session between launches besides its two tokens (which live only in
// the secret store): the user and the expiry times. Its JSON keys are the field names.
struct AuthSessionSnapshot {
    AuthenticatedUser user;
    double accessTokenExpiresAt = 0;  // seconds since 1970
    std::optional<double> refreshTokenExpiresAt;

    QByteArray encode() const;
    // Bytes that are not such a JSON object give nothing.
    static std::optional<AuthSessionSnapshot> decode(const QByteArray& data);

    friend bool operator==(const AuthSessionSnapshot&, const AuthSessionSnapshot&) = default;
};
