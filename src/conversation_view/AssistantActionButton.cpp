/*
 * Styles a HoverIconButton from one Inputs value. restyle pushes the symbol, size, mirroring,
 * colors and help text onto the base class. describe builds the accessible description from the
 * inputs' description and the place, joined by a line feed, with empty parts left out.
 */
#include "conversation_view/AssistantActionButton.h"

#include "conversation_view/ConversationViewColors.h"
#include "ui_kit/AccessibleRole.h"

#include <algorithm>

AssistantActionButton::AssistantActionButton(QWidget* parent) : AssistantActionButton(Inputs{}, parent) {}

AssistantActionButton::AssistantActionButton(const Inputs& inputs, QWidget* parent) : HoverIconButton(parent) {
    setObjectName(QStringLiteral("assistantActionButton"));
    // Read as the toolkit's button, and not showing while its message is scrolled out of view.
    AccessibleRole::set(this, QAccessible::Button);
    setCornerRadius(8);
    m_inputs = inputs;
    restyle();
}

qreal AssistantActionButton::symbolSizeFor(qreal fontSize) {
    // Example: font size 16 gives 12, 20 gives 16, and 14 still gives 12 because of the floor.
    return std::max(fontSize - 4, 12.0);
}

void AssistantActionButton::setInputs(const Inputs& inputs) {
    // Equal inputs skip restyling once the button has been styled. The constructor's restyle sets
    // m_styled, so repeated identical setInputs calls cost nothing.
    if (m_styled && inputs == m_inputs)
        return;
    m_inputs = inputs;
    restyle();
}

void AssistantActionButton::restyle() {
    m_styled = true;
    setSymbolName(m_inputs.systemName);
    setSymbolSize(symbolSizeFor(m_inputs.fontSize));
    setMirrored(m_inputs.flipHorizontally);
    const auto& symbol =
        m_inputs.isActive ? ConversationViewColors::actionSymbolActive() : ConversationViewColors::actionSymbol();
    setSymbolColor(symbol.resolve(m_inputs.colorScheme));
    setHoverFill(ConversationViewColors::actionHoverFill().resolve(m_inputs.colorScheme));
    setHelpText(m_inputs.helpText);
    describe();
    setTooltipColorScheme(m_inputs.colorScheme);
}

void AssistantActionButton::setPlaceDescription(const QString& place) {
    if (place == m_place)
        return;
    m_place = place;
    describe();
}

void AssistantActionButton::describe() {
    QStringList parts;
    for (const QString& part : {m_inputs.accessibleDescription, m_place}) {
        if (!part.isEmpty())
            parts << part;
    }
    const QString description = parts.join(QLatin1Char('\n'));
    // The description is set only when it differs from the current one.
    if (accessibleDescription() != description)
        setAccessibleDescription(description);
}
