#pragma once

#include "app/FloatingPanelFrame.h"
#include "config/ColorScheme.h"

#include <QElapsedTimer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

class FloatingPanelHeldKeys;
class HoverIconButton;
class QTimer;
class SnapGroupToolbarView;

// The detached presentation of the chat surface: a frameless, always-on-top tool window off
// the taskbar. A 52-high title row holds the history-sidebar and new-session buttons, the snap
// control and a close button; dragging the row (or any empty part of it) moves the panel and
// its edges resize it, both handed to the window manager once the pointer has travelled the
// drag distance with the button held, so a click never starts one. A move the window manager
// would begin after the button came up (it would follow the pointer until the next click) is
// called off as soon as the button is seen up. Only a move or resize the user began on the
// panel is reported for saving, each time the frame has been still for 300 ms, however slowly
// the user goes; the user's change lasts until the button is up and the window manager's last
// report is in. Moves by the window manager or by the application are never reported. Closing
// only asks to be hidden. The hot key's own key, still down as the panel it brought up takes the
// keyboard, types nothing into it until it is released.
class FloatingPanelWindow : public QWidget {
    Q_OBJECT

public:
    using SurfaceFactory = std::function<QWidget*(QWidget* parent)>;
    static constexpr int titleRowHeight = 52;
    static constexpr int resizeMargin = 5;
    static constexpr int saveDelayMs = 300;
    // How often a user's drag or resize looks whether the button is still down.
    static constexpr int releaseCheckMs = 100;

    explicit FloatingPanelWindow(const SurfaceFactory& surface, QWidget* parent = nullptr);

    QWidget* surface() const { return m_surface; }
    QWidget* titleRow() const { return m_titleRow; }
    SnapGroupToolbarView* snapGroup() const { return m_snapGroup; }
    HoverIconButton* sidebarButton() const { return m_sidebarButton; }
    HoverIconButton* newSessionButton() const { return m_newSessionButton; }
    HoverIconButton* closeButton() const { return m_closeButton; }
    // Sets the frame without counting it as the user's (placement, snaps, keepOnScreen).
    void setFrame(const QRect& frame);
    // Whether the panel stays above other windows, as it does unless the desktop shows a dialog
    // of its own for this application (a permission it asks for), which the panel must not
    // cover. Not kept above, a shown panel goes below the other windows, keeping the focus where
    // it is; kept above again, it comes back over them, without taking the focus. Neither hides
    // the window. X11 only: elsewhere the window manager decides.
    void setKeptAbove(bool above);
    bool isKeptAbove() const { return m_keptAbove; }
    // The panel's surface, text and title-row symbols follow the scheme.
    void setColorScheme(ColorScheme scheme);
    ColorScheme colorScheme() const { return m_scheme; }
    // The hot key shows the panel while its key (`carbonKeyCode`) may still be down: the key types
    // nothing into the panel until it is released (see FloatingPanelHeldKeys).
    void expectHotKeyActivation(quint32 carbonKeyCode);

Q_SIGNALS:
    void closeRequested();
    void sidebarToggleRequested();
    void newSessionRequested();
    void snapRequested(FloatingPanelFrame::Edge edge);
    // The user moved or resized the panel and stopped for 300 ms.
    void userFrameChanged(const QRect& frame);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Qt::Edges edgesAt(const QPoint& position) const;
    void pressAt(const QPoint& globalPosition);
    // Hands the press to the window manager once the pointer is far enough from it.
    bool followPointer(const QPoint& globalPosition, Qt::MouseButtons buttons);
    void releaseAt();
    void cancelSystemChange();
    void beginUserChange();
    void frameChanged();
    void checkRelease();
    void endUserChange();

    QWidget* m_titleRow = nullptr;
    QWidget* m_surface = nullptr;
    SnapGroupToolbarView* m_snapGroup = nullptr;
    HoverIconButton* m_sidebarButton = nullptr;
    HoverIconButton* m_newSessionButton = nullptr;
    HoverIconButton* m_closeButton = nullptr;
    FloatingPanelHeldKeys* m_heldKeys = nullptr;
    QTimer* m_saveTimer = nullptr;
    QTimer* m_releaseCheck = nullptr;
    bool m_userChangeOpen = false;
    // A left press on the panel not yet handed to the window manager.
    std::optional<QPoint> m_pressOrigin;
    Qt::Edges m_pressEdges;
    // The window manager was asked to move or resize and the button was not yet seen up.
    bool m_systemChangeRequested = false;
    QElapsedTimer m_releasedFor;
    bool m_settingFrame = false;
    ColorScheme m_scheme = ColorScheme::light;
    bool m_keptAbove = true;
};
