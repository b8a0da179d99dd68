#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// A hot key as a virtual key code (the Carbon numbering) and Carbon modifier bits.
// Mapping to the desktop's own key codes is the hot-key service's business.
struct HotKeySetting {
    static constexpr quint32 command = 0x100;
    static constexpr quint32 shift = 0x200;
    static constexpr quint32 option = 0x800;
    static constexpr quint32 control = 0x1000;

    quint32 keyCode = 0;
    quint32 modifiersRawValue = 0;

    static HotKeySetting optionSpace() { return {49, option}; }
    static HotKeySetting controlCommandZ() { return {6, control | command}; }

    // Stored form: the UTF-8 JSON object {"keyCode", "modifiersRawValue"}.
    QByteArray toJsonData() const;
    // Nothing unless both keys hold numbers that fit.
    static std::optional<HotKeySetting> fromJsonData(const QByteArray& data);

    // "⌃⌥⇧⌘" for the bits present, in that order.
    static QString modifierSymbols(quint32 modifiers);
    // "A", "0", "F1", "Return", "Space", …, else "KeyCode <n>".
    static QString keyName(quint32 keyCode);
    // The compact glyph of a key ("⏎", "⇥", "Space", "⌫", "⎋"), else the key name.
    static QString keySymbol(quint32 keyCode);
    // The shortcut as the dashboard shows it ("⌥Space").
    QString displayText() const { return modifierSymbols(modifiersRawValue) + keySymbol(keyCode); }

    // The modifiers as a Linux keyboard labels them, in ⌃⌥⇧⌘ order: "Ctrl", "Alt", "Shift", "Super".
    static QStringList modifierNames(quint32 modifiers);
    // The key as a Linux keyboard labels it: the key name, with "Backspace" for code 51, "Delete"
    // for the forward delete, "Home", "Page Up", "Left", …, punctuation by its character.
    static QString keyCapName(quint32 keyCode);
    // The shortcut as a Linux user presses it, joined with "+" ("Alt+Space", "Ctrl+Super+Z").
    QString shortcutText() const;
    // A desktop's description of the key it bound, named as shortcutText names keys: GTK's
    // accelerator form, which GNOME's portal wraps in a phrase of its own ("Press <Control><Super>z"),
    // becomes "Ctrl+Super+Z"; a description without such a form (Plasma's "Meta+Ctrl+Z") is kept.
    static QString desktopTriggerText(const QString& description);

    friend bool operator==(const HotKeySetting&, const HotKeySetting&) = default;
};
