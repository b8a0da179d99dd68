#include "platform/LibsecretSecretStore.h"

#include "platform/AppIdentity.h"
#include "platform/AppLog.h"

#include <QPromise>

#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

struct LibsecretSecretStore::UnlockState {
    std::atomic<bool> declined = false;  // a prompt of this run was dismissed or left unanswered
    std::mutex mutex;
    std::condition_variable ended;
    bool prompting = false;  // a call waits for the user at the prompt (guarded by `mutex`)
};

namespace {

constexpr QStringView kTag = u"SecretStore";

const SecretSchema* schema() {
    // DONT_MATCH_NAME: items stored by other tools with the same two attributes are found too.
    static const SecretSchema s = {"com.zumvel.desktop.Secret",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// What one call came to: a secret found (`ok`, with its value) or done, none stored, the
// secret (or the keyring it goes into) locked, or a failure with its message.
enum class Status { ok, missing, locked, failed };

struct CallOutcome {
    Status status = Status::failed;
    QString value;
    QString error;
};

// Shared between the caller and the worker thread, which may outlive a call that timed out.
struct CallState {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    CallOutcome outcome;
    GCancellable* cancellable = g_cancellable_new();
    ~CallState() { g_object_unref(cancellable); }
};

QString takeError(GError* error) {
    const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    if (error)
        g_error_free(error);
    return text;
}

// Runs a blocking libsecret call on its own thread and waits at most `timeoutMs`.
// On time-out the call is left to finish on its own, cancelled when `cancelOnTimeout`.
CallOutcome runBounded(int timeoutMs, const QString& timeoutText, std::function<CallOutcome(GCancellable*)> call,
                       bool cancelOnTimeout = true) {
    auto state = std::make_shared<CallState>();
    std::thread([state, call = std::move(call)] {
        CallOutcome outcome = call(state->cancellable);
        std::lock_guard lock(state->mutex);
        state->outcome = std::move(outcome);
        state->finished = true;
        state->done.notify_all();
    }).detach();

    std::unique_lock lock(state->mutex);
    if (!state->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return state->finished; })) {
        if (cancelOnTimeout)
            g_cancellable_cancel(state->cancellable);
        return {Status::failed, {}, timeoutText.arg(timeoutMs)};
    }
    return state->outcome;
}

using UnlockState = LibsecretSecretStore::UnlockState;

// How a call that finds the keyring locked goes on.
struct UnlockWait {
    // Whether the call may wait for the answer to another call's prompt (off the caller's thread).
    bool mayWaitForOtherPrompt = false;
    // Runs (on the calling thread) when the call starts waiting for the user.
    std::function<void()> waiting;
};

// One call, once without unlocking anything; when it finds what it needs locked, once more
// allowed to unlock it (the desktop's prompt), within the longer limit, unless an earlier
// prompt of this run was turned down.
CallOutcome runUnlocking(int timeoutMs, int unlockTimeoutMs, UnlockState& state,
                         const std::function<CallOutcome(bool unlock, GCancellable*)>& call,
                         const UnlockWait& wait = {}) {
    const auto withoutUnlocking = [&] {
        return runBounded(timeoutMs, QStringLiteral("the secret service did not answer within %1 ms"),
                          [call](GCancellable* cancellable) { return call(false, cancellable); });
    };
    CallOutcome outcome = withoutUnlocking();
    if (outcome.status != Status::locked)
        return outcome;
    if (state.declined.load())
        return {Status::locked, {}, QStringLiteral("the keyring is locked (its unlock prompt was turned down before)")};
    {
        std::unique_lock lock(state.mutex);
        if (state.prompting) {
            if (!wait.mayWaitForOtherPrompt)
                return {Status::locked, {}, QStringLiteral("the keyring is locked (its unlock prompt is up)")};
            if (wait.waiting)
                wait.waiting();
            state.ended.wait_for(lock, std::chrono::milliseconds(unlockTimeoutMs), [&] { return !state.prompting; });
            lock.unlock();
            // The user has answered the other prompt (or not in time): what it came to holds here too.
            outcome = withoutUnlocking();
            if (outcome.status == Status::locked)
                outcome.error = QStringLiteral("the keyring stays locked: its unlock prompt was not answered");
            return outcome;
        }
        state.prompting = true;
    }
    if (wait.waiting)
        wait.waiting();
    // An unanswered prompt is not dismissed: the user may still answer it, and the keyring
    // daemon (gnome-keyring 42) aborts when a prompt is dismissed while it unlocks.
    outcome = runBounded(
        unlockTimeoutMs, QStringLiteral("the keyring's unlock prompt was not answered within %1 ms"),
        [call](GCancellable* cancellable) { return call(true, cancellable); }, false);
    const bool unlocked = outcome.status == Status::ok || outcome.status == Status::missing;
    if (!unlocked)
        state.declined.store(true);
    {
        std::lock_guard lock(state.mutex);
        state.prompting = false;
    }
    state.ended.notify_all();
    if (unlocked)
        return outcome;
    return {Status::locked,
            {},
            outcome.status == Status::locked
                ? QStringLiteral("the keyring stays locked: its unlock prompt was dismissed")
                : QStringLiteral("the keyring stays locked: ") + outcome.error};
}

SecretStore::Error toError(const CallOutcome& outcome) {
    return {outcome.error, outcome.status == Status::locked ? SecretStore::Error::Kind::locked
                                                            : SecretStore::Error::Kind::unavailable};
}

// The service object (shared by libsecret) with a session for secrets; null with `error` set.
SecretService* openService(GCancellable* cancellable, QString* error) {
    GError* failure = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &failure);
    if (!service)
        *error = takeError(failure);
    return service;
}

GHashTable* attributesFor(const QByteArray& service, const QByteArray& account) {
    return secret_attributes_build(schema(), "service", service.constData(), "account", account.constData(), nullptr);
}

// The items stored under the two attributes, locked ones included (and unlocked first when
// `unlock`, with their secrets loaded where unlocked).
CallOutcome searchItems(SecretService* service, const QByteArray& serviceName, const QByteArray& account, bool unlock,
                        GCancellable* cancellable, GList** items) {
    GHashTable* attributes = attributesFor(serviceName, account);
    const int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS | (unlock ? SECRET_SEARCH_UNLOCK : 0);
    GError* failure = nullptr;
    *items = secret_service_search_sync(service, schema(), attributes, SecretSearchFlags(flags), cancellable, &failure);
    g_hash_table_unref(attributes);
    if (failure)
        return {Status::failed, {}, takeError(failure)};
    for (GList* item = *items; item; item = item->next) {
        if (secret_item_get_locked(SECRET_ITEM(item->data)))
            return {Status::locked, {}, {}};
    }
    return {*items ? Status::ok : Status::missing, {}, {}};
}

CallOutcome lookUp(const QByteArray& serviceName, const QByteArray& account, bool unlock, GCancellable* cancellable) {
    QString error;
    SecretService* service = openService(cancellable, &error);
    if (!service)
        return {Status::failed, {}, error};
    GList* items = nullptr;
    CallOutcome outcome = searchItems(service, serviceName, account, unlock, cancellable, &items);
    // Any unlocked item answers, even beside a locked one.
    for (GList* entry = items; entry && outcome.status != Status::failed; entry = entry->next) {
        auto* item = SECRET_ITEM(entry->data);
        if (secret_item_get_locked(item))
            continue;
        SecretValue* value = secret_item_get_secret(item);
        if (!value) {
            GError* failure = nullptr;
            if (!secret_item_load_secret_sync(item, cancellable, &failure)) {
                outcome = {Status::failed, {}, takeError(failure)};
                break;
            }
            value = secret_item_get_secret(item);
        }
        if (value) {
            gsize length = 0;
            const gchar* data = secret_value_get(value, &length);
            outcome = {Status::ok, QString::fromUtf8(data, qsizetype(length)), {}};
            secret_value_unref(value);
            break;
        }
    }
    if (outcome.status == Status::ok && outcome.value.isNull())
        outcome.status = Status::missing;
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return outcome;
}

CallOutcome store(const QByteArray& serviceName, const QByteArray& account, const QByteArray& label,
                  const QByteArray& secret, bool unlock, GCancellable* cancellable) {
    QString error;
    SecretService* service = openService(cancellable, &error);
    if (!service)
        return {Status::failed, {}, error};
    CallOutcome outcome{Status::ok, {}, {}};
    // The keyring new secrets go into; when it is locked, unlocking it is the prompt's part.
    GError* failure = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, cancellable, &failure);
    if (failure) {
        outcome = {Status::failed, {}, takeError(failure)};
    } else if (collection && secret_collection_get_locked(collection)) {
        if (!unlock) {
            outcome = {Status::locked, {}, {}};
        } else {
            GList objects{collection, nullptr, nullptr};
            const gint unlocked = secret_service_unlock_sync(service, &objects, cancellable, nullptr, &failure);
            if (failure)
                outcome = {Status::failed, {}, takeError(failure)};
            else if (unlocked < 1)
                outcome = {Status::locked, {}, {}};
        }
    }
    if (collection)
        g_object_unref(collection);
    if (outcome.status == Status::ok) {
        GHashTable* attributes = attributesFor(serviceName, account);
        SecretValue* value = secret_value_new(secret.constData(), secret.size(), "text/plain");
        const gboolean stored = secret_service_store_sync(service, schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                          label.constData(), value, cancellable, &failure);
        secret_value_unref(value);
        g_hash_table_unref(attributes);
        if (failure || !stored)
            outcome = {Status::failed, {}, takeError(failure)};
    }
    g_object_unref(service);
    return outcome;
}

CallOutcome clear(const QByteArray& serviceName, const QByteArray& account, bool unlock, GCancellable* cancellable) {
    QString error;
    SecretService* service = openService(cancellable, &error);
    if (!service)
        return {Status::failed, {}, error};
    GList* items = nullptr;
    CallOutcome outcome = searchItems(service, serviceName, account, unlock, cancellable, &items);
    g_list_free_full(items, g_object_unref);
    if (outcome.status == Status::ok) {
        GHashTable* attributes = attributesFor(serviceName, account);
        GError* failure = nullptr;
        secret_service_clear_sync(service, schema(), attributes, cancellable, &failure);
        g_hash_table_unref(attributes);
        if (failure)
            outcome = {Status::failed, {}, takeError(failure)};
    } else if (outcome.status == Status::missing) {
        outcome.status = Status::ok;
    }
    g_object_unref(service);
    return outcome;
}

std::function<CallOutcome(bool, GCancellable*)> lookUpCall(const QString& account) {
    return [service = SecretStore::serviceName().toUtf8(), name = account.toUtf8()](bool unlock, GCancellable* c) {
        return lookUp(service, name, unlock, c);
    };
}

SecretStore::ReadResult readResult(const QString& account, const CallOutcome& outcome) {
    if (outcome.status == Status::missing)
        return std::optional<QString>();
    if (outcome.status != Status::ok) {
        AppLog::warning(kTag, QStringLiteral("could not read %1: %2").arg(account, outcome.error));
        return unexpected(toError(outcome));
    }
    return std::optional<QString>(outcome.value);
}

}  // namespace

LibsecretSecretStore::LibsecretSecretStore(int timeoutMs, int unlockTimeoutMs)
    : m_timeoutMs(timeoutMs), m_unlockTimeoutMs(unlockTimeoutMs), m_unlock(std::make_shared<UnlockState>()) {}

SecretStore::ReadResult LibsecretSecretStore::read(const QString& account) {
    return readResult(account, runUnlocking(m_timeoutMs, m_unlockTimeoutMs, *m_unlock, lookUpCall(account)));
}

QFuture<SecretStore::ReadResult> LibsecretSecretStore::readInBackground(const QString& account) {
    auto promise = std::make_shared<QPromise<ReadResult>>();
    QFuture<ReadResult> future = promise->future();
    promise->start();
    std::thread([promise, account, call = lookUpCall(account), timeoutMs = m_timeoutMs,
                 unlockTimeoutMs = m_unlockTimeoutMs, state = m_unlock] {
        const UnlockWait wait{true, [&promise] { promise->setProgressValue(waitingForUnlock); }};
        promise->addResult(readResult(account, runUnlocking(timeoutMs, unlockTimeoutMs, *state, call, wait)));
        promise->finish();
    }).detach();
    return future;
}

Expected<void, SecretStore::Error> LibsecretSecretStore::write(const QString& account, const QString& secret) {
    const QByteArray service = serviceName().toUtf8();
    const QByteArray name = account.toUtf8();
    const QByteArray value = secret.toUtf8();
    const QByteArray label = QStringLiteral("%1 %2").arg(QLatin1String(AppIdentity::kProductName), account).toUtf8();
    const CallOutcome outcome =
        runUnlocking(m_timeoutMs, m_unlockTimeoutMs, *m_unlock,
                     [=](bool unlock, GCancellable* c) { return store(service, name, label, value, unlock, c); });
    if (outcome.status != Status::ok) {
        AppLog::warning(kTag, QStringLiteral("could not store %1 (%2 characters): %3")
                                  .arg(account)
                                  .arg(secret.size())
                                  .arg(outcome.error));
        return unexpected(toError(outcome));
    }
    return {};
}

Expected<void, SecretStore::Error> LibsecretSecretStore::remove(const QString& account) {
    const QByteArray service = serviceName().toUtf8();
    const QByteArray name = account.toUtf8();
    const CallOutcome outcome =
        runUnlocking(m_timeoutMs, m_unlockTimeoutMs, *m_unlock,
                     [service, name](bool unlock, GCancellable* c) { return clear(service, name, unlock, c); });
    if (outcome.status != Status::ok) {
        AppLog::warning(kTag, QStringLiteral("could not remove %1: %2").arg(account, outcome.error));
        return unexpected(toError(outcome));
    }
    return {};
}
