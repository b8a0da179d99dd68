#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>
#include <vector>

class QSocketNotifier;
struct _XDisplay;
struct xcb_connection_t;
union _XEvent;

// One Xlib connection of our own, read from the Qt event loop. X errors on it never end the
// process: they are recorded, and `trapErrors` reports whether any came back. GUI thread.
class X11Display : public QObject {
    Q_OBJECT

public:
    // Opens the named display ($DISPLAY when empty). Check isOpen().
    explicit X11Display(const QByteArray& displayName = {}, QObject* parent = nullptr);
    ~X11Display() override;

    bool isOpen() const { return m_display != nullptr; }
    _XDisplay* display() const { return m_display; }
    // The default screen's root window.
    unsigned long root() const { return m_root; }
    unsigned long atom(const char* name) const;
    // The 32-bit items of a window's property, at most `maxItems`; empty when it is missing or
    // of another type or format. `type` 0 takes any type. Run it inside trapErrors: the window
    // may be gone.
    std::vector<unsigned long> property32(unsigned long window, unsigned long property, unsigned long type,
                                          long maxItems) const;

    // Called for every event read from the connection.
    void setEventHandler(std::function<void(_XEvent&)> handler) { m_handler = std::move(handler); }
    // Reads and handles whatever events have arrived, without waiting.
    void processPendingEvents();
    // Waits until the server has carried out every request sent so far, so that an event
    // selection is in force before another client (a typed key, a copy) can act. Events read
    // meanwhile are handled from the event loop, not inside this call.
    void sync();

    // Runs the requests, waits for the server, and returns the first X error code they
    // caused (0 for none).
    int trapErrors(const std::function<void()>& requests);

    // Whether the window is viewable and of the class (the instance or the class part of its
    // WM_CLASS, the class part in any letter case); false for a window gone meanwhile.
    bool isViewableWindowOfClass(unsigned long window, const char* wmClass) const;
    // Whether a viewable window of the class is among the root's children or theirs (a window
    // manager's frames hold the clients' windows). Another client's windows may go while they are
    // read: those are passed over.
    bool hasViewableWindowOfClass(const char* wmClass) const;

    // Whether an X server accepts a connection on the named display; needs no application object.
    static bool reachable(const QByteArray& displayName);
    // Qt's own connection to the display, on which the application's windows are made; null
    // off X11.
    static xcb_connection_t* qtConnection();
    // True for a window made on Qt's connection: one of this process's own.
    static bool isQtWindow(unsigned long window);

private:
    _XDisplay* m_display = nullptr;
    unsigned long m_root = 0;
    QSocketNotifier* m_notifier = nullptr;
    std::function<void(_XEvent&)> m_handler;
};
