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
    // The keys for a window of this application class whose process does or does not hold the
    // master side of a pseudo-terminal (none: that cannot be told): a known terminal's own; any
    // other terminal, whatever its name, Control+Shift+V, which nearly every terminal pastes the
    // clipboard with (Control+V would hand the program in it the byte 0x16); any other window
    // Control+V. None where the window is not listed and its process cannot be told: no keys are
    // safe to send then.
    static std::optional<PasteKeys> forWindow(const std::optional<QString>& applicationClass,
                                              std::optional<bool> processHoldsPseudoTerminal);
    // Whether the process has a pseudo-terminal's master side open, read from `processRoot`
    // ("/proc"); none where its open files cannot be read.
    static std::optional<bool> holdsPseudoTerminalMaster(qint64 processId,
                                                         const QString& processRoot = QStringLiteral("/proc"));
    // The chord's keys in the order they are pressed: the modifiers first, the key last. They are
    // let go in the reverse order.
    static std::span<const Key> keysOf(Chord chord);
};
