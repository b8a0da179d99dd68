#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>
#include <QtGlobal>

struct _XDisplay;

// Reads what the window manager and the X server say about the desktop's windows, on a
// connection of its own: the stacking order, the active window, the keyboard focus, and the
// windows of an application by their class. For tests that watch another process's windows.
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

private:
    QList<quint64> rootWindowList(const char* property) const;
    bool hasClass(quint64 window, const char* name) const;

    _XDisplay* m_display = nullptr;
};
