#pragma once

#include "config/ColorScheme.h"

#include <QAbstractButton>

// The round send/stop button: an upward arrow, or a stop square while a reply is pending,
// on a circle that dims (and the whole button with it) while nothing can be sent.
class ComposerSendButton : public QAbstractButton {
    Q_OBJECT

public:
    struct Inputs {
        bool hasPendingReply = false;
        bool isActive = false;  // pending or sendable
        ColorScheme colorScheme = ColorScheme::light;
        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    explicit ComposerSendButton(QWidget* parent = nullptr);
    void setInputs(const Inputs& inputs);
    QString symbolName() const;
    double drawOpacity() const { return m_inputs.isActive ? 1.0 : 0.8; }
    QColor circleColor() const;

    QSize sizeHint() const override { return {34, 34}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Inputs m_inputs;
};
