#pragma once

#include "conversation_view/MessageBubbleInputs.h"

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class AttachmentChip;
class ConversationSelectableTextView;
#include "markdown/selection/ConversationTextSelectionCoordinator.h"
class QAbstractButton;
class QGraphicsOpacityEffect;
class QLabel;
class QScrollArea;

// The user side of a message bubble: a grey rounded bubble sized to its content within three
// quarters of the row, holding the attachment chips, the quoted selection as a small card and
// the question. A question taller than six lines shows collapsed behind a fade, with an
// "Expand"/"Collapse" toggle below it. The bubble lays out its own children. GUI thread.
class UserMessageBubbleView : public QWidget {
    Q_OBJECT

public:
    static constexpr double horizontalPadding = 12;
    static constexpr double verticalPadding = 10;
    static constexpr double minContentWidth = 72;
    static constexpr double maxWidthRatio = 0.75;
    static constexpr int collapsedLineLimit = 6;

    UserMessageBubbleView(ConversationTextSelectionCoordinator* coordinator, QWidget* parent = nullptr);

    void setInputs(const MessageBubbleInputs& inputs);
    void setActions(const MessageBubbleActions& actions) { m_actions = actions; }
    // Lays the bubble out and sizes it; returns its height. The bubble is as wide as
    // bubbleWidth().
    int arrange();
    int bubbleWidth() const { return int(std::ceil(m_contentWidth + 2 * horizontalPadding)); }

    // --- The size rules
    // The widest line of the text in the system font of the size, tabs as four spaces.
    static double widestLineWidth(const QString& text, double fontSize);
    // The content width w: the natural width (text, quote + 16, chips) within 72 … the widest allowed.
    static double userBubbleContentWidth(const ChatMessage& message, double rowWidth, double fontSize);
    static double collapsedContentHeight(double fontSize);
    static bool isCollapsible(double measuredHeight, double fontSize);
    // The quote trimmed; none when absent or blank.
    static std::optional<QString> trimmedQuotedText(const ChatMessage& message);

    // --- Read back by tests
    double contentWidth() const { return m_contentWidth; }
    double measuredContentHeight() const { return m_measuredHeight; }
    bool isCollapsed() const { return m_collapsed; }
    bool showsToggle() const;
    QAbstractButton* toggle() const { return m_toggle; }
    QWidget* quoteCard() const { return m_quoteCard; }
    ConversationSelectableTextView* bodyView() const { return m_body; }
    ConversationSelectableTextView* quoteView() const { return m_quote; }
    QList<AttachmentChip*> chips() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildChips();
    void updateQuote();
    void updateBody();
    void updateToggleText();
    void updateFadeMask();

    QPointer<ConversationTextSelectionCoordinator> m_coordinator;
    MessageBubbleInputs m_inputs;
    MessageBubbleActions m_actions;
    bool m_hasInputs = false;
    bool m_dirty = true;
    double m_contentWidth = minContentWidth;
    double m_measuredHeight = 0;
    bool m_collapsed = false;
    int m_height = 0;

    QWidget* m_content = nullptr;
    QScrollArea* m_chipScroller = nullptr;
    QWidget* m_chipRow = nullptr;
    QHash<QUuid, AttachmentChip*> m_chips;
    QList<QUuid> m_chipOrder;
    QWidget* m_quoteCard = nullptr;
    QLabel* m_quoteTitle = nullptr;
    ConversationSelectableTextView* m_quote = nullptr;
    ConversationSelectableTextView* m_body = nullptr;
    QAbstractButton* m_toggle = nullptr;
    QGraphicsOpacityEffect* m_fade = nullptr;
};
