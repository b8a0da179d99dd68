#pragma once

#include "platform/core/Expected.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// What a secret store announces to whoever listens, from any thread.
class SecretStoreNotices : public QObject {
    Q_OBJECT

Q_SIGNALS:
    // The keyring was unlocked by the answer to a prompt that no call waited for any more (one
    // answered after its time limit): what the store could not give before, it gives now.
    void unlockedLate();
    // The accounts whose write or removal waits for the keyring (SecretStore::pendingAccounts()) changed.
    void pendingChanged();
};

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
    // Stores the secret, replacing any earlier value.
    virtual Expected<void, Error> write(const QString& account, const QString& secret) = 0;
    // Removes the secret; removing a missing one succeeds.
    virtual Expected<void, Error> remove(const QString& account) = 0;

    // --- What the keyring has not taken yet
    // The accounts whose latest write or removal the locked keyring did not take: a store that keeps
    // them (the latest one per account) does them at its next successful access of the keyring,
    // without a prompt of their own, and answers a read of such an account with what waits. A later
    // write or removal of the account replaces what waits. notices() tells each change. Empty for a
    // store that keeps nothing pending (it only reports the failure).
    virtual QStringList pendingAccounts() const { return {}; }
    // The jobs of inBackground() handed over and not finished, the running one included.
    virtual int unfinishedJobs() const { return 0; }

    // --- Off the caller's thread
    // Runs `job` (calls on this store, made one after another) off the caller's thread, after every
    // job handed over before it: a write and a later read of the same secret come in that order,
    // and the keyring's unlock prompt is up for one job at a time. A job is one action of the user:
    // once the prompt was turned down (or left past its time limit), the jobs handed over until
    // then are told the keyring is locked without asking again, and the next job asks again. The
    // future's progress value turns to `waitingForUnlock` while the job waits for the user at the
    // prompt. This default runs the job at once, on the caller's thread.
    template <class Result>
    QFuture<Result> inBackground(std::function<Result(SecretStore&)> job);
    QFuture<ReadResult> readInBackground(const QString& account);
    // For callers on a thread with an event loop (the GUI's): awaits inBackground() there, and the
    // result comes back on that thread. `onWaitingForUnlock` runs on that thread when the job starts
    // waiting at the unlock prompt. The store is used only before the first suspension.
    template <class Result>
    QCoro::Task<Result> withoutBlocking(std::function<Result(SecretStore&)> job,
                                        std::function<void()> onWaitingForUnlock = {});
    QCoro::Task<ReadResult> readWithoutBlocking(QString account, std::function<void()> onWaitingForUnlock = {});
    QCoro::Task<Expected<void, Error>> writeWithoutBlocking(QString account, QString secret);
    QCoro::Task<Expected<void, Error>> removeWithoutBlocking(QString account);

    // Announcements of the store, on the thread of their receivers.
    const SecretStoreNotices& notices() const { return *m_notices; }
    // For a store's own calls: the job running on this thread starts waiting at the unlock prompt.
    static void reportWaitingForUnlock();

    // The service attribute under which this application's secrets are kept.
    static QString serviceName();

    // The Secret Service of the desktop session, created on first use (secrets/).
    static SecretStore& standard();

protected:
    // Runs a task of inBackground(); this default runs it at once.
    virtual void enqueue(std::function<void()> task) { task(); }
    std::shared_ptr<SecretStoreNotices> m_notices = std::make_shared<SecretStoreNotices>();

private:
    // While it lives, reportWaitingForUnlock() on this thread runs `onWaiting`.
    class WaitingHook {
    public:
        explicit WaitingHook(std::function<void()> onWaiting);
        ~WaitingHook();
        WaitingHook(const WaitingHook&) = delete;
        WaitingHook& operator=(const WaitingHook&) = delete;

    private:
        std::function<void()> m_onWaiting;
        const std::function<void()>* m_previous;
    };
};

template <class Result>
QFuture<Result> SecretStore::inBackground(std::function<Result(SecretStore&)> job) {
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    enqueue([this, promise, job = std::move(job)] {
        const WaitingHook hook([promise] { promise->setProgressValue(waitingForUnlock); });
        promise->addResult(job(*this));
        promise->finish();
    });
    return future;
}

template <class Result>
QCoro::Task<Result> SecretStore::withoutBlocking(std::function<Result(SecretStore&)> job,
                                                 std::function<void()> onWaitingForUnlock) {
    QFuture<Result> future = inBackground(std::move(job));
    // Set up before the first suspension; a progress value reported before that is replayed.
    QFutureWatcher<Result> watcher;
    if (onWaitingForUnlock) {
        QObject::connect(&watcher, &QFutureWatcherBase::progressValueChanged, [onWaitingForUnlock](int value) {
            if (value == waitingForUnlock)
                onWaitingForUnlock();
        });
    }
    watcher.setFuture(future);
    co_return co_await future;
}
