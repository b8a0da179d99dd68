#pragma once

#include "platform/GlobalKeyPress.h"

#include <QObject>

// Key presses and mouse-button releases anywhere on the desktop, whichever window they go
// to. Only observes: the events still reach their windows. GUI thread.
class GlobalInputMonitor : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts observing; false when the desktop offers no way to (nothing is reported then).
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

Q_SIGNALS:
    void keyPressed(const GlobalKeyPress& press);
    // Left or right button released, over a window of the process `processId` (0 when the
    // window's process is not known).
    void mouseReleased(Qt::MouseButton button, qint64 processId);
};
