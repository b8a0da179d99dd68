#pragma once

#include "conversation_view/MessageBubbleInputs.h"
#include "markdown/AssistantDisplaySegment.h"
#include "markdown/AssistantSegmentChooser.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class AssistantActionButton;
class ConversationSelectableTextView;
class CopyConfirmation;
#include "markdown/selection/ConversationTextSelectionCoordinator.h"
class QLabel;

// The reply side of a message bubble, filling the row from the left: the reasoning header with
// its collapsible reasoning card, the reply segment by segment (styled text, code and copy cards,
// native tables), the warning line and, once the reply is finished, the action row. A streaming
// reply re-lays out only the segments that changed. GUI thread.
class AssistantMessageView : public QWidget {
    Q_OBJECT

public:
    AssistantMessageView(ConversationTextSelectionCoordinator* coordinator, QWidget* parent = nullptr);
    ~AssistantMessageView() override;

    void setInputs(const MessageBubbleInputs& inputs);
    void setActions(const MessageBubbleActions& actions) { m_actions = actions; }
    // Lays the content out at the width and returns its height.
    int arrange(int width);

    // --- Derived values
    static std::optional<QString> trimmedReasoningText(const ChatMessage& message);
    static std::optional<QString> trimmedWarningText(const ChatMessage& message);
    static bool hasText(const ChatMessage& message);
    static bool showsReasoningSection(const ChatMessage& message, bool isPending);

    // --- State and parts, read back by tests
    bool isThinkingExpanded() const { return m_thinkingExpanded; }
    bool didCopyAssistantMessage() const;
    const CopyConfirmation& copyConfirmation() const { return *m_copyConfirmation; }
    // A button of the action row by its object name ("copyButton", "likeButton", …).
    AssistantActionButton* actionButton(const QString& name) const;
    QWidget* reasoningHeader() const { return m_header; }
    QWidget* reasoningCard() const { return m_reasoningCard; }
    QLabel* warningLabel() const { return m_warning; }
    QWidget* actionRow() const { return m_actionRow; }
    // The segment views in order, and their ids ("assistant.body" for a reply without segments).
    QList<QWidget*> segmentViews() const;
    QStringList segmentIDs() const;

    // The header button's action and the copy button's action.
    void toggleThinking();
    void copyAssistantReply();

Q_SIGNALS:
    // The content's height changed by itself (the reasoning card opened or closed, a card
    // settled its height).
    void heightChanged();

protected:
    bool event(QEvent* event) override;

private:
    struct Slot {
        QString id;
        AssistantDisplaySegment::Kind kind = AssistantDisplaySegment::Kind::regular;
        QWidget* view = nullptr;
        // What the view shows, to skip rebuilding an unchanged segment while the reply streams.
        std::optional<AssistantDisplaySegment> shown;
        int shownIndex = -1;
        bool shownPending = false;
        ColorScheme shownScheme = ColorScheme::light;
        bool shownBackfill = false;
        double shownFontSize = 0;
        int height = -1;
        int heightWidth = -1;
    };

    void updateHeader();
    void updateReasoningCard();
    void updateBody();
    void updateWarning();
    void updateActionRow();
    Slot makeSlot(const AssistantDisplaySegment& segment);
    void applySlot(Slot& slot, const AssistantDisplaySegment& segment, int index);
    const Slot* slotFor(const QWidget* view) const;
    QString selectionBase() const;

    QPointer<ConversationTextSelectionCoordinator> m_coordinator;
    MessageBubbleInputs m_inputs;
    MessageBubbleActions m_actions;
    bool m_hasInputs = false;
    AssistantSegmentChooser m_segments;

    bool m_thinkingExpanded = false;
    CopyConfirmation* m_copyConfirmation = nullptr;

    QWidget* m_header = nullptr;
    QWidget* m_reasoningCard = nullptr;
    ConversationSelectableTextView* m_reasoning = nullptr;
    ConversationSelectableTextView* m_wholeBody = nullptr;
    QList<Slot> m_slots;
    QLabel* m_warning = nullptr;
    QWidget* m_actionRow = nullptr;
    int m_width = -1;
    int m_height = 0;
    bool m_dirty = true;
};
