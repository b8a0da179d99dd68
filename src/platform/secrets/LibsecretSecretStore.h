#pragma once

#include "platform/SecretStore.h"

#include <memory>

class SettingsStore;

// The desktop's Secret Service through libsecret's synchronous calls. Each item
// carries the attributes "service" (SecretStore::serviceName()) and "account".
// Every call is bounded in time: a service that never answers gives an Error after
// `timeoutMs`, never a hang.
//
// A secret in a locked keyring is not given up at once: the store asks the Secret Service
// to unlock it, which brings up the desktop's unlock prompt, and waits for the user at most
// `unlockTimeoutMs`. A prompt left unanswered then stays up for the user (answering it later
// unlocks the keyring for the calls that follow, and notices() says so). Once a prompt was
// dismissed or left unanswered, the calls handed over until then are told at once that the
// keyring is locked; the next action asks again.
//
// inBackground() runs its jobs in order on one thread of the store's, so one prompt is up at a
// time: a job that finds a prompt still up waits for its answer. A call made directly on another
// thread fails at once with a `locked` Error instead, so that it never holds that thread for the
// length of a prompt that is not its own.
//
// A write or removal that finds the keyring locked waits in memory (pendingAccounts()) from then
// on, through its prompt: a prompt answered stores it, one turned down leaves it waiting. Once
// anything was found locked, the store listens to the Secret Service (KeyringLockWatch): when a
// keyring opens, whoever opened it (a prompt answered late, another program, the desktop), what
// waits is done at once without a prompt, and notices() tells keyringOpened(). It is also tried
// after any later call that reached the keyring.
//
// With a `ledger`, the settings store keeps what waits by account name (never a secret), as
// "write" or "removal": a removal owed survives a restart and is done once the keyring opens
// (reads of the account answer none meanwhile), and a write that never reached the keyring is
// told at the next start (unstoredAccounts()) until a later write or removal of the account is
// taken.
class LibsecretSecretStore : public SecretStore {
public:
    explicit LibsecretSecretStore(int timeoutMs = 3000, int unlockTimeoutMs = 60000, SettingsStore* ledger = nullptr);
    // Waits for the job that runs and those handed over (each is bounded in time).
    ~LibsecretSecretStore() override;

    // The ledger's key in the settings store.
    static inline const QString ledgerKey = QStringLiteral("zumvel.secrets.waiting.v1");

    ReadResult read(const QString& account) override;
    Expected<void, Error> write(const QString& account, const QString& secret) override;
    Expected<void, Error> remove(const QString& account) override;
    QStringList pendingAccounts() const override;
    QStringList unstoredAccounts() const override;
    int unfinishedJobs() const override;
    QFuture<bool> unlockForWaiting() override;
    QFuture<bool> closePrompts(int timeoutMs) override;
    void reopenPrompts() override;
    // From now on nothing is noted in the ledger, which is going away; a note being written is
    // waited for. The jobs and calls still running go on without it.
    void releaseLedger();

    // Where the store stands with the keyring's unlock prompt, and its worker; shared with the
    // threads that may outlive a call (and the store).
    struct UnlockState;
    struct Worker;
    struct WatchSlot;

protected:
    void enqueue(std::function<void()> task) override;

private:
    Expected<void, Error> keepSecret(const QString& account, const std::optional<QString>& value);

    int m_timeoutMs;
    int m_unlockTimeoutMs;
    std::shared_ptr<UnlockState> m_unlock;
    std::shared_ptr<Worker> m_worker;
    std::shared_ptr<WatchSlot> m_watch;
};
