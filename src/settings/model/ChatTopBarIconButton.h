#pragma once

#include "settings/model/ColorSchemeAware.h"
#include "ui_kit/HoverIconButton.h"

#include <functional>

// A 28 × 28 symbol button of the top bar with a rounded hover fill and a tooltip.
class ChatTopBarIconButton : public HoverIconButton, public ColorSchemeAware {
    Q_OBJECT

public:
    ChatTopBarIconButton(const QString& systemName, const QString& helpText, std::function<void()> action,
                         QWidget* parent = nullptr);

protected:
    void colorSchemeChanged() override;
};
