#pragma once

#include "settings/model/ColorSchemeAware.h"
#include "settings/system/SystemSettingsControls.h"
#include "settings/system/SystemSettingsStore.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

class AppUpdateStore;
class AppearanceManager;
class AuthStore;
class HoverIconButton;
class LocalizationManager;
class OperationSettingsStore;
class QLabel;
class QVBoxLayout;
class SymbolIconView;

// One tab of the settings sidebar: symbol and title on a rounded fill (selected, hovered or none).
class SystemSettingsSidebarRow : public SettingsHoverRow {
    Q_OBJECT

public:
    explicit SystemSettingsSidebarRow(SystemSettingsTab tab, QWidget* parent = nullptr);
    SystemSettingsTab tab() const { return m_tab; }
    void setTitle(const QString& title);
    QLabel* titleLabel() const { return m_title; }

protected:
    void restyle() override;

private:
    SystemSettingsTab m_tab;
    SymbolIconView* m_icon = nullptr;
    QLabel* m_title = nullptr;
};

// The dimmed cover of the main window's client area while the settings window is open: a child
// of the main window that follows its size and takes every click.
class SystemSettingsMaskOverlay : public QWidget {
    Q_OBJECT

public:
    explicit SystemSettingsMaskOverlay(std::function<void()> onTap, QWidget* parent = nullptr);
    // Covers the host's whole client area and follows its size.
    void attachTo(QWidget* host);
    QWidget* host() const { return m_host; }
    static QColor maskColor() { return QColor::fromRgbF(0, 0, 0, 0.28f); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_onTap;
    QPointer<QWidget> m_host;
};

// The content of the settings window: a 28-high top band with the close button, the sidebar of
// the four tabs (with the user's name as its header) and the selected tab's pane. Escape and the
// close button call `onClose`; dragging the background moves the window. Follows the chosen
// appearance. GUI thread.
class SystemSettingsView : public QWidget, public ColorSchemeAware {
    Q_OBJECT

public:
    static constexpr int topBandHeight = 28;
    static constexpr int sidebarWidth = 200;

    struct Stores {
        SystemSettingsStore& settings;
        AuthStore& auth;
        LocalizationManager& localization;
        AppearanceManager& appearance;
        OperationSettingsStore& operations;
        AppUpdateStore& updates;
    };

    SystemSettingsView(Stores stores, std::function<void()> onClose, QWidget* parent = nullptr);

    QString sidebarTitle() const;
    QLabel* sidebarHeader() const { return m_header; }
    QWidget* sidebar() const { return m_sidebar; }
    SystemSettingsSidebarRow* row(SystemSettingsTab tab) const { return m_rows.value(int(tab)); }
    HoverIconButton* closeButton() const { return m_close; }
    // The pane of the selected tab.
    QWidget* pane() const { return m_pane; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void colorSchemeChanged() override;

private:
    void showSelectedPane();
    void retranslate();
    void refreshHeader();
    void followAppearance();

    Stores m_stores;
    std::function<void()> m_onClose;
    QWidget* m_sidebar = nullptr;
    QLabel* m_header = nullptr;
    QHash<int, SystemSettingsSidebarRow*> m_rows;
    QWidget* m_divider = nullptr;
    QVBoxLayout* m_paneHolder = nullptr;
    QPointer<QWidget> m_pane;
    HoverIconButton* m_close = nullptr;
};
