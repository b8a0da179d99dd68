/*
 * Shows one code or copy block of a reply as a card: an upper-cased header title, back-fill and
 * copy buttons, and a word-wrapping selectable text body. The constructor builds the buttons and
 * body, routes their clicks to the card's signals, and calls refresh() again whenever the copy
 * confirmation or the language changes. setInputs() puts new text into the body and then refreshes
 * the chrome.
 */
#include "conversation_view/AssistantSpecialBlockCard.h"

#include "config/LocalizationManager.h"
#include "conversation_view/AssistantActionButton.h"
#include "conversation_view/ConversationViewColors.h"
#include "conversation_view/CopyConfirmation.h"
#include "markdown/selection/ConversationSelectableTextView.h"

#include <QHBoxLayout>

namespace {

// Makes the body's text from the inputs, with word wrap on and registration with the selection
// coordinator under the inputs' selection id and order.
ConversationSelectableText bodyText(const AssistantSpecialBlockCard::Inputs& inputs) {
    ConversationSelectableText text;
    text.attributedText = inputs.attributedText;
    text.colorScheme = inputs.colorScheme;
    text.colorResolver = inputs.colorResolver;
    text.selectionCoordinator = inputs.selectionCoordinator;
    text.selectionID = inputs.selectionID;
    text.selectionOrder = inputs.selectionOrder;
    text.maximumNumberOfLines = 0;
    text.lineBreakMode = QTextOption::WordWrap;
    text.registerWithCoordinator = true;
    return text;
}

}  // namespace

AssistantSpecialBlockCard::AssistantSpecialBlockCard(const Inputs& inputs, QWidget* parent)
    : AssistantCardChrome(parent), m_inputs(inputs), m_confirmation(new CopyConfirmation(this)) {
    setObjectName(QStringLiteral("assistantSpecialBlockCard"));
    const BackfillAndCopy buttons = addBackfillAndCopyButtons();
    m_backfill = buttons.backfill;
    m_copy = buttons.copy;
    m_body = new ConversationSelectableTextView(bodyText(inputs), this);
    m_body->setObjectName(QStringLiteral("cardBody"));
    setContent(m_body);
    connect(m_backfill, &QAbstractButton::clicked, this, &AssistantSpecialBlockCard::backfillRequested);
    connect(m_copy, &QAbstractButton::clicked, this, &AssistantSpecialBlockCard::copyTapped);
    connect(m_confirmation, &CopyConfirmation::didCopyChanged, this, &AssistantSpecialBlockCard::refresh);
    connect(&LocalizationManager::shared(), &LocalizationManager::languageChanged, this,
            &AssistantSpecialBlockCard::refresh);
    refresh();
}

void AssistantSpecialBlockCard::setInputs(const Inputs& inputs) {
    // Equal inputs leave the body and chrome untouched, so a repeated identical update rebuilds
    // nothing.
    if (inputs == m_inputs)
        return;
    m_inputs = inputs;
    m_body->apply(bodyText(inputs));
    refresh();
}

bool AssistantSpecialBlockCard::didCopy() const {
    return m_confirmation->didCopy();
}

void AssistantSpecialBlockCard::copyTapped() {
    // The copy request goes out first. Marking the confirmation then fires didCopyChanged, whose
    // refresh() redraws the copy button as copied.
    Q_EMIT copyRequested();
    m_confirmation->copied();
}

void AssistantSpecialBlockCard::refresh() {
    const ColorScheme scheme = m_inputs.colorScheme;
    // Only Style::code takes the code card's fill, border and accessibility label; every other
    // style takes the copy card's.
    const bool code = m_inputs.style == Style::code;
    setColors(
        (code ? ConversationViewColors::codeCardFill() : ConversationViewColors::copyCardFill()).resolve(scheme),
        (code ? ConversationViewColors::codeCardBorder() : ConversationViewColors::copyCardBorder()).resolve(scheme),
        ConversationViewColors::cardTitle().resolve(scheme));
    setFontSize(m_inputs.fontSize);
    // Without a header title the card's title is empty.
    setTitle(m_inputs.headerTitle.value_or(QString()).toUpper());
    refreshBackfillAndCopy({m_backfill, m_copy}, m_inputs.showsBackfillActions, m_inputs.showsCopyAction,
                           m_confirmation->didCopy(), m_inputs.fontSize, scheme,
                           code ? QStringLiteral("message.copyCodeA11y") : QStringLiteral("message.copyTextA11y"));
}
