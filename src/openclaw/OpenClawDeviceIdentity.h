#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The Ed25519 key pair with which this computer account presents itself to every
// OpenClaw gateway, and the signature over the handshake text that proves it.
// A plain value; any thread.
struct OpenClawDeviceIdentity {
    QString deviceID;            // lower-case hexadecimal SHA-256 of the raw public key (64 characters)
    QString publicKeyBase64URL;  // the 32-byte raw public key in base64url (43 characters)
    QByteArray privateKey;       // the 32-byte raw private key (the Ed25519 seed)

    friend bool operator==(const OpenClawDeviceIdentity&, const OpenClawDeviceIdentity&) = default;

    // The identity of a raw 32-byte private key; nothing for any other length.
    static std::optional<OpenClawDeviceIdentity> fromPrivateKey(const QByteArray& privateKey);
    // A new identity from a fresh random key.
    static OpenClawDeviceIdentity generate();

    // The 64-byte Ed25519 signature of `message`.
    QByteArray sign(const QByteArray& message) const;

    // The text a connect request signs: nine fields joined with "|".
    static QString signedText(const QString& deviceID, qint64 signedAtMs, const QString& token, const QString& nonce);

    // RFC 4648 URL-safe base64 without "=" padding, and its reverse (nothing for text
    // that is not base64url).
    static QString base64URL(const QByteArray& bytes);
    static std::optional<QByteArray> decodeBase64URL(const QString& text);
    // Lower-case hexadecimal SHA-256 of the bytes.
    static QString sha256Hex(const QByteArray& bytes);
};
