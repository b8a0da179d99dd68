#include "platform/secrets/LibsecretSecretStore.h"

#include "platform/core/AppIdentity.h"
#include "platform/core/AppLog.h"
#include "platform/core/SettingsStore.h"
#include "platform/secrets/KeyringLockWatch.h"

#include <libsecret/secret.h>

#include <QVariantMap>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace {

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
    bool released = false;   // the caller is told to stop waiting (the application is going away)
    CallOutcome outcome;
    GCancellable* cancellable = g_cancellable_new();
    ~CallState() { g_object_unref(cancellable); }
};

}  // namespace

struct LibsecretSecretStore::UnlockState {
    // The actions handed to the store so far (jobs of inBackground(), direct calls), numbered in order.
    std::atomic<quint64> actions = 0;
    // The actions up to this number were answered by a prompt turned down (or left past its limit):
    // they are told at once that the keyring is locked; later ones ask again.
    std::atomic<quint64> declinedThrough = 0;
    std::mutex mutex;
    std::condition_variable ended;
    // An unlock call waits for the user at the prompt; it stays up after its caller stopped
    // waiting for it (guarded by `mutex`), and `promptCall` is that call.
    bool promptUp = false;
    std::shared_ptr<CallState> promptCall;
    // The application is going away: no call brings a prompt up any more (set under `mutex`).
    std::atomic<bool> closing = false;
    // A call found the keyring locked, and nothing has found it open since.
    std::atomic<bool> knownLocked = false;
    // A look at the keyring waits on the worker.
    std::atomic<bool> lookQueued = false;
    std::shared_ptr<SecretStoreNotices> notices;
    // What the keyring did not take yet, by account: the secret to store, or none for a removal;
    // and the accounts an earlier run left unstored (both guarded by `pendingMutex`).
    std::mutex pendingMutex;
    std::map<QString, std::optional<QString>> pending;
    std::set<QString> unstored;
    // Where the accounts of both are noted across runs; none: nowhere (guarded by `pendingMutex`).
    SettingsStore* ledger = nullptr;
    // Where what waits is tried again, off the thread that found the keyring open.
    std::weak_ptr<Worker> worker;
    std::weak_ptr<WatchSlot> watch;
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

// The store's listener to the Secret Service, made the first time the keyring is found locked;
// closed with the store.
struct LibsecretSecretStore::WatchSlot {
    std::mutex mutex;
    std::unique_ptr<KeyringLockWatch> watch;
    bool closed = false;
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

QString takeError(GError* error) {
    const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    if (error)
        g_error_free(error);
    return text;
}

// Runs a blocking libsecret call on its own thread and waits at most `timeoutMs`.
// On time-out the call is left to finish on its own, cancelled when `cancelOnTimeout`.
// `onEnd` runs on the call's thread when it ends, told whether its caller had stopped waiting.
// `state` is the call's, made by a caller that needs to reach it meanwhile (to cancel it).
// The thread is not waited for (an unlock prompt on screen may hold it for as long as the user
// leaves it there, and the exit does not wait for the user), so it reads only what it shares
// with its caller through `state`, the call's own copies, the store's shared state in `onEnd`, and
// libsecret's and GLib's, which no exit destroys; what it logs once the exit began is dropped
// (AppLog), and the settings the store notes in are let go at the exit (releaseLedger).
CallOutcome runBounded(int timeoutMs, const QString& timeoutText, std::function<CallOutcome(GCancellable*)> call,
                       bool cancelOnTimeout = true, std::function<void(const CallOutcome&, bool abandoned)> onEnd = {},
                       std::shared_ptr<CallState> state = nullptr) {
    if (!state)
        state = std::make_shared<CallState>();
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
    if (!state->done.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return state->finished || state->released; })) {
        state->abandoned = true;
        if (cancelOnTimeout)
            g_cancellable_cancel(state->cancellable);
        return {Status::failed, {}, timeoutText.arg(timeoutMs)};
    }
    if (!state->finished) {
        state->abandoned = true;
        return {Status::locked, {}, QStringLiteral("the keyring is locked (the application is quitting)")};
    }
    return state->outcome;
}

// The number of the job that runs on this thread (the store's worker); 0 elsewhere.
thread_local quint64 t_job = 0;

using UnlockState = LibsecretSecretStore::UnlockState;
using Worker = LibsecretSecretStore::Worker;
using WatchSlot = LibsecretSecretStore::WatchSlot;

// The worker's thread holds the worker's shared state; a store waits for it to be idle before it
// goes (the tasks hold the store), and the standard store, never destroyed, runs its tasks past the
// exit's start reading only what the tasks own and what runBounded's threads read.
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
// A call found the keyring locked: from now on the store listens for it to open.
void noteLocked(const std::shared_ptr<UnlockState>& state);

// One call, once without unlocking anything; when it finds what it needs locked, once more
// allowed to unlock it (the desktop's prompt), within the longer limit, unless a prompt was
// turned down since its action was handed over. A job of the store's worker that meets a prompt
// still up (one left past its limit) waits for that prompt's answer; any other call does not
// hold its thread for a prompt that is not its own and is told at once that the keyring is locked.
// `onLocked` runs when the first try finds the keyring locked, before any prompt. Once the
// application is going away (closePrompts()), no prompt is brought up.
CallOutcome runUnlocking(int timeoutMs, int unlockTimeoutMs, const std::shared_ptr<UnlockState>& state,
                         const std::function<CallOutcome(bool unlock, GCancellable*)>& call,
                         const std::function<void()>& onLocked = {}) {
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
    noteLocked(state);
    if (onLocked)
        onLocked();
    if (action <= state->declinedThrough.load())
        return {Status::locked, {}, QStringLiteral("the keyring is locked (its unlock prompt was turned down)")};
    const auto promptCall = std::make_shared<CallState>();
    {
        std::unique_lock lock(state->mutex);
        if (state->closing)
            return {Status::locked, {}, QStringLiteral("the keyring is locked (the application is quitting)")};
        if (state->promptUp) {
            if (!onWorker)
                return {Status::locked, {}, QStringLiteral("the keyring is locked (its unlock prompt is up)")};
            SecretStore::reportWaitingForUnlock();
            state->ended.wait_for(lock, std::chrono::milliseconds(unlockTimeoutMs),
                                  [&] { return !state->promptUp || state->closing; });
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
        state->promptCall = promptCall;
    }
    SecretStore::reportWaitingForUnlock();
    // An unanswered prompt is not dismissed here: the user may still answer it (closePrompts()
    // ends it when the application goes away). Whenever it ends, the next call may bring up a
    // prompt; answered after its caller gave up, it says so.
    const auto onEnd = [state, promptCall](const CallOutcome& ended, bool abandoned) {
        {
            std::lock_guard lock(state->mutex);
            state->promptUp = false;
            if (state->promptCall == promptCall)
                state->promptCall.reset();
        }
        state->ended.notify_all();
        if (abandoned && isUnlocked(ended)) {
            state->knownLocked = false;
            Q_EMIT state->notices->keyringOpened();
            tryPendingAfterAccess(state);
        }
    };
    outcome = runBounded(
        unlockTimeoutMs, QStringLiteral("the keyring's unlock prompt was not answered within %1 ms"),
        [call](GCancellable* cancellable) { return call(true, cancellable); }, false, onEnd, promptCall);
    if (isUnlocked(outcome)) {
        state->knownLocked = false;
        return outcome;
    }
    decline();
    if (outcome.status == Status::locked && !outcome.error.isEmpty())
        return outcome;  // left for the quit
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

// The ledger's words for what waits.
const QString kLedgerWrite = QStringLiteral("write");
const QString kLedgerRemoval = QStringLiteral("removal");

// Notes (or, with an empty `kind`, forgets) what waits for the account in the ledger; with
// `pendingMutex` held, so that the ledger follows the order of the changes.
void noteInLedger(UnlockState& state, const QString& account, const QString& kind) {
    if (!state.ledger)
        return;
    QVariantMap noted = state.ledger->value(LibsecretSecretStore::ledgerKey).toMap();
    if (kind.isEmpty() ? !noted.contains(account) : noted.value(account) == kind)
        return;
    if (kind.isEmpty())
        noted.remove(account);
    else
        noted.insert(account, kind);
    if (noted.isEmpty())
        state.ledger->remove(LibsecretSecretStore::ledgerKey);
    else
        state.ledger->setValue(LibsecretSecretStore::ledgerKey, noted);
}

// The account's latest value reached the keyring: nothing of it waits or is owed any more.
// `pendingMutex` held; true when anything changed.
bool forgetTaken(UnlockState& state, const QString& account) {
    const bool changed = state.pending.erase(account) + state.unstored.erase(account) > 0;
    noteInLedger(state, account, QString());
    return changed;
}

// Records what a locked keyring did not take, replacing what waited for the account before; a
// success drops what waited. A keyring out of reach keeps nothing new (its callers say the secret
// is not kept), but what waited for the account gives way to the newer value.
void settlePending(const std::shared_ptr<UnlockState>& state, const QString& account,
                   const std::optional<QString>& value, Status status) {
    bool changed = false;
    bool kept = false;
    {
        std::lock_guard lock(state->pendingMutex);
        const auto found = state->pending.find(account);
        if (status == Status::ok) {
            changed = forgetTaken(*state, account);
        } else if (status == Status::locked || found != state->pending.end()) {
            kept = true;
            if (found == state->pending.end() || found->second != value) {
                state->pending[account] = value;
                changed = true;
            }
            noteInLedger(*state, account, value ? kLedgerWrite : kLedgerRemoval);
        }
    }
    if (kept) {
        AppLog::info(kTag, QStringLiteral("the %1 of %2 waits for the keyring")
                               .arg(value ? QStringLiteral("write") : QStringLiteral("removal"), account));
        noteLocked(state);
    }
    if (changed)
        Q_EMIT state->notices->pendingChanged();
}

bool hasPending(UnlockState& state) {
    std::lock_guard lock(state.pendingMutex);
    return !state.pending.empty();
}

// What waits for the account, if it is still `value` (a newer write or removal, made meanwhile
// on another thread, stays), reached the keyring. True when that changed anything.
bool takenFromPending(UnlockState& state, const QString& account, const std::optional<QString>& value) {
    AppLog::info(kTag, QStringLiteral("%1 %2, which waited for the keyring")
                           .arg(value ? QStringLiteral("stored") : QStringLiteral("removed"), account));
    std::lock_guard lock(state.pendingMutex);
    const auto found = state.pending.find(account);
    return found != state.pending.end() && found->second == value && forgetTaken(state, account);
}

// On the worker: tries each write or removal that waits, without a prompt, until the keyring
// refuses one (it is locked again, or out of reach).
void drainPending(const std::shared_ptr<UnlockState>& state) {
    std::vector<std::pair<QString, std::optional<QString>>> waiting;
    {
        std::lock_guard lock(state->pendingMutex);
        waiting.assign(state->pending.begin(), state->pending.end());
    }
    bool changed = false;
    for (const auto& [account, value] : waiting) {
        const CallOutcome outcome =
            runBounded(state->timeoutMs, QStringLiteral("the secret service did not answer within %1 ms"),
                       [account = account, value = value](GCancellable* cancellable) {
                           return keep(account, value, false, cancellable);
                       });
        if (outcome.status == Status::locked)
            noteLocked(state);
        if (outcome.status != Status::ok)
            break;
        changed = takenFromPending(*state, account, value) || changed;
    }
    if (changed)
        Q_EMIT state->notices->pendingChanged();
}

void tryPendingAfterAccess(const std::shared_ptr<UnlockState>& state) {
    if (!hasPending(*state))
        return;
    if (t_job != 0) {
        drainPending(state);
        return;
    }
    if (const std::shared_ptr<Worker> worker = state->worker.lock())
        enqueueOn(worker, *state, [state] { drainPending(state); });
}

// Whether the keyring new secrets go into is open: `ok` (or `missing`: there is none, so nothing
// of it is locked), `locked`, or why it could not be told.
CallOutcome probeKeyring(GCancellable* cancellable) {
    QString error;
    SecretService* service = openService(cancellable, &error);
    if (!service)
        return {Status::failed, {}, error};
    GError* failure = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, cancellable, &failure);
    CallOutcome outcome{Status::ok, {}, {}};
    if (failure)
        outcome = {Status::failed, {}, takeError(failure)};
    else if (!collection)
        outcome.status = Status::missing;
    else if (secret_collection_get_locked(collection))
        outcome.status = Status::locked;
    if (collection)
        g_object_unref(collection);
    g_object_unref(service);
    return outcome;
}

// Whether the Secret Service survives Prompt.Dismiss of an unlock prompt on screen (`ok`): gnome-keyring
// (42 and 48 at least) aborts on it, an assertion in its queue of unlock prompts, which would take
// the user's keyrings and agents down with it. It is known by an interface of its own.
CallOutcome dismissSurvived(GCancellable* cancellable) {
    QString error;
    SecretService* service = openService(cancellable, &error);
    if (!service)
        return {Status::failed, {}, error};
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), g_dbus_proxy_get_name(G_DBUS_PROXY(service)),
        "/org/freedesktop/secrets", "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, -1, cancellable, &failure);
    g_object_unref(service);
    if (!reply)
        return {Status::failed, {}, takeError(failure)};
    const gchar* description = nullptr;
    g_variant_get(reply, "(&s)", &description);
    const bool gnomeKeyring = description && strstr(description, "org.gnome.keyring.") != nullptr;
    g_variant_unref(reply);
    return {gnomeKeyring ? Status::failed : Status::ok, {}, {}};
}

// On the worker, after the Secret Service told of a change: when a keyring found locked (or one
// that what waits goes into) is open now, what waits is done, and the owners are told.
void lookAtKeyring(const std::shared_ptr<UnlockState>& state) {
    state->lookQueued = false;
    const bool wasLocked = state->knownLocked.load();
    if (!wasLocked && !hasPending(*state))
        return;
    const CallOutcome probe =
        runBounded(state->timeoutMs, QStringLiteral("the secret service did not answer within %1 ms"), probeKeyring);
    if (!isUnlocked(probe))
        return;
    state->knownLocked = false;
    drainPending(state);
    if (wasLocked) {
        AppLog::info(kTag, QStringLiteral("the keyring was opened"));
        Q_EMIT state->notices->keyringOpened();
    }
}

void lookSoon(const std::shared_ptr<UnlockState>& state) {
    if (state->lookQueued.exchange(true))
        return;
    if (const std::shared_ptr<Worker> worker = state->worker.lock())
        enqueueOn(worker, *state, [state] { lookAtKeyring(state); });
    else
        state->lookQueued = false;
}

// From now on the store listens for a keyring to open; listening, it looks at once.
void watchKeyring(const std::shared_ptr<UnlockState>& state) {
    const std::shared_ptr<WatchSlot> slot = state->watch.lock();
    if (!slot)
        return;
    std::lock_guard lock(slot->mutex);
    if (slot->closed || slot->watch)
        return;
    AppLog::info(kTag, QStringLiteral("listening for the keyring to open"));
    slot->watch = std::make_unique<KeyringLockWatch>([weak = std::weak_ptr<UnlockState>(state)] {
        if (const std::shared_ptr<UnlockState> held = weak.lock())
            lookSoon(held);
    });
}

void noteLocked(const std::shared_ptr<UnlockState>& state) {
    state->knownLocked = true;
    watchKeyring(state);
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
// only knows the interface (and its fakes) links no libsecret. What waits for its keyring is noted
// in the application's settings.
SecretStore& SecretStore::standard() {
    static LibsecretSecretStore* store = [] {
        auto* made = new LibsecretSecretStore(3000, 60000, &SettingsStore::standard());
        // The store's jobs and calls run on threads of its own, which the exit does not wait for
        // (one handed over just before it, a call left past its limit): from the exit on they note
        // nothing in the settings, which the exit destroys. Registered after the settings were
        // made, this runs before they go.
        std::atexit([] { store->releaseLedger(); });
        return made;
    }();
    return *store;
}

void LibsecretSecretStore::releaseLedger() {
    std::lock_guard lock(m_unlock->pendingMutex);
    m_unlock->ledger = nullptr;
}

LibsecretSecretStore::LibsecretSecretStore(int timeoutMs, int unlockTimeoutMs, SettingsStore* ledger)
    : m_timeoutMs(timeoutMs),
      m_unlockTimeoutMs(unlockTimeoutMs),
      m_unlock(std::make_shared<UnlockState>()),
      m_worker(std::make_shared<Worker>()),
      m_watch(std::make_shared<WatchSlot>()) {
    m_unlock->notices = m_notices;
    m_unlock->worker = m_worker;
    m_unlock->watch = m_watch;
    m_unlock->timeoutMs = timeoutMs;
    m_unlock->ledger = ledger;
    if (!ledger)
        return;
    // What an earlier run left: a removal owed waits again (and is done once the keyring is
    // open, which may be now); a write it never stored is told.
    const QVariantMap noted = ledger->value(ledgerKey).toMap();
    for (auto entry = noted.cbegin(); entry != noted.cend(); ++entry) {
        if (entry.value().toString() == kLedgerRemoval)
            m_unlock->pending.emplace(entry.key(), std::nullopt);
        else if (entry.value().toString() == kLedgerWrite)
            m_unlock->unstored.insert(entry.key());
    }
    if (!noted.isEmpty())
        AppLog::info(kTag, QStringLiteral("an earlier run left %1 removal(s) owed and %2 write(s) unstored")
                               .arg(m_unlock->pending.size())
                               .arg(m_unlock->unstored.size()));
    if (!m_unlock->pending.empty())
        watchKeyring(m_unlock);
}

LibsecretSecretStore::~LibsecretSecretStore() {
    // No look is handed to the worker once the watch is gone.
    std::unique_ptr<KeyringLockWatch> watch;
    {
        std::lock_guard lock(m_watch->mutex);
        m_watch->closed = true;
        watch = std::move(m_watch->watch);
    }
    watch.reset();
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

QStringList LibsecretSecretStore::unstoredAccounts() const {
    std::lock_guard lock(m_unlock->pendingMutex);
    return QStringList(m_unlock->unstored.cbegin(), m_unlock->unstored.cend());
}

int LibsecretSecretStore::unfinishedJobs() const {
    std::lock_guard lock(m_worker->mutex);
    return int(m_worker->tasks.size()) + (m_worker->taskRunning ? 1 : 0);
}

QFuture<bool> LibsecretSecretStore::unlockForWaiting() {
    return inBackground<bool>(
        [state = m_unlock, timeoutMs = m_timeoutMs, unlockTimeoutMs = m_unlockTimeoutMs](SecretStore&) {
            std::optional<std::pair<QString, std::optional<QString>>> first;
            {
                std::lock_guard lock(state->pendingMutex);
                if (!state->pending.empty())
                    first = *state->pending.begin();
            }
            if (!first)
                return true;
            // One of them brings up the prompt; once it is taken the keyring is open for the rest.
            const auto& [account, value] = *first;
            const CallOutcome outcome = runUnlocking(timeoutMs, unlockTimeoutMs, state,
                                                     [account = account, value = value](bool unlock, GCancellable* c) {
                                                         return keep(account, value, unlock, c);
                                                     });
            if (outcome.status != Status::ok) {
                AppLog::info(kTag, QStringLiteral("what waits for the keyring still waits: %1").arg(outcome.error));
                return false;
            }
            if (takenFromPending(*state, account, value))
                Q_EMIT state->notices->pendingChanged();
            drainPending(state);
            return !hasPending(*state);
        });
}

QFuture<bool> LibsecretSecretStore::closePrompts(int timeoutMs) {
    {
        std::lock_guard lock(m_unlock->mutex);
        m_unlock->closing = true;
    }
    // A job that waits for a prompt left past its limit stops waiting.
    m_unlock->ended.notify_all();
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    // Bounded by `timeoutMs`; it owns what it reads (the store's shared state and the promise), as
    // runBounded's threads do.
    std::thread([state = m_unlock, promise, timeoutMs] {
        std::shared_ptr<CallState> prompt;
        {
            std::lock_guard lock(state->mutex);
            prompt = state->promptCall;
        }
        bool gone = !prompt;
        if (prompt) {
            const bool dismissable =
                runBounded(std::min(timeoutMs, state->timeoutMs),
                           QStringLiteral("the secret service did not answer within %1 ms"), dismissSurvived)
                    .status == Status::ok;
            if (dismissable) {
                // libsecret dismisses a prompt whose call is cancelled (Prompt.Dismiss).
                AppLog::info(kTag, QStringLiteral("dismissing the keyring's unlock prompt"));
                g_cancellable_cancel(prompt->cancellable);
            } else {
                AppLog::warning(kTag, QStringLiteral("the keyring's unlock prompt stays up: this Secret Service "
                                                     "(gnome-keyring) aborts when an unlock prompt on screen is "
                                                     "dismissed; what it was for is noted for the next start"));
            }
            // The job that waits for the prompt's answer is told the keyring stays locked.
            {
                std::lock_guard lock(prompt->mutex);
                prompt->released = true;
            }
            prompt->done.notify_all();
            if (dismissable) {
                std::unique_lock lock(state->mutex);
                gone =
                    state->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !state->promptUp; });
            }
        }
        if (!gone)
            AppLog::warning(kTag, QStringLiteral("the keyring's unlock prompt is still up"));
        promise->addResult(gone);
        promise->finish();
    }).detach();
    return future;
}

void LibsecretSecretStore::reopenPrompts() {
    std::lock_guard lock(m_unlock->mutex);
    m_unlock->closing = false;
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

Expected<void, SecretStore::Error> LibsecretSecretStore::keepSecret(const QString& account,
                                                                    const std::optional<QString>& value) {
    // From the moment the keyring is found locked the value waits, through its prompt: a quit
    // while the prompt is up knows of it.
    const CallOutcome outcome = runUnlocking(
        m_timeoutMs, m_unlockTimeoutMs, m_unlock,
        [account, value](bool unlock, GCancellable* c) { return keep(account, value, unlock, c); },
        [&] { settlePending(m_unlock, account, value, Status::locked); });
    settlePending(m_unlock, account, value, outcome.status);
    if (outcome.status != Status::ok) {
        if (value)
            AppLog::warning(kTag, QStringLiteral("could not store %1 (%2 characters): %3")
                                      .arg(account)
                                      .arg(value->size())
                                      .arg(outcome.error));
        else
            AppLog::warning(kTag, QStringLiteral("could not remove %1: %2").arg(account, outcome.error));
        return unexpected(toError(outcome));
    }
    tryPendingAfterAccess(m_unlock);
    return {};
}

Expected<void, SecretStore::Error> LibsecretSecretStore::write(const QString& account, const QString& secret) {
    return keepSecret(account, secret);
}

Expected<void, SecretStore::Error> LibsecretSecretStore::remove(const QString& account) {
    return keepSecret(account, std::nullopt);
}
