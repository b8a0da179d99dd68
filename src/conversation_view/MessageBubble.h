#pragma once

#include "conversation_view/MessageBubbleInputs.h"
#include "markdown/selection/ConversationTextSelectionCoordinator.h"

#include <QPointer>
#include <QWidget>

#include <algorithm>

class AssistantMessageView;
class ConversationSelectableTextView;
class UserMessageBubbleView;

// One chat message of the conversation list: a question as a grey bubble at the right edge of
// the row, a reply filling the row from the left. It redraws only when its inputs are unequal
// to the ones it shows (see MessageBubbleInputs), and it lays out its own children for the
// row's width; the list asks arrange() for the height. Every text registers with the list's
// selection coordinator. GUI thread.
class MessageBubble : public QWidget {
    Q_OBJECT

public:
    static constexpr double verticalPadding = 2;
    static constexpr double assistantHorizontalPadding = 10;
    // The width a reply is laid out at in a row of the given width.
    static int assistantWidth(int rowWidth) { return std::max(rowWidth - 2 * int(assistantHorizontalPadding), 1); }

    MessageBubble(ConversationTextSelectionCoordinator* coordinator, QWidget* parent = nullptr);

    // Returns early when equal; a redraw makes the next arrange() lay the bubble out again.
    void setInputs(const MessageBubbleInputs& inputs);
    // Replaced on every update.
    void setActions(const MessageBubbleActions& actions);
    const MessageBubbleInputs& inputs() const { return m_inputs; }
    // Lays the bubble out across the row's width and returns its height.
    int arrange(int rowWidth);
    int arrangedHeight() const { return m_height; }
    // Lays out the long texts' pieces that reach into a rectangle (in the bubble's coordinates)
    // before they are drawn; true when that changed a height (the next arrange() measures again).
    bool layOutVisible(const QRect& rect);
    // The long text (laid out in pieces) under a y of the bubble, if any.
    ConversationSelectableTextView* longTextAt(int y) const;
    // A reply of very many parts makes only those near what is seen (see
    // AssistantMessageView::eagerParts). Then the part under a y of the bubble, if any, and the
    // top of a part, in the bubble.
    void setMakesPartsNearView(bool nearView);
    std::optional<qsizetype> partIndexAt(int y) const;
    std::optional<int> partTop(qsizetype index) const;
    // A bubble on its way out lets go of its reply's parts a few at a time, the last first: at most
    // `count` of them; how many it let go of (none once there are none left). It shows nothing more.
    qsizetype dropParts(qsizetype count);
    // How often the inputs changed the bubble (equal inputs do not count).
    int redrawCount() const { return m_redrawCount; }

    UserMessageBubbleView* userView() const { return m_user; }
    AssistantMessageView* assistantView() const { return m_assistant; }

Q_SIGNALS:
    // The bubble's height for its width changed by itself (a toggle, a card's own change).
    void heightChanged();

private:
    // Who wrote the message, in the interface language.
    void applyName();

    QPointer<ConversationTextSelectionCoordinator> m_coordinator;
    MessageBubbleInputs m_inputs;
    MessageBubbleActions m_actions;
    bool m_hasInputs = false;
    bool m_dirty = true;
    int m_rowWidth = -1;
    int m_height = 0;
    int m_redrawCount = 0;
    bool m_makesPartsNearView = false;
    UserMessageBubbleView* m_user = nullptr;
    AssistantMessageView* m_assistant = nullptr;
};
