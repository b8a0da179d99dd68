/*
 * Maps each settings tab to a stable raw string, a localization key and a symbol name, and holds
 * the tab selected for the whole run. `fromRawValue` inverts `rawValue` by trying each tab from
 * `all()`, so a new tab must be listed there as well as in each switch. `shared()` creates the
 * store once and never frees it, and `setSelectedTab` signals only on a real change.
 */
#include "settings/system/SystemSettingsStore.h"

#include "config/LocalizationManager.h"

namespace SystemSettingsTabs {

QList<SystemSettingsTab> all() {
    return {SystemSettingsTab::account, SystemSettingsTab::general, SystemSettingsTab::update,
            SystemSettingsTab::feedback};
}

QString rawValue(SystemSettingsTab tab) {
    switch (tab) {
        case SystemSettingsTab::account:
            return QStringLiteral("account");
        case SystemSettingsTab::general:
            return QStringLiteral("general");
        case SystemSettingsTab::update:
            return QStringLiteral("update");
        case SystemSettingsTab::feedback:
            break;
    }
    // `feedback` and any value outside the enum fall through to here.
    return QStringLiteral("feedback");
}

std::optional<SystemSettingsTab> fromRawValue(const QString& raw) {
    for (SystemSettingsTab tab : all()) {
        if (rawValue(tab) == raw)
            return tab;
    }
    return std::nullopt;
}

QString titleKey(SystemSettingsTab tab) {
    // Example: the update tab gives "settings.tab.update".
    return QStringLiteral("settings.tab.") + rawValue(tab);
}

QString symbolName(SystemSettingsTab tab) {
    switch (tab) {
        case SystemSettingsTab::account:
            return QStringLiteral("person.crop.circle");
        case SystemSettingsTab::general:
            return QStringLiteral("gearshape");
        case SystemSettingsTab::update:
            return QStringLiteral("arrow.up.circle");
        case SystemSettingsTab::feedback:
            break;
    }
    return QStringLiteral("ellipsis.message");
}

QString title(SystemSettingsTab tab, const LocalizationManager& localization) {
    return localization.localized(titleKey(tab));
}

}  // namespace SystemSettingsTabs

SystemSettingsStore& SystemSettingsStore::shared() {
    // Created on the first call and never deleted, so it stays alive until the process exits.
    static SystemSettingsStore* store = new SystemSettingsStore;
    return *store;
}

void SystemSettingsStore::setSelectedTab(SystemSettingsTab tab) {
    // Selecting the tab already shown emits nothing.
    if (tab == m_selectedTab)
        return;
    m_selectedTab = tab;
    Q_EMIT selectedTabChanged(tab);
}
