#pragma once

#include "config/ColorScheme.h"
#include "ui_kit/HoverIconButton.h"

// The square symbol button of the reply's action row and of the card headers: 28 × 28 with a
// rounded hover fill, the symbol at max(font size − 4, 12), strong while active, optionally
// mirrored, and a delayed tooltip under it. Clicks arrive through clicked().
class AssistantActionButton : public HoverIconButton {
    Q_OBJECT

public:
    struct Inputs {
        QString systemName;
        qreal fontSize = 16;
        bool isActive = false;
        bool flipHorizontally = false;
        QString helpText;
        ColorScheme colorScheme = ColorScheme::light;
        // What a screen reader adds to the name (the help text): what the button acts on.
        QString accessibleDescription{};

        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    explicit AssistantActionButton(QWidget* parent = nullptr);
    AssistantActionButton(const Inputs& inputs, QWidget* parent = nullptr);

    const Inputs& inputs() const { return m_inputs; }
    void setInputs(const Inputs& inputs);

    // The symbol's size for a conversation font size.
    static qreal symbolSizeFor(qreal fontSize);

    // Which reply the button acts on, for a screen reader: every reply's actions are named alike.
    // Read after what the inputs' description says.
    void setPlaceDescription(const QString& place);

private:
    void restyle();
    void describe();

    Inputs m_inputs;
    QString m_place;
    bool m_styled = false;
};
