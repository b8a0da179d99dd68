#pragma once

#include "platform/SecretStore.h"

#include <atomic>

// The desktop's Secret Service through libsecret's synchronous calls. Each item
// carries the attributes "service" (SecretStore::serviceName()) and "account".
// Every call is bounded in time: a service that never answers gives an Error after
// `timeoutMs`, never a hang.
//
// A secret in a locked keyring is not given up at once: the store asks the Secret Service
// to unlock it, which brings up the desktop's unlock prompt, and waits for the user at most
// `unlockTimeoutMs`. A prompt left unanswered then stays up for the user (answering it later
// unlocks the keyring for the calls that follow); one dismissed or left unanswered is not
// shown again in this run: later calls fail at once with a `locked` Error until the keyring
// is unlocked.
class LibsecretSecretStore : public SecretStore {
public:
    explicit LibsecretSecretStore(int timeoutMs = 3000, int unlockTimeoutMs = 60000);

    Expected<std::optional<QString>, Error> read(const QString& account) override;
    Expected<void, Error> write(const QString& account, const QString& secret) override;
    Expected<void, Error> remove(const QString& account) override;

private:
    // Whether a locked keyring may still be offered for unlocking.
    bool mayPrompt() const { return !m_unlockDeclined.load(); }

    int m_timeoutMs;
    int m_unlockTimeoutMs;
    std::atomic<bool> m_unlockDeclined = false;
};
