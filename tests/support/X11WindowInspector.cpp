/*
 * Queries the X server and the EWMH properties kept by the window manager over its own Xlib
 * connection, opened in the constructor and closed in the destructor. The public queries return an
 * empty list, 0, an empty string or nullopt when that connection did not open. Each property read
 * follows the same steps: XGetWindowProperty, then checks on the returned type and format, then a
 * copy into Qt types, then XFree of the Xlib buffer. requestClose and requestIconify flush right
 * away, so the window manager sees the request before they return.
 */
#include "X11WindowInspector.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <optional>

X11WindowInspector::X11WindowInspector(const QByteArray& displayName) {
    // With a null name, XOpenDisplay uses $DISPLAY.
    m_display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
}

X11WindowInspector::~X11WindowInspector() {
    if (m_display)
        XCloseDisplay(m_display);
}

QList<quint64> X11WindowInspector::rootWindowList(const char* property) const {
    QList<quint64> windows;
    if (!m_display)
        return windows;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so at most 4096 windows are read and any further ones
    // are dropped. Format-32 data arrives from Xlib as an array of longs, which is why it is read
    // as Window.
    if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, property, False), 0, 4096,
                           False, XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
        data && type == XA_WINDOW && format == 32) {
        const auto* list = reinterpret_cast<const Window*>(data);
        for (unsigned long i = 0; i < items; ++i)
            windows.append(list[i]);
    }
    if (data)
        XFree(data);
    return windows;
}

QList<quint64> X11WindowInspector::stacking() const {
    return rootWindowList("_NET_CLIENT_LIST_STACKING");
}

quint64 X11WindowInspector::activeWindow() const {
    const QList<quint64> active = rootWindowList("_NET_ACTIVE_WINDOW");
    // _NET_ACTIVE_WINDOW holds a single window, so the list reader is reused and its first entry
    // is taken.
    return active.isEmpty() ? 0 : active.first();
}

quint64 X11WindowInspector::focusWindow() const {
    if (!m_display)
        return 0;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    // Both PointerRoot and the root window count as no focus. None is already 0.
    return focus == PointerRoot || focus == DefaultRootWindow(m_display) ? 0 : focus;
}

bool X11WindowInspector::isViewable(quint64 window) const {
    XWindowAttributes attributes;
    // Short-circuiting means XGetWindowAttributes is only called with an open display and a
    // nonzero window.
    return m_display && window && XGetWindowAttributes(m_display, window, &attributes) &&
           attributes.map_state == IsViewable;
}

QRect X11WindowInspector::geometry(quint64 window) const {
    XWindowAttributes attributes;
    if (!m_display || !window || !XGetWindowAttributes(m_display, window, &attributes))
        return {};
    int x = 0, y = 0;
    Window child = 0;
    // Translating the window's origin to root coordinates gives its position on screen even when a
    // window-manager frame is its parent. The attributes' own x and y would be relative to that
    // parent.
    XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

QString X11WindowInspector::title(quint64 window) const {
    if (!m_display || !window)
        return {};
    // Gives nullopt unless the property exists with the wanted type and 8-bit format. A present
    // but empty property gives an empty QString, which still wins over WM_NAME. Reads at most 1024
    // units, that is 4096 bytes.
    const auto read = [&](Atom property, Atom wanted) -> std::optional<QString> {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<QString> text;
        if (XGetWindowProperty(m_display, window, property, 0, 1024, False, wanted, &type, &format, &items, &after,
                               &data) == Success &&
            data && type == wanted && format == 8)
            text = wanted == XA_STRING ? QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(items))
                                       : QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(items));
        if (data)
            XFree(data);
        return text;
    };
    if (const auto name =
            read(XInternAtom(m_display, "_NET_WM_NAME", False), XInternAtom(m_display, "UTF8_STRING", False)))
        return *name;
    // WM_NAME is taken only when its type is STRING, and it is decoded as Latin-1.
    return read(XA_WM_NAME, XA_STRING).value_or(QString());
}

bool X11WindowInspector::hasClass(quint64 window, const char* name) const {
    XClassHint hint{};
    if (!XGetClassHint(m_display, window, &hint))
        return false;
    // Only the instance part, res_name, is compared; res_class is ignored.
    const bool match = hint.res_name && std::strcmp(hint.res_name, name) == 0;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return match;
}

QList<quint64> X11WindowInspector::managedWindowsOfClass(const char* name) const {
    QList<quint64> found;
    // Windows in the managed list that are not viewable, such as unmapped or iconified ones, are
    // filtered out.
    for (quint64 window : rootWindowList("_NET_CLIENT_LIST")) {
        if (isViewable(window) && hasClass(window, name))
            found.append(window);
    }
    return found;
}

QList<quint64> X11WindowInspector::popupsOfClass(const char* name) const {
    QList<quint64> found;
    if (!m_display)
        return found;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    // Override-redirect windows bypass the window manager and so are missing from
    // _NET_CLIENT_LIST. They are looked for among the root's direct children instead.
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
        return found;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(m_display, children[i], &attributes) && attributes.override_redirect &&
            attributes.map_state == IsViewable && hasClass(children[i], name))
            found.append(children[i]);
    }
    if (children)
        XFree(children);
    return found;
}

QStringList X11WindowInspector::allowedActions(quint64 window) const {
    return atomNames(window, "_NET_WM_ALLOWED_ACTIONS");
}

QStringList X11WindowInspector::states(quint64 window) const {
    return atomNames(window, "_NET_WM_STATE");
}

QStringList X11WindowInspector::atomNames(quint64 window, const char* property) const {
    QStringList names;
    if (!m_display || !window)
        return names;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // At most 64 atoms are read.
    if (XGetWindowProperty(m_display, window, XInternAtom(m_display, property, False), 0, 64, False, XA_ATOM, &type,
                           &format, &items, &after, &data) == Success &&
        data && type == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < items; ++i) {
            if (char* name = XGetAtomName(m_display, atoms[i])) {
                names.append(QString::fromLatin1(name));
                XFree(name);
            }
        }
    }
    if (data)
        XFree(data);
    return names;
}

std::optional<QMargins> X11WindowInspector::frameExtents(quint64 window) const {
    if (!m_display || !window)
        return std::nullopt;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<QMargins> extents;
    if (XGetWindowProperty(m_display, window, XInternAtom(m_display, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                           XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
        data && type == XA_CARDINAL && format == 32 && items == 4) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        // The property's order is left, right, top and bottom, while QMargins takes left, top,
        // right and bottom. For example {2, 2, 24, 2} becomes QMargins(2, 24, 2, 2).
        extents = QMargins(int(values[0]), int(values[2]), int(values[1]), int(values[3]));
    }
    if (data)
        XFree(data);
    return extents;
}

void X11WindowInspector::requestClose(quint64 window) const {
    if (!m_display || !window)
        return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    // The message goes to the root window with the substructure masks, so the window manager
    // receives it instead of the window itself.
    event.xclient.data.l[1] = 2;  // a pager or taskbar, for the user
    XSendEvent(m_display, DefaultRootWindow(m_display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XFlush(m_display);
}

void X11WindowInspector::requestIconify(quint64 window) const {
    if (!m_display || !window)
        return;
    // XIconifyWindow asks the window manager to iconify the window by sending WM_CHANGE_STATE to
    // the root window.
    XIconifyWindow(m_display, window, DefaultScreen(m_display));
    XFlush(m_display);
}
