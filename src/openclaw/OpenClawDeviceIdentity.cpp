#include "openclaw/OpenClawDeviceIdentity.h"

#include "openclaw/OpenClawProtocol.h"

#include <QCryptographicHash>
#include <QStringList>

#include <sodium.h>

namespace {

void ensureSodium() {
    // sodium_init is thread-safe and idempotent; it only fails when no entropy source exists.
    static const bool ready = sodium_init() >= 0;
    Q_ASSERT(ready);
}

}  // namespace

std::optional<OpenClawDeviceIdentity> OpenClawDeviceIdentity::fromPrivateKey(const QByteArray& privateKey) {
    if (privateKey.size() != crypto_sign_SEEDBYTES)
        return std::nullopt;
    ensureSodium();
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    if (crypto_sign_seed_keypair(publicKey, secretKey,
                                 reinterpret_cast<const unsigned char*>(privateKey.constData())) != 0)
        return std::nullopt;
    sodium_memzero(secretKey, sizeof secretKey);
    const QByteArray rawPublicKey(reinterpret_cast<const char*>(publicKey), sizeof publicKey);
    return OpenClawDeviceIdentity{sha256Hex(rawPublicKey), base64URL(rawPublicKey), privateKey};
}

OpenClawDeviceIdentity OpenClawDeviceIdentity::generate() {
    ensureSodium();
    QByteArray seed(crypto_sign_SEEDBYTES, Qt::Uninitialized);
    randombytes_buf(seed.data(), size_t(seed.size()));
    return *fromPrivateKey(seed);
}

QByteArray OpenClawDeviceIdentity::sign(const QByteArray& message) const {
    ensureSodium();
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    if (privateKey.size() != crypto_sign_SEEDBYTES ||
        crypto_sign_seed_keypair(publicKey, secretKey,
                                 reinterpret_cast<const unsigned char*>(privateKey.constData())) != 0)
        return {};
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    const int result = crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                                            reinterpret_cast<const unsigned char*>(message.constData()),
                                            static_cast<unsigned long long>(message.size()), secretKey);
    sodium_memzero(secretKey, sizeof secretKey);
    return result == 0 ? signature : QByteArray();
}

QString OpenClawDeviceIdentity::signedText(const QString& deviceID, qint64 signedAtMs, const QString& token,
                                           const QString& nonce) {
    return QStringList{QStringLiteral("v2"),
                       deviceID,
                       OpenClawProtocol::clientID,
                       OpenClawProtocol::clientMode,
                       OpenClawProtocol::role,
                       OpenClawProtocol::scopes().join(QLatin1Char(',')),
                       QString::number(signedAtMs),
                       token,
                       nonce}
        .join(QLatin1Char('|'));
}

QString OpenClawDeviceIdentity::base64URL(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> OpenClawDeviceIdentity::decodeBase64URL(const QString& text) {
    QByteArray standard = text.toLatin1();
    standard.replace('-', '+').replace('_', '/');
    while (standard.size() % 4 != 0)
        standard.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(standard, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

QString OpenClawDeviceIdentity::sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}
