#pragma once

#include "chat/ChatSessionSummary.h"
#include "chat/SessionHistory.h"
#include "config/AppLanguage.h"
#include "config/ColorScheme.h"
#include "floating_panel/SessionStoreNotice.h"
#include "main_window/MainSidebarItem.h"
#include "ui_kit/TwoLineRowMetrics.h"
#include "ui_kit/VirtualRowList.h"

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
class SessionStoreNoticeView;

// The main window's sidebar: the brand row with the update badge, the three pages, the
// scrollable session history and the foot with the settings and feedback buttons. It shows
// what its owner gives it and reports clicks; the owner changes the state. Only the session rows
// in or near view exist as widgets (VirtualRowList); new inputs touch only the rows of the
// sessions that changed.
class MainSidebarColumn : public QWidget, private VirtualRowList::Delegate {
    Q_OBJECT

public:
    struct Inputs {
        int width = 280;
        SessionHistory sessions;
        std::optional<QString> selectionID;
        MainSidebarItem detailItem = MainSidebarItem::home;
        double fontSize = 16;
        ColorScheme colorScheme = ColorScheme::light;
        bool hasAvailableUpdate = false;
        AppLanguage language = AppLanguage::system;  // texts are looked up again when it changes
        // Shown above the history while the chat history cannot be read or saved.
        std::optional<SessionStoreNotice> storeNotice;
        // The history is still being read: without sessions the list says it is loading.
        bool isLoadingHistory = false;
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
    VirtualRowList* sessionList() const { return m_list; }
    QLabel* emptyHistoryLabel() const { return m_empty; }
    SessionStoreNoticeView* storeNotice() const { return m_storeNotice; }
    // The row of a session while it is built (in or near view), and the built rows in order.
    MainSidebarSessionRow* sessionRow(const QUuid& id) const;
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
    QWidget* createRow(QWidget* parent) override;
    void bindRow(QWidget* row, int index) override;
    qreal measureRow(int index, bool exact) override;
    int rowHeight(qreal measure, int width) const override;

    void apply(const Inputs& previous, bool first);
    void syncSessions(const Inputs& previous, bool first);
    void applyTexts();
    static std::optional<QUuid> selectedSession(const std::optional<QString>& selectionID);
    std::optional<ChatSessionSummary> shownSession(const QWidget* row) const;

    LocalizationManager& m_localization;
    Inputs m_inputs;
    QWidget* m_brandRow = nullptr;
    MainSidebarBrandButton* m_brand = nullptr;
    AppUpdateBadgeButton* m_badge = nullptr;
    QList<MainSidebarNavigationRow*> m_navigation;
    VirtualRowList* m_list = nullptr;
    QLabel* m_empty = nullptr;
    QWidget* m_emptyBox = nullptr;  // holds the text with its padding
    SessionStoreNoticeView* m_storeNotice = nullptr;
    QWidget* m_storeNoticeBox = nullptr;     // likewise
    std::optional<QUuid> m_selectedSession;  // the session selectionID names
    TwoLineRowMetrics m_rowMetrics;
    HoverIconButton* m_settings = nullptr;
    HoverIconButton* m_feedback = nullptr;
    QPointer<QMenu> m_menu;
};
