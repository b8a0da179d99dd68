#pragma once

#include "chat/ChatSessionSummary.h"
#include "config/ColorScheme.h"

#include <QHash>
#include <QUuid>
#include <QWidget>

#include <optional>

class FloatingHistorySessionRow;
class LocalizationManager;
class PanelState;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class SidebarResizeHandle;

// The column of the user's sessions at the leading edge of the floating chat surface: one row
// per session of PanelState's history, the active one highlighted; a click opens the session,
// a row's context menu asks for its deletion, and the strip at the trailing edge proposes new
// column widths, which the owner clamps, stores and passes back in.
class FloatingHistorySidebarView : public QWidget {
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
    FloatingHistorySessionRow* row(const QUuid& id) const { return m_rows.value(id); }
    QList<FloatingHistorySessionRow*> rowsInOrder() const;
    QLabel* emptyLabel() const { return m_empty; }
    SidebarResizeHandle* resizeHandle() const { return m_handle; }
    QScrollArea* list() const { return m_scroll; }
    double lineOpacity() const;

Q_SIGNALS:
    // A proposed column width, unclamped.
    void widthProposed(double width);
    void deletionRequested(const ChatSessionSummary& session);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildRows();
    void restyle();

    PanelState& m_state;
    LocalizationManager& m_localization;
    Inputs m_inputs;
    std::optional<double> m_resizeStartWidth;
    bool m_isResizeHandleHovered = false;

    QWidget* m_column = nullptr;
    QLabel* m_empty = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_rowsHost = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    SidebarResizeHandle* m_handle = nullptr;
    QHash<QUuid, FloatingHistorySessionRow*> m_rows;
    QList<QUuid> m_order;
};
