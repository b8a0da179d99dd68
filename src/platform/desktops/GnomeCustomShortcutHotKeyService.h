#pragma once

#include "platform/GlobalHotKeyService.h"

#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <vector>

class GnomeSettingsThread;

// The hot key as one of GNOME's custom keyboard shortcuts, for a GNOME Wayland session whose
// portal offers no GlobalShortcuts. GNOME's settings daemon grabs the key through the shell over
// every window, native or X11, and runs the command, which hands the press to the running copy
// (the application's small toggle program, or its own executable with --toggle-panel). Only the
// user's list of custom shortcuts is touched: one entry per hot key, at a path of the
// application's own, appended to the list once and kept in step with the key; the other entries
// stay as they are, and entries of the application's own that a run which ended abruptly left
// behind are taken away.
//
// A custom shortcut of the user's own that runs the application's toggle (as older advice had
// users make) with the same key holds the key for the application: no second entry is made, which
// would toggle the panel twice per press.
//
// The user may give the entry another key in GNOME's keyboard settings: desktopKeyChanged tells
// it, and the application follows.
//
// GUI thread; GNOME's settings are written and watched on a thread of their own.
class GnomeCustomShortcutHotKeyService : public GlobalHotKeyService {
    Q_OBJECT

public:
    // `name` is what GNOME's keyboard settings list the shortcut as; `command` what the key runs.
    GnomeCustomShortcutHotKeyService(QString name, QString command, QObject* parent = nullptr);
    ~GnomeCustomShortcutHotKeyService() override;

    // Whether GNOME's custom shortcuts are installed here (their GSettings schemas).
    static bool isOffered();
    // The command that hands a press to the running copy of `executable` (the application's own
    // path): its toggle program beside it when there is one, else the executable with
    // --toggle-panel.
    static QString toggleCommandFor(const QString& executable);
    // Takes away the entries of the application's own from the user's custom shortcuts, off the
    // GUI thread: a run that ended abruptly leaves its entry behind, and a start that holds its
    // key another way (the portal, an X11 grab) has none to keep.
    static void removeLeftoverEntries();

    Expected<void, Error> startListening() override;
    // The entry is written off the GUI thread: a write GNOME's settings refuse is told later, by
    // desktopBindingChanged.
    Expected<void, Error> registerHotKey(HotKeyIdentifier identifier, quint32 keyCode, quint32 carbonModifiers) override;
    void unregisterHotKey(HotKeyIdentifier identifier) override;

    // Blocks until the writes asked for so far are done (the way out: the entry leaves the list);
    // false when GNOME's settings did not answer in time.
    bool finishWrites(std::chrono::milliseconds timeout);

    // The path of the entry for a hot key's number.
    static QString pathFor(quint32 id);
    QString command() const { return m_command; }

private:
    struct Wanted {
        HotKeyIdentifier identifier;
        quint32 keyCode = 0;
        quint32 modifiers = 0;
        QString accelerator;
    };
    struct Outcome;
    struct Watches;

    // Brings the user's custom shortcuts in step with the keys wanted, on the settings thread.
    static Outcome applyWanted(const std::vector<Wanted>& wanted, const QString& name, const QString& command,
                               Watches& watches);
    void scheduleWrite();
    void write();
    void applyOutcome(const Outcome& outcome);
    void followUsersKey(quint32 id, const QString& accelerator);

    QString m_name;
    QString m_command;
    std::map<quint32, Wanted> m_wanted;
    // The keys whose last write GNOME's settings refused.
    std::set<quint32> m_refused;
    bool m_writeScheduled = false;
    // Only touched on the settings thread.
    std::shared_ptr<Watches> m_watches;
    std::unique_ptr<GnomeSettingsThread> m_thread;
};
