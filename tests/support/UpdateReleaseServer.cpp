/*
 * Serves scripted HTTP responses for update tests, signs payloads with a freshly made key pair,
 * builds release feed and appcast JSON, and builds tar archives in memory or on disk. The server's
 * handler picks a script per request path and turns it into a response whose pieces, pacing,
 * length header and cut-offs the script chooses. The signing key is made once per server, so its
 * signatures verify only against that server's public key. ThreadedHttpServer runs a server on a
 * thread of its own so that a test whose own thread blocks is still answered.
 */
#include "UpdateReleaseServer.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <stdexcept>

#include <sys/sysmacros.h>

UpdateReleaseServer::UpdateReleaseServer() {
    // libsodium must be initialised before any key or signature call; a failure here ends
    // construction.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium did not initialise");
    m_publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    m_secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(m_publicKey.data()),
                        reinterpret_cast<unsigned char*>(m_secretKey.data()));
    m_server.setHandler([this](const ScriptedHttpServer::Request& request) {
        const QString path = QUrl(QString::fromLatin1(request.target)).path();
        Script script;
        // A script queued once for a path wins over the path's standing script and is used up by
        // this request; a path with neither gets 404.
        if (!m_once.value(path).isEmpty())
            script = m_once[path].takeFirst();
        else if (m_scripts.contains(path))
            script = m_scripts.value(path);
        else
            script = {404, "not found"};
        ScriptedHttpServer::Response response;
        response.status = script.status;
        response.headers = {{"Content-Type", "application/octet-stream"}};
        response.headers.append(script.headers);
        response.chunked = !script.announceLength;
        // Half of the body, rounded down, is what a dropped or stalled response sends first: a
        // 9-byte body sends 4 bytes.
        const qsizetype half = script.body.size() / 2;
        if (script.source) {
            response.source = script.source;
            response.sourceLength = script.sourceLength;
            // A streamed source goes chunked when the script hides the length or gives no length
            // to announce.
            response.chunked = !script.announceLength || !script.sourceLength;
        } else if (script.dripMs > 0) {
            for (qsizetype at = 0; at < script.body.size(); ++at)
                response.chunks.append(ScriptedHttpServer::Chunk{int(at) * script.dripMs, script.body.mid(at, 1)});
            response.paced = true;
        } else if (script.drop || script.stall) {
            response.chunks = {{0, script.body.left(half)}};
            if (script.stall)
                response.chunks.append(ScriptedHttpServer::Chunk{24 * 3600 * 1000, script.body.mid(half)});
            if (script.announceLength)
                response.contentLength = script.body.size();
            response.dropAfterChunks = script.drop;
        } else {
            // Several pieces, so that progress moves in steps.
            const qsizetype piece = std::max<qsizetype>(1, script.body.size() / 8);
            // A 20-byte body makes 10 pieces of 2 bytes; a body under 8 bytes goes one byte a
            // piece, since the piece size is never below 1.
            for (qsizetype at = 0; at < script.body.size(); at += piece)
                response.chunks.append(ScriptedHttpServer::Chunk{at == 0 ? 0 : 5, script.body.mid(at, piece)});
            // An empty body still gets one empty chunk, so the response has something to send.
            if (script.body.isEmpty())
                response.chunks.append(ScriptedHttpServer::Chunk{0, {}});
        }
        // A script's own length replaces whatever the branches above set, so the header can
        // disagree with the bytes sent.
        if (script.contentLength)
            response.contentLength = script.contentLength;
        return response;
    });
    if (!m_server.listen())
        throw std::runtime_error("the release stand-in could not listen");
}

QString UpdateReleaseServer::url(const QString& path) const {
    return m_server.baseUrl() + path;
}

QByteArray UpdateReleaseServer::sign(const QByteArray& data) const {
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(data.constData()),
                         static_cast<unsigned long long>(data.size()),
                         reinterpret_cast<const unsigned char*>(m_secretKey.constData()));
    return signature;
}

QByteArray UpdateReleaseServer::signFile(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    // An empty file is not mapped; zero bytes are signed through a pointer to a static byte so the
    // call never gets a null pointer.
    uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
    if (size > 0 && !mapped)
        return {};
    static const uchar empty = 0;
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr, mapped ? mapped : &empty,
                         static_cast<unsigned long long>(size),
                         reinterpret_cast<const unsigned char*>(m_secretKey.constData()));
    if (mapped)
        file.unmap(mapped);
    return signature;
}

std::function<QByteArray(qint64 offset)> UpdateReleaseServer::fileSource(const QString& path) {
    // The lambda's copies share one file through the shared pointer; it opens on the first call,
    // and each call returns at most 1 MiB from `offset`, or nothing where the file cannot be
    // opened.
    auto file = std::make_shared<QFile>(path);
    return [file](qint64 offset) {
        if (!file->isOpen() && !file->open(QIODevice::ReadOnly))
            return QByteArray();
        file->seek(offset);
        return file->read(1024 * 1024);
    };
}

int UpdateReleaseServer::requestCount(const QString& path) const {
    int count = 0;
    for (const ScriptedHttpServer::Request& request : m_server.requests())
        count += QUrl(QString::fromLatin1(request.target)).path() == path;
    return count;
}

QByteArray UpdateReleaseServer::feedJson(const QString& build, const QString& version, bool mandatory,
                                         const QString& notes) {
    QJsonObject object{{"version", version},
                       {"build", build},
                       {"title", QStringLiteral("Zumvel %1").arg(version)},
                       {"pub_date", "2026-12-01"},
                       {"minimum_system_version", "12"},
                       {"archive_url", "https://example.invalid/zumvel.tar.gz"},
                       {"feed_url", "https://example.invalid/latest.json"},
                       {"mandatory", mandatory},
                       {"notes_markdown", notes},
                       {"notes_plain", notes}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray UpdateReleaseServer::appcastJson(const QString& build, const QString& version, const QByteArray& archive,
                                            std::optional<QByteArray> signature, std::optional<qint64> length) const {
    QJsonObject object{{"version", version},
                       {"build", build},
                       {"url", url(QStringLiteral("/archive"))},
                       {"length", static_cast<double>(length.value_or(archive.size()))}};
    // No signature given means the archive is signed with this server's key; an empty one given
    // leaves the field out.
    const QByteArray bytes = signature.value_or(sign(archive));
    if (!bytes.isEmpty())
        object.insert("signature", QString::fromLatin1(bytes.toBase64()));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

ThreadedHttpServer::ThreadedHttpServer(ScriptedHttpServer::Handler handler) {
    // The context object lives on the server's thread, so the call below runs there and the server
    // is made, and listens, on that thread.
    m_context.moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(
        &m_context,
        [this, handler] {
            m_server = new ScriptedHttpServer(handler);
            if (m_server->listen())
                m_baseUrl = m_server->baseUrl();
        },
        Qt::BlockingQueuedConnection);
    // The blocking call has returned by now; an empty base URL means the server did not listen.
    if (m_baseUrl.isEmpty())
        throw std::runtime_error("the threaded server could not listen");
}

ThreadedHttpServer::~ThreadedHttpServer() {
    QThread* const here = QThread::currentThread();
    QMetaObject::invokeMethod(
        &m_context,
        [this, here] {
            // The server is deleted on the thread it lives on, and the blocking call makes that
            // happen before the thread is told to quit.
            delete m_server;
            // Qt moves an object only from the thread it lives in: back home from its own.
            m_context.moveToThread(here);
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

namespace TestArchive {

// The bytes depend only on their absolute position, so pieces asked for one after another join
// into the same stream as one large request.
QByteArray pattern(qint64 offset, qint64 size) {
    // A mebibyte of noise, repeated.
    constexpr qint64 period = 1024 * 1024;
    // A xorshift generator with a fixed seed gives the same mebibyte in every run.
    static const QByteArray noise = [] {
        QByteArray bytes(period, Qt::Uninitialized);
        quint32 state = 2463534242u;
        for (char& byte : bytes) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = static_cast<char>(state);
        }
        return bytes;
    }();
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(size));
    for (qint64 at = offset; at < offset + size;) {
        // Offset 1.5 MiB and size 1 MiB take 512 KiB from the middle of the noise, then 512 KiB
        // from its start.
        const qint64 from = at % period;
        const qint64 take = std::min(period - from, offset + size - at);
        bytes.append(noise.constData() + from, static_cast<qsizetype>(take));
        at += take;
    }
    return bytes;
}

namespace {

bool writeMembers(archive* writer, const QList<Member>& members) {
    for (const Member& member : members) {
        archive_entry* entry = archive_entry_new();
        const QByteArray path = member.path.toUtf8();
        archive_entry_set_pathname(entry, path.constData());
        archive_entry_set_perm(
            entry, static_cast<mode_t>(member.mode.value_or(member.type == Member::Type::folder ? 0755 : 0644)));
        const QByteArray target = member.target.toUtf8();
        switch (member.type) {
            case Member::Type::file:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_size(entry, member.patternSize > 0 ? member.patternSize : member.content.size());
                break;
            case Member::Type::folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case Member::Type::symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, target.constData());
                break;
            case Member::Type::hardlink:
                archive_entry_set_filetype(entry, AE_IFREG);
                // A hard link is written as a regular file entry that names its target.
                archive_entry_set_hardlink(entry, target.constData());
                break;
            case Member::Type::fifo:
                archive_entry_set_filetype(entry, AE_IFIFO);
                break;
            case Member::Type::characterDevice:
                archive_entry_set_filetype(entry, AE_IFCHR);
                archive_entry_set_rdev(entry, makedev(1, 3));
                break;
        }
        const bool headerWritten = archive_write_header(writer, entry) == ARCHIVE_OK;
        // The entry is freed whether or not its header was written; a failed header stops the
        // whole write.
        archive_entry_free(entry);
        if (!headerWritten)
            return false;
        if (member.type == Member::Type::file && member.patternSize > 0) {
            // Pattern content goes out 1 MiB at a time so a large member never sits whole in
            // memory.
            constexpr qint64 piece = 1024 * 1024;
            for (qint64 at = 0; at < member.patternSize; at += piece) {
                const QByteArray bytes = pattern(at, std::min(piece, member.patternSize - at));
                if (archive_write_data(writer, bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size())
                    return false;
            }
        } else if (member.type == Member::Type::file && !member.content.isEmpty()) {
            archive_write_data(writer, member.content.constData(), static_cast<size_t>(member.content.size()));
        }
    }
    return true;
}

}  // namespace

QByteArray tarGz(const QList<Member>& members) {
    QByteArray output(16 * 1024 * 1024, '\0');
    size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    archive_write_add_filter_gzip(writer);
    // The gzip stream is written into the preallocated buffer, and `used` receives how many bytes
    // it took.
    archive_write_open_memory(writer, output.data(), static_cast<size_t>(output.size()), &used);
    writeMembers(writer, members);
    archive_write_close(writer);
    archive_write_free(writer);
    // Cutting to `used` drops the unwritten zero tail of the buffer.
    output.truncate(static_cast<qsizetype>(used));
    return output;
}

bool writeTar(const QString& path, const QList<Member>& members) {
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    bool ok = archive_write_open_filename(writer, QFile::encodeName(path).constData()) == ARCHIVE_OK &&
              writeMembers(writer, members);
    // A failing close fails the call even when every member was written.
    ok = archive_write_close(writer) == ARCHIVE_OK && ok;
    archive_write_free(writer);
    return ok;
}

}  // namespace TestArchive
