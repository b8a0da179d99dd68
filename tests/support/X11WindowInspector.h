#pragma once

#include <QByteArray>
#include <QList>
#include <QMargins>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

struct _XDisplay;

// Reads what the window manager and the X server say about the desktop's windows, on a
// connection of its own: the stacking order, the active window, the keyboard focus, the
// windows of an application by their class, and what the window manager offers on a window.
// For tests that watch another process's windows, or their own as the window manager sees them.
class X11WindowInspector {
public:
    explicit X11WindowInspector(const QByteArray& displayName = {});
    ~X11WindowInspector();
    X11WindowInspector(const X11WindowInspector&) = delete;
    X11WindowInspector& operator=(const X11WindowInspector&) = delete;

    bool isOpen() const { return m_display != nullptr; }

    // The managed windows bottom to top (_NET_CLIENT_LIST_STACKING on the root window).
    QList<quint64> stacking() const;
    // _NET_ACTIVE_WINDOW on the root window; 0 for none.
    quint64 activeWindow() const;
    // The window holding the keyboard focus (0 for none or the root).
    quint64 focusWindow() const;
    // Whether the window is mapped and viewable.
    bool isViewable(quint64 window) const;
    // The window's rectangle in root coordinates (its client area, without frame).
    QRect geometry(quint64 window) const;
    // The window's title (_NET_WM_NAME, else WM_NAME); empty when it has none.
    QString title(quint64 window) const;
    // The managed, viewable windows whose class (instance part of WM_CLASS) is `name`.
    QList<quint64> managedWindowsOfClass(const char* name) const;
    // The viewable override-redirect windows (menus, popups) whose class is `name`.
    QList<quint64> popupsOfClass(const char* name) const;
    // What the window manager offers the user on the window (_NET_WM_ALLOWED_ACTIONS, by atom
    // name: "_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MINIMIZE", …).
    QStringList allowedActions(quint64 window) const;
    // The window's states as the window manager keeps them (_NET_WM_STATE, by atom name:
    // "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", …).
    QStringList states(quint64 window) const;
    // The frame the window manager draws around the window (_NET_FRAME_EXTENTS): left, right,
    // top and bottom as the rectangle's margins; null when the window has none recorded.
    std::optional<QMargins> frameExtents(quint64 window) const;
    // Asks the window manager to close the window, as a pager or the title bar's close button
    // does (_NET_CLOSE_WINDOW to the root window); the window manager then asks the window.
    void requestClose(quint64 window) const;
    // Asks the window manager to take the window off screen as it does with a tool window of an
    // inactive application, or a pager with a minimised one (WM_CHANGE_STATE to iconic).
    void requestIconify(quint64 window) const;

private:
    QList<quint64> rootWindowList(const char* property) const;
    bool hasClass(quint64 window, const char* name) const;
    // The atoms an ATOM[] property of the window holds, by name.
    QStringList atomNames(quint64 window, const char* property) const;

    _XDisplay* m_display = nullptr;
};
