#pragma once

#include "config/ColorScheme.h"

#include <QAbstractButton>

class QPainter;

// The sidebar's wordmark "quorvi" (gold, then blue) on a rounded hover fill; a click returns
// to the home page. At least max(floor(F + 30), 46) high.
class MainSidebarBrandButton : public QAbstractButton {
    Q_OBJECT

public:
    struct Inputs {
        double fontSize = 16;
        ColorScheme colorScheme = ColorScheme::light;
        bool operator==(const Inputs&) const = default;
    };

    explicit MainSidebarBrandButton(QWidget* parent = nullptr);

    void setInputs(const Inputs& inputs);
    bool isHovered() const { return m_hovered; }
    QColor fillColor() const;
    QSize sizeHint() const override;
    // Draws the wordmark 12 from the left of `area`, centred in its height: one run of text in
    // two colours, laid out for the painter's own surface.
    static void paintWordmark(QPainter& painter, const QRectF& area);

Q_SIGNALS:
    void hoveredChanged(bool hovered);

protected:
    // The rounded shape takes the clicks, not the corners outside it.
    bool hitButton(const QPoint& position) const override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Inputs m_inputs;
    bool m_hovered = false;
};
