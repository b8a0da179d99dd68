#include "UpdateReleaseServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <stdexcept>

#include <sys/sysmacros.h>

UpdateReleaseServer::UpdateReleaseServer() {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium did not initialise");
    m_publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    m_secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(m_publicKey.data()),
                        reinterpret_cast<unsigned char*>(m_secretKey.data()));
    m_server.setHandler([this](const ScriptedHttpServer::Request& request) {
        const QString path = QUrl(QString::fromLatin1(request.target)).path();
        Script script;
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
        const qsizetype half = script.body.size() / 2;
        if (script.drop || script.stall) {
            response.chunks = {{0, script.body.left(half)}};
            if (script.stall)
                response.chunks.append(ScriptedHttpServer::Chunk{24 * 3600 * 1000, script.body.mid(half)});
            if (script.announceLength)
                response.contentLength = script.body.size();
            response.dropAfterChunks = script.drop;
        } else {
            // Several pieces, so that progress moves in steps.
            const qsizetype piece = std::max<qsizetype>(1, script.body.size() / 8);
            for (qsizetype at = 0; at < script.body.size(); at += piece)
                response.chunks.append(ScriptedHttpServer::Chunk{at == 0 ? 0 : 5, script.body.mid(at, piece)});
            if (script.body.isEmpty())
                response.chunks.append(ScriptedHttpServer::Chunk{0, {}});
        }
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
    const QByteArray bytes = signature.value_or(sign(archive));
    if (!bytes.isEmpty())
        object.insert("signature", QString::fromLatin1(bytes.toBase64()));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

namespace TestArchive {

QByteArray tarGz(const QList<Member>& members) {
    QByteArray output(16 * 1024 * 1024, '\0');
    size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    archive_write_add_filter_gzip(writer);
    archive_write_open_memory(writer, output.data(), static_cast<size_t>(output.size()), &used);
    for (const Member& member : members) {
        archive_entry* entry = archive_entry_new();
        const QByteArray path = member.path.toUtf8();
        archive_entry_set_pathname(entry, path.constData());
        archive_entry_set_perm(entry, static_cast<mode_t>(member.mode));
        const QByteArray target = member.target.toUtf8();
        switch (member.type) {
            case Member::Type::file:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_size(entry, member.content.size());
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
        archive_write_header(writer, entry);
        if (member.type == Member::Type::file && !member.content.isEmpty())
            archive_write_data(writer, member.content.constData(), static_cast<size_t>(member.content.size()));
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    output.truncate(static_cast<qsizetype>(used));
    return output;
}

}  // namespace TestArchive
