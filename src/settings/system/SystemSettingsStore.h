#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class LocalizationManager;

// The four panes of the settings window, in sidebar order.
enum class SystemSettingsTab { account, general, update, feedback };

namespace SystemSettingsTabs {
QList<SystemSettingsTab> all();
QString rawValue(SystemSettingsTab tab);
// Exact: "General" or "" is no tab.
std::optional<SystemSettingsTab> fromRawValue(const QString& raw);
QString titleKey(SystemSettingsTab tab);
QString symbolName(SystemSettingsTab tab);
// The title in the current interface language, looked up anew on every call.
QString title(SystemSettingsTab tab, const LocalizationManager& localization);
}  // namespace SystemSettingsTabs

// Which pane the settings window shows. Not saved: every run starts on `general`; within a run the
// choice outlives the window. GUI thread.
class SystemSettingsStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(SystemSettingsTab selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)

public:
    using QObject::QObject;
    static SystemSettingsStore& shared();

    SystemSettingsTab selectedTab() const { return m_selectedTab; }
    void setSelectedTab(SystemSettingsTab tab);

Q_SIGNALS:
    void selectedTabChanged(SystemSettingsTab tab);

private:
    SystemSettingsTab m_selectedTab = SystemSettingsTab::general;
};
