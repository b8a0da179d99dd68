#pragma once

#include <QString>
#include <QStringList>

// The fixed values with which this client introduces itself to an OpenClaw gateway.
// The same client id, mode, role and scopes appear in the connect request and in
// the text its device signature covers, so they live in one place.
namespace OpenClawProtocol {

inline const QString clientID = QStringLiteral("openclaw-macos");
inline const QString clientMode = QStringLiteral("backend");
inline const QString clientDisplayName = QStringLiteral("quorvi");
inline const QString clientVersion = QStringLiteral("1.0.0");
inline const QString clientPlatform = QStringLiteral("macOS");
inline const QString role = QStringLiteral("operator");

// Current gateways speak protocol 4 and refuse a client that offers only 3.
constexpr int minProtocol = 3;
constexpr int maxProtocol = 4;

inline QStringList scopes() {
    return {QStringLiteral("operator.admin"), QStringLiteral("operator.approvals"), QStringLiteral("operator.pairing")};
}

}  // namespace OpenClawProtocol
