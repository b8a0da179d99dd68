#pragma once

#include "platform/SecretStore.h"

#include <memory>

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
//
// One prompt at a time: a background read that finds the keyring locked while another call's
// prompt is up waits for that prompt's answer; a call that waits on its caller's thread fails
// at once with a `locked` Error instead, so that it never holds that thread (the GUI's) for the
// length of a prompt that is not its own.
class LibsecretSecretStore : public SecretStore {
public:
    explicit LibsecretSecretStore(int timeoutMs = 3000, int unlockTimeoutMs = 60000);

    ReadResult read(const QString& account) override;
    QFuture<ReadResult> readInBackground(const QString& account) override;
    Expected<void, Error> write(const QString& account, const QString& secret) override;
    Expected<void, Error> remove(const QString& account) override;

    // Where the store stands with the keyring's unlock prompt; shared with the threads that may
    // outlive a call (and the store).
    struct UnlockState;

private:
    int m_timeoutMs;
    int m_unlockTimeoutMs;
    std::shared_ptr<UnlockState> m_unlock;
};
