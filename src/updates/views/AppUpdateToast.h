#pragma once

#include "config/ColorScheme.h"

#include <QWidget>

// The short-lived capsule message at the bottom of the window. The widget leaves room around
// the capsule for its shadow; clicks do nothing.
class AppUpdateToast : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        ColorScheme colorScheme = ColorScheme::light;
        QString message;
        bool operator==(const Inputs&) const = default;
    };

    // Room for the shadow (radius 12, 8 down) around the capsule.
    static constexpr int shadowMargin = 22;

    explicit AppUpdateToast(QWidget* parent = nullptr);

    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return m_inputs; }
    QRectF capsuleRect() const;
    QRectF textRect() const;
    QColor fillColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Inputs m_inputs;
};
