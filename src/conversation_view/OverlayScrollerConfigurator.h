#pragma once

#include "config/ColorScheme.h"

#include <QScrollBar>

#include <optional>

class QAbstractScrollArea;

// A thin scroll bar drawn over an edge of a scroll area's content (the right edge when vertical,
// the bottom edge when horizontal): a rounded handle without a track or arrows, shown only while
// there is something to scroll.
class OverlayScrollBar : public QScrollBar {
    Q_OBJECT

public:
    static constexpr int thickness = 8;

    explicit OverlayScrollBar(QWidget* parent = nullptr);
    OverlayScrollBar(Qt::Orientation orientation, QWidget* parent);

    // The handle's rectangle in the bar's coordinates; empty when nothing scrolls.
    QRectF handleRect() const;
    // White handles over dark content, black over light.
    void setColorScheme(ColorScheme scheme);
    ColorScheme colorScheme() const { return m_scheme; }

protected:
    void sliderChange(SliderChange change) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // Along the bar: its length, and where a point lies.
    qreal length() const;
    qreal along(const QPointF& point) const;

    std::optional<qreal> m_grabOffset;
    bool m_hovered = false;
    // Where the handle was last asked to be drawn, in the bar's coordinates.
    QRect m_paintedHandle;
    ColorScheme m_scheme = ColorScheme::light;
};

// Gives a scroll area the conversation's scrollers: no horizontal bar at all, and in place of the
// vertical bar a thin one over the content's right edge, shown only as needed. Running it again
// on the same area changes nothing; a null area is left alone.
namespace OverlayScrollerConfigurator {

void configure(QAbstractScrollArea* area);
// The overlay bar of a configured area, else null.
OverlayScrollBar* overlayBar(const QAbstractScrollArea* area);

}  // namespace OverlayScrollerConfigurator
