#pragma once

#include <QBasicTimer>
#include <QColor>
#include <QWidget>

class QPainter;

// The small indeterminate progress indicator: twelve spokes whose brightness turns round, 16 × 16
// unless resized. It turns only while shown. Takes no input.
class SmallSpinner : public QWidget {
    Q_OBJECT

public:
    explicit SmallSpinner(QWidget* parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    bool isSpinning() const { return m_timer.isActive(); }
    // The spoke drawn brightest, 0 to 11.
    int step() const { return m_step; }

    QSize sizeHint() const override { return {16, 16}; }

    // The spokes, the one at `step` brightest, drawn into a square of `rect`: for a view that
    // draws a spinner among its own content instead of holding one.
    static void paint(QPainter& painter, const QRectF& rect, const QColor& color, int step);
    static constexpr int spokeCount = 12;
    static constexpr int stepMs = 80;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QBasicTimer m_timer;
    QColor m_color = QColor(128, 128, 128);
    int m_step = 0;
};
