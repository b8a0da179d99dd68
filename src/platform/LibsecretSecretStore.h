#pragma once

#include "platform/SecretStore.h"

// The desktop's Secret Service through libsecret's synchronous calls. Each item
// carries the attributes "service" (SecretStore::serviceName()) and "account".
// Every call is bounded in time: a locked keyring that waits for a password or a
// service that never answers gives an Error after `timeoutMs`, never a hang.
class LibsecretSecretStore : public SecretStore {
public:
    explicit LibsecretSecretStore(int timeoutMs = 3000);

    Expected<std::optional<QString>, Error> read(const QString& account) override;
    Expected<void, Error> write(const QString& account, const QString& secret) override;
    Expected<void, Error> remove(const QString& account) override;

private:
    int m_timeoutMs;
};
