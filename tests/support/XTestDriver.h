#pragma once

#include <QByteArray>
#include <QPoint>
#include <QString>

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
    void moveTo(const QPoint& globalPosition);
    // 1 left, 2 middle, 3 right; 4 and 5 a notch of the wheel up and down, 6 and 7 left and right.
    void pressButton(int button);
    void releaseButton(int button);
    void click(const QPoint& globalPosition, int button = 1);

private:
    void sync();
    // The key code of a key name (ctrl, alt, shift, super, or an X keysym name); 0 when unknown.
    unsigned char keyCode(const QString& name) const;

    _XDisplay* m_display = nullptr;
};
