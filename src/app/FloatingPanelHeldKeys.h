#pragma once

#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>
#include <optional>

class QKeyEvent;
class QWidget;

// The hot key's own key, still down as the panel it brought up takes the keyboard, types nothing
// into the panel however it repeats, until it is released or another key is pressed (a keyboard
// repeats only the key pressed last). That happens where the panel comes up at the press: the
// desktop tells no release, or told none in time. Under Xwayland (GNOME) the compositor keeps the
// key's release, and Xwayland repeats the key into the window that has the keyboard; on X11 the
// key grab hands the held key's repeats to the panel once it has the focus.
// Every other key types as pressed, and so does every key at any other activation (the return
// from the panel's own dialog): with a screen reader the toolkit holds each key until the reader
// has seen it, so keys the user typed after the activation may already be down as it is handled.
// Keys are told apart by their native key code; events without one (made by the application
// itself) pass. GUI thread.
class FloatingPanelHeldKeys : public QObject {
    Q_OBJECT

public:
    using KeysDown = std::function<QSet<quint32>()>;

    // `keysDown` tells the key codes held down at the moment it is asked.
    FloatingPanelHeldKeys(QWidget* window, KeysDown keysDown);

    // The hot key brings the window up while its key (any of `codes`) may be down: at the
    // activation that follows, those still down are held back.
    void expectHotKeyActivation(const QSet<quint32>& codes);
    // The window took the keyboard. Taken back at once after a loss (see windowDeactivated), it
    // had the keyboard all along: nothing changes.
    void windowActivated();
    // The window lost the keyboard: nothing is held back any more, once the application has taken
    // in what the window system told it meanwhile. A keyboard that leaves the window and comes
    // straight back while the application is busy (seen right after a show on a loaded machine)
    // reaches it as a loss and a return in one go: the hot key's key is still the one held.
    void windowDeactivated();
    // The window went: nothing is held back or expected.
    void windowHidden();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether the press (or its shortcut check) is to be dropped.
    bool isHeldBack(const QKeyEvent& press);
    void watch(bool on);
    // Stops holding anything back.
    void release();

    QWidget* m_window = nullptr;
    KeysDown m_keysDown;
    bool m_watching = false;
    // The hot key's key codes, told before the activation it brings.
    QSet<quint32> m_expected;
    // The hot key's key codes held back, each with the time of its last release seen. The server
    // repeats a key as a release and a press of one time, and the toolkit does not always tell
    // such a release from the user's: a press of another time after a release is the user's own.
    QHash<quint32, std::optional<quint64>> m_held;
    // The window lost the keyboard and has not been given it back yet in this turn.
    bool m_leaving = false;
};
