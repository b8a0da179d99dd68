#pragma once

#include <QObject>

class QWidget;

// Decides what each show of the main window does: the first show after a silent login launch
// (shouldOrderOutMainWindowOnce) hides the window again and clears the flag; every other show
// brings the window to front, once on the next turn of the event loop and again 0.25 s later.
// Panels (tool windows) keep their own behaviour. Acts on shows only, never on repaints.
class AppWindowVisibilityConfigurator : public QObject {
    Q_OBJECT

public:
    static AppWindowVisibilityConfigurator* attach(QWidget* window);

    // What a show does; called from the show handling.
    void configureWindow();
    void scheduleVisibility();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit AppWindowVisibilityConfigurator(QWidget* window);

    QWidget* m_window = nullptr;
};
