#include "platform/secrets/LibsecretSecretStore.h"

#include "platform/core/AppIdentity.h"
#include "platform/core/AppLog.h"

#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct LibsecretSecretStore::UnlockState {
    // The actions handed to the store so far (jobs of inBackground(), direct calls), numbered in order.
    std::atomic<quint64> actions = 0;
    // The actions up to this number were answered by a prompt turned down (or left past its limit):
    // they are told at once that the keyring is locked; later ones ask again.
    std::atomic<quint64> declinedThrough = 0;
    std::mutex mutex;
    std::condition_variable ended;
    // An unlock call waits for the user at the prompt; it stays up after its caller stopped
    // waiting for it (guarded by `mutex`).
    bool promptUp = false;
    std::shared_ptr<SecretStoreNotices> notices;
    // What the keyring did not take yet, by account: the secret to store, or none for a removal
    // (guarded by `pendingMutex`).
    std::mutex pendingMutex;
    std::map<QString, std::optional<QString>> pending;
    // Where what waits is tried again, off the thread that found the keyring open.
    std::weak_ptr<Worker> worker;
    int timeoutMs = 3000;
};

// The serial worker of inBackground(): one thread at a time takes the tasks in order; it ends
// when none is left.
struct LibsecretSecretStore::Worker {
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<std::pair<quint64, std::function<void()>>> tasks;
    bool running = false;
    bool taskRunning = false;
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

// Shared between the caller and the thread of the call, which may outlive a call that timed out.
struct CallState {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;  // the caller stopped waiting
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
// `onEnd` runs on the call's thread when it ends, told whether its caller had stopped waiting.
CallOutcome runBounded(int timeoutMs, const QString& timeoutText, std::function<CallOutcome(GCancellable*)> call,
                       bool cancelOnTimeout = true,
                       std::function<void(const CallOutcome&, bool abandoned)> onEnd = {}) {
    auto state = std::make_shared<CallState>();
    std::thread([state, call = std::move(call), onEnd = std::move(onEnd)] {
        CallOutcome outcome = call(state->cancellable);
        bool abandoned = false;
        {
            std::lock_guard lock(state->mutex);
            state->outcome = outcome;
            state->finished = true;
            abandoned = state->abandoned;
            state->done.notify_all();
        }
        if (onEnd)
            onEnd(outcome, abandoned);
    }).detach();

    std::unique_lock lock(state->mutex);
    if (!state->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return state->finished; })) {
        state->abandoned = true;
        if (cancelOnTimeout)
            g_cancellable_cancel(state->cancellable);
        return {Status::failed, {}, timeoutText.arg(timeoutMs)};
    }
    return state->outcome;
}

// The number of the job that runs on this thread (the store's worker); 0 elsewhere.
thread_local quint64 t_job = 0;

using UnlockState = LibsecretSecretStore::UnlockState;
using Worker = LibsecretSecretStore::Worker;

void enqueueOn(const std::shared_ptr<Worker>& worker, UnlockState& state, std::function<void()> task) {
    std::lock_guard lock(worker->mutex);
    worker->tasks.emplace_back(++state.actions, std::move(task));
    if (worker->running)
        return;
    worker->running = true;
    std::thread([worker] {
        std::unique_lock lock(worker->mutex);
        while (!worker->tasks.empty()) {
            auto [number, task] = std::move(worker->tasks.front());
            worker->tasks.pop_front();
            worker->taskRunning = true;
            lock.unlock();
            t_job = number;
            task();
            t_job = 0;
            task = nullptr;
            lock.lock();
            worker->taskRunning = false;
        }
        worker->running = false;
        worker->idle.notify_all();
    }).detach();
}

bool isUnlocked(const CallOutcome& outcome) {
    return outcome.status == Status::ok || outcome.status == Status::missing;
}

// A call reached the keyring: what waits for it is tried again on the worker (at once when this
// is the worker, after the job that runs there otherwise).
void tryPendingAfterAccess(const std::shared_ptr<UnlockState>& state);

// One call, once without unlocking anything; when it finds what it needs locked, once more
// allowed to unlock it (the desktop's prompt), within the longer limit, unless a prompt was
// turned down since its action was handed over. A job of the store's worker that meets a prompt
// still up (one left past its limit) waits for that prompt's answer; any other call does not
// hold its thread for a prompt that is not its own and is told at once that the keyring is locked.
CallOutcome runUnlocking(int timeoutMs, int unlockTimeoutMs, const std::shared_ptr<UnlockState>& state,
                         const std::function<CallOutcome(bool unlock, GCancellable*)>& call) {
    const bool onWorker = t_job != 0;
    const quint64 action = onWorker ? t_job : ++state->actions;
    const auto withoutUnlocking = [&] {
        return runBounded(timeoutMs, QStringLiteral("the secret service did not answer within %1 ms"),
                          [call](GCancellable* cancellable) { return call(false, cancellable); });
    };
    const auto decline = [&] {
        // Every action handed over until now got its answer from this prompt; the next one asks again.
        quint64 through = state->declinedThrough.load();
        const quint64 now = state->actions.load();
        while (through < now && !state->declinedThrough.compare_exchange_weak(through, now)) {
        }
    };
    CallOutcome outcome = withoutUnlocking();
    if (outcome.status != Status::locked)
        return outcome;
    if (action <= state->declinedThrough.load())
        return {Status::locked, {}, QStringLiteral("the keyring is locked (its unlock prompt was turned down)")};
    {
        std::unique_lock lock(state->mutex);
        if (state->promptUp) {
            if (!onWorker)
                return {Status::locked, {}, QStringLiteral("the keyring is locked (its unlock prompt is up)")};
            SecretStore::reportWaitingForUnlock();
            state->ended.wait_for(lock, std::chrono::milliseconds(unlockTimeoutMs), [&] { return !state->promptUp; });
            lock.unlock();
            // The user has answered the prompt (or not in time): what it came to holds here too.
            outcome = withoutUnlocking();
            if (outcome.status == Status::locked) {
                decline();
                outcome.error = QStringLiteral("the keyring stays locked: its unlock prompt was not answered");
            }
            return outcome;
        }
        state->promptUp = true;
    }
    SecretStore::reportWaitingForUnlock();
    // An unanswered prompt is not dismissed: the user may still answer it, and the keyring
    // daemon (gnome-keyring 42) aborts when a prompt is dismissed while it unlocks. Whenever it
    // ends, the next call may bring up a prompt; answered after its caller gave up, it says so.
    const auto onEnd = [state](const CallOutcome& ended, bool abandoned) {
        {
            std::lock_guard lock(state->mutex);
            state->promptUp = false;
        }
        state->ended.notify_all();
        if (abandoned && isUnlocked(ended)) {
            Q_EMIT state->notices->unlockedLate();
            tryPendingAfterAccess(state);
        }
    };
    outcome = runBounded(
        unlockTimeoutMs, QStringLiteral("the keyring's unlock prompt was not answered within %1 ms"),
        [call](GCancellable* cancellable) { return call(true, cancellable); }, false, onEnd);
    if (isUnlocked(outcome))
        return outcome;
    decline();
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

QByteArray labelFor(const QString& account) {
    return QStringLiteral("%1 %2").arg(QLatin1String(AppIdentity::kProductName), account).toUtf8();
}

// Stores (or removes, without a value) the secret, asking for an unlock only when `unlock`.
CallOutcome keep(const QString& account, const std::optional<QString>& value, bool unlock, GCancellable* cancellable) {
    const QByteArray service = SecretStore::serviceName().toUtf8();
    if (value)
        return store(service, account.toUtf8(), labelFor(account), value->toUtf8(), unlock, cancellable);
    return clear(service, account.toUtf8(), unlock, cancellable);
}

// Records what a locked keyring did not take, replacing what waited for the account before; a
// success drops what waited. A keyring out of reach keeps nothing new (its callers say the secret
// is not kept), but what waited for the account gives way to the newer value.
void settlePending(UnlockState& state, const QString& account, const std::optional<QString>& value, Status status) {
    const bool taken = status == Status::ok;
    bool changed = false;
    bool kept = false;
    {
        std::lock_guard lock(state.pendingMutex);
        const auto found = state.pending.find(account);
        if (taken) {
            if (found != state.pending.end()) {
                state.pending.erase(found);
                changed = true;
            }
        } else if (status == Status::locked || found != state.pending.end()) {
            kept = true;
            if (found == state.pending.end() || found->second != value) {
                state.pending[account] = value;
                changed = true;
            }
        }
    }
    if (kept)
        AppLog::info(kTag, QStringLiteral("the %1 of %2 waits for the keyring")
                               .arg(value ? QStringLiteral("write") : QStringLiteral("removal"), account));
    if (changed)
        Q_EMIT state.notices->pendingChanged();
}

bool hasPending(UnlockState& state) {
    std::lock_guard lock(state.pendingMutex);
    return !state.pending.empty();
}

// On the worker: tries each write or removal that waits, without a prompt, until the keyring
// refuses one (it is locked again, or out of reach).
void drainPending(UnlockState& state) {
    std::vector<std::pair<QString, std::optional<QString>>> waiting;
    {
        std::lock_guard lock(state.pendingMutex);
        waiting.assign(state.pending.begin(), state.pending.end());
    }
    bool changed = false;
    for (const auto& [account, value] : waiting) {
        const CallOutcome outcome = runBounded(
            state.timeoutMs, QStringLiteral("the secret service did not answer within %1 ms"),
            [account, value](GCancellable* cancellable) { return keep(account, value, false, cancellable); });
        if (outcome.status != Status::ok)
            break;
        AppLog::info(kTag, QStringLiteral("%1 %2, which waited for the keyring")
                               .arg(value ? QStringLiteral("stored") : QStringLiteral("removed"), account));
        std::lock_guard lock(state.pendingMutex);
        // A newer write or removal of the account, made meanwhile on another thread, stays.
        if (const auto found = state.pending.find(account); found != state.pending.end() && found->second == value) {
            state.pending.erase(found);
            changed = true;
        }
    }
    if (changed)
        Q_EMIT state.notices->pendingChanged();
}

void tryPendingAfterAccess(const std::shared_ptr<UnlockState>& state) {
    if (!hasPending(*state))
        return;
    if (t_job != 0) {
        drainPending(*state);
        return;
    }
    if (const std::shared_ptr<Worker> worker = state->worker.lock())
        enqueueOn(worker, *state, [state] { drainPending(*state); });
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

// The standard store is the desktop session's Secret Service: defined with it, so that a program that
// only knows the interface (and its fakes) links no libsecret.
SecretStore& SecretStore::standard() {
    static LibsecretSecretStore* store = new LibsecretSecretStore();
    return *store;
}

LibsecretSecretStore::LibsecretSecretStore(int timeoutMs, int unlockTimeoutMs)
    : m_timeoutMs(timeoutMs),
      m_unlockTimeoutMs(unlockTimeoutMs),
      m_unlock(std::make_shared<UnlockState>()),
      m_worker(std::make_shared<Worker>()) {
    m_unlock->notices = m_notices;
    m_unlock->worker = m_worker;
    m_unlock->timeoutMs = timeoutMs;
}

LibsecretSecretStore::~LibsecretSecretStore() {
    // The tasks hold this store: each is bounded in time, and what was handed over is done.
    std::unique_lock lock(m_worker->mutex);
    m_worker->idle.wait(lock, [&] { return !m_worker->running; });
}

void LibsecretSecretStore::enqueue(std::function<void()> task) {
    enqueueOn(m_worker, *m_unlock, std::move(task));
}

QStringList LibsecretSecretStore::pendingAccounts() const {
    QStringList accounts;
    std::lock_guard lock(m_unlock->pendingMutex);
    for (const auto& entry : m_unlock->pending)
        accounts.append(entry.first);
    return accounts;
}

int LibsecretSecretStore::unfinishedJobs() const {
    std::lock_guard lock(m_worker->mutex);
    return int(m_worker->tasks.size()) + (m_worker->taskRunning ? 1 : 0);
}

SecretStore::ReadResult LibsecretSecretStore::read(const QString& account) {
    {
        // What waits for the keyring is what the owner last set.
        std::lock_guard lock(m_unlock->pendingMutex);
        if (const auto found = m_unlock->pending.find(account); found != m_unlock->pending.end())
            return found->second;
    }
    const CallOutcome outcome = runUnlocking(m_timeoutMs, m_unlockTimeoutMs, m_unlock, lookUpCall(account));
    if (isUnlocked(outcome))
        tryPendingAfterAccess(m_unlock);
    return readResult(account, outcome);
}

Expected<void, SecretStore::Error> LibsecretSecretStore::write(const QString& account, const QString& secret) {
    const std::optional<QString> value(secret);
    const CallOutcome outcome =
        runUnlocking(m_timeoutMs, m_unlockTimeoutMs, m_unlock,
                     [account, value](bool unlock, GCancellable* c) { return keep(account, value, unlock, c); });
    settlePending(*m_unlock, account, value, outcome.status);
    if (outcome.status != Status::ok) {
        AppLog::warning(kTag, QStringLiteral("could not store %1 (%2 characters): %3")
                                  .arg(account)
                                  .arg(secret.size())
                                  .arg(outcome.error));
        return unexpected(toError(outcome));
    }
    tryPendingAfterAccess(m_unlock);
    return {};
}

Expected<void, SecretStore::Error> LibsecretSecretStore::remove(const QString& account) {
    const CallOutcome outcome =
        runUnlocking(m_timeoutMs, m_unlockTimeoutMs, m_unlock,
                     [account](bool unlock, GCancellable* c) { return keep(account, std::nullopt, unlock, c); });
    settlePending(*m_unlock, account, std::nullopt, outcome.status);
    if (outcome.status != Status::ok) {
        AppLog::warning(kTag, QStringLiteral("could not remove %1: %2").arg(account, outcome.error));
        return unexpected(toError(outcome));
    }
    tryPendingAfterAccess(m_unlock);
    return {};
}
