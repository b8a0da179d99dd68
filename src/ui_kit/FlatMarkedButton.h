#pragma once

#include <QPushButton>

// A push button that draws the keyboard's focus mark itself: the style draws no focus on a flat
// button, and on a raised one only its default frame, which hardly stands out.
class FlatMarkedButton : public QPushButton {
public:
    explicit FlatMarkedButton(const QString& text = {}, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
