#pragma once

#include <QPointer>
#include <QWidget>

// The keyboard's focus mark of another widget (its target), drawn by a widget of its own laid
// over it: the ring can then lie clear of the target (around a text, with room to spare) or round
// the box the target sits in, and nothing moves for it. Clicks and drops pass through it to what
// lies below, and it never takes the focus. It shows the mark while KeyboardFocus would on the
// target; the owner places it and tells it to repaint when the target's focus changes.
class FocusMarkOverlay : public QWidget {
    Q_OBJECT

public:
    explicit FocusMarkOverlay(QWidget* parent = nullptr);

    QWidget* target() const { return m_target; }
    void setTarget(QWidget* target);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> m_target;
    qreal m_radius = 6;
};
