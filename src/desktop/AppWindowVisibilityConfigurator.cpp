/*
 * Filters the events of the widget it is attached to, as that widget's child: each Show runs
 * configureWindow, and each WindowActivate notes that the window has been active since then.
 * scheduleVisibility either hides the window once, clearing the flag, or brings it to front on the
 * next event-loop turn and again 250 ms later. The second bring-to-front is left out if the window
 * was activated in between, and settled is emitted either way.
 */
#include "desktop/AppWindowVisibilityConfigurator.h"

#include "desktop/LaunchEnvironment.h"
#include "desktop/WindowPlacement.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

// Delay of the second bring-to-front, and of the settled signal.
constexpr int secondBringToFrontMs = 250;

}  // namespace

AppWindowVisibilityConfigurator* AppWindowVisibilityConfigurator::attach(QWidget* window) {
    return new AppWindowVisibilityConfigurator(window);
}

AppWindowVisibilityConfigurator::AppWindowVisibilityConfigurator(QWidget* window) : QObject(window), m_window(window) {
    window->installEventFilter(this);
}

bool AppWindowVisibilityConfigurator::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window)
        return false;
    if (event->type() == QEvent::Show)
        configureWindow();
    else if (event->type() == QEvent::WindowActivate)
        m_activatedSinceShow = true;
    // Returning false lets every event reach the window unchanged.
    return false;
}

void AppWindowVisibilityConfigurator::configureWindow() {
    if (isRunningForPreviews() || !m_window || m_window->windowType() == Qt::Tool)
        return;
    scheduleVisibility();
}

void AppWindowVisibilityConfigurator::scheduleVisibility() {
    // A QPointer turns null if the window is deleted before a timer fires.
    QPointer<QWidget> window = m_window;
    if (shouldOrderOutMainWindowOnce) {
        shouldOrderOutMainWindowOnce = false;
        QTimer::singleShot(0, m_window, [window] {
            if (window)
                window->hide();
        });
        return;
    }
    // Cleared before the timers start, so only an activation after this show can skip the second
    // bring-to-front.
    m_activatedSinceShow = false;
    QTimer::singleShot(0, m_window, [window] { WindowPlacement::bringToFront(window); });
    // Runs on this object, so settled is still emitted if the window is gone.
    QTimer::singleShot(secondBringToFrontMs, this, [this, window] {
        if (window && !m_activatedSinceShow)
            WindowPlacement::bringToFront(window);
        Q_EMIT settled();
    });
}
