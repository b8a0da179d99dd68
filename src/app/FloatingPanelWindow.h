#pragma once

#include "app/FloatingPanelFrame.h"
#include "config/ColorScheme.h"

#include <QElapsedTimer>
#include <QRect>
#include <QWidget>

#include <functional>

class HoverIconButton;
class QTimer;
class SnapGroupToolbarView;

// The detached presentation of the chat surface: a frameless, always-on-top tool window off
// the taskbar. A 52-high title row holds the history-sidebar and new-session buttons, the snap
// control and a close button; dragging the row (or any empty part of it) moves the panel and
// its edges resize it, both handed to the window manager. Only a move or resize the user began
// on the panel is reported for saving, once the frame has been still for 300 ms; moves by the
// window manager or by the application never are. Closing only asks to be hidden.
class FloatingPanelWindow : public QWidget {
    Q_OBJECT

public:
    using SurfaceFactory = std::function<QWidget*(QWidget* parent)>;
    static constexpr int titleRowHeight = 52;
    static constexpr int resizeMargin = 5;
    static constexpr int saveDelayMs = 300;
    // A user's drag or resize that has not moved the frame for this long is over.
    static constexpr int userChangeWindowMs = 3000;

    explicit FloatingPanelWindow(const SurfaceFactory& surface, QWidget* parent = nullptr);

    QWidget* surface() const { return m_surface; }
    QWidget* titleRow() const { return m_titleRow; }
    SnapGroupToolbarView* snapGroup() const { return m_snapGroup; }
    HoverIconButton* sidebarButton() const { return m_sidebarButton; }
    HoverIconButton* newSessionButton() const { return m_newSessionButton; }
    HoverIconButton* closeButton() const { return m_closeButton; }
    // Sets the frame without counting it as the user's (placement, snaps, keepOnScreen).
    void setFrame(const QRect& frame);
    // The panel's surface, text and title-row symbols follow the scheme.
    void setColorScheme(ColorScheme scheme);
    ColorScheme colorScheme() const { return m_scheme; }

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
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Edges edgesAt(const QPoint& position) const;
    void beginUserChange();
    void frameChanged();

    QWidget* m_titleRow = nullptr;
    QWidget* m_surface = nullptr;
    SnapGroupToolbarView* m_snapGroup = nullptr;
    HoverIconButton* m_sidebarButton = nullptr;
    HoverIconButton* m_newSessionButton = nullptr;
    HoverIconButton* m_closeButton = nullptr;
    QTimer* m_saveTimer = nullptr;
    QElapsedTimer m_userChange;
    bool m_settingFrame = false;
    ColorScheme m_scheme = ColorScheme::light;
};
