#pragma once

#include "config/ColorScheme.h"

#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

class QPropertyAnimation;

// The reasoning header's label: text in the secondary colour across which a bright band sweeps
// from left to right, over and over, while the model thinks. Only the glyphs light up.
class ThinkingSweepLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal sweepProgress READ sweepProgress WRITE setSweepProgress)

public:
    struct Inputs {
        QString text;
        qreal fontSize = 15.5;
        bool isActive = false;
        ColorScheme colorScheme = ColorScheme::light;

        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    static constexpr qreal sweepStart = -0.35;
    static constexpr qreal sweepEnd = 1.25;
    static constexpr int sweepMs = 2400;
    static constexpr int settleMs = 180;

    explicit ThinkingSweepLabel(QWidget* parent = nullptr);

    const Inputs& inputs() const { return m_inputs; }
    void setInputs(const Inputs& inputs);

    qreal sweepProgress() const { return m_progress; }
    void setSweepProgress(qreal progress);
    // The running animation of the band, if any (tests pause it to look at one position).
    QPropertyAnimation* sweepAnimation() const { return m_animation; }

    // The band's rectangle over a label of width w and height h at a progress: b = max(1.35 w, 64)
    // wide, h + 2 high, moved right by (b + w) × progress − b.
    static QRectF bandRect(qreal width, qreal height, qreal progress);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QFont labelFont() const;
    void applyActive();

    Inputs m_inputs;
    qreal m_progress = sweepStart;
    bool m_appliedActive = false;
    QPointer<QPropertyAnimation> m_animation;
};
