#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// The release the updater's appcast offers: one JSON object with the version, the build, the
// archive's address and length, and the Ed25519 signature of the whole archive (base64).
struct UpdateAppcastItem {
    QString version;
    QString build;
    QUrl archiveUrl;
    qint64 length = 0;     // 0 when the appcast gives none
    QByteArray signature;  // the decoded signature bytes; empty when the appcast gives none

    // Requires "version", "build" and "url" as strings; "length" (a whole number) and "signature"
    // (a string) are optional. A signature that is not base64 decodes to nothing, so that the
    // verification refuses it.
    static std::optional<UpdateAppcastItem> decode(const QByteArray& json);

    bool operator==(const UpdateAppcastItem&) const = default;
};
