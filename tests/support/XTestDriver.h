#pragma once

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QString>

#include <optional>
#include <tuple>

struct _XDisplay;

// Real input for the desktop tests through the XTest extension, on a connection of its own.
class XTestDriver {
public:
    explicit XTestDriver(const QByteArray& displayName = {});
    ~XTestDriver();
    XTestDriver(const XTestDriver&) = delete;
    XTestDriver& operator=(const XTestDriver&) = delete;

    bool isOpen() const { return m_display != nullptr; }

    // Presses and releases a chord such as "ctrl+c", "alt+space" or "ctrl+super+z" (modifiers:
    // ctrl, alt, shift, super; the key: an X keysym name).
    bool key(const QString& chord);
    // Presses (down) or releases one key of those key() knows, held across other input (Shift
    // held over a turn of the wheel).
    bool holdKey(const QString& name, bool down);
    // Presses the chord's keys in order, holds them `holdMs` (the event loop runs meanwhile) and
    // releases them in reverse, as fingers press a shortcut.
    bool holdChord(const QString& chord, int holdMs);
    // Turns the keyboard's repeat on with this delay and interval, as `xset r rate` does; the
    // display's earlier setting comes back when the driver goes.
    bool repeatKeys(int delayMs, int intervalMs);
    void moveTo(const QPoint& globalPosition);
    // 1 left, 2 middle, 3 right; 4 and 5 a notch of the wheel up and down, 6 and 7 left and right.
    void pressButton(int button);
    void releaseButton(int button);
    void click(const QPoint& globalPosition, int button = 1);

private:
    void sync();
    // The key code of a key name (ctrl, alt, shift, super, or an X keysym name); 0 when unknown.
    unsigned char keyCode(const QString& name) const;
    // The key codes of a chord such as "ctrl+super+z"; empty when one is unknown.
    QList<unsigned char> chordCodes(const QString& chord) const;
    void pressCodes(const QList<unsigned char>& codes, bool down);

    _XDisplay* m_display = nullptr;
    // The repeat in force before repeatKeys changed it: on, delay and interval.
    std::optional<std::tuple<bool, unsigned, unsigned>> m_repeatBefore;
};
