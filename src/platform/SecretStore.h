#pragma once

#include "platform/Expected.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QString>

#include <functional>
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

    // A read's answer: the secret, std::nullopt when none is stored, or why the store could not answer.
    using ReadResult = Expected<std::optional<QString>, Error>;
    // The progress value of a background read while it waits for the user at the keyring's unlock prompt.
    static constexpr int waitingForUnlock = 1;

    virtual ~SecretStore() = default;

    // Reads on the caller's thread, which waits for the answer (an unlock prompt included).
    virtual ReadResult read(const QString& account) = 0;
    // Reads on a thread of its own, so that the caller's thread goes on meanwhile; the future's
    // progress value turns to `waitingForUnlock` while the user is asked to unlock the keyring.
    // This default reads at once and hands back a finished future.
    virtual QFuture<ReadResult> readInBackground(const QString& account);
    // For callers on a thread with an event loop (the GUI's): awaits readInBackground() there.
    // `onWaitingForUnlock` runs on that thread when the read starts waiting at the unlock prompt.
    // The store is used only before the first suspension.
    QCoro::Task<ReadResult> readWithoutBlocking(QString account, std::function<void()> onWaitingForUnlock = {});
    // Stores the secret, replacing any earlier value.
    virtual Expected<void, Error> write(const QString& account, const QString& secret) = 0;
    // Removes the secret; removing a missing one succeeds.
    virtual Expected<void, Error> remove(const QString& account) = 0;

    // The service attribute under which this application's secrets are kept.
    static QString serviceName();

    // The Secret Service of the desktop session, created on first use.
    static SecretStore& standard();
};
