#pragma once

#include "platform/ActiveWindowSource.h"

#include <QList>
#include <QSet>

// An active window set by the test; activation makes a known window active.
class FakeActiveWindowSource : public ActiveWindowSource {
    Q_OBJECT

public:
    using ActiveWindowSource::ActiveWindowSource;

    std::optional<ActiveWindow> activeWindow() const override { return current; }
    bool activateWindow(quint64 windowId) override;
    bool isWindowShown(quint64 windowId) const override { return !hiddenWindows.contains(windowId); }
    bool isProcessRunning(qint64 processId) const override { return runningProcesses.contains(processId); }
    // A process the test names is a terminal; any other is not; none for no process.
    std::optional<bool> holdsPseudoTerminal(qint64 processId) const override {
        return processId > 0 ? std::optional(terminalProcesses.contains(processId)) : std::nullopt;
    }
    // A process the test names runs on GTK or Qt.
    bool runsToolkitTakingFirstLayoutsV(qint64 processId) const override {
        return toolkitProcesses.contains(processId);
    }

    // Makes the window active and tells the listeners.
    void setActiveWindow(const std::optional<ActiveWindow>& window);

    std::optional<ActiveWindow> current;
    // Windows that activateWindow can bring to front.
    QList<ActiveWindow> knownWindows;
    QSet<qint64> runningProcesses;
    QSet<qint64> terminalProcesses;
    QSet<qint64> toolkitProcesses;
    // Windows the window manager has hidden.
    QSet<quint64> hiddenWindows;
    QList<quint64> activationRequests;
};
