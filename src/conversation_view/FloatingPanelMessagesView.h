#pragma once

#include "config/ColorScheme.h"
#include "conversation_view/ImagePreviewItem.h"
#include "conversation_view/MessageBubbleInputs.h"
#include "conversation_view/MessageListMetrics.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <optional>
#include <utility>

class ConversationSelectableTextView;
class ConversationTextSelectionCoordinator;
class LocalizationManager;
class MessageBubble;
class PanelState;
class QScrollArea;
class QVariantAnimation;
class SessionLoadingPlaceholder;
class SmallSpinner;

// The scrolling column of message bubbles over PanelState's messages, with the scrolling rules of
// the conversation: a new question is brought near the top with room reserved below it for the
// reply, an opened session shows its end, older messages inserted above keep the first message in
// place, and the message nearest the middle is remembered for the other presentation.
//
// The column is laid out here, not by a layout: every row's height is cached, a streaming reply
// re-lays out its own bubble only and moves the rows below it, and rows are built as they come
// near the viewport (kept while their message stays). GUI thread.
class FloatingPanelMessagesView : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        double contentWidth = 0;
        double horizontalInset = 0;
        double visibleHeight = 0;
        bool showsBackfillActions = false;
        bool handlesScrollCommands = false;
        ColorScheme colorScheme = ColorScheme::light;

        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    // Delays of the scroll requests, in milliseconds.
    static constexpr int questionAnchorDelayMs = 80;
    static constexpr int questionAnchorRepeatMs = 450;
    static constexpr int questionAnchorAnimationMs = 300;
    static constexpr int questionAnchorRepeatAnimationMs = 200;
    static constexpr int restoredBottomDelaysMs[2] = {120, 320};
    static constexpr int takeoverDelayMs = 80;
    // The older-messages indicator: a small spinner with 8 above and below.
    static constexpr int indicatorHeight = 16 + 2 * 8;

    explicit FloatingPanelMessagesView(PanelState& state, QWidget* parent = nullptr);
    ~FloatingPanelMessagesView() override;

    // Returns early when equal.
    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return m_inputs; }

    // --- Measurements and state, read back by tests and the benchmark
    double scrollViewportHeight() const { return m_scrollViewportHeight; }
    double totalContentHeight() const { return m_totalContentHeight; }
    double bottomSpacerHeight() const { return m_bottomSpacerHeight; }
    std::optional<QUuid> activeQuestionAnchorMessageID() const { return m_activeQuestionAnchorMessageID; }
    QHash<QUuid, double> questionAnchorMinYByMessageID() const;
    QList<VisibleMessageAnchor> visibleMessageAnchors() const;
    bool showsOlderMessagesIndicator() const { return m_showsIndicator; }
    bool showsLoadingPlaceholder() const;
    ConversationTextSelectionCoordinator* selectionCoordinator() const { return m_coordinator; }
    QScrollArea* scrollArea() const { return m_scroll; }
    int scrollOffset() const;
    // The built bubble of a message; null while its row is not built.
    MessageBubble* bubble(const QUuid& id) const;
    int builtRowCount() const;
    // A row's bubble and question anchor in viewport coordinates; none for an unknown id.
    std::optional<QRectF> bubbleRectInViewport(const QUuid& id) const;
    std::optional<double> questionAnchorYInViewport(const QUuid& id) const;
    // The message the keyboard is on, or was on last; the list's Tab stop leads back to it.
    std::optional<QUuid> currentMessageID() const { return m_currentMessage; }
    // The parts of a built message that the keys reach after it, in reading order (its texts,
    // its cards' buttons, its reply's actions); the first one stands for the message.
    QList<QWidget*> messageParts(const QUuid& id) const;
    // A bubble whose message left the list lets go of its reply's parts over later turns, at most
    // this many a turn, hidden meanwhile; then it goes.
    static constexpr qsizetype retiredPartsPerTurn = 64;
    // The most parts that one turn let go of, and how many bubbles are still on their way out.
    qsizetype mostPartsRetiredInATurn() const { return m_mostRetiredInATurn; }
    int retiringBubbleCount() const;
    // How many widgets of the bubbles were looked at for a Tab stop, in all: those made since the
    // last look, so a streamed piece adds the widgets it made, however long the reply.
    qint64 tabStopChecks() const { return m_tabStopChecks; }

    // Around a focused text, the focus mark is drawn this far out, clear of the text.
    static constexpr int textMarkOutset = 5;
    // How long the notice of a reply's end stays shown (a reader speaks it as it shows).
    static constexpr int replyEndNoticeMs = 3000;
    // The notice a reader is given when a reply ends in the active window; hidden between ends.
    QWidget* replyEndNotice() const { return m_replyEndNotice; }
    // What the notice says of a reply's end: that it finished, failed or was stopped, with the
    // line shown under it (why it failed, a note), in the interface language. `failed`: its
    // request failed after some of it had arrived, the failure shown as that line.
    static QString replyEndText(const ChatMessage& reply, bool failed, const LocalizationManager& localization);

Q_SIGNALS:
    // An image of a message was tapped: the chat surface shows the preview.
    void imagePreviewRequested(const ImagePreviewItem& item);

protected:
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Set on a widget of a message that the list took out of the window's Tab chain: the list's own
    // walk reaches it instead.
    static constexpr char messagePartProperty[] = "zumvelMessagePart";
    static constexpr qreal textMarkRadius = 6;
    static constexpr qreal bubbleMarkRadius = 10;
    // Room kept above and below a message or a part the keys bring into view.
    static constexpr int keyScrollMargin = 8;

    struct Row {
        QUuid id;
        MessageBubble* bubble = nullptr;
        int height = 0;      // the bubble's height; an estimate until built
        int top = 0;         // the question anchor's top in column coordinates
        bool quiet = false;  // a streaming reply that tells a reader nothing yet
    };
    struct ScrollAnchor {
        QUuid id;
        int offset = 0;
        // Within a long text that reaches above the viewport: a place in it, which stays where it
        // is on screen while pieces of the text around it are measured.
        QPointer<ConversationSelectableTextView> text;
        std::pair<qsizetype, qreal> place;
        qreal textOffset = 0;
        // A finished reply reaching above the view whose end is in it: how far below the viewport's
        // top its end is, kept there while it is drawn anew (a stand-in replaced, parts measured).
        std::optional<int> endOffset;
        // Else, within a reply of many parts that reaches above the viewport: the part at the
        // viewport's top, kept where it is on screen while the parts around it are made and
        // measured in place of their estimates.
        std::optional<qsizetype> part;
        int partOffset = 0;
    };

    // Returns how many rows are new.
    int syncRows();
    // Hides a bubble whose message left and lets it go over later turns (see retiredPartsPerTurn).
    void retire(MessageBubble* bubble);
    void retireSomeParts();
    void refreshBubbles();
    void refreshRow(Row& row, int index);
    void buildRow(Row& row, int index);
    void viewportResized();
    MessageBubbleInputs bubbleInputs(const ChatMessage& message, int index) const;
    MessageBubbleActions bubbleActions() const;
    int estimateHeight(const ChatMessage& message) const;
    int rowWidth() const;

    std::optional<ScrollAnchor> captureAnchor() const;
    void buildFreshPage();
    void performLayout(const std::optional<ScrollAnchor>& anchor);
    void computePositions();
    bool buildRowsNearViewport();
    // Lays out the long texts' pieces in the viewport before they are drawn; true when a row's
    // height changed.
    bool layOutVisibleTexts();
    void placeChildren();
    void restoreAnchor(const std::optional<ScrollAnchor>& anchor);
    void onScrolled();
    void updateVisibleCenterMessage();
    void checkIndicatorAppearance();
    void updateOverlay();

    // Scroll requests and the scroll primitive.
    void onNewQuestion();
    void onRestoredBottom();
    void onAnchorAfterPrepend();
    void onSessionChanged();
    enum class Target { bubble, questionAnchor };
    void scrollTo(const QUuid& id, Target target, double unitY, int animationMs = 0);
    std::optional<double> targetOffset(const QUuid& id, Target target, double unitY);
    void setScrollValue(int value);

    // The keyboard: the list is one Tab stop; the arrows go from message to message and Tab walks
    // the focused message's parts, then leaves the list.
    int rowOfWidget(const QWidget* widget) const;
    QList<QWidget*> partsOf(MessageBubble* bubble) const;
    void withholdTabStops(MessageBubble* bubble);
    // A reply that streams while the keyboard is elsewhere keeps its growing text and new parts
    // from a screen reader; once it ends, or the keyboard comes into it, it tells what came once.
    void syncQuiet(Row& row, bool settleEnd = false);
    // Tells a reader that a reply ended, in the active window only (the other surface over the
    // same conversation keeps quiet): the text that changed at the end is read only where the
    // keyboard is, and a user in the composer would never hear of it. A reply ends for a reader
    // once all of it has arrived and is shown whole (see tellWholeEnds).
    void noticeEndedReplies();
    // Tells the ends noted by noticeEndedReplies of the replies now shown whole. A long reply's
    // parts are made a few a turn after its end, for seconds: told before, the reader heard of
    // an end while the reply it would go and read still changed under it, and heard it late all
    // the same, after every question it asked meanwhile had waited for a turn to end.
    void tellWholeEnds();
    // Shows the notice of the last end noted by tellWholeEnds, as the reply ended.
    void tellEnd();
    bool focusMessage(int index, Qt::FocusReason reason, bool lastPart = false);
    void enterList(Qt::FocusReason reason);
    void enterListIfPending();
    bool walkParts(bool next);
    bool handleMessageKey(int key);
    bool leaveList(bool next);
    void ensureVisibleInColumn(const QRect& rect);
    void onFocusChanged(QWidget* now);
    // Says on a focused action of the reply at the index which reply it acts on.
    void tellPlace(QWidget* focused, int index) const;
    void syncFocusMark();

    PanelState& m_state;
    Inputs m_inputs;
    ConversationTextSelectionCoordinator* m_coordinator;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_column = nullptr;
    QWidget* m_indicator = nullptr;
    SmallSpinner* m_spinner = nullptr;
    SessionLoadingPlaceholder* m_placeholder = nullptr;
    QPointer<QVariantAnimation> m_animation;

    QList<Row> m_rows;
    QHash<QUuid, int> m_rowIndex;
    QList<QPointer<MessageBubble>> m_retiring;
    bool m_retireScheduled = false;
    qsizetype m_mostRetiredInATurn = 0;
    bool m_showsIndicator = false;
    bool m_indicatorVisible = false;
    int m_restoringBottomSteps = 0;
    // The user's own moves in the list, counted: the keys between messages, the wheel, the page
    // keys and the bar. A scroll the list planned before one gives way to it.
    int m_userMoves = 0;
    bool m_inLayout = false;
    bool m_buildDeferred = false;
    std::pair<int, double> m_estimateKey{-1, 0};

    double m_scrollViewportHeight = 0;
    double m_totalContentHeight = 0;
    double m_bottomSpacerHeight = 0;
    std::optional<QUuid> m_activeQuestionAnchorMessageID;

    std::optional<QUuid> m_currentMessage;
    int m_currentIndex = -1;
    bool m_focusInColumn = false;
    // The list's Tab stop took the focus and hands it on to a message once that change is through.
    std::optional<Qt::FocusReason> m_pendingEntry;
    QWidget* m_focusMark = nullptr;
    QPointer<QWidget> m_markTarget;
    QMetaObject::Connection m_focusConnection;
    qint64 m_tabStopChecks = 0;
    QList<QUuid> m_pendingReplies;
    // Pending replies whose end was noted while they were still being shown.
    QSet<QUuid> m_toldEnds;
    // Replies that ended, to be told once shown whole.
    QSet<QUuid> m_endsToTell;
    // Replies that ended while quiet, told once the turn of their end is over.
    QSet<QUuid> m_endingRows;
    // The reply whose end the notice tells once the turn is over.
    std::optional<QUuid> m_endToTell;
    bool m_endTellScheduled = false;
    QWidget* m_replyEndNotice = nullptr;
    QTimer* m_replyEndNoticeTimer = nullptr;
};
