#pragma once

#include "settings/system/SystemSettingsView.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>

// Owns the settings window, a frameless dialog window over the main window, and the dimmed mask over
// the main window's client area. Sizes and centres the window from the main window, follows its
// resizes, and closes it on Escape or ✕, a click on the mask, 80 ms after it stops being the
// active window (not while the main window is being resized), and when the user is no longer
// signed in. The windows are made once and reused. GUI thread.
class SystemSettingsWindowController : public QObject {
    Q_OBJECT

public:
    static constexpr int closeDelayMs = 80;
    // X11 tells no start or end of an interactive resize: a resize counts as part of one until
    // this long passes without another.
    static constexpr int liveResizeQuietMs = 250;
    static inline const QString windowTitle = QStringLiteral("设置");

    explicit SystemSettingsWindowController(SystemSettingsView::Stores stores, QObject* parent = nullptr);
    ~SystemSettingsWindowController() override;

    // Over the shared stores.
    static SystemSettingsWindowController& shared();

    // The application's main window, registered by the main window while it exists; it counts
    // only while visible.
    void setMainWindow(QWidget* window);
    QWidget* mainWindow() const;

    void show();
    void close();

    // The frame rule: 0.62 × 0.82 of the main window (at least 640 × 480) centred on it; without
    // one 760 × 620 centred on the primary screen's available area.
    QRect settingsWindowFrame() const;

    QWidget* window() const { return m_window; }
    SystemSettingsView* view() const { return m_view; }
    SystemSettingsMaskOverlay* mask() const { return m_mask; }
    bool isMainWindowLiveResizing() const { return m_liveResizing; }
    bool isClosePending() const { return m_pendingClose.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attachMainWindowObservers();
    void attachMask();
    void followMainWindowResize();
    void settingsWindowDeactivated();
    void liveResizeEnded();

    SystemSettingsView::Stores m_stores;
    QPointer<QWidget> m_mainWindow;
    QPointer<QWidget> m_observedMainWindow;
    QPointer<QWidget> m_window;
    QPointer<SystemSettingsView> m_view;
    QPointer<SystemSettingsMaskOverlay> m_mask;
    // Where the keyboard focus was when the window opened; it goes back there on close.
    QPointer<QWidget> m_focusBeforeShow;
    QTimer m_pendingClose;
    QTimer m_liveResizeQuiet;
    bool m_liveResizing = false;
};
