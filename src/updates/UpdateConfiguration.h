#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// What this copy knows about itself and its update source: the running version and build,
// the JSON feed address, the appcast address and the Ed25519 public key (base64). The
// defaults come from the build (the generated header); tests pass their own.
struct UpdateConfiguration {
    static inline const QString placeholderPublicKey = QStringLiteral("REPLACE_WITH_AUTOUPDATE_PUBLIC_KEY");

    QString version;
    QString build;
    QString feedUrl;
    QString appcastUrl;
    QString publicKey;

    // The values the build compiled in.
    static UpdateConfiguration fromBuild();

    // The version, trimmed; "0.0.0" when empty.
    QString currentVersion() const;
    // The build number, trimmed; "0" when empty.
    QString currentBuild() const;
    // The appcast address is set (not parsed here).
    bool isAppcastConfigured() const;
    // The key is set, not the placeholder, and decodes to a 32-byte Ed25519 key.
    bool isPublicKeyConfigured() const;
    // The 32 key bytes, or nothing when the key is not usable.
    std::optional<QByteArray> publicKeyBytes() const;

    bool operator==(const UpdateConfiguration&) const = default;
};

namespace UpdateAddress {

// Update traffic goes over https; plain http only to this machine's loopback (test peers).
bool isAllowed(const QUrl& url);

}  // namespace UpdateAddress
