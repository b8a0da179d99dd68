#pragma once

#include "config/ColorScheme.h"
#include "ui_kit/FocusMarkOverlay.h"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>

class QVariantAnimation;

// An on/off switch: a capsule track with a round knob that slides across in 0.15 s.
// Checkable; the label text is only its accessible name. 38 × 22 unless resized. The keyboard's
// mark rings it clear of the track, in the room around it (no one colour stands out from the
// window and from both colours of the track).
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    ~ToggleSwitch() override;

    void setColorScheme(ColorScheme scheme);
    ColorScheme colorScheme() const { return m_scheme; }
    // The track's colour while on.
    void setOnColor(const QColor& color);
    // Where the knob stands: 0 off, 1 on (between while it slides).
    qreal knobPosition() const { return m_position; }

    QSize sizeHint() const override { return {38, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void slideTo(bool on);
    // Shows, places or hides the ring around the switch as the mark is shown or not.
    void syncMark();

    QVariantAnimation* m_slide = nullptr;
    ColorScheme m_scheme = ColorScheme::light;
    QColor m_onColor = QColor::fromRgbF(0.24f, 0.78f, 0.43f);
    qreal m_position = 0;
    // Laid over the switch and the room around it, by a widget around the switch.
    QPointer<FocusMarkOverlay> m_mark;
};
