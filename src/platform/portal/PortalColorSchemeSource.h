#pragma once

#include "platform/ColorSchemeSource.h"

#include <QDBusConnection>
#include <QDBusVariant>

// The XDG desktop portal's "org.freedesktop.appearance" "color-scheme" setting
// (0 no preference, 1 dark, 2 light), asked for at creation (the answer is awaited, never waited
// for: a portal that answers late holds nothing) and followed through the portal's SettingChanged
// signal. Without a portal, and until it has answered, the preference is noPreference.
class PortalColorSchemeSource : public ColorSchemeSource {
    Q_OBJECT

public:
    explicit PortalColorSchemeSource(QObject* parent = nullptr);
    // A given bus connection (tests use a private bus).
    explicit PortalColorSchemeSource(QDBusConnection bus, QObject* parent = nullptr);

    Preference preference() const override { return m_preference; }

    // The preference a raw "color-scheme" value stands for.
    static Preference preferenceFromValue(const QVariant& value);

private Q_SLOTS:
    void onSettingChanged(const QString& settingNamespace, const QString& key, const QDBusVariant& value);

private:
    void readNow();
    void update(Preference preference);

    QDBusConnection m_bus;
    Preference m_preference = Preference::noPreference;
    bool m_changed = false;
};
