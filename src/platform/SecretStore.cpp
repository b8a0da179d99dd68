#include "platform/SecretStore.h"

#include "platform/AppIdentity.h"
#include "platform/LibsecretSecretStore.h"

#include <QCoro/QCoroFuture>
#include <QFutureWatcher>

QString SecretStore::serviceName() {
    return AppIdentity::bundleIdentifier();
}

SecretStore& SecretStore::standard() {
    static LibsecretSecretStore* store = new LibsecretSecretStore();
    return *store;
}

QFuture<SecretStore::ReadResult> SecretStore::readInBackground(const QString& account) {
    return QtFuture::makeReadyFuture(read(account));
}

QCoro::Task<SecretStore::ReadResult> SecretStore::readWithoutBlocking(QString account,
                                                                      std::function<void()> onWaitingForUnlock) {
    QFuture<ReadResult> future = readInBackground(account);
    // Set up before the first suspension; a progress value reported before that is replayed.
    QFutureWatcher<ReadResult> watcher;
    if (onWaitingForUnlock) {
        QObject::connect(&watcher, &QFutureWatcherBase::progressValueChanged, [onWaitingForUnlock](int value) {
            if (value == waitingForUnlock)
                onWaitingForUnlock();
        });
    }
    watcher.setFuture(future);
    co_return co_await future;
}
