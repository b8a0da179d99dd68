#include "platform/LibsecretSecretStore.h"

#include "platform/AppIdentity.h"
#include "platform/AppLog.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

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

struct CallOutcome {
    bool ok = false;
    bool found = false;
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
// On time-out the call is cancelled and left to finish on its own.
CallOutcome runBounded(int timeoutMs, std::function<CallOutcome(GCancellable*)> call) {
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
        g_cancellable_cancel(state->cancellable);
        return {false, false, {}, QStringLiteral("the secret service did not answer within %1 ms").arg(timeoutMs)};
    }
    return state->outcome;
}

}  // namespace

LibsecretSecretStore::LibsecretSecretStore(int timeoutMs) : m_timeoutMs(timeoutMs) {}

Expected<std::optional<QString>, SecretStore::Error> LibsecretSecretStore::read(const QString& account) {
    const QByteArray service = serviceName().toUtf8();
    const QByteArray name = account.toUtf8();
    const CallOutcome outcome = runBounded(m_timeoutMs, [service, name](GCancellable* cancellable) {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(schema(), cancellable, &error, "service", service.constData(),
                                                    "account", name.constData(), nullptr);
        if (error)
            return CallOutcome{false, false, {}, takeError(error)};
        if (!secret)
            return CallOutcome{true, false, {}, {}};
        CallOutcome found{true, true, QString::fromUtf8(secret), {}};
        secret_password_free(secret);
        return found;
    });
    if (!outcome.ok) {
        AppLog::warning(kTag, QStringLiteral("could not read %1: %2").arg(account, outcome.error));
        return unexpected(Error{outcome.error});
    }
    if (!outcome.found)
        return std::optional<QString>();
    return std::optional<QString>(outcome.value);
}

Expected<void, SecretStore::Error> LibsecretSecretStore::write(const QString& account, const QString& secret) {
    const QByteArray service = serviceName().toUtf8();
    const QByteArray name = account.toUtf8();
    const QByteArray value = secret.toUtf8();
    const QByteArray label = QStringLiteral("%1 %2").arg(QLatin1String(AppIdentity::kProductName), account).toUtf8();
    const CallOutcome outcome = runBounded(m_timeoutMs, [=](GCancellable* cancellable) {
        GError* error = nullptr;
        const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                           value.constData(), cancellable, &error, "service",
                                                           service.constData(), "account", name.constData(), nullptr);
        if (error || !stored)
            return CallOutcome{false, false, {}, takeError(error)};
        return CallOutcome{true, false, {}, {}};
    });
    if (!outcome.ok) {
        AppLog::warning(kTag, QStringLiteral("could not store %1 (%2 characters): %3")
                                  .arg(account)
                                  .arg(secret.size())
                                  .arg(outcome.error));
        return unexpected(Error{outcome.error});
    }
    return {};
}

Expected<void, SecretStore::Error> LibsecretSecretStore::remove(const QString& account) {
    const QByteArray service = serviceName().toUtf8();
    const QByteArray name = account.toUtf8();
    const CallOutcome outcome = runBounded(m_timeoutMs, [service, name](GCancellable* cancellable) {
        GError* error = nullptr;
        secret_password_clear_sync(schema(), cancellable, &error, "service", service.constData(), "account",
                                   name.constData(), nullptr);
        if (error)
            return CallOutcome{false, false, {}, takeError(error)};
        return CallOutcome{true, false, {}, {}};
    });
    if (!outcome.ok) {
        AppLog::warning(kTag, QStringLiteral("could not remove %1: %2").arg(account, outcome.error));
        return unexpected(Error{outcome.error});
    }
    return {};
}
