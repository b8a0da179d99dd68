#pragma once

#include "platform/Expected.h"

#include <QString>

#include <optional>

// Short secret strings (API keys, session tokens, device identities), each under
// an account name chosen by its owner. Reads tell a stored secret, a missing one
// and an unusable store apart, so callers never take "could not read" for "none".
class SecretStore {
public:
    // The store could not be reached or refused the call (no Secret Service, a
    // locked keyring, a call that ran out of time).
    struct Error {
        // `locked`: the keyring holds the secret but stays locked (its unlock prompt was
        // dismissed or not answered in time); `unavailable`: anything else.
        enum class Kind { unavailable, locked };
        QString message;
        Kind kind = Kind::unavailable;
        friend bool operator==(const Error&, const Error&) = default;
    };

    virtual ~SecretStore() = default;

    // The secret, std::nullopt when none is stored, or why the store could not answer.
    virtual Expected<std::optional<QString>, Error> read(const QString& account) = 0;
    // Stores the secret, replacing any earlier value.
    virtual Expected<void, Error> write(const QString& account, const QString& secret) = 0;
    // Removes the secret; removing a missing one succeeds.
    virtual Expected<void, Error> remove(const QString& account) = 0;

    // The service attribute under which this application's secrets are kept.
    static QString serviceName();

    // The Secret Service of the desktop session, created on first use.
    static SecretStore& standard();
};
