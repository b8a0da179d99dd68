/*
 * Converts an agent configuration to and from a JSON object with one key per field; `toJson`
 * writes all five keys.
 */
#include "config/OpenClawAgentConfig.h"

#include "config/JsonReading.h"

QJsonObject OpenClawAgentConfig::toJson() const {
    return {
        {QStringLiteral("isEnabled"), isEnabled},
        {QStringLiteral("gatewayAddress"), gatewayAddress},
        {QStringLiteral("serverAddress"), serverAddress},
        {QStringLiteral("sshUsername"), sshUsername},
        {QStringLiteral("sshPrivateKeyPath"), sshPrivateKeyPath},
    };
}

std::optional<OpenClawAgentConfig> OpenClawAgentConfig::fromJson(const QJsonObject& object) {
    const auto isEnabled = JsonReading::boolean(object, QLatin1StringView("isEnabled"), true);
    const auto gateway = JsonReading::string(object, QLatin1StringView("gatewayAddress"));
    const auto server = JsonReading::string(object, QLatin1StringView("serverAddress"));
    const auto user = JsonReading::string(object, QLatin1StringView("sshUsername"));
    const auto key = JsonReading::string(object, QLatin1StringView("sshPrivateKeyPath"));
    // Every field is read before this check, and one failed read discards the whole configuration
    // rather than keeping the fields that did read.
    if (!isEnabled || !gateway || !server || !user || !key)
        return std::nullopt;
    return OpenClawAgentConfig{*isEnabled, *gateway, *server, *user, *key};
}
