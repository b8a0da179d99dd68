#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

class GlobalHotKeyService;
class QTimer;

// When a press of the hot key is acted on. Where the desktop tells the key's release (the X11
// grab, the desktop portal), once the key is up, however long it is held: a window given the
// keyboard while the key is still down may count it down for good under Xwayland, whose
// compositor took the release, and repeat it into that window (the panel, or the user's own
// window the panel gives the keyboard back to); on X11 the window manager may not move the
// keyboard while the key grab holds it. A release still not told after the wait was lost, and the
// press is acted on then, the key maybe down; a desktop that has told no release in this run and
// let a wait run out is taken to tell none, and later presses are acted on at once, until it
// tells one. Elsewhere, at once, the key maybe down.
// One press is one act: a held key's repeats before its release are the same press. The desktop's
// command (GNOME's custom shortcuts) runs at each repeat too, and tells no release: a held key is
// a press, then, after the keyboard's repeat delay, a run of presses each within
// commandRepeatGap of the one before. A press the command hands on within commandRepeatDelay of
// the one before may be the first of such a run: it waits commandHold for a next, and the run is
// dropped; one with none after it is a press of its own (a quick hide and show), acted on then.
// A press after a longer quiet is acted on at once. Acts come on a later turn of the event loop.
// GUI thread.
class HotKeyPressGate : public QObject {
    Q_OBJECT

public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // `pressedAt`: when the key was pressed (where the desktop's command said so, when it did);
    // `keyDown`: the key may still be down.
    using Act = std::function<void(std::optional<TimePoint> pressedAt, bool keyDown)>;

    struct Timing {
        // How long a press waits for its release: far longer than a shortcut is held; a release not
        // told by then was lost (Xwayland tells the grab none once the keyboard went to a native
        // window, a portal's backend may end meanwhile).
        std::chrono::milliseconds releaseWait{3000};
        // Longer than a key's repeats lie apart, even bunched on a loaded machine, and shorter than
        // a person presses a shortcut twice in.
        std::chrono::milliseconds repeatGap{250};
        // The presses the desktop's command hands on. Repeats come at the keyboard's rate (GNOME:
        // 33 a second), bunched or a little stretched under load; a person presses a key twice
        // at the fastest some 120 ms apart.
        std::chrono::milliseconds commandRepeatGap{100};
        // Past the keyboard's repeat delay (GNOME: 500 ms), with room for a loaded machine.
        std::chrono::milliseconds commandRepeatDelay{1000};
        // How long a press that may start a run of repeats waits for the next: the gap, and the
        // time a loaded machine takes to hand the next on.
        std::chrono::milliseconds commandHold{150};
    };

    // The hot key's presses come through `pressed` (the service's, through the key's
    // registration) and `pressedByCommand`; its releases straight from `service`.
    HotKeyPressGate(GlobalHotKeyService& service, Act act, Timing timing, QObject* parent = nullptr);
    HotKeyPressGate(GlobalHotKeyService& service, Act act, QObject* parent = nullptr);

    // A press the service told.
    void pressed();
    // A press the desktop's command handed on: no release is told.
    void pressedByCommand(std::optional<TimePoint> pressedAt);

private:
    void released();
    // Whether a press the service tells now repeats the last one seen; it is the last one then.
    bool repeatsLastPress();
    void actLater(std::optional<TimePoint> pressedAt, bool keyDown);
    void actOnHeldBackPress();

    GlobalHotKeyService& m_service;
    Act m_act;
    std::chrono::milliseconds m_repeatGap;
    // Runs while a press waits for its release; when that press was made.
    QTimer* m_wait;
    std::optional<TimePoint> m_waitingPress;
    // The last press the service told, acted on or not.
    std::optional<TimePoint> m_lastPress;
    // The desktop's command: the last press it handed on, by when it was made; a press held back
    // while the next may show it the first of a held key's repeats, and the wait for that.
    std::chrono::milliseconds m_commandRepeatGap;
    std::chrono::milliseconds m_commandRepeatDelay;
    std::optional<TimePoint> m_lastCommandPress;
    std::optional<std::optional<TimePoint>> m_heldBackPress;
    QTimer* m_hold;
    // A wait ran out and the key's release has not been told yet: its repeats still come.
    bool m_overdue = false;
    // The service told a release in this run; or let a wait run out with none told before.
    bool m_releasesTold = false;
    bool m_releasesUntold = false;
};
