#include "platform/PasteKeys.h"

#include <QLatin1StringView>

namespace {

struct TerminalRow {
    QLatin1StringView applicationClass;
    PasteKeys keys;
};

constexpr PasteKeys clipboardByControlShiftV{PasteKeys::Chord::controlShiftV, false};
// xterm binds no key to the clipboard by default; Shift+Insert pastes the primary selection.
constexpr PasteKeys primaryByShiftInsert{PasteKeys::Chord::shiftInsert, true};

// Compared without regard to case: X11 classes are capitalised, Wayland app ids are not.
constexpr TerminalRow terminals[] = {
    {QLatin1StringView("XTerm"), primaryByShiftInsert},
    {QLatin1StringView("UXTerm"), primaryByShiftInsert},
    // VTE terminals.
    {QLatin1StringView("Gnome-terminal"), clipboardByControlShiftV},
    {QLatin1StringView("org.gnome.Terminal"), clipboardByControlShiftV},
    // GNOME Terminal's windows belong to its server process, which the accessibility bus names.
    {QLatin1StringView("gnome-terminal-server"), clipboardByControlShiftV},
    {QLatin1StringView("Sakura"), clipboardByControlShiftV},
    {QLatin1StringView("Xfce4-terminal"), clipboardByControlShiftV},
    {QLatin1StringView("Mate-terminal"), clipboardByControlShiftV},
    {QLatin1StringView("Tilix"), clipboardByControlShiftV},
    {QLatin1StringView("Terminator"), clipboardByControlShiftV},
    // KDE's.
    {QLatin1StringView("konsole"), clipboardByControlShiftV},
    {QLatin1StringView("org.kde.konsole"), clipboardByControlShiftV},
    // Wayland-native.
    {QLatin1StringView("org.freedesktop.weston.wayland-terminal"), clipboardByControlShiftV},
};

constexpr PasteKeys::Key controlV[] = {PasteKeys::Key::control, PasteKeys::Key::v};
constexpr PasteKeys::Key controlShiftV[] = {PasteKeys::Key::control, PasteKeys::Key::shift, PasteKeys::Key::v};
constexpr PasteKeys::Key shiftInsert[] = {PasteKeys::Key::shift, PasteKeys::Key::insert};

}  // namespace

PasteKeys PasteKeys::forApplicationClass(const std::optional<QString>& applicationClass) {
    if (!applicationClass)
        return {};
    for (const TerminalRow& row : terminals) {
        if (applicationClass->compare(row.applicationClass, Qt::CaseInsensitive) == 0)
            return row.keys;
    }
    return {};
}

std::span<const PasteKeys::Key> PasteKeys::keysOf(Chord chord) {
    switch (chord) {
        case Chord::controlV:
            return controlV;
        case Chord::controlShiftV:
            return controlShiftV;
        case Chord::shiftInsert:
            return shiftInsert;
    }
    return controlV;
}
