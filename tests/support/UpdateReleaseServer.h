#pragma once

#include "ScriptedHttpServer.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// A loopback stand-in for the release host: it serves the JSON feed, the updater's appcast and
// the archive, each answered from a script per request, and signs archives with an Ed25519 key
// pair it makes itself.
class UpdateReleaseServer {
public:
    struct Script {
        int status = 200;
        QByteArray body;
        bool announceLength = true;                    // false: no Content-Length (chunked)
        bool drop = false;                             // send half the body, then close
        bool stall = false;                            // send half the body, then nothing more
        QList<QPair<QByteArray, QByteArray>> headers;  // extra response headers
    };

    UpdateReleaseServer();

    QString url(const QString& path) const;  // "http://127.0.0.1:<port><path>"
    QString publicKeyBase64() const { return QString::fromLatin1(m_publicKey.toBase64()); }
    QByteArray sign(const QByteArray& data) const;

    // Every request to `path` is answered with `script` (a queued one-off script first).
    void serve(const QString& path, const Script& script) { m_scripts.insert(path, script); }
    void serveOnce(const QString& path, const Script& script) { m_once[path].append(script); }
    int requestCount(const QString& path) const;

    static QByteArray feedJson(const QString& build, const QString& version, bool mandatory = false,
                               const QString& notes = QStringLiteral("- 修复问题\n- 改进性能"));
    // An appcast for an archive at "/archive"; the signature is the archive's unless given.
    QByteArray appcastJson(const QString& build, const QString& version, const QByteArray& archive,
                           std::optional<QByteArray> signature = std::nullopt, std::optional<qint64> length = {}) const;

private:
    ScriptedHttpServer m_server;
    QByteArray m_publicKey;
    QByteArray m_secretKey;
    QHash<QString, Script> m_scripts;
    QHash<QString, QList<Script>> m_once;
};

// Builds tar.gz archives member by member, special members included.
namespace TestArchive {

struct Member {
    enum class Type { file, folder, symlink, hardlink, fifo, characterDevice };
    QString path;
    Type type = Type::file;
    QByteArray content;  // file content
    QString target;      // link target
    int mode = 0644;
};

QByteArray tarGz(const QList<Member>& members);

}  // namespace TestArchive
