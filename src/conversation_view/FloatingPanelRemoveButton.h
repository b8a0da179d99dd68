#pragma once

#include "config/ColorScheme.h"

#include <QAbstractButton>

// The small round button with a cross that removes an attachment or a quote. Its look does not
// change on hover; only the circle takes clicks. GUI thread.
class FloatingPanelRemoveButton : public QAbstractButton {
    Q_OBJECT

public:
    struct Inputs {
        double diameter = 22;
        QString helpText;
        ColorScheme colorScheme = ColorScheme::light;
        // Drawn over a picture (an image chip's thumbnail): the circle gets a backing of its own
        // that keeps the cross readable whatever the picture shows there.
        bool overPicture = false;

        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    explicit FloatingPanelRemoveButton(QWidget* parent = nullptr);

    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return m_inputs; }
    // The cross's font size: 9 up to a diameter of 22, 10 above.
    static double crossSize(double diameter);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    Inputs m_inputs;
};
