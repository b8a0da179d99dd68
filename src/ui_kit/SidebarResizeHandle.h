#pragma once

#include "config/ColorScheme.h"

#include <QPointF>
#include <QWidget>

#include <optional>

// The thin strip at a sidebar's trailing edge that the user drags to resize it: a left-right
// resize cursor over the whole strip and a one-pixel line down its middle, whose opacity the
// owner sets. A press never moves the window, and the first click into an inactive window
// already starts a drag. Translations are measured on the screen, not in the strip, so they
// stay right while the strip moves with the column it resizes.
class SidebarResizeHandle : public QWidget {
    Q_OBJECT

public:
    explicit SidebarResizeHandle(QWidget* parent = nullptr);

    void setLine(ColorScheme scheme, double opacity);
    double lineOpacity() const { return m_lineOpacity; }
    bool isDragging() const { return m_dragStart.has_value(); }

    QSize sizeHint() const override { return {12, 100}; }

Q_SIGNALS:
    void hoverChanged(bool hovered);
    void dragChanged(double translation);
    void dragEnded(double translation);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ColorScheme m_scheme = ColorScheme::light;
    double m_lineOpacity = 0.1;
    std::optional<QPointF> m_dragStart;
    double m_lastTranslationX = 0;
};
