#pragma once

#include "config/ColorScheme.h"
#include "conversation_view/AssistantCardChrome.h"
#include "markdown/StyledText.h"
#include "markdown/selection/ConversationTextSelectionCoordinator.h"

#include <QPointer>

#include <optional>

class AssistantActionButton;
class ConversationColorResolver;
class ConversationSelectableTextView;
class ConversationTextSelectionCoordinator;
class CopyConfirmation;

// The card in which a reply shows a fenced code block (`code`, titled by its language) or a block
// the model marked for copying (`copyBody`): a header with the upper-case title, the back-fill and
// copy buttons at the trailing edge, over the block's selectable text.
class AssistantSpecialBlockCard : public AssistantCardChrome {
    Q_OBJECT

public:
    enum class Style { code, copyBody };

    struct Inputs {
        StyledText attributedText;
        std::optional<QString> headerTitle;
        Style style = Style::code;
        qreal fontSize = 16;
        QPointer<ConversationTextSelectionCoordinator> selectionCoordinator;
        QString selectionID;
        int selectionOrder = 0;
        bool showsBackfillActions = false;
        bool showsCopyAction = true;
        ColorScheme colorScheme = ColorScheme::light;
        // The built-in conversation colours when null.
        const ConversationColorResolver* colorResolver = nullptr;

        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    explicit AssistantSpecialBlockCard(const Inputs& inputs, QWidget* parent = nullptr);

    const Inputs& inputs() const { return m_inputs; }
    void setInputs(const Inputs& inputs);

    // The copy button's tap: asks for the copy and shows the check mark for 1.2 s after the last tap.
    void copyTapped();
    bool didCopy() const;

    AssistantActionButton* copyButton() const { return m_copy; }
    AssistantActionButton* backfillButton() const { return m_backfill; }
    ConversationSelectableTextView* body() const { return m_body; }
    const CopyConfirmation& copyConfirmation() const { return *m_confirmation; }

Q_SIGNALS:
    void copyRequested();
    void backfillRequested();

private:
    void refresh();

    Inputs m_inputs;
    CopyConfirmation* m_confirmation = nullptr;
    AssistantActionButton* m_backfill = nullptr;
    AssistantActionButton* m_copy = nullptr;
    ConversationSelectableTextView* m_body = nullptr;
};
