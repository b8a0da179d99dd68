#pragma once

#include "app/FloatingPanelFrame.h"

#include <QList>
#include <QWidget>

class HoverIconButton;
class ScaleFadeEffect;
class QKeyEvent;
class QTimer;
class QVariantAnimation;

// The window-operations control at the right end of the floating panel's title row: a round
// trigger that, while the pointer is over it, gives way to a strip of four buttons snapping
// the panel to the left, right, top or bottom half of its screen. Leaving the control
// collapses the strip 0.14 s later; coming back within that time keeps it open. Clicking the
// trigger itself does nothing. The two give way to each other over 0.18 s, easing in and out:
// the one going fades out and shrinks to 0.94 towards the trailing edge, the one coming fades
// in and grows from 0.94; each takes the pointer only once it is the one shown.
// From the keyboard, Return or Space on the trigger opens the strip with the focus on its first
// button; Tab and the arrows go round its buttons, Return or Space presses one as a click does,
// and Escape closes it and gives the focus back to the trigger. A strip opened so stays open
// while the focus is on it, wherever the pointer is.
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
    static constexpr int expansionAnimationMs = 180;
    static constexpr double hiddenScale = 0.94;
    static inline const QList<Edge> orderedEdges{Edge::left, Edge::right, Edge::top, Edge::bottom};

    static QString symbolName(Edge edge);
    static QString helpText(Edge edge);

    explicit SnapGroupToolbarView(QWidget* parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    // How far the strip has come out, eased: 0 collapsed, 1 expanded.
    double expansionProgress() const { return m_progress; }
    QVariantAnimation* expansionAnimation() const { return m_animation; }
    double stripOpacity() const { return m_progress; }
    double stripScale() const { return hiddenScale + (1 - hiddenScale) * m_progress; }
    double triggerOpacity() const { return 1 - m_progress; }
    double triggerScale() const { return 1 - (1 - hiddenScale) * m_progress; }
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
    void applyProgress(double progress);
    void scheduleCollapse();
    void cancelPendingCollapse();
    void collapseIfLeft();
    void openByKeys();
    void closeByKeys();
    bool handleStripKey(QWidget* button, QKeyEvent* key);

    HoverIconButton* m_trigger = nullptr;
    QWidget* m_strip = nullptr;
    QList<HoverIconButton*> m_edgeButtons;
    QTimer* m_collapseTimer = nullptr;
    QVariantAnimation* m_animation = nullptr;
    ScaleFadeEffect* m_stripEffect = nullptr;
    ScaleFadeEffect* m_triggerEffect = nullptr;
    double m_progress = 0;
    bool m_expanded = false;
    bool m_triggerHovered = false;
    bool m_stripHovered = false;
    bool m_heldByFocus = false;
};
