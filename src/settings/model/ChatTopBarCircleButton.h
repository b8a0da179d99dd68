#pragma once

#include "settings/model/ColorSchemeAware.h"
#include "ui_kit/HoverIconButton.h"

#include <functional>

// A round 36 × 36 symbol button of the top bar on a translucent disc; only the disc
// takes clicks, not the corners of its square.
class ChatTopBarCircleButton : public HoverIconButton, public ColorSchemeAware {
    Q_OBJECT

public:
    ChatTopBarCircleButton(const QString& systemName, const QString& helpText, std::function<void()> action,
                           QWidget* parent = nullptr);
    QSize sizeHint() const override { return {36, 36}; }

protected:
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;
    void colorSchemeChanged() override;
};
