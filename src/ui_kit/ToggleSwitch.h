#pragma once

#include "config/ColorScheme.h"

#include <QAbstractButton>
#include <QColor>

class QVariantAnimation;

// An on/off switch: a capsule track with a round knob that slides across in 0.15 s.
// Checkable; the label text is only its accessible name. 38 × 22 unless resized.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    void setColorScheme(ColorScheme scheme);
    ColorScheme colorScheme() const { return m_scheme; }
    // The track's colour while on.
    void setOnColor(const QColor& color);
    // Where the knob stands: 0 off, 1 on (between while it slides).
    qreal knobPosition() const { return m_position; }

    QSize sizeHint() const override { return {38, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void slideTo(bool on);

    QVariantAnimation* m_slide = nullptr;
    ColorScheme m_scheme = ColorScheme::light;
    QColor m_onColor = QColor::fromRgbF(0.24f, 0.78f, 0.43f);
    qreal m_position = 0;
};
