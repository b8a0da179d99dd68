#pragma once

#include "config/ColorScheme.h"

#include <QWidget>

class SidebarResizeHandle;

// The 12-wide strip beside the sidebar: the sidebar's surface, the drag handle over its whole
// area, and the 1-wide edge line along its trailing edge whose opacity shows idle (0.12),
// hovered (0.22) and dragging (0.30).
class MainSidebarResizeColumn : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        ColorScheme colorScheme = ColorScheme::light;
        bool isHovered = false;
        bool isDragging = false;
        bool operator==(const Inputs&) const = default;
    };

    static constexpr int stripWidth = 12;

    explicit MainSidebarResizeColumn(QWidget* parent = nullptr);

    void setInputs(const Inputs& inputs);
    SidebarResizeHandle* handle() const { return m_handle; }
    qreal lineOpacity() const;
    QColor lineColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Inputs m_inputs;
    SidebarResizeHandle* m_handle = nullptr;
};
