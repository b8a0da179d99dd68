#pragma once

#include "platform/ActiveWindow.h"
#include "platform/PasteKeys.h"

#include <QObject>

#include <optional>

// The window (and application) in front, followed while the application runs. GUI thread.
class ActiveWindowSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The window in front now, read from the desktop; none when no window has the focus.
    virtual std::optional<ActiveWindow> activeWindow() const = 0;
    // Asks the desktop to bring the window to front and give it the focus. False when the
    // request could not be made.
    virtual bool activateWindow(quint64 windowId) = 0;
    // Gives the keyboard to a window of this application at once, without asking the window
    // manager, which would give it to a modal dialog of the window instead. False where the
    // desktop offers no such thing (or the request could not be made).
    virtual bool focusOwnWindow(quint64 windowId) {
        Q_UNUSED(windowId);
        return false;
    }
    // Whether the window is on screen as the window system has it: mapped, and not hidden by the
    // window manager (minimised, or a tool window of an inactive application that the window
    // manager hides) whatever the toolkit still believes.
    virtual bool isWindowShown(quint64 windowId) const = 0;
    // Whether a process with this id is still running.
    virtual bool isProcessRunning(qint64 processId) const = 0;
    // Whether the process holds the master side of a pseudo-terminal, which makes its windows a
    // terminal's whatever they are named; none where that cannot be told.
    virtual std::optional<bool> holdsPseudoTerminal(qint64 processId) const {
        return PasteKeys::holdsPseudoTerminalMaster(processId);
    }
    // Whether the process's toolkit takes a shortcut's letter from the first layout where the
    // layout in force lacks it (PasteKeys::takesFirstLayoutsV); false where that cannot be told.
    virtual bool runsToolkitTakingFirstLayoutsV(qint64 processId) const {
        return PasteKeys::runsToolkitTakingFirstLayoutsV(processId);
    }

Q_SIGNALS:
    // Another window came to front (or none is in front).
    void activeWindowChanged(const std::optional<ActiveWindow>& window);
};
