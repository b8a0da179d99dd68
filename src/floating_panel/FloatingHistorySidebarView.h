#pragma once

#include "chat/ChatSessionSummary.h"
#include "chat/SessionHistory.h"
#include "config/ColorScheme.h"
#include "ui_kit/TwoLineRowMetrics.h"
#include "ui_kit/VirtualRowList.h"

#include <QUuid>
#include <QWidget>

#include <optional>

class FloatingHistorySessionRow;
class LocalizationManager;
class PanelState;
class QLabel;
class SessionStoreNoticeView;
class SidebarResizeHandle;

// The column of the user's sessions at the leading edge of the floating chat surface: one row
// per session of PanelState's history, the active one highlighted; a click opens the session,
// a row's context menu asks for its deletion, and the strip at the trailing edge proposes new
// column widths, which the owner clamps, stores and passes back in. Only the rows in or near
// view exist as widgets (VirtualRowList); a change of the history touches only the rows of the
// sessions that changed.
class FloatingHistorySidebarView : public QWidget, private VirtualRowList::Delegate {
    Q_OBJECT

public:
    struct Inputs {
        double width = 300;  // the list column; the strip adds 12
        ColorScheme colorScheme = ColorScheme::light;
        friend bool operator==(const Inputs&, const Inputs&) = default;
    };
    static constexpr int resizeStripWidth = 12;

    FloatingHistorySidebarView(PanelState& state, LocalizationManager& localization, QWidget* parent = nullptr);

    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return m_inputs; }

    std::optional<double> resizeStartWidth() const { return m_resizeStartWidth; }
    bool isResizeHandleHovered() const { return m_isResizeHandleHovered; }
    // The row of a session while it is built (in or near view), and the built rows in order.
    FloatingHistorySessionRow* row(const QUuid& id) const;
    QList<FloatingHistorySessionRow*> rowsInOrder() const;
    QLabel* emptyLabel() const { return m_empty; }
    // Says that the chat history cannot be read or saved; hidden while it can.
    SessionStoreNoticeView* storeNotice() const { return m_storeNotice; }
    SidebarResizeHandle* resizeHandle() const { return m_handle; }
    VirtualRowList* list() const { return m_list; }
    double lineOpacity() const;

Q_SIGNALS:
    // A proposed column width, unclamped.
    void widthProposed(double width);
    void deletionRequested(const ChatSessionSummary& session);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* createRow(QWidget* parent) override;
    void bindRow(QWidget* row, int index) override;
    qreal measureRow(int index, bool exact) override;
    int rowHeight(qreal measure, int width) const override;

    void syncHistory();
    void syncActiveSession();
    void syncFontSize();
    void restyle();
    // The texts and accessible names in the interface language.
    void applyTexts();
    std::optional<ChatSessionSummary> shownSession(const QWidget* row) const;

    PanelState& m_state;
    LocalizationManager& m_localization;
    Inputs m_inputs;
    std::optional<double> m_resizeStartWidth;
    bool m_isResizeHandleHovered = false;

    QWidget* m_column = nullptr;
    QWidget* m_storeNoticeBox = nullptr;  // holds the notice with its padding
    SessionStoreNoticeView* m_storeNotice = nullptr;
    QLabel* m_empty = nullptr;
    VirtualRowList* m_list = nullptr;
    SidebarResizeHandle* m_handle = nullptr;
    // What the rows show now: the history, the active session and the font size they were
    // last given, so a change is told to the rows it touches.
    SessionHistory m_history;
    std::optional<QUuid> m_shownActive;
    double m_fontSize = 0;
    TwoLineRowMetrics m_rowMetrics;
    QString m_deleteText;
};
