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
// command (GNOME's custom shortcuts) runs at each repeat too, tells no release, and its runs lag
// behind the repeats on a loaded machine, coming bunched or spread. A held key is a press, then,
// after the keyboard's repeat delay, a stream of presses each within commandGap of the one before;
// a person's own quick presses are two, a hide and a show. So a press the command hands on within
// commandGap of the one before waits for a third: one that comes makes them a stream, dropped with
// what follows (within commandStreamPause: the desktop may stall as it hands on its backlog);
// none, and the press is the person's, acted on when the wait ends.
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
        // The presses the desktop's command hands on: longer than its runs lie apart in a held
        // key's stream on a loaded machine (seen up to some 550 ms); a second press within it waits
        // as long, and a little more for the next to be handed on.
        std::chrono::milliseconds commandGap{700};
        std::chrono::milliseconds commandWait{800};
        // How long a held key's stream, once seen, may pause and go on: a desktop that stalls on a
        // loaded machine hands on the rest of the repeats seconds later. A press after a hold of the
        // key that comes sooner, with nothing typed between, is taken for one of them.
        std::chrono::milliseconds commandStreamPause{3000};
    };

    // The hot key's presses come through `pressed` (the service's, through the key's
    // registration) and `pressedByCommand`; its releases straight from `service`.
    HotKeyPressGate(GlobalHotKeyService& service, Act act, Timing timing, QObject* parent = nullptr);
    HotKeyPressGate(GlobalHotKeyService& service, Act act, QObject* parent = nullptr);

    // A press the service told.
    void pressed();
    // A press the desktop's command handed on: no release is told.
    void pressedByCommand(std::optional<TimePoint> pressedAt);
    // The user typed in the application: a held key's stream of presses is over, and the next is
    // the user's.
    void userTyped();

private:
    void released();
    // Whether a press the service tells now repeats the last one seen; it is the last one then.
    bool repeatsLastPress();
    void actLater(std::optional<TimePoint> pressedAt, bool keyDown);
    // Acts on a press held back, if one is.
    void actOnHeldBackPress();

    GlobalHotKeyService& m_service;
    Act m_act;
    std::chrono::milliseconds m_repeatGap;
    // Runs while a press waits for its release; when that press was made.
    QTimer* m_wait;
    std::optional<TimePoint> m_waitingPress;
    // The last press the service told, acted on or not.
    std::optional<TimePoint> m_lastPress;
    // The desktop's command: the last press it handed on, by when it was made; the wait of a
    // second press held back while a third may show them a held key's stream, and when that press
    // was made where told; whether such a stream runs.
    std::chrono::milliseconds m_commandGap;
    std::chrono::milliseconds m_commandStreamPause;
    std::optional<TimePoint> m_lastCommandPress;
    QTimer* m_hold;
    std::optional<TimePoint> m_heldBackPressedAt;
    bool m_inStream = false;
    // A wait ran out and the key's release has not been told yet: its repeats still come.
    bool m_overdue = false;
    // The service told a release in this run; or let a wait run out with none told before.
    bool m_releasesTold = false;
    bool m_releasesUntold = false;
};
