#pragma once

#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>
#include <optional>
#include <utility>

class QKeyEvent;
class QWidget;

// Keys already down when the panel takes the keyboard were pressed for another window: above
// all the hot key's own chord, whose key the fingers still hold as the panel comes up. Such a
// key types nothing into the panel, however it repeats, until it is released; a key pressed
// while the panel has the keyboard types and repeats as ever. Under Xwayland (GNOME) the panel
// gets the keyboard while Xwayland still counts the chord's key as down and may never hear of
// its release, so it repeats it into the panel; on X11 the key grab hands the held key's
// repeats to the panel once it has the focus. Keys are told apart by their native key code;
// events without one (made by the application itself) pass. GUI thread.
class FloatingPanelHeldKeys : public QObject {
    Q_OBJECT

public:
    using KeysDown = std::function<QSet<quint32>()>;

    // `keysDown` tells the key codes held down at the moment it is asked.
    FloatingPanelHeldKeys(QWidget* window, KeysDown keysDown);

    // The window took the keyboard: the keys down now are held back until released. Taken back
    // at once after a loss (see windowDeactivated), it had the keyboard all along: nothing changes.
    void windowActivated();
    // The window lost the keyboard: nothing is held back any more, once the application has taken
    // in what the window system told it meanwhile. A keyboard that leaves the window and comes
    // straight back while the application is busy (seen right after a show on a loaded machine)
    // reaches it as a loss and a return in one go; a key down then was pressed in the window,
    // and its press, still unread, is the user's.
    void windowDeactivated();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether the press (or its shortcut check) is to be dropped.
    bool isHeldBack(const QKeyEvent& press);
    // Stops watching and forgets every key.
    void forgetKeys();

    QWidget* m_window = nullptr;
    KeysDown m_keysDown;
    bool m_watching = false;
    // Down before the window had the keyboard and not pressed anew since, with the time of the
    // last release seen. The server repeats a key as a release and a press of one time, and the
    // toolkit does not always tell such a release from the user's: a press of another time
    // after a release is the user's own.
    QHash<quint32, std::optional<quint64>> m_heldFromBefore;
    // Pressed while the window had the keyboard: their repeats are the user's.
    QSet<quint32> m_pressedHere;
    // The window lost the keyboard and has not been given it back yet in this turn.
    bool m_leaving = false;
    // The last release looked at (key code, time).
    std::optional<std::pair<quint32, quint64>> m_lastRelease;
};
