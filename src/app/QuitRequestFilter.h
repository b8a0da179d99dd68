#pragma once

#include <QObject>

#include <functional>

// Ctrl+Q in any of the application's windows quits through the one quit path. Installed on
// the application object, so every window (main window, panel, settings) has it.
class QuitShortcutFilter : public QObject {
    Q_OBJECT

public:
    explicit QuitShortcutFilter(std::function<void()> quit, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_quit;
};
