#pragma once

#include <QString>

// The base keys of the per-user configuration (scoped by AppConfigStore::scopedKey)
// and the flag of the one-time migration of the older unscoped settings.
namespace AppConfigKeys {

inline const QString providerConfigs = QStringLiteral("providers.configs.v1");
inline const QString agentConfigs = QStringLiteral("openclaw.agents.configs.v1");
inline const QString providerSelected = QStringLiteral("providers.selected.v1");
inline const QString chatTargetSelected = QStringLiteral("chat.target.selected.v1");
inline const QString agentOrder = QStringLiteral("agents.available.order.v1");
inline const QString modelOrder = QStringLiteral("providers.available.order.v1");
inline const QString chatTargetOrder = QStringLiteral("chat.targets.available.order.v1");
inline const QString legacyMigrated = QStringLiteral("zumvel.legacy_config_migrated.v1");

}  // namespace AppConfigKeys
