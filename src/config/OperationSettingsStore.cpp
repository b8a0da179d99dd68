/*
 * Keeps the hot-key choice and the login switches in step with the settings store and the login
 * item. The constructor resolves the preset from up to three stored keys, syncs the login item,
 * then calls `applyHotKeyPreset`. Every preset change also ends in that call, which derives the
 * key in force and writes all hot-key keys back. Both login switches share one login item through
 * `updateLoginItem`; `setLoginSwitch` rolls a switch back when that fails. `setDesktopShortcut`
 * changes only what `shortcutText` reports, never the stored keys.
 */
#include "config/OperationSettingsStore.h"

#include "platform/LoginItem.h"
#include "platform/core/AppLog.h"
#include "platform/core/SettingsStore.h"
#include "platform/xdg/XdgAutostartLoginItem.h"

namespace {

constexpr QStringView kTag = u"OperationSettingsStore";

// An old single key equal to either preset's key counts as a preset choice, not as a recorded
// custom key.
bool isPresetKey(const HotKeySetting& key) {
    return key == HotKeySetting::optionSpace() || key == HotKeySetting::controlCommandZ();
}

// Function-local static, so `setFirstStartHotKeyPreset` works before any store exists; only the
// constructor reads it.
HotKeyPreset& firstStartPreset() {
    static HotKeyPreset preset = HotKeyPreset::optionSpace;
    return preset;
}

}  // namespace

void OperationSettingsStore::setFirstStartHotKeyPreset(HotKeyPreset preset) {
    firstStartPreset() = preset;
}

// E.g. `keyWorks` false gives ""; trigger "Meta+Z" gives "Meta+Z"; an empty trigger gives the
// setting's own text.
QString OperationSettingsStore::shortcutText() const {
    if (!m_keyWorks)
        return {};
    return m_desktopTrigger.isEmpty() ? m_hotKeySetting.shortcutText() : m_desktopTrigger;
}

// The three "before" values let each signal fire only when its derived value changes. E.g. with
// `keyWorks` false before and after, a new trigger emits nothing, because both texts are empty.
void OperationSettingsStore::setDesktopShortcut(const QString& desktopTrigger, bool keyWorks, bool onlyOverX11Windows,
                                                bool waitingForDesktop) {
    const QString before = shortcutText();
    const bool onlyBefore = isShortcutOnlyOverX11Windows();
    const bool waitingBefore = m_waitingForDesktop;
    m_desktopTrigger = desktopTrigger;
    m_keyWorks = keyWorks;
    m_keyOnlyOverX11Windows = onlyOverX11Windows;
    m_waitingForDesktop = waitingForDesktop;
    if (shortcutText() != before)
        Q_EMIT shortcutTextChanged(shortcutText());
    if (isShortcutOnlyOverX11Windows() != onlyBefore)
        Q_EMIT shortcutOnlyOverX11WindowsChanged(isShortcutOnlyOverX11Windows());
    if (m_waitingForDesktop != waitingBefore)
        Q_EMIT shortcutWaitingForDesktopChanged(m_waitingForDesktop);
}

OperationSettingsStore::OperationSettingsStore(SettingsStore& settings, LoginItem& loginItem, QObject* parent)
    : QObject(parent), m_settings(settings), m_loginItem(loginItem) {
    // A preset stored as any type other than a string is treated as absent.
    const QVariant presetValue = m_settings.value(hotKeyPresetKey);
    const std::optional<HotKeyPreset> preset = presetValue.metaType() == QMetaType::fromType<QString>()
                                                   ? HotKeyPresets::fromRawValue(presetValue.toString())
                                                   : std::nullopt;
    const std::optional<HotKeySetting> older = storedHotKey(hotKeyKey);

    if (preset) {
        const std::optional<HotKeySetting> custom = storedHotKey(customHotKeyKey);
        // Without a recorded key, a stored "custom" cannot be honoured, so it falls back to
        // optionSpace.
        if (!custom && (!older || isPresetKey(*older))) {
            m_hasRecordedCustomHotKey = false;
            m_hotKeyPreset = *preset == HotKeyPreset::custom ? HotKeyPreset::optionSpace : *preset;
        } else {
            // The custom key wins over the old key. E.g. preset optionSpace, no custom key and an
            // old key Ctrl+Shift+K: Ctrl+Shift+K is recorded as custom while optionSpace stays
            // active.
            m_customHotKeySetting = custom ? *custom : *older;
            m_hasRecordedCustomHotKey = true;
            m_hotKeyPreset = *preset;
        }
    } else if (!older) {
        // Nothing stored at all: this is a first start, and only this branch sets
        // `m_firstStartDefault`.
        m_hotKeyPreset = firstStartPreset() == HotKeyPreset::custom ? HotKeyPreset::optionSpace : firstStartPreset();
        m_firstStartDefault = true;
    } else if (*older == HotKeySetting::optionSpace()) {
        m_hotKeyPreset = HotKeyPreset::optionSpace;
    } else if (*older == HotKeySetting::controlCommandZ()) {
        m_hotKeyPreset = HotKeyPreset::controlCommandZ;
    } else {
        // Settings of the oldest versions kept only the key in force.
        m_hotKeyPreset = HotKeyPreset::custom;
        m_customHotKeySetting = *older;
        m_hasRecordedCustomHotKey = true;
    }

    m_autoQuoteSelectionEnabled = m_settings.boolValue(autoQuoteSelectionKey);
    // Writing true here turns silent launch on at a first start, so the `updateLoginItem` call
    // below registers the login item.
    if (!m_settings.contains(silentLaunchKey))
        m_settings.setValue(silentLaunchKey, true);
    m_silentLaunchEnabled = m_settings.boolValue(silentLaunchKey);
    m_openOnLoginEnabled = m_settings.boolValue(openOnLoginKey);

    // The stored switches stay as they are when the call fails but the item is still enabled.
    if (!updateLoginItem() && !m_loginItem.isEnabled()) {
        // Shown as the system holds it; the stored choice stays for the next start.
        m_silentLaunchEnabled = false;
        m_openOnLoginEnabled = false;
    }
    // Runs last, so the resolved preset, custom key and key in force are all written back in their
    // current form.
    applyHotKeyPreset();
}

OperationSettingsStore& OperationSettingsStore::shared() {
    // Created on the first call and never destroyed, so the reference stays valid until the
    // process ends.
    static OperationSettingsStore* store =
        new OperationSettingsStore(SettingsStore::standard(), XdgAutostartLoginItem::standard());
    return *store;
}

// Accepts a byte array, or a string converted to UTF-8; a missing key or any other type gives
// nothing.
std::optional<HotKeySetting> OperationSettingsStore::storedHotKey(const QString& key) const {
    const QVariant value = m_settings.value(key);
    if (value.metaType() == QMetaType::fromType<QByteArray>())
        return HotKeySetting::fromJsonData(value.toByteArray());
    if (value.metaType() == QMetaType::fromType<QString>())
        return HotKeySetting::fromJsonData(value.toString().toUtf8());
    return std::nullopt;
}

void OperationSettingsStore::takeFirstStartHotKeyPreset(HotKeyPreset preset) {
    // Custom is refused because a first start has no recorded key.
    if (!m_firstStartDefault || preset == HotKeyPreset::custom || preset == m_hotKeyPreset)
        return;
    m_hotKeyPreset = preset;
    Q_EMIT hotKeyPresetChanged(preset);
    applyHotKeyPreset();
}

void OperationSettingsStore::selectHotKeyPreset(HotKeyPreset preset) {
    // This check comes before the flag is cleared, so a refused call keeps the first-start
    // default. Reselecting the current preset still clears the flag, which stops a later
    // `takeFirstStartHotKeyPreset`.
    if (preset == HotKeyPreset::custom && !m_hasRecordedCustomHotKey)
        return;
    m_firstStartDefault = false;
    if (preset == m_hotKeyPreset)
        return;
    m_hotKeyPreset = preset;
    Q_EMIT hotKeyPresetChanged(preset);
    applyHotKeyPreset();
}

// Applies even when nothing changed, so the key is registered again.
void OperationSettingsStore::setCustomHotKey(const HotKeySetting& setting) {
    m_firstStartDefault = false;
    if (m_customHotKeySetting != setting) {
        m_customHotKeySetting = setting;
        Q_EMIT customHotKeySettingChanged(setting);
    }
    if (!m_hasRecordedCustomHotKey) {
        m_hasRecordedCustomHotKey = true;
        Q_EMIT hasRecordedCustomHotKeyChanged(true);
    }
    if (m_hotKeyPreset != HotKeyPreset::custom) {
        m_hotKeyPreset = HotKeyPreset::custom;
        Q_EMIT hotKeyPresetChanged(m_hotKeyPreset);
    }
    applyHotKeyPreset();
}

// `hotKeyKey` always ends up holding the key in force, which is what the constructor's older-form
// branches read.
void OperationSettingsStore::applyHotKeyPreset() {
    const QString textBefore = shortcutText();
    switch (m_hotKeyPreset) {
        case HotKeyPreset::optionSpace:
            m_hotKeySetting = HotKeySetting::optionSpace();
            break;
        case HotKeyPreset::controlCommandZ:
            m_hotKeySetting = HotKeySetting::controlCommandZ();
            break;
        case HotKeyPreset::custom:
            m_hotKeySetting = m_customHotKeySetting;
            break;
    }
    Q_EMIT hotKeySettingChanged(m_hotKeySetting);
    if (shortcutText() != textBefore)
        Q_EMIT shortcutTextChanged(shortcutText());
    m_settings.setValue(hotKeyPresetKey, HotKeyPresets::rawValue(m_hotKeyPreset));
    if (m_hasRecordedCustomHotKey)
        m_settings.setValue(customHotKeyKey, m_customHotKeySetting.toJsonData());
    else
        m_settings.remove(customHotKeyKey);
    m_settings.setValue(hotKeyKey, m_hotKeySetting.toJsonData());
}

void OperationSettingsStore::setAutoQuoteSelectionEnabled(bool enabled) {
    if (enabled == m_autoQuoteSelectionEnabled)
        return;
    m_autoQuoteSelectionEnabled = enabled;
    Q_EMIT autoQuoteSelectionEnabledChanged(enabled);
    m_settings.setValue(autoQuoteSelectionKey, enabled);
}

void OperationSettingsStore::setSilentLaunchEnabled(bool enabled) {
    setLoginSwitch(m_silentLaunchEnabled, enabled, silentLaunchKey,
                   &OperationSettingsStore::silentLaunchEnabledChanged);
}

void OperationSettingsStore::setOpenOnLoginEnabled(bool enabled) {
    setLoginSwitch(m_openOnLoginEnabled, enabled, openOnLoginKey, &OperationSettingsStore::openOnLoginEnabledChanged);
}

// Sets the flag, emits, stores, then tries the login item. E.g. turning open-on-login on with
// silent launch off: if `setEnabled(true)` fails, the flag and the stored value go back to false
// and the signal fires a second time, with false.
void OperationSettingsStore::setLoginSwitch(bool& member, bool enabled, const QString& key,
                                            void (OperationSettingsStore::*signal)(bool)) {
    if (member == enabled)
        return;
    member = enabled;
    Q_EMIT(this->*signal)(enabled);
    m_settings.setValue(key, enabled);
    if (updateLoginItem())
        return;
    // The login item is as it was, so the switch goes back too.
    member = !enabled;
    m_settings.setValue(key, member);
    Q_EMIT(this->*signal)(member);
}

// Both switches drive one item: silent launch on with open-on-login off still keeps it enabled.
// The error text is cleared on success.
bool OperationSettingsStore::updateLoginItem() {
    const bool wanted = m_silentLaunchEnabled || m_openOnLoginEnabled;
    const auto result = m_loginItem.setEnabled(wanted);
    if (!result) {
        AppLog::warning(
            kTag, QStringLiteral("login item not %1: %2")
                      .arg(wanted ? QStringLiteral("registered") : QStringLiteral("removed"), result.error().message));
        setLoginItemError(wanted ? QStringLiteral("无法设置登录时启动：%1").arg(result.error().message)
                                 : QStringLiteral("无法取消登录时启动：%1").arg(result.error().message));
        return false;
    }
    setLoginItemError(QString());
    return true;
}

void OperationSettingsStore::setLoginItemError(const QString& error) {
    if (m_loginItemError == error)
        return;
    m_loginItemError = error;
    Q_EMIT loginItemErrorChanged(error);
}
