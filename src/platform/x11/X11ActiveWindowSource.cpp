#include "platform/x11/X11ActiveWindowSource.h"

#include "platform/x11/X11Display.h"

#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr int focusPollMs = 500;

}  // namespace

X11ActiveWindowSource::X11ActiveWindowSource(const QByteArray& displayName, QObject* parent)
    : ActiveWindowSource(parent), m_x(new X11Display(displayName, this)), m_focusPoll(new QTimer(this)) {
    if (!m_x->isOpen())
        return;
    m_x->setEventHandler([this](XEvent& event) { handleEvent(&event); });
    XSelectInput(m_x->display(), m_x->root(), PropertyChangeMask);
    XFlush(m_x->display());
    m_focusPoll->setInterval(focusPollMs);
    connect(m_focusPoll, &QTimer::timeout, this, &X11ActiveWindowSource::notifyIfChanged);
    detectWindowManager();
    m_lastReported = activeWindow();
}

X11ActiveWindowSource::~X11ActiveWindowSource() = default;

void X11ActiveWindowSource::handleEvent(void* raw) {
    auto& event = *static_cast<XEvent*>(raw);
    if (event.type != PropertyNotify || event.xproperty.window != m_x->root())
        return;
    if (event.xproperty.atom == m_x->atom("_NET_SUPPORTING_WM_CHECK"))
        detectWindowManager();
    if (event.xproperty.atom == m_x->atom("_NET_ACTIVE_WINDOW") ||
        event.xproperty.atom == m_x->atom("_NET_CLIENT_LIST"))
        notifyIfChanged();
}

void X11ActiveWindowSource::detectWindowManager() {
    // A window manager names a check window on the root window and on the window itself.
    bool present = false;
    const std::optional<unsigned long> check = windowProperty(m_x->root(), m_x->atom("_NET_SUPPORTING_WM_CHECK"));
    if (check && *check != 0) {
        const std::optional<unsigned long> self = windowProperty(*check, m_x->atom("_NET_SUPPORTING_WM_CHECK"));
        present = self && *self == *check;
    }
    m_hasWindowManager = present;
    if (present)
        m_focusPoll->stop();
    else
        m_focusPoll->start();
}

void X11ActiveWindowSource::notifyIfChanged() {
    const std::optional<ActiveWindow> window = activeWindow();
    if (window == m_lastReported)
        return;
    m_lastReported = window;
    Q_EMIT activeWindowChanged(window);
}

std::optional<unsigned long> X11ActiveWindowSource::windowProperty(unsigned long window, unsigned long property) const {
    std::optional<unsigned long> value;
    m_x->trapErrors([&] {
        const std::vector<unsigned long> items = m_x->property32(window, property, AnyPropertyType, 1);
        if (items.size() == 1)
            value = items.front();
    });
    return value;
}

std::optional<unsigned long> X11ActiveWindowSource::activeWindowId() const {
    std::optional<unsigned long> window;
    if (m_hasWindowManager) {
        window = windowProperty(m_x->root(), m_x->atom("_NET_ACTIVE_WINDOW"));
        if (!window || *window == 0 || !isClient(*window))
            return std::nullopt;
    } else {
        window = focusedTopLevelWindow();
    }
    // A window that the window manager does not manage (override-redirect) is no application's:
    // GNOME's compositor gives the X focus to such a window of its own, and names it, while a
    // native Wayland window is in front. No X11 window is in front then.
    if (window && isOverrideRedirect(*window))
        return std::nullopt;
    return window;
}

bool X11ActiveWindowSource::isOverrideRedirect(unsigned long window) const {
    XWindowAttributes attributes{};
    bool known = false;
    m_x->trapErrors([&] { known = XGetWindowAttributes(m_x->display(), window, &attributes) != 0; });
    return known && attributes.override_redirect;
}

// mutter 48 names a window of its own, which is no client's, while a native Wayland window has the
// focus (mutter 43 names none): no X11 window is in front then. A window manager that lists no
// clients is taken at its word.
bool X11ActiveWindowSource::isClient(unsigned long window) const {
    std::vector<unsigned long> clients;
    m_x->trapErrors([&] { clients = m_x->property32(m_x->root(), m_x->atom("_NET_CLIENT_LIST"), XA_WINDOW, 1 << 16); });
    return clients.empty() || std::find(clients.begin(), clients.end(), window) != clients.end();
}

std::optional<unsigned long> X11ActiveWindowSource::focusedTopLevelWindow() const {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_x->display(), &focus, &revert);
    if (focus == PointerRoot) {
        // The focus follows the pointer: the window under it.
        Window root = 0;
        Window child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(m_x->display(), m_x->root(), &root, &child, &x, &y, &wx, &wy, &mask);
        focus = child;
    }
    if (focus == 0 || focus == m_x->root())
        return std::nullopt;
    // Walk up to the child of the root window: the top-level window.
    Window window = focus;
    bool ok = true;
    while (ok) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        const int error =
            m_x->trapErrors([&] { ok = XQueryTree(m_x->display(), window, &root, &parent, &children, &count) != 0; });
        if (children)
            XFree(children);
        if (error != 0 || !ok)
            return std::nullopt;
        if (parent == root || parent == 0)
            break;
        window = parent;
    }
    return window;
}

qint64 X11ActiveWindowSource::processOf(unsigned long window) const {
    const std::optional<unsigned long> pid = windowProperty(window, m_x->atom("_NET_WM_PID"));
    return pid ? qint64(*pid) : 0;
}

std::optional<QString> X11ActiveWindowSource::classOf(unsigned long window) const {
    std::optional<QString> name;
    m_x->trapErrors([&] {
        XClassHint hint{nullptr, nullptr};
        if (XGetClassHint(m_x->display(), window, &hint) != 0) {
            if (hint.res_class)
                name = QString::fromLocal8Bit(hint.res_class);
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    });
    return name;
}

std::optional<ActiveWindow> X11ActiveWindowSource::activeWindow() const {
    if (!m_x->isOpen())
        return std::nullopt;
    const std::optional<unsigned long> window = activeWindowId();
    if (!window)
        return std::nullopt;
    return ActiveWindow{*window, processOf(*window), classOf(*window)};
}

bool X11ActiveWindowSource::activateWindow(quint64 windowId) {
    if (!m_x->isOpen() || windowId == 0)
        return false;
    const int error = m_x->trapErrors([&] {
        if (m_hasWindowManager) {
            // Source indication 2: a request on the user's behalf, which focus-stealing
            // prevention lets through.
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = windowId;
            event.xclient.message_type = m_x->atom("_NET_ACTIVE_WINDOW");
            event.xclient.format = 32;
            event.xclient.data.l[0] = 2;
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(m_x->display(), m_x->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        } else {
            XMapRaised(m_x->display(), windowId);
            XSetInputFocus(m_x->display(), windowId, RevertToParent, CurrentTime);
        }
    });
    return error == 0;
}

bool X11ActiveWindowSource::focusOwnWindow(quint64 windowId) {
    if (!m_x->isOpen() || windowId == 0)
        return false;
    const int error = m_x->trapErrors([&] {
        XSetInputFocus(m_x->display(), windowId, RevertToParent, CurrentTime);
        // Sent before the toolkit's next request on its own connection (a dialog's unmap).
        XFlush(m_x->display());
    });
    return error == 0;
}

bool X11ActiveWindowSource::isWindowShown(quint64 windowId) const {
    if (!m_x->isOpen() || windowId == 0)
        return false;
    bool shown = false;
    m_x->trapErrors([&] {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(m_x->display(), windowId, &attributes))
            return;
        const std::vector<unsigned long> states = m_x->property32(windowId, m_x->atom("_NET_WM_STATE"), XA_ATOM, 32);
        if (std::find(states.begin(), states.end(), m_x->atom("_NET_WM_STATE_HIDDEN")) != states.end())
            return;
        if (attributes.map_state == IsViewable) {
            shown = true;
            return;
        }
        // Unmapped: taken off screen when the window manager manages it (normal or iconic); a
        // window it does not manage yet is still on its way to the screen.
        const unsigned long wmState = m_x->atom("WM_STATE");
        const std::vector<unsigned long> managed = m_x->property32(windowId, wmState, wmState, 1);
        shown = managed.empty() || managed.front() == WithdrawnState;
    });
    return shown;
}

bool X11ActiveWindowSource::isProcessRunning(qint64 processId) const {
    if (processId <= 0)
        return false;
    return ::kill(pid_t(processId), 0) == 0 || errno == EPERM;
}
