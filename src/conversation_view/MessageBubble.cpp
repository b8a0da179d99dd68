/*
 * Holds one message of the list and keeps exactly one child view for it, chosen by the message's
 * role: a user bubble view or an assistant view, deleting the other kind on a switch. Accepted
 * inputs mark the bubble dirty; arrange() then lays the child out for the row's width and caches
 * the height until new inputs, a new width or a child's heightChanged mark it dirty again. Actions
 * and the near-view setting are stored so a child created later receives them. Queries about parts
 * and long texts go to the assistant view, with y translated into its coordinates.
 */
#include "conversation_view/MessageBubble.h"

#include "config/LocalizationManager.h"
#include "conversation_view/AssistantMessageView.h"
#include "conversation_view/MessageListMetrics.h"
#include "conversation_view/UserMessageBubbleView.h"
#include "ui_kit/AccessibleRole.h"

MessageBubble::MessageBubble(ConversationTextSelectionCoordinator* coordinator, QWidget* parent)
    : QWidget(parent), m_coordinator(coordinator) {
    setObjectName(QStringLiteral("messageBubble"));
    // A reply that grows repaints its new part only; the bubble draws nothing itself.
    setAttribute(Qt::WA_StaticContents);
    // A screen reader reaching a message says who wrote it, then reads its text: a group named by
    // its speaker, around the message's texts and controls.
    AccessibleRole::set(this, QAccessible::Grouping);
    // Re-names the group whenever the interface language changes.
    connect(&LocalizationManager::shared(), &LocalizationManager::languageChanged, this, &MessageBubble::applyName);
}

void MessageBubble::applyName() {
    const QString speaker = LocalizationManager::shared().localized(m_inputs.message.role == ChatMessage::Role::user
                                                                        ? QStringLiteral("message.speaker.user")
                                                                        : QStringLiteral("message.speaker.assistant"));
    // Set only when it changes: every streamed piece comes through here.
    if (accessibleName() != speaker)
        setAccessibleName(speaker);
}

void MessageBubble::setInputs(const MessageBubbleInputs& inputs) {
    // The first call always passes because `m_hasInputs` starts false; dropParts() clears it again
    // so equal inputs are applied after parts were let go.
    if (m_hasInputs && inputs == m_inputs)
        return;
    m_hasInputs = true;
    m_inputs = inputs;
    // Counts only inputs that passed the equality check.
    ++m_redrawCount;
    m_dirty = true;
    applyName();
    if (inputs.message.role == ChatMessage::Role::user) {
        // A message whose role changes loses the old child view and everything it held; the new
        // view starts fresh.
        delete m_assistant;
        m_assistant = nullptr;
        if (!m_user) {
            m_user = new UserMessageBubbleView(m_coordinator, this);
            // The stored actions reach a view created after setActions() was called.
            m_user->setActions(m_actions);
            // A child's own height change marks the bubble dirty so the next arrange() measures
            // again even at the same width, then tells the list.
            connect(m_user, &UserMessageBubbleView::heightChanged, this, [this] {
                m_dirty = true;
                Q_EMIT heightChanged();
            });
            m_user->show();
        }
        m_user->setInputs(inputs);
    } else {
        delete m_user;
        m_user = nullptr;
        if (!m_assistant) {
            m_assistant = new AssistantMessageView(m_coordinator, this);
            m_assistant->setActions(m_actions);
            m_assistant->setMakesPartsNearView(m_makesPartsNearView);
            connect(m_assistant, &AssistantMessageView::heightChanged, this, [this] {
                m_dirty = true;
                Q_EMIT heightChanged();
            });
            m_assistant->show();
        }
        m_assistant->setInputs(inputs);
    }
}

void MessageBubble::setActions(const MessageBubbleActions& actions) {
    m_actions = actions;
    if (m_user)
        m_user->setActions(actions);
    if (m_assistant)
        m_assistant->setActions(actions);
}

bool MessageBubble::layOutVisible(const QRect& rect) {
    // Only the assistant view has long texts in pieces. The rectangle moves from bubble into view
    // coordinates; false leaves the cached height valid.
    if (!m_assistant || !m_assistant->layOutVisible(rect.translated(-m_assistant->pos())))
        return false;
    m_dirty = true;
    return true;
}

ConversationSelectableTextView* MessageBubble::longTextAt(int y) const {
    // The view sits 2 below the bubble's top, so y 50 in the bubble is 48 in the view.
    return m_assistant ? m_assistant->longTextAt(y - m_assistant->y()) : nullptr;
}

qsizetype MessageBubble::dropParts(qsizetype count) {
    // The parts shown no longer match `m_inputs`, so the next setInputs() must rebuild even when
    // equal.
    m_hasInputs = false;
    return m_assistant ? m_assistant->dropParts(count) : 0;
}

void MessageBubble::setMakesPartsNearView(bool nearView) {
    m_makesPartsNearView = nearView;
    if (m_assistant)
        m_assistant->setMakesPartsNearView(nearView);
}

std::optional<qsizetype> MessageBubble::partIndexAt(int y) const {
    return m_assistant ? m_assistant->partIndexAt(y - m_assistant->y()) : std::nullopt;
}

std::optional<int> MessageBubble::partTop(qsizetype index) const {
    const std::optional<int> top = m_assistant ? m_assistant->partTop(index) : std::nullopt;
    // The view's top is added back: a part at 30 in the view is at 32 in the bubble.
    return top ? std::optional<int>(m_assistant->y() + *top) : std::nullopt;
}

int MessageBubble::arrange(int rowWidth) {
    // Clean and same width: the cached height is returned without touching the children.
    if (!m_dirty && rowWidth == m_rowWidth)
        return m_height;
    m_dirty = false;
    m_rowWidth = rowWidth;
    const int pad = int(verticalPadding);
    int inner = 0;
    if (m_user) {
        // The user bubble sizes itself; its own width sets its x, so in a 600 row a 300-wide
        // bubble sits at x 300.
        inner = m_user->arrange();
        // At the trailing edge of the row.
        m_user->move(rowWidth - m_user->width(), pad);
    } else if (m_assistant) {
        const int side = int(assistantHorizontalPadding);
        // A reply is inset 10 on each side: a 600 row lays it out 580 wide at x 10; widths never
        // drop below 1.
        const int width = assistantWidth(rowWidth);
        inner = m_assistant->arrange(width);
        m_assistant->setGeometry(side, pad, width, inner);
    }
    // Padding above and below: an inner height of 120 gives 124.
    m_height = inner + 2 * pad;
    resize(rowWidth, m_height);
    return m_height;
}
