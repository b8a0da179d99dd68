#include "conversation_view/AssistantMessageView.h"

#include "config/AppFont.h"
#include "config/LocalizationManager.h"
#include "conversation_view/MessageListMetrics.h"
#include "markdown/ConversationAttributedTextBuilder.h"
#include "markdown/selection/ConversationSelectableTextView.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kStackSpacing = 8;
constexpr int kSegmentSpacing = 10;
constexpr int kHeaderPadding = 1;
constexpr int kWarningTopPadding = 2;
constexpr int kActionRowTopPadding = 2;
constexpr int kReasoningPaddingX = 10;
constexpr int kReasoningPaddingY = 8;
constexpr double kReasoningRadius = 10;

// The reasoning text's card: a rounded fill with a thin outline.
class ReasoningCard : public QWidget {
public:
    explicit ReasoningCard(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("reasoningCard")); }
    ColorScheme scheme = ColorScheme::light;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = scheme == ColorScheme::dark;
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kReasoningRadius, kReasoningRadius);
        painter.fillPath(path, dark ? QColor::fromRgbF(1, 1, 1, 0.04f) : QColor(Qt::white));
        painter.setPen(QPen(dark ? QColor::fromRgbF(1, 1, 1, 0.08f) : QColor::fromRgbF(0, 0, 0, 0.08f), 1));
        painter.drawPath(path);
    }
};

std::optional<QString> trimmedOptional(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

ConversationSelectableText selectable(const StyledText& text, ColorScheme scheme,
                                      ConversationTextSelectionCoordinator* coordinator, const QString& id, int order) {
    ConversationSelectableText result;
    result.attributedText = text;
    result.colorScheme = scheme;
    result.selectionCoordinator = coordinator;
    result.selectionID = id;
    result.selectionOrder = order;
    return result;
}

int textHeight(ConversationSelectableTextView* view, int width) {
    return view->sizeThatFits(width).height();
}

}  // namespace

AssistantMessageView::AssistantMessageView(ConversationTextSelectionCoordinator* coordinator, QWidget* parent)
    : QWidget(parent), m_coordinator(coordinator) {
    setObjectName(QStringLiteral("assistantContent"));
    m_copyReset.setSingleShot(true);
    m_copyReset.setInterval(copyResetMs);
    connect(&m_copyReset, &QTimer::timeout, this, [this] {
        m_didCopy = false;
        updateActionRow();
    });
    connect(&LocalizationManager::shared(), &LocalizationManager::languageChanged, this, [this] {
        updateHeader();
        updateActionRow();
        m_dirty = true;
        Q_EMIT heightChanged();
    });
}

AssistantMessageView::~AssistantMessageView() = default;

std::optional<QString> AssistantMessageView::trimmedReasoningText(const ChatMessage& message) {
    return trimmedOptional(message.reasoningText);
}

std::optional<QString> AssistantMessageView::trimmedWarningText(const ChatMessage& message) {
    return trimmedOptional(message.warningText);
}

bool AssistantMessageView::hasText(const ChatMessage& message) {
    return !message.text.trimmed().isEmpty();
}

bool AssistantMessageView::showsReasoningSection(const ChatMessage& message, bool isPending) {
    return trimmedReasoningText(message).has_value() || (isPending && !hasText(message));
}

QString AssistantMessageView::selectionBase() const {
    return MessageListMetrics::messageIDString(m_inputs.message.id) + QLatin1Char('.');
}

void AssistantMessageView::setInputs(const MessageBubbleInputs& inputs) {
    if (m_hasInputs && inputs == m_inputs)
        return;
    m_inputs = inputs;
    m_hasInputs = true;
    m_dirty = true;
    // The card needs reasoning text; losing it folds the section back.
    if (!trimmedReasoningText(inputs.message))
        m_thinkingExpanded = false;
    updateHeader();
    updateReasoningCard();
    updateBody();
    updateWarning();
    updateActionRow();
}

QList<QWidget*> AssistantMessageView::segmentViews() const {
    if (m_wholeBody)
        return {m_wholeBody};
    QList<QWidget*> views;
    for (const Slot& slot : m_slots)
        views.append(slot.view);
    return views;
}

QStringList AssistantMessageView::segmentIDs() const {
    if (m_wholeBody)
        return {QStringLiteral("assistant.body")};
    QStringList ids;
    for (const Slot& slot : m_slots)
        ids.append(slot.id);
    return ids;
}

void AssistantMessageView::toggleThinking() {
    if (!trimmedReasoningText(m_inputs.message))
        return;
    m_thinkingExpanded = !m_thinkingExpanded;
    updateHeader();
    updateReasoningCard();
    m_dirty = true;
    Q_EMIT heightChanged();
}

void AssistantMessageView::copyAssistantReply() {
    if (m_actions.onCopyAssistantMessage)
        m_actions.onCopyAssistantMessage(m_inputs.message.id);
    m_didCopy = true;
    // A later copy restarts the 1.2 s. Hiding the bubble does not stop it, so the copy symbol
    // always comes back.
    m_copyReset.start();
    updateActionRow();
}

void AssistantMessageView::updateReasoningCard() {
    const auto reasoning = trimmedReasoningText(m_inputs.message);
    if (!m_thinkingExpanded || !reasoning) {
        delete m_reasoningCard;
        m_reasoningCard = nullptr;
        m_reasoning = nullptr;
        return;
    }
    const ConversationSelectableText text =
        selectable(ConversationAttributedTextBuilder::reasoningText(*reasoning, std::max(m_inputs.fontSize - 1, 12.0)),
                   m_inputs.colorScheme, m_coordinator, selectionBase() + QStringLiteral("assistant.reasoning"),
                   m_inputs.messageIndex * 1000 + 10);
    if (!m_reasoningCard) {
        m_reasoningCard = new ReasoningCard(this);
        m_reasoning = new ConversationSelectableTextView(text, m_reasoningCard);
        m_reasoning->setObjectName(QStringLiteral("reasoningText"));
        m_reasoningCard->show();
    } else {
        m_reasoning->apply(text);
    }
    static_cast<ReasoningCard*>(m_reasoningCard)->scheme = m_inputs.colorScheme;
    m_reasoningCard->update();
}

void AssistantMessageView::updateBody() {
    const ChatMessage& message = m_inputs.message;
    if (!hasText(message)) {
        delete m_wholeBody;
        m_wholeBody = nullptr;
        for (Slot& slot : m_slots)
            delete slot.view;
        m_slots.clear();
        return;
    }
    const QList<AssistantDisplaySegment> segments = m_segments.assistantSegments(message.text, m_inputs.isPending);
    if (segments.isEmpty()) {
        for (Slot& slot : m_slots)
            delete slot.view;
        m_slots.clear();
        const ConversationSelectableText text =
            selectable(ConversationAttributedTextBuilder::attributedTextForMarkdown(
                           message.text, message.isError, m_inputs.isPending, m_inputs.fontSize),
                       m_inputs.colorScheme, m_coordinator, selectionBase() + QStringLiteral("assistant.body"),
                       m_inputs.messageIndex * 1000 + 100);
        if (!m_wholeBody) {
            m_wholeBody = new ConversationSelectableTextView(text, this);
            m_wholeBody->setObjectName(QStringLiteral("assistantBody"));
            m_wholeBody->show();
        } else {
            m_wholeBody->apply(text);
        }
        return;
    }
    delete m_wholeBody;
    m_wholeBody = nullptr;
    // Keep the views of segments that stay (same id and kind); make the others.
    QHash<QString, Slot> previous;
    for (const Slot& slot : std::as_const(m_slots))
        previous.insert(slot.id, slot);
    QList<Slot> next;
    next.reserve(segments.size());
    for (int i = 0; i < segments.size(); ++i) {
        const AssistantDisplaySegment& segment = segments.at(i);
        Slot slot;
        auto found = previous.find(segment.id);
        if (found != previous.end() && found->kind == segment.kind) {
            slot = *found;
            previous.erase(found);
        } else {
            slot = makeSlot(segment);
        }
        applySlot(slot, segment, i);
        next.append(slot);
    }
    for (const Slot& stale : std::as_const(previous))
        delete stale.view;
    m_slots = next;
}

AssistantMessageView::Slot AssistantMessageView::makeSlot(const AssistantDisplaySegment& segment) {
    Slot slot;
    slot.id = segment.id;
    slot.kind = segment.kind;
    auto* view = new ConversationSelectableTextView(ConversationSelectableText{}, this);
    view->setObjectName(QStringLiteral("segment"));
    view->show();
    slot.view = view;
    return slot;
}

void AssistantMessageView::applySlot(Slot& slot, const AssistantDisplaySegment& segment, int index) {
    if (slot.shown && *slot.shown == segment && slot.shownIndex == index && slot.shownPending == m_inputs.isPending)
        return;
    const ChatMessage& message = m_inputs.message;
    const QString id = selectionBase() + QStringLiteral("assistant.block.") + segment.id;
    const int order = m_inputs.messageIndex * 1000 + index * 10 + 100;
    StyledText text;
    switch (segment.kind) {
        case AssistantDisplaySegment::Kind::regular:
            text = ConversationAttributedTextBuilder::attributedTextForBlocks(segment.blocks, message.isError,
                                                                              m_inputs.isPending, m_inputs.fontSize);
            break;
        case AssistantDisplaySegment::Kind::code:
            text = ConversationAttributedTextBuilder::codeText(segment.text, message.isError, m_inputs.fontSize);
            break;
        case AssistantDisplaySegment::Kind::copyBody:
            text = ConversationAttributedTextBuilder::attributedTextForCopyBody(segment.text, message.isError,
                                                                                m_inputs.isPending, m_inputs.fontSize);
            break;
        case AssistantDisplaySegment::Kind::table:
            text = ConversationAttributedTextBuilder::plainText(segment.table.markdownText(), m_inputs.fontSize);
            break;
    }
    static_cast<ConversationSelectableTextView*>(slot.view)->apply(
        selectable(text, m_inputs.colorScheme, m_coordinator, id, order));
    slot.shown = segment;
    slot.shownIndex = index;
    slot.shownPending = m_inputs.isPending;
    slot.height = -1;
}

void AssistantMessageView::updateHeader() {
    if (!showsReasoningSection(m_inputs.message, m_inputs.isPending)) {
        delete m_header;
        m_header = nullptr;
        return;
    }
    if (!m_header) {
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("reasoningHeader"));
        label->setTextFormat(Qt::PlainText);
        m_header = label;
        m_header->show();
    }
    const bool hasReasoning = trimmedReasoningText(m_inputs.message).has_value();
    static_cast<QLabel*>(m_header)->setText(LocalizationManager::shared().localized(
        hasReasoning ? QStringLiteral("message.reasoning.done") : QStringLiteral("message.reasoning.thinking")));
    m_header->setFont(AppFont::systemFont(std::max(m_inputs.fontSize - 0.5, 12.0), QFont::Medium));
}

void AssistantMessageView::updateWarning() {
    const auto warning = trimmedWarningText(m_inputs.message);
    if (!warning) {
        delete m_warning;
        m_warning = nullptr;
        return;
    }
    if (!m_warning) {
        m_warning = new QLabel(this);
        m_warning->setObjectName(QStringLiteral("warningLine"));
        // Outside text, shown verbatim: never read as rich text, never looked up as a key.
        m_warning->setTextFormat(Qt::PlainText);
        m_warning->setWordWrap(true);
        m_warning->setTextInteractionFlags(Qt::NoTextInteraction);
        m_warning->show();
    }
    m_warning->setText(*warning);
    m_warning->setFont(AppFont::systemFont(std::max(m_inputs.fontSize - 1, 12.0), QFont::Medium));
    QPalette palette = m_warning->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(1.0f, 0.38f, 0.38f));
    m_warning->setPalette(palette);
}

void AssistantMessageView::updateActionRow() {
    if (!hasText(m_inputs.message) || m_inputs.isPending) {
        delete m_actionRow;
        m_actionRow = nullptr;
        return;
    }
    if (!m_actionRow) {
        m_actionRow = new QWidget(this);
        m_actionRow->setObjectName(QStringLiteral("actionRow"));
        m_actionRow->show();
    }
}

int AssistantMessageView::arrange(int width) {
    if (!m_dirty && width == m_width) {
        // Only the slots whose content changed are measured again.
    }
    m_dirty = false;
    m_width = width;
    int y = 0;
    bool any = false;
    auto next = [&](int topPadding) {
        if (any)
            y += kStackSpacing;
        any = true;
        y += topPadding;
    };
    if (m_header) {
        next(kHeaderPadding);
        const int height = m_header->sizeHint().height();
        m_header->setGeometry(0, y, std::min(m_header->sizeHint().width(), width), height);
        y += height + kHeaderPadding;
    }
    if (m_reasoningCard) {
        next(0);
        const int inner = std::max(width - 2 * kReasoningPaddingX, 1);
        const int textHeightValue = textHeight(m_reasoning, inner);
        m_reasoning->setGeometry(kReasoningPaddingX, kReasoningPaddingY, inner, textHeightValue);
        const int height = textHeightValue + 2 * kReasoningPaddingY;
        m_reasoningCard->setGeometry(0, y, width, height);
        y += height;
    }
    if (m_wholeBody) {
        next(0);
        const int height = textHeight(m_wholeBody, width);
        m_wholeBody->setGeometry(0, y, width, height);
        y += height;
    } else if (!m_slots.isEmpty()) {
        next(0);
        bool first = true;
        for (Slot& slot : m_slots) {
            if (!first)
                y += kSegmentSpacing;
            first = false;
            if (slot.height < 0 || slot.heightWidth != width) {
                slot.height = textHeight(static_cast<ConversationSelectableTextView*>(slot.view), width);
                slot.heightWidth = width;
            }
            if (slot.view->geometry() != QRect(0, y, width, slot.height))
                slot.view->setGeometry(0, y, width, slot.height);
            y += slot.height;
        }
    }
    if (m_warning) {
        next(kWarningTopPadding);
        const int height = m_warning->heightForWidth(width);
        m_warning->setGeometry(0, y, width, height);
        y += height;
    }
    if (m_actionRow) {
        next(kActionRowTopPadding);
        const int height = 28;
        m_actionRow->setGeometry(0, y, width, height);
        y += height;
    }
    m_height = y;
    return m_height;
}
