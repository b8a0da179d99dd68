#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>

class QKeyEvent;
class QWidget;

// Gives a chat surface its own key handling for the window it sits in, whichever widget has
// the focus: an event filter on the surface's top-level window sees each key press once,
// before the focus widget, and only while that window is the active one. A handler that
// returns true swallows the press; false lets it go on to the focus widget. Each surface has
// its own bridge, so with two windows open a press is handled by the surface of its window.
class FloatingPanelKeyboardShortcutBridge : public QObject {
    Q_OBJECT

public:
    using KeyHandler = std::function<bool(QKeyEvent& event)>;

    // Follows `surface` into whatever top-level window it is shown in.
    explicit FloatingPanelKeyboardShortcutBridge(QWidget* surface);
    ~FloatingPanelKeyboardShortcutBridge() override;

    void setOnKeyDown(KeyHandler handler) { m_onKeyDown = std::move(handler); }
    QWindow* monitoredWindow() const { return m_window; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followWindow();

    QWidget* m_surface;
    QPointer<QWindow> m_window;
    KeyHandler m_onKeyDown;
};
