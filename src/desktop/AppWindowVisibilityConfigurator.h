#pragma once

#include <QObject>

class QWidget;

// Decides what each show of the main window does: the first show after a silent login launch
// (shouldOrderOutMainWindowOnce) hides the window again and clears the flag; every other show
// brings the window to front, once on the next turn of the event loop and again 0.25 s later.
// The second time is for a first that did not take, and is left out once the window has been
// active since the show: a window in front after it is the user's choice (or the application's
// own dialog), not to be covered again. On X11 the toolkit tells a lost focus only after a wait
// of its own (longer under load), often too late to tell at 0.25 s, so the activation is what
// counts. Panels (tool windows) keep their own behaviour. Acts on shows only, never on repaints.
class AppWindowVisibilityConfigurator : public QObject {
    Q_OBJECT

public:
    static AppWindowVisibilityConfigurator* attach(QWidget* window);

    // What a show does; called from the show handling.
    void configureWindow();
    void scheduleVisibility();

Q_SIGNALS:
    // The show's second step ran or was left out.
    void settled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit AppWindowVisibilityConfigurator(QWidget* window);

    QWidget* m_window = nullptr;
    // The window was activated since the last show.
    bool m_activatedSinceShow = false;
};
