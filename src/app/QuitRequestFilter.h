#pragma once

#include <QObject>

#include <functional>

// Ctrl+Q in any of the application's windows, and the session manager ending the session (Qt's
// session client sends the application a Quit event, after which the toolkit would simply leave its
// event loop), quit through the one quit path: what waits for a save is saved and the store closed.
// Installed on the application object, so every window (main window, panel, settings) has it.
class QuitRequestFilter : public QObject {
    Q_OBJECT

public:
    QuitRequestFilter(std::function<void()> userQuit, std::function<void()> sessionQuit, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_userQuit;
    std::function<void()> m_sessionQuit;
};
