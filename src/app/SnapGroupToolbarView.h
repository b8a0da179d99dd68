#pragma once

#include "app/FloatingPanelFrame.h"

#include <QList>
#include <QWidget>

class HoverIconButton;
class QTimer;

// The window-operations control at the right end of the floating panel's title row: a round
// trigger that, while the pointer is over it, gives way to a strip of four buttons snapping
// the panel to the left, right, top or bottom half of its screen. Leaving the control
// collapses the strip 0.14 s later; coming back within that time keeps it open. Clicking the
// trigger itself does nothing.
class SnapGroupToolbarView : public QWidget {
    Q_OBJECT

public:
    using Edge = FloatingPanelFrame::Edge;
    static constexpr int panelButtonDiameter = 32;
    static constexpr int triggerDiameter = 36;
    static constexpr int panelHorizontalPadding = 6;
    static constexpr int panelVerticalPadding = 4;
    static constexpr int panelSpacing = 2;
    static constexpr int collapseDelayMs = 140;
    static inline const QList<Edge> orderedEdges{Edge::left, Edge::right, Edge::top, Edge::bottom};

    static QString symbolName(Edge edge);
    static QString helpText(Edge edge);

    explicit SnapGroupToolbarView(QWidget* parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    HoverIconButton* trigger() const { return m_trigger; }
    HoverIconButton* edgeButton(Edge edge) const;
    QWidget* strip() const { return m_strip; }
    QSize sizeHint() const override;

Q_SIGNALS:
    void snapRequested(FloatingPanelFrame::Edge edge);
    void expandedChanged(bool expanded);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setExpanded(bool expanded);
    void scheduleCollapse();
    void cancelPendingCollapse();
    void collapseIfLeft();

    HoverIconButton* m_trigger = nullptr;
    QWidget* m_strip = nullptr;
    QList<HoverIconButton*> m_edgeButtons;
    QTimer* m_collapseTimer = nullptr;
    bool m_expanded = false;
    bool m_triggerHovered = false;
    bool m_stripHovered = false;
};
