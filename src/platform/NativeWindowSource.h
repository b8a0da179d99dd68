#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

// A native Wayland window as its compositor names it.
struct NativeWindow {
    // The compositor's own id of the window.
    QString id;
    // The application's class (its app id, or WM_CLASS for an Xwayland window).
    QString applicationClass;
    // Its process; 0 when the compositor does not say.
    qint64 processId = 0;

    friend bool operator==(const NativeWindow&, const NativeWindow&) = default;
};

// Which native Wayland window is in front, where the compositor says: X11 names none while one
// is active. GUI thread.
class NativeWindowSource {
public:
    using Answer = std::function<void(const std::optional<NativeWindow>& window)>;

    virtual ~NativeWindowSource() = default;

    // `done` gets the window in front, later, on the GUI thread; none when no window is in front
    // or the compositor did not tell in time.
    virtual void queryActiveWindow(Answer done) = 0;

    // The native windows the compositor has told active as the focus moved, the latest last (a
    // few of them), where the source follows the focus; empty where it does not or has heard
    // nothing yet. All were active before the call: one activated since is not told yet, so the
    // latest is the window in front before whatever the caller does next.
    virtual std::vector<NativeWindow> recentlyActive() const { return {}; }
};
