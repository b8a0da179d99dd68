#pragma once

#include "ScriptedHttpServer.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QThread>

#include <functional>
#include <optional>

// A loopback stand-in for the release host: it serves the JSON feed, the updater's appcast and
// the archive, each answered from a script per request, and signs archives with an Ed25519 key
// pair it makes itself.
class UpdateReleaseServer {
public:
    struct Script {
        int status = 200;
        QByteArray body;
        bool announceLength = true;                      // false: no Content-Length (chunked)
        bool drop = false;                               // send half the body, then close
        bool stall = false;                              // send half the body, then nothing more
        QList<QPair<QByteArray, QByteArray>> headers{};  // extra response headers
        // Instead of `body`: bytes produced as the client takes them (see ScriptedHttpServer),
        // `sourceLength` in all, endless when unset.
        std::function<QByteArray(qint64 offset)> source{};
        std::optional<qint64> sourceLength{};
        // Announce this Content-Length whatever the body holds.
        std::optional<qint64> contentLength{};
        // When set: `body` one byte at a time, this long apart.
        int dripMs = 0;
    };

    UpdateReleaseServer();

    QString url(const QString& path) const;  // "http://127.0.0.1:<port><path>"
    QString publicKeyBase64() const { return QString::fromLatin1(m_publicKey.toBase64()); }
    QByteArray sign(const QByteArray& data) const;
    // Signs a file through a mapping, so that a large archive is never read into memory.
    QByteArray signFile(const QString& path) const;
    // A source that serves the file at `path` piece by piece.
    static std::function<QByteArray(qint64 offset)> fileSource(const QString& path);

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

// A scripted HTTP server on a thread of its own: a peer that keeps sending while the GUI thread
// is busy, as a real host does (the in-process stand-ins share the client's thread). The
// handler runs on that thread.
class ThreadedHttpServer {
public:
    explicit ThreadedHttpServer(ScriptedHttpServer::Handler handler);
    ~ThreadedHttpServer();
    ThreadedHttpServer(const ThreadedHttpServer&) = delete;
    ThreadedHttpServer& operator=(const ThreadedHttpServer&) = delete;

    QString url(const QString& path) const { return m_baseUrl + path; }

private:
    QThread m_thread;
    QObject m_context;  // lives on the thread; the server is made and destroyed there
    ScriptedHttpServer* m_server = nullptr;
    QString m_baseUrl;
};

// Builds tar.gz archives member by member, special members included.
namespace TestArchive {

struct Member {
    enum class Type { file, folder, symlink, hardlink, fifo, characterDevice };
    QString path;
    Type type = Type::file;
    QByteArray content{};       // file content
    QString target{};           // link target
    std::optional<int> mode{};  // none: the usual 0755 for a folder, 0644 for anything else
    qint64 patternSize = 0;     // when set, the content is this many pattern bytes, written piece by piece
};

QByteArray tarGz(const QList<Member>& members);
// An uncompressed tar written to a file piece by piece, for archives too large to hold.
bool writeTar(const QString& path, const QList<Member>& members);
// The bytes of a member with `patternSize` set.
QByteArray pattern(qint64 offset, qint64 size);

}  // namespace TestArchive
