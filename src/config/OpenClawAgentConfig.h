#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// A user's configuration of one OpenClaw agent; the last three fields serve only the cloud agent.
struct OpenClawAgentConfig {
    bool isEnabled = true;
    QString gatewayAddress;  // as typed, trimmed; turned into a URL only where it is used
    QString serverAddress;
    QString sshUsername;
    QString sshPrivateKeyPath;

    QJsonObject toJson() const;
    // Nothing when a key holds the wrong JSON type; a missing "isEnabled" reads as enabled.
    static std::optional<OpenClawAgentConfig> fromJson(const QJsonObject& object);

    friend bool operator==(const OpenClawAgentConfig&, const OpenClawAgentConfig&) = default;
};
