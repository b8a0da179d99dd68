#pragma once

#include <QString>

#include <optional>
#include <span>

// The keys that paste into a window. Most applications paste the clipboard on Control+V, but a
// terminal passes Control+V through to the program it runs: each names its own paste key.
struct PasteKeys {
    enum class Chord { controlV, controlShiftV, shiftInsert };
    // A key of a chord by what it is; each way of typing keys knows its own code for it.
    enum class Key { control, shift, v, insert };

    Chord chord = Chord::controlV;
    // The chord pastes the primary selection, not the clipboard (xterm's Shift+Insert): the text
    // has to be put there as well.
    bool pastesPrimarySelection = false;

    friend bool operator==(const PasteKeys&, const PasteKeys&) = default;

    // The keys for a window of this application class (on X11 the class part of WM_CLASS, on
    // Wayland the app id): a known terminal's own, else Control+V.
    static PasteKeys forApplicationClass(const std::optional<QString>& applicationClass);
    // The chord's keys in the order they are pressed: the modifiers first, the key last. They are
    // let go in the reverse order.
    static std::span<const Key> keysOf(Chord chord);
};
