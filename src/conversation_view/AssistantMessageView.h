#pragma once

#include <limits>

#include "conversation_view/MessageBubbleInputs.h"
#include "markdown/AssistantDisplaySegment.h"
#include "markdown/AssistantSegmentChooser.h"
#include "markdown/ReplyDisplayPreparer.h"
#include "markdown/StyledText.h"
#include "markdown/selection/ConversationTextSelectionCoordinator.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class AssistantActionButton;
class ConversationSelectableTextView;
class CopyConfirmation;
class QLabel;

// The reply side of a message bubble, filling the row from the left: the reasoning header with
// its collapsible reasoning card, the reply segment by segment (styled text, code and copy cards,
// native tables), the warning line and, once the reply is finished, the action row. A streaming
// reply re-lays out only the segments that changed. GUI thread.
class AssistantMessageView : public QWidget {
    Q_OBJECT

public:
    // The reasoning card fades in and out over this long.
    static constexpr int reasoningFadeMs = 160;

    AssistantMessageView(ConversationTextSelectionCoordinator* coordinator, QWidget* parent = nullptr);
    ~AssistantMessageView() override;

    void setInputs(const MessageBubbleInputs& inputs);
    void setActions(const MessageBubbleActions& actions) { m_actions = actions; }
    // Lays the content out at the width and returns its height.
    int arrange(int width);
    // Lays out the long texts' pieces that reach into a rectangle (in this view's coordinates)
    // before they are drawn; true when a height changed (the next arrange() measures again).
    bool layOutVisible(const QRect& rect);
    // The long text (laid out in pieces) under a y of this view, if any.
    ConversationSelectableTextView* longTextAt(int y) const;
    // A reply of more parts than this, in a list that asks for it, makes the views of its parts
    // only near what is seen (see layOutVisible), the others standing in by an estimated height.
    static constexpr qsizetype eagerParts = 400;
    // The message list asks for that; a bubble on its own makes every part.
    void setMakesPartsNearView(bool nearView) { m_makesPartsNearView = nearView; }
    // With parts made only near what is seen: the part under a y of this view, if any, and its
    // top; what the list keeps in place on screen while the parts above it are made and measured.
    std::optional<qsizetype> partIndexAt(int y) const;
    std::optional<int> partTop(qsizetype index) const;
    // Whether a long reply is still becoming what its text shows: its display for the text as it
    // is now not yet prepared, or not yet applied whole (that takes a bounded time per turn). Each
    // turn of it ends with heightChanged().
    bool isSettling() const;

    // How the reply starts as it is drawn: at least `length` characters of its text once white
    // space is folded (fewer only when the reply is shorter), without the marks of its Markdown
    // (headings, emphasis, code fences, table pipes, copy tags), parts apart by a line break. What a
    // reader is told of which reply a control acts on.
    QString shownStart(qsizetype length) const;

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
    // The segment views made, in order, and the ids of all segments ("assistant.body" for a reply
    // without segments).
    QList<QWidget*> segmentViews() const;
    QStringList segmentIDs() const;
    // How many segment slots the updates, the layouts and the cards' own size changes have looked
    // at, in all: a streamed piece looks at the slots from the first it changed on, however many
    // come before.
    qint64 slotVisits() const { return m_slotVisits; }

    // Lets go of its parts, the last first, at most `count` of them; how many it let go of. It
    // shows nothing more from then on (a bubble on its way out, see MessageBubble::dropParts).
    qsizetype dropParts(qsizetype count);

    // The header button's action and the copy button's action.
    void toggleThinking();
    void copyAssistantReply();

Q_SIGNALS:
    // The content's height changed by itself (the reasoning card opened or closed, a card
    // settled its height).
    void heightChanged();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Slot {
        QString id;
        AssistantDisplaySegment::Kind kind = AssistantDisplaySegment::Kind::regular;
        QWidget* view = nullptr;
        // What the view shows, to skip rebuilding an unchanged segment while the reply streams.
        // Apart: most slots of a reply of tens of thousands of parts have no view, and each such
        // slot held room for a whole segment, which the window wrote as it placed them.
        std::shared_ptr<const AssistantDisplaySegment> shown;
        int shownIndex = -1;
        bool shownPending = false;
        ColorScheme shownScheme = ColorScheme::light;
        bool shownBackfill = false;
        double shownFontSize = 0;
        bool shownError = false;
        // A text segment's styled text as shown: a reply that finishes shows the same blocks again.
        std::optional<StyledText> shownText;
        int height = -1;
        int heightWidth = -1;
        int top = 0;
    };
    // What a slot's look depends on besides its segment.
    struct SlotInputs {
        bool isPending = false;
        ColorScheme colorScheme = ColorScheme::light;
        bool showsBackfillActions = false;
        double fontSize = 0;

        friend bool operator==(const SlotInputs&, const SlotInputs&) = default;
    };

    void updateHeader();
    void updateReasoningCard();
    void fadeReasoningCard(bool in);
    void updateBody();
    // Parts of the prepared display shown still wait for their turn: slots left to apply, or no view yet.
    bool hasPartsToApply() const;
    void updateWarning();
    void updateActionRow();
    Slot makeSlot(const AssistantDisplaySegment& segment, QWidget* page);
    // Makes the view of a part that waited for it, showing what it waited with.
    void makeWaitingView(qsizetype index);
    void releaseFarViews(const QRect& rect);
    int estimatedHeight(const AssistantDisplaySegment& segment, int width) const;
    // The page that holds the slot at `index`, made when missing. Pages without a view made are
    // not made (null).
    QWidget* pageFor(qsizetype index);
    void removeSlots();
    void measureCards();
    // With a prepared display (of the same segments): the segment's text, a streaming table's
    // widths and a finished table's measured widths as prepared.
    void applySlot(Slot& slot, const AssistantDisplaySegment& segment, int index,
                   const ReplyDisplayPreparer::Display* prepared);
    // A long reply before its display is prepared: its text plain.
    void showPlainText();
    const Slot* slotFor(const QWidget* view) const;
    // The text view of a slot: the slot's own, or the card's body.
    static ConversationSelectableTextView* textOf(const Slot& slot);
    // A text laid out to be drawn found itself taller or shorter: measured again.
    void remeasure(QWidget* view);
    qsizetype slotIndex(const QWidget* view) const;
    QString selectionBase() const;

    QPointer<ConversationTextSelectionCoordinator> m_coordinator;
    // Prepares a long reply's display off the GUI thread; the display the slots show, if prepared.
    ReplyDisplayPreparer* m_preparer = nullptr;
    std::shared_ptr<const ReplyDisplayPreparer::Display> m_shownDisplay;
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
    // The slot views live in pages of consecutive slots (see SegmentPage).
    QList<QWidget*> m_pages;
    // The segments the slots stand for: a slot without a view (see eagerParts) makes it from its
    // segment here, with m_shownDisplay's text and widths when there is one.
    QList<AssistantDisplaySegment> m_slotSegments;
    // The slots show the chooser's last segments, made with these inputs.
    bool m_slotsFollowSegments = false;
    SlotInputs m_slotInputs;
    // The leading slots that show their segments; those after may still show what they showed
    // before a prepared display was applied, the rest of it left for the next turns.
    qsizetype m_appliedSlots = std::numeric_limits<qsizetype>::max();
    bool m_applyingRest = false;
    // The cards whose layout asked to be measured again.
    QList<QPointer<QWidget>> m_cardsToMeasure;
    // arrange() places the slots from this one on; those before keep their places.
    qsizetype m_arrangeFrom = 0;
    int m_slotsTop = -1;
    qint64 m_slotVisits = 0;
    QLabel* m_warning = nullptr;
    QWidget* m_actionRow = nullptr;
    int m_width = -1;
    int m_height = 0;
    bool m_dirty = true;
    bool m_makesPartsNearView = false;
    // The parts of this reply are made only near what is seen (see eagerParts).
    bool m_nearViewOnly = false;
};
