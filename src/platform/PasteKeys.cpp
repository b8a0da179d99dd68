#include "platform/PasteKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLatin1StringView>
#include <QRegularExpression>

namespace {

struct TerminalRow {
    QLatin1StringView applicationClass;
    PasteKeys keys;
    // Its paste key is a shortcut of its toolkit (GTK's or Qt's), which takes the letter from the
    // first layout where the layout in force has none.
    bool pastesThroughToolkit = false;
};

constexpr PasteKeys clipboardByControlShiftV{PasteKeys::Chord::controlShiftV, false};
// xterm binds no key to the clipboard by default; Shift+Insert pastes the primary selection.
constexpr PasteKeys primaryByShiftInsert{PasteKeys::Chord::shiftInsert, true};

// Compared without regard to case: X11 classes are capitalised, Wayland app ids are not. Each
// pastes the clipboard (or xterm's primary selection) on its keys as it comes, without settings.
constexpr TerminalRow terminals[] = {
    {QLatin1StringView("XTerm"), primaryByShiftInsert},
    {QLatin1StringView("UXTerm"), primaryByShiftInsert},
    // rxvt-unicode: Shift+Insert pastes the primary selection; it binds no key to the clipboard
    // without settings.
    {QLatin1StringView("URxvt"), primaryByShiftInsert},
    // VTE terminals: GTK's shortcuts paste.
    {QLatin1StringView("Gnome-terminal"), clipboardByControlShiftV, true},
    {QLatin1StringView("org.gnome.Terminal"), clipboardByControlShiftV, true},
    // GNOME Terminal's windows belong to its server process, which the accessibility bus names.
    {QLatin1StringView("gnome-terminal-server"), clipboardByControlShiftV, true},
    {QLatin1StringView("Sakura"), clipboardByControlShiftV, true},
    {QLatin1StringView("Xfce4-terminal"), clipboardByControlShiftV, true},
    {QLatin1StringView("Mate-terminal"), clipboardByControlShiftV, true},
    {QLatin1StringView("Tilix"), clipboardByControlShiftV, true},
    {QLatin1StringView("Terminator"), clipboardByControlShiftV, true},
    {QLatin1StringView("Lxterminal"), clipboardByControlShiftV, true},
    // KDE's and LXQt's: a Qt action's shortcut pastes.
    {QLatin1StringView("konsole"), clipboardByControlShiftV, true},
    {QLatin1StringView("org.kde.konsole"), clipboardByControlShiftV, true},
    {QLatin1StringView("qterminal"), clipboardByControlShiftV, true},
    // Their own toolkits, which read the key as the layout in force types it.
    {QLatin1StringView("Alacritty"), clipboardByControlShiftV},
    {QLatin1StringView("kitty"), clipboardByControlShiftV},
    {QLatin1StringView("st-256color"), clipboardByControlShiftV},
    // Wayland-native.
    {QLatin1StringView("foot"), clipboardByControlShiftV},
    {QLatin1StringView("footclient"), clipboardByControlShiftV},
    {QLatin1StringView("org.freedesktop.weston.wayland-terminal"), clipboardByControlShiftV},
};

constexpr PasteKeys::Key controlV[] = {PasteKeys::Key::control, PasteKeys::Key::v};
constexpr PasteKeys::Key controlShiftV[] = {PasteKeys::Key::control, PasteKeys::Key::shift, PasteKeys::Key::v};
constexpr PasteKeys::Key shiftInsert[] = {PasteKeys::Key::shift, PasteKeys::Key::insert};

}  // namespace

namespace {

const TerminalRow* listedTerminal(const std::optional<QString>& applicationClass) {
    if (!applicationClass)
        return nullptr;
    for (const TerminalRow& row : terminals) {
        if (applicationClass->compare(row.applicationClass, Qt::CaseInsensitive) == 0)
            return &row;
    }
    return nullptr;
}

}  // namespace

PasteKeys PasteKeys::forApplicationClass(const std::optional<QString>& applicationClass) {
    const TerminalRow* listed = listedTerminal(applicationClass);
    return listed ? listed->keys : PasteKeys{};
}

std::optional<PasteKeys> PasteKeys::forWindow(const std::optional<QString>& applicationClass,
                                              std::optional<bool> processHoldsPseudoTerminal, bool takesFirstLayoutsV) {
    if (const TerminalRow* listed = listedTerminal(applicationClass)) {
        PasteKeys keys = listed->keys;
        keys.takesFirstLayoutsV = listed->pastesThroughToolkit && takesFirstLayoutsV;
        return keys;
    }
    if (processHoldsPseudoTerminal != false)
        return std::nullopt;
    return PasteKeys{Chord::controlV, false, takesFirstLayoutsV};
}

std::optional<bool> PasteKeys::holdsPseudoTerminalMaster(qint64 processId, const QString& processRoot) {
    if (processId <= 0)
        return std::nullopt;
    const QDir descriptors(QStringLiteral("%1/%2/fd").arg(processRoot).arg(processId));
    // A process of another user (or one gone) lists nothing: its open files cannot be told.
    if (!descriptors.isReadable())
        return std::nullopt;
    const QStringList entries = descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        // The multiplexer hands out masters as /dev/ptmx, or /dev/pts/ptmx where a terminal opens
        // the one of its own devpts instance (as sandboxed ones do).
        const QString target = QFileInfo(descriptors.filePath(entry)).symLinkTarget();
        if (target == QLatin1StringView("/dev/ptmx") || target == QLatin1StringView("/dev/pts/ptmx"))
            return true;
    }
    return false;
}

bool PasteKeys::runsToolkitTakingFirstLayoutsV(qint64 processId, const QString& processRoot) {
    if (processId <= 0)
        return false;
    QFile maps(QStringLiteral("%1/%2/maps").arg(processRoot).arg(processId));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    // The toolkits' shared libraries as they are mapped ("/usr/lib/.../libgtk-3.so.0.2406.32").
    static const QRegularExpression toolkit(QStringLiteral(R"(/lib(gtk-[34]|Qt[56]Gui)\.so)"));
    // Read until a line comes back empty: the kernel's files tell no size, so QFile takes them to
    // be at their end as soon as they are open.
    for (QByteArray line = maps.readLine(); !line.isEmpty(); line = maps.readLine()) {
        if (toolkit.match(QString::fromUtf8(line)).hasMatch())
            return true;
    }
    return false;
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
