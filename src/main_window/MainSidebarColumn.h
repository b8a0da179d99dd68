#pragma once

#include "chat/ChatSessionSummary.h"
#include "config/AppLanguage.h"
#include "config/ColorScheme.h"
#include "main_window/MainSidebarItem.h"

#include <QHash>
#include <QMenu>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class AppUpdateBadgeButton;
class HoverIconButton;
class LocalizationManager;
class MainSidebarBrandButton;
class MainSidebarNavigationRow;
class MainSidebarSessionRow;
class QLabel;

class QScrollArea;
class QVBoxLayout;

// The main window's sidebar: the brand row with the update badge, the three pages, the
// scrollable session history and the foot with the settings and feedback buttons. It shows
// what its owner gives it and reports clicks; the owner changes the state.
class MainSidebarColumn : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        int width = 280;
        QList<ChatSessionSummary> sessions;
        std::optional<QString> selectionID;
        MainSidebarItem detailItem = MainSidebarItem::home;
        double fontSize = 16;
        ColorScheme colorScheme = ColorScheme::light;
        bool hasAvailableUpdate = false;
        AppLanguage language = AppLanguage::system;  // texts are looked up again when it changes
        bool operator==(const Inputs&) const = default;
    };

    static inline const QString sessionSelectionPrefix = QStringLiteral("session:");

    explicit MainSidebarColumn(LocalizationManager& localization, QWidget* parent = nullptr);

    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return m_inputs; }

    MainSidebarBrandButton* brandButton() const { return m_brand; }
    QWidget* brandRow() const { return m_brandRow; }
    AppUpdateBadgeButton* updateBadge() const { return m_badge; }
    MainSidebarNavigationRow* navigationRow(MainSidebarItem item) const;
    QScrollArea* sessionList() const { return m_scroll; }
    QWidget* sessionStack() const { return m_sessionStack; }
    QLabel* emptyHistoryLabel() const { return m_empty; }
    MainSidebarSessionRow* sessionRow(const QUuid& id) const { return m_rows.value(id); }
    QList<MainSidebarSessionRow*> sessionRows() const;
    HoverIconButton* settingsButton() const { return m_settings; }
    HoverIconButton* feedbackButton() const { return m_feedback; }
    // The row menu while it is open.
    QMenu* openMenu() const { return m_menu; }
    // Opens a row's menu (as a right click does).
    void openSessionMenu(const QUuid& id, const QPoint& globalPosition);

    static int sessionSpacing(double fontSize);
    static qreal emptyHistorySize(double fontSize);

Q_SIGNALS:
    void brandClicked();
    void brandHoverChanged(bool hovered);
    void navigationClicked(MainSidebarItem item);
    void sessionClicked(const QUuid& id);
    void deleteRequested(const ChatSessionSummary& session);
    void settingsClicked();
    void feedbackClicked();
    void updateBadgeClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void apply(const Inputs& previous, bool first);
    void rebuildSessions();
    void applyTexts();

    LocalizationManager& m_localization;
    Inputs m_inputs;
    QWidget* m_brandRow = nullptr;
    MainSidebarBrandButton* m_brand = nullptr;
    AppUpdateBadgeButton* m_badge = nullptr;
    QList<MainSidebarNavigationRow*> m_navigation;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_sessionStack = nullptr;
    QVBoxLayout* m_sessionLayout = nullptr;
    QLabel* m_empty = nullptr;
    QHash<QUuid, MainSidebarSessionRow*> m_rows;
    HoverIconButton* m_settings = nullptr;
    HoverIconButton* m_feedback = nullptr;
    QPointer<QMenu> m_menu;
};
