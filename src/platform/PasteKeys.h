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
    // The window pastes on the chord typed with the first layout's V while another layout, one
    // without V, is in force (US beside Russian): its toolkit takes a shortcut's letter from the
    // first layout (GTK and Qt, for Control+V). Where the layout in force cannot be changed for the
    // keys (the desktop's portal types with the one the user has), only such a window gets them:
    // others read the letter of the layout in force (a terminal that reads the keys itself hands
    // its program 0x16 or an escape sequence for Control+Shift+Cyrillic; a VTE terminal's paste is
    // GTK's shortcut, Konsole's and QTerminal's Qt's).
    bool takesFirstLayoutsV = false;

    friend bool operator==(const PasteKeys&, const PasteKeys&) = default;

    // The keys for a window of this application class (on X11 the class part of WM_CLASS, on
    // Wayland the app id): a known terminal's own, else Control+V.
    static PasteKeys forApplicationClass(const std::optional<QString>& applicationClass);
    // The keys for a window of this application class whose process does or does not hold the
    // master side of a pseudo-terminal (none: that cannot be told): a known terminal's own;
    // Control+V for a window whose process holds none. None for any other: a pseudo-terminal says
    // the window may be a terminal, or an editor with a terminal pane, not which keys paste there
    // (a terminal hands its program 0x16 for Control+V, and keys it does not bind as well), and a
    // window whose process cannot be told may be either. `takesFirstLayoutsV` tells whether the
    // process's toolkit takes a shortcut's letter from the first layout.
    static std::optional<PasteKeys> forWindow(const std::optional<QString>& applicationClass,
                                              std::optional<bool> processHoldsPseudoTerminal,
                                              bool takesFirstLayoutsV = false);
    // Whether the process has a pseudo-terminal's master side open, read from `processRoot`
    // ("/proc"); none where its open files cannot be read.
    static std::optional<bool> holdsPseudoTerminalMaster(qint64 processId,
                                                         const QString& processRoot = QStringLiteral("/proc"));
    // Whether the process runs on a toolkit that takes a shortcut's letter from the first layout
    // where the layout in force lacks it (GTK 3 or 4, Qt 5 or 6), told by the libraries it has
    // loaded; false where that cannot be read.
    static bool runsToolkitTakingFirstLayoutsV(qint64 processId, const QString& processRoot = QStringLiteral("/proc"));
    // The chord's keys in the order they are pressed: the modifiers first, the key last. They are
    // let go in the reverse order.
    static std::span<const Key> keysOf(Chord chord);
};
