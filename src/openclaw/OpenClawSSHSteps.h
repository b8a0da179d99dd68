#pragma once

// What the tunnel manager's one-off ssh steps and its running tunnel both use.
#include "openclaw/OpenClawSSHTunnelManager.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QString>

#include <optional>
#include <utility>

namespace OpenClawSSHSteps {

extern const QString kConnectionNotEstablished;

// The bytes as UTF-8, trimmed; empty when they are not UTF-8.
QString decodeTrimmed(const QByteArray& bytes);

OpenClawSSHTunnelManager::TunnelError explainChangedHostKey(const OpenClawSSHTunnelManager::TunnelError& error,
                                                            const QString& server);

// The refusals of a search over candidate user names, and what the user reads when every name was
// refused: the refusal of the name the user typed (the built-in names are only guesses, and
// theirs would point at a name the user never gave), else the last one; and the passphrase,
// when the key has one, since that is why no name could log in. A search the server cut short by
// dropping the connection reads as the refusals before it, or as the last search's for the same
// server, name and key when the server dropped the very first connection.
class Refusals {
public:
    using TunnelError = OpenClawSSHTunnelManager::TunnelError;
    Refusals(const QString& server, QString typed, QString keyPath)
        : m_typed(std::move(typed)),
          m_keyPath(std::move(keyPath)),
          m_search(server + QLatin1Char('\n') + m_typed + QLatin1Char('\n') + m_keyPath) {}
    void add(const QString& candidate, const TunnelError& error) {
        if (candidate == m_typed && !m_typedRefusal)
            m_typedRefusal = error;
        m_lastRefusal = error;
    }
    // Every name was refused.
    TunnelError report() const;
    // A candidate failed otherwise than by a refusal: what the search ends with.
    TunnelError endedBy(const TunnelError& error) const;

private:
    using Remembered = QHash<QString, std::pair<TunnelError, QDeadlineTimer>>;
    static QMutex& rememberedMutex();
    static Remembered& remembered();

    QString m_typed;
    QString m_keyPath;
    QString m_search;
    std::optional<TunnelError> m_typedRefusal;
    std::optional<TunnelError> m_lastRefusal;
};

}  // namespace OpenClawSSHSteps
