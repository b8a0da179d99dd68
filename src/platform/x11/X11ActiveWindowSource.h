#pragma once

#include "platform/ActiveWindowSource.h"

#include <QByteArray>

class QTimer;
class X11Display;

// The active window from the window manager's _NET_ACTIVE_WINDOW, followed through
// PropertyNotify on the root window, with the process from _NET_WM_PID and the class from
// WM_CLASS; a window that is none of the clients it lists (_NET_CLIENT_LIST) is none. Without an
// EWMH window manager it falls back to the top-level window that holds the input focus
// (XGetInputFocus), checked twice a second for changes. Uses a connection of its own, so it works
// on any display.
class X11ActiveWindowSource : public ActiveWindowSource {
    Q_OBJECT

public:
    // The named display ($DISPLAY when empty).
    explicit X11ActiveWindowSource(const QByteArray& displayName = {}, QObject* parent = nullptr);
    ~X11ActiveWindowSource() override;

    std::optional<ActiveWindow> activeWindow() const override;
    bool activateWindow(quint64 windowId) override;
    bool focusOwnWindow(quint64 windowId) override;
    bool isWindowShown(quint64 windowId) const override;
    bool isProcessRunning(qint64 processId) const override;

    // Whether an EWMH window manager that publishes the active window is running.
    bool hasWindowManager() const { return m_hasWindowManager; }

private:
    void handleEvent(void* event);
    void detectWindowManager();
    void notifyIfChanged();
    std::optional<unsigned long> activeWindowId() const;
    bool isClient(unsigned long window) const;
    std::optional<unsigned long> focusedTopLevelWindow() const;
    bool isOverrideRedirect(unsigned long window) const;
    std::optional<unsigned long> windowProperty(unsigned long window, unsigned long property) const;
    qint64 processOf(unsigned long window) const;
    std::optional<QString> classOf(unsigned long window) const;

    X11Display* m_x = nullptr;
    QTimer* m_focusPoll = nullptr;
    bool m_hasWindowManager = false;
    std::optional<ActiveWindow> m_lastReported;
};
