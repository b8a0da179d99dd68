#pragma once

#include "config/HotKeyPreset.h"
#include "config/HotKeySetting.h"

#include <QObject>

class LoginItem;
class SettingsStore;

// The operation settings of the whole application (not per user): the floating
// panel's hot key, auto-quote of copied text, and the two login switches, which
// share one login item. Every change is written at once. GUI thread only.
//
// A login-item change that fails is not shown as done: the switch goes back to the
// state the system holds and `loginItemError` carries the failure.
class OperationSettingsStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(HotKeyPreset hotKeyPreset READ hotKeyPreset NOTIFY hotKeyPresetChanged)
    Q_PROPERTY(HotKeySetting hotKeySetting READ hotKeySetting NOTIFY hotKeySettingChanged)
    Q_PROPERTY(HotKeySetting customHotKeySetting READ customHotKeySetting NOTIFY customHotKeySettingChanged)
    Q_PROPERTY(bool hasRecordedCustomHotKey READ hasRecordedCustomHotKey NOTIFY hasRecordedCustomHotKeyChanged)
    Q_PROPERTY(bool autoQuoteSelectionEnabled READ autoQuoteSelectionEnabled WRITE setAutoQuoteSelectionEnabled NOTIFY
                   autoQuoteSelectionEnabledChanged)
    Q_PROPERTY(bool silentLaunchEnabled READ silentLaunchEnabled WRITE setSilentLaunchEnabled NOTIFY
                   silentLaunchEnabledChanged)
    Q_PROPERTY(
        bool openOnLoginEnabled READ openOnLoginEnabled WRITE setOpenOnLoginEnabled NOTIFY openOnLoginEnabledChanged)
    Q_PROPERTY(QString loginItemError READ loginItemError NOTIFY loginItemErrorChanged)

public:
    static inline const QString hotKeyKey = QStringLiteral("zumvel.operations.hotkey.v1");
    static inline const QString hotKeyPresetKey = QStringLiteral("zumvel.operations.hotkey.preset.v1");
    static inline const QString customHotKeyKey = QStringLiteral("zumvel.operations.hotkey.custom.v1");
    static inline const QString autoQuoteSelectionKey = QStringLiteral("zumvel.operations.auto-quote-selection.v1");
    static inline const QString silentLaunchKey = QStringLiteral("zumvel.operations.silent-launch.v1");
    static inline const QString openOnLoginKey = QStringLiteral("zumvel.operations.open-on-login.v1");

    // Resolves the stored settings (older forms included), brings the login item in
    // step and writes the resolved hot key back.
    OperationSettingsStore(SettingsStore& settings, LoginItem& loginItem, QObject* parent = nullptr);

    // Standard settings and the XDG autostart entry.
    static OperationSettingsStore& shared();
    // The preset of a first start (nothing stored): Option-Space unless set before the store is
    // made. A desktop that keeps Alt+Space for itself (KRunner on Plasma, the window menu on
    // GNOME) gets Control-Command-Z instead, so the first key works.
    static void setFirstStartHotKeyPreset(HotKeyPreset preset);
    // The same once the store is made, for a desktop's answer that comes later: at a first start,
    // while the key is still the first start's own (none chosen since), `preset` instead.
    void takeFirstStartHotKeyPreset(HotKeyPreset preset);
    // Whether the key in force is a first start's own (nothing was stored and nothing chosen since).
    bool hotKeyIsFirstStartDefault() const { return m_firstStartDefault; }
    // Where the choice is kept; windows watch it for changes that could not be written.
    SettingsStore& settingsStore() const { return m_settings; }

    HotKeyPreset hotKeyPreset() const { return m_hotKeyPreset; }
    HotKeySetting hotKeySetting() const { return m_hotKeySetting; }
    HotKeySetting customHotKeySetting() const { return m_customHotKeySetting; }
    bool hasRecordedCustomHotKey() const { return m_hasRecordedCustomHotKey; }
    bool autoQuoteSelectionEnabled() const { return m_autoQuoteSelectionEnabled; }
    bool silentLaunchEnabled() const { return m_silentLaunchEnabled; }
    bool openOnLoginEnabled() const { return m_openOnLoginEnabled; }
    QString loginItemError() const { return m_loginItemError; }
    // The shortcut as the interface shows it: the key the desktop reports in force where the
    // desktop decides the key, else the setting's own ("Alt+Space", "Ctrl+Super+Z"); empty
    // while no key works.
    QString shortcutText() const;
    // Whether the key shown works only while an X11 window is in front (an X11 grab in a Wayland
    // session whose desktop holds no key for the application): the interface says so beside it.
    bool isShortcutOnlyOverX11Windows() const { return m_keyWorks && m_keyOnlyOverX11Windows; }
    // Whether the desktop that binds the key has not answered for it yet (it is asked again until it
    // does): a key that works only over X11 windows does so until then.
    bool isShortcutWaitingForDesktop() const { return m_waitingForDesktop; }
    // What the hot-key registration learnt from the desktop: the trigger it holds the key as (empty
    // where the application's own grab decides), whether any key works, whether only over X11
    // windows, and whether the desktop is still waited for.
    void setDesktopShortcut(const QString& desktopTrigger, bool keyWorks, bool onlyOverX11Windows = false,
                            bool waitingForDesktop = false);

    // Ignored for `custom` before a key was recorded, and for the current preset.
    void selectHotKeyPreset(HotKeyPreset preset);
    // Records the key and switches to it; publishes the hot key even when unchanged.
    void setCustomHotKey(const HotKeySetting& setting);
    void setAutoQuoteSelectionEnabled(bool enabled);
    void setSilentLaunchEnabled(bool enabled);
    void setOpenOnLoginEnabled(bool enabled);

Q_SIGNALS:
    void hotKeyPresetChanged(HotKeyPreset preset);
    // Emitted on every application of the preset, so the hot key is registered again.
    void hotKeySettingChanged(const HotKeySetting& setting);
    void customHotKeySettingChanged(const HotKeySetting& setting);
    void hasRecordedCustomHotKeyChanged(bool recorded);
    void autoQuoteSelectionEnabledChanged(bool enabled);
    void silentLaunchEnabledChanged(bool enabled);
    void openOnLoginEnabledChanged(bool enabled);
    void loginItemErrorChanged(const QString& error);
    void shortcutTextChanged(const QString& text);
    void shortcutOnlyOverX11WindowsChanged(bool only);
    void shortcutWaitingForDesktopChanged(bool waiting);

private:
    void applyHotKeyPreset();
    bool updateLoginItem();
    void setLoginSwitch(bool& member, bool enabled, const QString& key, void (OperationSettingsStore::*signal)(bool));
    void setLoginItemError(const QString& error);
    std::optional<HotKeySetting> storedHotKey(const QString& key) const;

    SettingsStore& m_settings;
    LoginItem& m_loginItem;
    HotKeyPreset m_hotKeyPreset = HotKeyPreset::optionSpace;
    bool m_firstStartDefault = false;
    HotKeySetting m_hotKeySetting = HotKeySetting::optionSpace();
    HotKeySetting m_customHotKeySetting = HotKeySetting::optionSpace();
    bool m_hasRecordedCustomHotKey = false;
    bool m_autoQuoteSelectionEnabled = false;
    bool m_silentLaunchEnabled = false;
    bool m_openOnLoginEnabled = false;
    QString m_loginItemError;
    QString m_desktopTrigger;
    bool m_keyWorks = true;
    bool m_keyOnlyOverX11Windows = false;
    bool m_waitingForDesktop = false;
};
