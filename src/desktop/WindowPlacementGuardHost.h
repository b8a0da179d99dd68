#pragma once

#include <QObject>

class QWidget;

// Re-checks a window's placement each time it is shown: a window that would open off every
// screen comes back onto one. Lives as a child of the window it guards.
class WindowPlacementGuardHost : public QObject {
    Q_OBJECT

public:
    // Guards the window for its lifetime.
    static WindowPlacementGuardHost* attach(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WindowPlacementGuardHost(QWidget* window);

    QWidget* m_window = nullptr;
};
