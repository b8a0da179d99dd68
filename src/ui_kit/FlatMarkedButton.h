#pragma once

#include <QPushButton>

// A flat push button that draws the keyboard's focus mark itself: the style draws no focus on a
// flat button.
class FlatMarkedButton : public QPushButton {
public:
    explicit FlatMarkedButton(const QString& text = {}, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
