#include "conversation_view/AssistantMessageView.h"

#include "config/AppFont.h"
#include "config/LocalizationManager.h"
#include "conversation_view/AssistantActionButton.h"
#include "conversation_view/AssistantNativeTableBlockCard.h"
#include "conversation_view/AssistantSpecialBlockCard.h"
#include "conversation_view/ConversationViewColors.h"
#include "conversation_view/CopyConfirmation.h"
#include "conversation_view/MessageBubble.h"
#include "conversation_view/MessageListMetrics.h"
#include "conversation_view/OutlinedTextCard.h"
#include "conversation_view/ThinkingSweepLabel.h"
#include "markdown/ConversationAttributedTextBuilder.h"
#include "markdown/ReplyDisplayPreparer.h"
#include "markdown/selection/ConversationSelectableTextView.h"
#include "platform/core/ProcessMemory.h"
#include "ui_kit/AccessibleRole.h"
#include "ui_kit/ReaderQuestions.h"
#include "ui_kit/SymbolIconView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAccessible>
#include <QEasingCurve>
#include <QElapsedTimer>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {

// How long one turn applies a prepared display for, at most (one part more if it ran over).
constexpr qint64 kPreparedApplyMsPerTurn = 8;
constexpr int kStackSpacing = 8;
constexpr int kSegmentSpacing = 10;
constexpr int kHeaderPadding = 1;
constexpr int kWarningTopPadding = 2;
constexpr int kActionRowTopPadding = 2;
constexpr int kReasoningPaddingX = 10;
constexpr int kReasoningPaddingY = 8;
constexpr double kReasoningRadius = 10;
constexpr float kReasoningDarkOutlineAlpha = 0.08f;

// The reasoning header: the sweeping label and, with reasoning text, a chevron; with reasoning
// text the whole label toggles the reasoning card, without it nothing takes clicks.
class ReasoningHeader : public QAbstractButton {
public:
    explicit ReasoningHeader(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("reasoningHeader"));
        setFocusPolicy(Qt::NoFocus);
        m_label = new ThinkingSweepLabel(this);
        m_label->setObjectName(QStringLiteral("thinkingSweepLabel"));
        m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_chevron = new SymbolIconView(this);
        m_chevron->setObjectName(QStringLiteral("reasoningChevron"));
        m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void configure(bool hasReasoning, bool expanded, bool pending, double fontSize, ColorScheme scheme) {
        const QString key =
            hasReasoning ? QStringLiteral("message.reasoning.done") : QStringLiteral("message.reasoning.thinking");
        const QString text = LocalizationManager::shared().localized(key);
        m_label->setInputs({text, std::max(fontSize - 0.5, 12.0), pending, scheme});
        if (accessibleName() != text)
            setAccessibleName(text);
        m_chevron->setVisible(hasReasoning);
        m_chevron->setSymbolName(expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"));
        m_chevron->setSymbolSize(std::max(fontSize - 4, 10.0));
        m_chevron->setColor(ConversationViewColors::labelSecondary().resolve(scheme));
        setAttribute(Qt::WA_TransparentForMouseEvents, !hasReasoning);
        setCursor(hasReasoning ? Qt::PointingHandCursor : Qt::ArrowCursor);
        const QSize label = m_label->sizeHint();
        const int height = std::max(label.height(), kChevronFrame);
        m_label->setGeometry(0, (height - label.height()) / 2, label.width(), label.height());
        m_chevron->setGeometry(label.width() + kHeaderSpacing, (height - kChevronFrame) / 2, kChevronFrame,
                               kChevronFrame);
        m_size = QSize(label.width() + (hasReasoning ? kHeaderSpacing + kChevronFrame : 0), height);
        resize(m_size);
    }
    QSize sizeHint() const override { return m_size; }
    ThinkingSweepLabel* label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    static constexpr int kChevronFrame = 14;
    static constexpr int kHeaderSpacing = 5;
    ThinkingSweepLabel* m_label = nullptr;
    SymbolIconView* m_chevron = nullptr;
    QSize m_size;
};

// The reply's action row: back-fill (when offered), copy, like, dislike and regenerate, 6 apart.
class ActionRow : public QWidget {
public:
    enum Button { backfill, copy, like, dislike, regenerate, count };

    explicit ActionRow(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("actionRow"));
        static const char* names[] = {"backfillButton", "copyButton", "likeButton", "dislikeButton",
                                      "regenerateButton"};
        for (int i = 0; i < count; ++i) {
            m_buttons[i] = new AssistantActionButton(this);
            m_buttons[i]->setObjectName(QLatin1String(names[i]));
        }
    }
    AssistantActionButton* button(Button which) const { return m_buttons[which]; }
    void configure(const MessageBubbleInputs& inputs, bool didCopy) {
        const LocalizationManager& texts = LocalizationManager::shared();
        const double size = inputs.fontSize;
        const ColorScheme scheme = inputs.colorScheme;
        const auto feedback = inputs.message.feedback;
        const bool upvoted = feedback == ChatMessage::AssistantFeedback::upvoted;
        const bool downvoted = feedback == ChatMessage::AssistantFeedback::downvoted;
        m_buttons[backfill]->setInputs({QStringLiteral("text.insert"), size, false, false,
                                        texts.localized(QStringLiteral("message.backfill")), scheme});
        m_buttons[copy]->setInputs({didCopy ? QStringLiteral("checkmark") : QStringLiteral("square.on.square"), size,
                                    false, !didCopy, texts.localized(QStringLiteral("message.copy")), scheme,
                                    texts.localized(QStringLiteral("message.copyReplyA11y"))});
        m_buttons[like]->setInputs({upvoted ? QStringLiteral("hand.thumbsup.fill") : QStringLiteral("hand.thumbsup"),
                                    size, upvoted, false, texts.localized(QStringLiteral("message.like")), scheme});
        m_buttons[dislike]->setInputs(
            {downvoted ? QStringLiteral("hand.thumbsdown.fill") : QStringLiteral("hand.thumbsdown"), size, downvoted,
             false, texts.localized(QStringLiteral("message.dislike")), scheme});
        m_buttons[regenerate]->setInputs({QStringLiteral("arrow.clockwise"), size, false, false,
                                          texts.localized(QStringLiteral("message.regenerate")), scheme});
        int x = 0;
        for (int i = 0; i < count; ++i) {
            const bool shown = i != backfill || inputs.showsBackfillActions;
            m_buttons[i]->setVisible(shown);
            if (!shown)
                continue;
            m_buttons[i]->setGeometry(x, 0, 28, 28);
            x += 28 + 6;
        }
    }

private:
    AssistantActionButton* m_buttons[count] = {};
};

// Holds a run of consecutive segment views, so that a long reply's view has a few dozen children
// instead of hundreds. Qt walks a widget's children in turn to find the one under the pointer
// whenever a widget is shown, and to paint and to know what is opaque: a streamed piece then walks
// the pages and its own page, not every segment of the reply. It draws nothing itself.
class SegmentPage : public QWidget {
public:
    explicit SegmentPage(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("segmentPage"));
        // A page that grows repaints its new part only.
        setAttribute(Qt::WA_StaticContents);
        show();
    }
};

constexpr qsizetype kSegmentsPerPage = 32;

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

// A segment's height at a width: a text by its laid-out text, a card by its layout.
int viewHeight(QWidget* view, int width) {
    if (auto* text = qobject_cast<ConversationSelectableTextView*>(view))
        return textHeight(text, width);
    return view->hasHeightForWidth() ? view->heightForWidth(width) : view->sizeHint().height();
}

}  // namespace

AssistantMessageView::AssistantMessageView(ConversationTextSelectionCoordinator* coordinator, QWidget* parent)
    : QWidget(parent), m_coordinator(coordinator) {
    setObjectName(QStringLiteral("assistantContent"));
    setAttribute(Qt::WA_StaticContents);
    m_copyConfirmation = new CopyConfirmation(this);
    connect(m_copyConfirmation, &CopyConfirmation::didCopyChanged, this, [this] { updateActionRow(); });
    connect(&LocalizationManager::shared(), &LocalizationManager::languageChanged, this, [this] {
        updateHeader();
        updateActionRow();
        m_dirty = true;
        m_arrangeFrom = 0;
        Q_EMIT heightChanged();
    });
}

AssistantMessageView::~AssistantMessageView() {
    // A long reply's parses, styles and layouts go with its view, to the allocator, which would
    // keep their hundreds of megabytes: given back once what the pool still prepares has ended.
    if (m_preparer)
        ProcessMemory::giveBackFreeMemorySoon();
}

std::optional<QString> AssistantMessageView::trimmedReasoningText(const ChatMessage& message) {
    return trimmedOptional(message.reasoningText);
}

std::optional<QString> AssistantMessageView::trimmedWarningText(const ChatMessage& message) {
    return trimmedOptional(message.warningText);
}

bool AssistantMessageView::hasText(const ChatMessage& message) {
    // Not trimmed(): that copies the whole reply whenever it ends in a space or a newline.
    return std::any_of(message.text.cbegin(), message.text.cend(), [](QChar c) { return !c.isSpace(); });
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
    for (const Slot& slot : m_slots) {
        if (slot.view)
            views.append(slot.view);
    }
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
    if (m_thinkingExpanded) {
        updateReasoningCard();
        fadeReasoningCard(true);
        m_dirty = true;
        Q_EMIT heightChanged();
    } else if (m_reasoningCard) {
        // The card keeps its place while it fades out, then goes.
        fadeReasoningCard(false);
    }
}

void AssistantMessageView::fadeReasoningCard(bool in) {
    auto* effect = new QGraphicsOpacityEffect(m_reasoningCard);
    effect->setOpacity(in ? 0 : 1);
    m_reasoningCard->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", m_reasoningCard);
    animation->setDuration(reasoningFadeMs);
    animation->setStartValue(in ? 0.0 : 1.0);
    animation->setEndValue(in ? 1.0 : 0.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    QPointer<QWidget> card = m_reasoningCard;
    connect(animation, &QPropertyAnimation::finished, this, [this, card, in] {
        if (!card)
            return;
        if (in) {
            card->setGraphicsEffect(nullptr);
        } else if (card == m_reasoningCard && !m_thinkingExpanded) {
            updateReasoningCard();
            m_dirty = true;
            Q_EMIT heightChanged();
        }
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool AssistantMessageView::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest)
        measureCards();
    return QWidget::event(event);
}

void AssistantMessageView::measureCards() {
    // A card settles its own height after it was placed (a table fits its columns to the width
    // it got); the bubble and the list follow when it changed. Only the cards whose layout asked
    // since are measured: a long reply has hundreds.
    if (m_width > 0 && !m_cardsToMeasure.isEmpty()) {
        bool changed = false;
        for (const QPointer<QWidget>& card : std::exchange(m_cardsToMeasure, {})) {
            ++m_slotVisits;
            const qsizetype index = card ? slotIndex(card) : -1;
            if (index < 0 || m_slots.at(index).height < 0)
                continue;
            if (viewHeight(card, m_width) != m_slots.at(index).height) {
                m_slots[index].height = -1;
                m_arrangeFrom = std::min(m_arrangeFrom, index);
                changed = true;
            }
        }
        if (changed) {
            m_dirty = true;
            Q_EMIT heightChanged();
        }
    }
}

void AssistantMessageView::remeasure(QWidget* view) {
    if (view == m_wholeBody || view == m_reasoning) {
        m_dirty = true;
        Q_EMIT heightChanged();
        return;
    }
    m_cardsToMeasure.append(view);
    measureCards();
}

ConversationSelectableTextView* AssistantMessageView::textOf(const Slot& slot) {
    if (!slot.view)
        return nullptr;
    switch (slot.kind) {
        case AssistantDisplaySegment::Kind::regular:
            return static_cast<ConversationSelectableTextView*>(slot.view);
        case AssistantDisplaySegment::Kind::code:
        case AssistantDisplaySegment::Kind::copyBody:
            return static_cast<AssistantSpecialBlockCard*>(slot.view)->body();
        case AssistantDisplaySegment::Kind::table:
            break;
    }
    return nullptr;
}

bool AssistantMessageView::layOutVisible(const QRect& rect) {
    bool changed = false;
    const auto visit = [&](ConversationSelectableTextView* text) {
        if (!text || text->layout().pieceCount() < 2 || !text->isVisibleTo(this))
            return false;
        const QRect frame(text->mapTo(this, QPoint()), text->size());
        const QRect shown = frame.intersected(rect);
        return !shown.isEmpty() && text->layOutVisible(shown.translated(-frame.topLeft()));
    };
    if (visit(m_wholeBody) || visit(m_reasoning)) {
        m_dirty = true;
        changed = true;
    }
    if (m_nearViewOnly && !m_slots.isEmpty()) {
        // The parts within a screenful above and below what is seen are made, so that scrolling or
        // the keys find them there; from the first that reaches into that band.
        const int top = rect.top() - rect.height();
        const int bottom = rect.bottom() + 1 + rect.height();
        const auto first = std::partition_point(m_slots.begin(), m_slots.end(),
                                                [&](const Slot& slot) { return slot.top + slot.height <= top; });
        for (qsizetype i = first - m_slots.begin(); i < m_slots.size() && m_slots.at(i).top < bottom; ++i) {
            if (m_slots.at(i).view || m_slots.at(i).height < 0)
                continue;
            makeWaitingView(i);
            m_arrangeFrom = std::min(m_arrangeFrom, i);
            m_dirty = true;
            changed = true;
        }
        releaseFarViews(rect);
    }
    for (qsizetype i = 0; i < m_slots.size(); ++i) {
        Slot& slot = m_slots[i];
        if (slot.top + slot.height <= rect.top() || slot.top >= rect.bottom() + 1 || slot.height < 0)
            continue;
        if (visit(textOf(slot))) {
            slot.height = -1;
            m_arrangeFrom = std::min(m_arrangeFrom, i);
            m_dirty = true;
            changed = true;
        }
    }
    return changed;
}

ConversationSelectableTextView* AssistantMessageView::longTextAt(int y) const {
    const auto holds = [&](ConversationSelectableTextView* text) {
        if (!text || text->layout().pieceCount() < 2 || !text->isVisibleTo(this))
            return false;
        const int top = text->mapTo(this, QPoint()).y();
        return y >= top && y < top + text->height();
    };
    if (holds(m_wholeBody))
        return m_wholeBody;
    if (holds(m_reasoning))
        return m_reasoning;
    for (const Slot& slot : m_slots) {
        if (y >= slot.top && y < slot.top + slot.height && holds(textOf(slot)))
            return textOf(slot);
    }
    return nullptr;
}

void AssistantMessageView::releaseFarViews(const QRect& rect) {
    // Views far from what is seen go again, their measured heights kept, so that scrolling
    // through a reply of tens of thousands of parts keeps a few screenfuls of them. Not while a
    // selection is dragged, nor one that holds the keyboard or a selection.
    if (m_coordinator && m_coordinator->isTrackingSelection())
        return;
    const int top = rect.top() - 4 * rect.height();
    const int bottom = rect.bottom() + 1 + 4 * rect.height();
    QWidget* focused = QApplication::focusWidget();
    for (Slot& slot : m_slots) {
        if (!slot.view || slot.height < 0 || (slot.top + slot.height > top && slot.top < bottom))
            continue;
        if (focused && (focused == slot.view || slot.view->isAncestorOf(focused)))
            continue;
        const QList<ConversationSelectableTextView*> texts =
            slot.view->findChildren<ConversationSelectableTextView*>() +
            QList<ConversationSelectableTextView*>{qobject_cast<ConversationSelectableTextView*>(slot.view)};
        if (std::any_of(texts.cbegin(), texts.cend(),
                        [](const ConversationSelectableTextView* text) {
                            return text && text->selectedRange().second > 0;
                        }))
            continue;
        delete std::exchange(slot.view, nullptr);
        slot.shown.reset();
        slot.shownText.reset();
    }
}

std::optional<qsizetype> AssistantMessageView::partIndexAt(int y) const {
    // Where the parts were last placed, as they are on screen: asked before a change is laid out.
    if (!m_nearViewOnly)
        return std::nullopt;
    // By the tops alone: a part whose height is to be measured again keeps its top meanwhile.
    auto found = std::partition_point(m_slots.cbegin(), m_slots.cend(),
                                      [&](const Slot& slot) { return slot.top <= y; });
    if (found == m_slots.cbegin())
        return std::nullopt;
    --found;
    // The first part made from there on: one still to be made changes its height as it is.
    for (auto slot = found; slot != m_slots.cend() && slot - found < kSegmentsPerPage; ++slot) {
        if (slot->view && slot->height >= 0)
            return slot - m_slots.cbegin();
    }
    return found - m_slots.cbegin();
}

std::optional<int> AssistantMessageView::partTop(qsizetype index) const {
    if (!m_nearViewOnly || m_dirty || index < 0 || index >= m_slots.size() || m_slots.at(index).height < 0)
        return std::nullopt;
    return m_slots.at(index).top;
}

void AssistantMessageView::makeWaitingView(qsizetype index) {
    const AssistantDisplaySegment& segment = m_slotSegments.at(index);
    Slot& slot = m_slots[index];
    slot.view = makeSlot(segment, pageFor(index)).view;
    slot.shown.reset();
    slot.shownText.reset();
    const ReplyDisplayPreparer::Display* display =
        m_shownDisplay && m_shownDisplay->segments.size() == m_slotSegments.size() ? m_shownDisplay.get() : nullptr;
    applySlot(slot, segment, int(index), display);
    slot.view->show();
}

int AssistantMessageView::estimatedHeight(const AssistantDisplaySegment& segment, int width) const {
    // Near enough that the scroll bar tells where in the reply one is; the part is measured once
    // made, the place on screen kept (see FloatingPanelMessagesView::captureAnchor).
    const double fontSize = m_inputs.fontSize > 0 ? m_inputs.fontSize : 14;
    const double lineHeight = fontSize * 1.5;
    const double charsPerLine = std::max(width / (fontSize * 0.6), 1.0);
    const auto lines = [&](QStringView text) {
        double count = 0;
        for (QStringView line : text.split(QLatin1Char('\n')))
            count += std::max(std::ceil(double(line.size()) / charsPerLine), 1.0);
        return count;
    };
    switch (segment.kind) {
        case AssistantDisplaySegment::Kind::regular: {
            double height = 0;
            for (const MarkdownBlock& block : segment.blocks) {
                height += (lines(block.text) + double(block.items.size()) * 1.2) * lineHeight + fontSize;
                if (block.kind == MarkdownBlock::Kind::heading)
                    height += fontSize * 0.5;
            }
            return std::max(int(height), int(lineHeight));
        }
        case AssistantDisplaySegment::Kind::code:
        case AssistantDisplaySegment::Kind::copyBody:
            return int(lines(segment.text) * lineHeight + 56);
        case AssistantDisplaySegment::Kind::table:
            return int((segment.table.rows.size() + 1) * (lineHeight + 14) + 48);
    }
    return int(lineHeight);
}

bool AssistantMessageView::eventFilter(QObject* watched, QEvent* event) {
    // A card's own layout asks before the card tells its page that its size may have changed.
    if (event->type() == QEvent::LayoutRequest && watched->isWidgetType()) {
        if (dynamic_cast<SegmentPage*>(watched))
            measureCards();
        else
            m_cardsToMeasure.append(static_cast<QWidget*>(watched));
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* AssistantMessageView::pageFor(qsizetype index) {
    const qsizetype at = index / kSegmentsPerPage;
    if (m_pages.size() <= at)
        m_pages.resize(at + 1, nullptr);
    if (!m_pages.at(at)) {
        auto* page = new SegmentPage(this);
        page->installEventFilter(this);
        m_pages[at] = page;
        // Where the slots it holds were placed; arrange() places it anew.
        const qsizetype first = at * kSegmentsPerPage;
        const qsizetype last = std::min((at + 1) * kSegmentsPerPage, m_slots.size()) - 1;
        if (m_width > 0 && last >= first && m_slots.at(last).height >= 0) {
            const int top = m_slots.at(first).top;
            page->setGeometry(0, top, m_width, m_slots.at(last).top + m_slots.at(last).height - top);
        }
    }
    return m_pages.at(at);
}

void AssistantMessageView::removeSlots() {
    for (Slot& slot : m_slots)
        delete slot.view;
    m_slots.clear();
    qDeleteAll(m_pages);
    m_pages.clear();
    m_slotsFollowSegments = false;
    m_slotSegments.clear();
    ReplyDisplayPreparer::freeOnPool(std::exchange(m_shownDisplay, {}));
    m_nearViewOnly = false;
}

qsizetype AssistantMessageView::dropParts(qsizetype count) {
    // Nothing is made again: a display prepared meanwhile and the parts left for a later turn find
    // no inputs.
    m_hasInputs = false;
    m_slotsFollowSegments = false;
    m_slotSegments.clear();
    ReplyDisplayPreparer::freeOnPool(std::exchange(m_shownDisplay, {}));
    m_cardsToMeasure.clear();
    // Parts without a view cost nothing to let go of and do not count.
    qsizetype dropped = 0;
    while (dropped < count && !m_slots.isEmpty()) {
        if (QWidget* view = m_slots.takeLast().view) {
            delete view;
            ++dropped;
        }
        const qsizetype pages = (m_slots.size() + kSegmentsPerPage - 1) / kSegmentsPerPage;
        while (m_pages.size() > pages)
            delete m_pages.takeLast();
    }
    if (dropped < count && m_wholeBody) {
        delete std::exchange(m_wholeBody, nullptr);
        ++dropped;
    }
    return dropped;
}

qsizetype AssistantMessageView::slotIndex(const QWidget* view) const {
    // From the end: the slot that changes is mostly the last.
    for (qsizetype i = m_slots.size() - 1; i >= 0; --i) {
        if (m_slots.at(i).view == view)
            return i;
    }
    return -1;
}

bool AssistantMessageView::didCopyAssistantMessage() const {
    return m_copyConfirmation->didCopy();
}

void AssistantMessageView::copyAssistantReply() {
    if (m_actions.onCopyAssistantMessage)
        m_actions.onCopyAssistantMessage(m_inputs.message.id);
    // A later copy restarts the 1.2 s; hiding the bubble does not stop it, so the copy symbol
    // always comes back.
    m_copyConfirmation->copied();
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
        m_reasoningCard =
            new OutlinedTextCard(QStringLiteral("reasoningCard"), kReasoningRadius, kReasoningDarkOutlineAlpha, this);
        m_reasoning = new ConversationSelectableTextView(text, m_reasoningCard);
        m_reasoning->setObjectName(QStringLiteral("reasoningText"));
        connect(m_reasoning, &ConversationSelectableTextView::laidOutHeightChanged, this,
                [this] { remeasure(m_reasoning); });
        m_reasoningCard->show();
    } else {
        m_reasoning->apply(text);
    }
    static_cast<OutlinedTextCard*>(m_reasoningCard)->setColorScheme(m_inputs.colorScheme);
    m_reasoningCard->update();
}

bool AssistantMessageView::isSettling() const {
    if (!m_preparer || m_inputs.message.text.size() <= ReplyDisplayPreparer::longReply)
        return false;
    const ChatMessage& message = m_inputs.message;
    if (!m_shownDisplay || !(m_shownDisplay->ask == ReplyDisplayPreparer::Ask{message.text, m_inputs.isPending,
                                                                              message.isError, m_inputs.fontSize}))
        return true;
    return hasPartsToApply();
}

bool AssistantMessageView::hasPartsToApply() const {
    return m_appliedSlots < m_slots.size() || (m_shownDisplay && m_slots.size() < m_shownDisplay->segments.size());
}

void AssistantMessageView::updateBody() {
    const ChatMessage& message = m_inputs.message;
    if (!hasText(message)) {
        delete m_wholeBody;
        m_wholeBody = nullptr;
        removeSlots();
        return;
    }
    // A long reply is parsed and styled off the GUI thread. Until the display of its text as it is
    // now is prepared, the last one prepared is shown (the stream's pace then is the worker's);
    // before any, what was shown stays, and a reply opened long shows its text plain.
    std::shared_ptr<const ReplyDisplayPreparer::Display> prepared;
    if (message.text.size() > ReplyDisplayPreparer::longReply) {
        if (!m_preparer) {
            m_preparer = new ReplyDisplayPreparer(this);
            // What the reply's parse and displays took goes back to the system as soon as they
            // are freed, whatever else the pool is doing then (another long reply's preparation).
            m_preparer->setAfterFreed(&ProcessMemory::giveBackFreeMemory);
            m_preparer->setAfterGrowth(&ProcessMemory::giveBackFreeMemory);
            connect(m_preparer, &ReplyDisplayPreparer::prepared, this, [this] {
                if (!m_hasInputs)
                    return;
                updateBody();
                m_dirty = true;
                Q_EMIT heightChanged();
            });
        }
        prepared = m_preparer->displayFor({message.text, m_inputs.isPending, message.isError, m_inputs.fontSize});
        const auto last = m_preparer->lastDisplay();
        if (!prepared && last && last->ask.isError == message.isError && last->ask.fontSize == m_inputs.fontSize)
            prepared = last;
        if (!prepared) {
            if (!m_wholeBody && m_slots.isEmpty())
                showPlainText();
            return;
        }
    }
    const QList<AssistantDisplaySegment>& segments =
        prepared ? prepared->segments : m_segments.assistantSegments(message.text, m_inputs.isPending);
    if (segments.isEmpty()) {
        removeSlots();
        m_shownDisplay = prepared;
        const StyledText styled = prepared ? prepared->whole
                                           : ConversationAttributedTextBuilder::attributedTextForMarkdown(
                                                 message.text, message.isError, m_inputs.isPending, m_inputs.fontSize);
        const ConversationSelectableText text =
            selectable(styled, m_inputs.colorScheme, m_coordinator, selectionBase() + QStringLiteral("assistant.body"),
                       m_inputs.messageIndex * 1000 + 100);
        if (!m_wholeBody) {
            m_wholeBody = new ConversationSelectableTextView(text, this);
            m_wholeBody->setObjectName(QStringLiteral("assistantBody"));
            connect(m_wholeBody, &ConversationSelectableTextView::laidOutHeightChanged, this,
                    [this] { remeasure(m_wholeBody); });
            m_wholeBody->show();
        } else {
            m_wholeBody->apply(text);
        }
        return;
    }
    delete m_wholeBody;
    m_wholeBody = nullptr;
    // The leading segments the chooser left as they were are shown by the leading slots, built
    // with the same inputs: they stay, unvisited, so that a streamed piece costs what changed.
    const SlotInputs slotInputs{m_inputs.isPending, m_inputs.colorScheme, m_inputs.showsBackfillActions,
                                m_inputs.fontSize};
    // Prepared displays follow each other as the chooser's results do: one after the last shown
    // tells what it left as it was.
    const bool again = prepared && prepared == m_shownDisplay;
    const bool follows =
        prepared ? again || (m_shownDisplay && prepared->sequence == m_shownDisplay->sequence + 1) : !m_shownDisplay;
    const qsizetype unchanged = again ? segments.size() : prepared ? prepared->unchanged : m_segments.unchangedCount();
    const qsizetype kept = m_slotsFollowSegments && follows && slotInputs == m_slotInputs
                               ? std::min({unchanged, m_slots.size(), m_appliedSlots})
                               : 0;
    m_slotsFollowSegments = true;
    m_slotInputs = slotInputs;
    // The segments first: the display freed on the pool is then the last to hold the old ones.
    m_slotSegments = segments;
    if (prepared != m_shownDisplay) {
        ReplyDisplayPreparer::freeOnPool(std::exchange(m_shownDisplay, prepared));
        // A finished long reply shown: what preparing it took and left free (its parse, every
        // display shown while it streamed) goes back to the system.
        if (prepared && !prepared->ask.isPending)
            ProcessMemory::giveBackFreeMemorySoon();
    }
    m_arrangeFrom = std::min(m_arrangeFrom, kept);
    // Keep the views of segments that stay (same id and kind). When a reply finishes, its
    // segments are named anew: the views left over are reused in order, kind for kind, so
    // finishing does not build every card again. Slots without a view (see eagerParts) have
    // nothing to keep but their heights, and stay where they are: a reply of tens of thousands of
    // parts has only a few screenfuls of views, and moving every slot out and back took tens of
    // milliseconds of the window's time as it finished.
    const qsizetype oldCount = m_slots.size() - std::min(kept, m_slots.size());
    QList<Slot> old;  // the slots after the kept ones that have a view, in order
    for (qsizetype i = 0; i < oldCount; ++i) {
        if (Slot& slot = m_slots[kept + i]; slot.view) {
            old.append(std::move(slot));
            // What stays in its place counts as a slot that had a view: nothing of it is kept.
            slot = Slot();
        }
    }
    QHash<QString, qsizetype> oldByID;
    for (qsizetype i = 0; i < old.size(); ++i)
        oldByID.insert(old.at(i).id, i);
    QList<bool> claimed(old.size(), false);
    const qsizetype count = segments.size() - std::min(kept, segments.size());
    QList<qsizetype> match(count, -1);
    if (!old.isEmpty()) {
        for (qsizetype i = 0; i < count; ++i) {
            const AssistantDisplaySegment& segment = segments.at(kept + i);
            const auto found = oldByID.constFind(segment.id);
            if (found != oldByID.cend() && old.at(*found).kind == segment.kind && !claimed.at(*found)) {
                match[i] = *found;
                claimed[*found] = true;
            }
        }
        qsizetype unclaimed = std::count(claimed.cbegin(), claimed.cend(), false);
        static_assert(int(AssistantDisplaySegment::Kind::table) < 4);
        std::array<qsizetype, 4> cursor{};  // per kind
        for (qsizetype i = 0; i < count && unclaimed > 0; ++i) {
            if (match.at(i) >= 0)
                continue;
            const AssistantDisplaySegment::Kind kind = segments.at(kept + i).kind;
            qsizetype& from = cursor.at(std::size_t(kind));
            for (; from < old.size(); ++from) {
                if (!claimed.at(from) && old.at(from).kind == kind) {
                    match[i] = from;
                    claimed[from] = true;
                    --unclaimed;
                    break;
                }
            }
        }
    }
    m_slotVisits += oldCount + count;
    // A prepared display is applied a bounded time per turn: the end of a long reply names all its
    // parts anew and finishes every card (its buttons, a table measured whole), which at once would
    // hold the window for as long as the reply has parts, and a screen reader with it. A view that
    // already shows a part keeps showing it, as streamed, until its turn comes. The parts that have
    // no view yet (most of a reply that streamed faster than it was shown, all of a reply opened)
    // are made in later turns too, in order: made at once, a reply of thousands of small tables or
    // code blocks held the window for seconds (about 1.7 ms a part), on its end and on its opening
    // alike, and a screen reader, whose every question waits for this thread, told the end that
    // much later.
    //
    // A reply of very many parts (a model looping over small tables or code blocks: tens of
    // thousands in 4 MiB, hundreds of megabytes of widgets) in the list makes only the parts near
    // what is seen (layOutVisible); the others wait with what they will show and an estimated height.
    if (m_makesPartsNearView && segments.size() > eagerParts)
        m_nearViewOnly = true;
    QElapsedTimer applying;
    applying.start();
    qsizetype stale = -1;
    QList<bool> used(old.size(), false);
    m_slots.reserve(kept + count);
    // The slots are written over in order: the one at `at` is the old one there, without a view.
    qsizetype at = kept;
    const auto place = [&](Slot&& slot) {
        if (at < m_slots.size())
            m_slots[at] = std::move(slot);
        else
            m_slots.append(std::move(slot));
        ++at;
    };
    for (qsizetype i = 0; i < count; ++i) {
        const AssistantDisplaySegment& segment = segments.at(kept + i);
        const bool hasView = match.at(i) >= 0;
        if (m_nearViewOnly && !hasView) {
            // The estimate of the slot at its place stands: a reply that finishes names its parts
            // anew and keeps what they are.
            if (at < m_slots.size()) {
                Slot& slot = m_slots[at++];
                if (slot.kind != segment.kind) {
                    slot.height = -1;
                    slot.heightWidth = -1;
                }
                slot.id = segment.id;
                slot.kind = segment.kind;
                slot.top = 0;
            } else {
                Slot slot;
                slot.id = segment.id;
                slot.kind = segment.kind;
                place(std::move(slot));
            }
            continue;
        }
        if (prepared && !hasView && applying.elapsed() >= kPreparedApplyMsPerTurn) {
            if (stale < 0)
                stale = kept + i;
            break;
        }
        if (match.at(i) >= 0)
            used[match.at(i)] = true;
        QWidget* page = pageFor(kept + i);
        Slot slot = hasView ? std::move(old[match.at(i)]) : makeSlot(segment, page);
        if (slot.view->parentWidget() != page) {
            // Reused at another place (a finished reply's segments named anew).
            slot.view->setParent(page);
            slot.view->show();
            slot.height = -1;
        }
        if (prepared && match.at(i) >= 0 && applying.elapsed() >= kPreparedApplyMsPerTurn) {
            if (stale < 0)
                stale = kept + i;
            place(std::move(slot));
            continue;
        }
        slot.id = segment.id;
        applySlot(slot, segment, int(kept + i), prepared.get());
        // A new view shows once it holds what it shows: a card does not show its buttons first
        // and hide them again, which a screen reader would be told of.
        if (!hasView)
            slot.view->show();
        place(std::move(slot));
    }
    m_slots.resize(at);
    for (qsizetype i = 0; i < old.size(); ++i) {
        if (!used.at(i))
            delete old.at(i).view;
    }
    const qsizetype pages = (m_slots.size() + kSegmentsPerPage - 1) / kSegmentsPerPage;
    while (m_pages.size() > pages)
        delete m_pages.takeLast();
    m_appliedSlots = stale < 0 ? std::numeric_limits<qsizetype>::max() : stale;
    if (stale >= 0 && !m_applyingRest) {
        m_applyingRest = true;
        // Once a reader has its answers: each question it asks meanwhile would wait for a turn.
        ReaderQuestions::whenPaused(this, [this] {
            m_applyingRest = false;
            if (!m_hasInputs || !hasPartsToApply())
                return;
            updateBody();
            m_dirty = true;
            Q_EMIT heightChanged();
        });
    }
}

AssistantMessageView::Slot AssistantMessageView::makeSlot(const AssistantDisplaySegment& segment, QWidget* page) {
    Slot slot;
    slot.id = segment.id;
    slot.kind = segment.kind;
    switch (segment.kind) {
        case AssistantDisplaySegment::Kind::code:
        case AssistantDisplaySegment::Kind::copyBody: {
            auto* card = new AssistantSpecialBlockCard({}, page);
            // The card hands over what it shows now; a streaming block grows.
            connect(card, &AssistantSpecialBlockCard::copyRequested, this, [this, card] {
                if (const Slot* shown = slotFor(card); shown && shown->shown && m_actions.onCopyContent)
                    m_actions.onCopyContent(shown->shown->text);
            });
            connect(card, &AssistantSpecialBlockCard::backfillRequested, this, [this, card] {
                if (const Slot* shown = slotFor(card); shown && shown->shown && m_actions.onBackfillContent)
                    m_actions.onBackfillContent(shown->shown->text);
            });
            slot.view = card;
            break;
        }
        case AssistantDisplaySegment::Kind::table: {
            auto* card = new AssistantNativeTableBlockCard({}, page);
            // The list's row width is known before the reply is laid out; else the last width.
            const int rowWidth = int(std::floor(m_inputs.contentWidth));
            const int width = rowWidth > 0 ? MessageBubble::assistantWidth(rowWidth) : m_width;
            if (width > 0)
                card->setWidthToLayOut(width);
            connect(card, &AssistantNativeTableBlockCard::copyContentRequested, this, [this](const QString& markdown) {
                if (m_actions.onCopyContent)
                    m_actions.onCopyContent(markdown);
            });
            connect(card, &AssistantNativeTableBlockCard::backfillContentRequested, this,
                    [this](const QString& markdown) {
                        if (m_actions.onBackfillContent)
                            m_actions.onBackfillContent(markdown);
                    });
            slot.view = card;
            break;
        }
        case AssistantDisplaySegment::Kind::regular: {
            auto* view = new ConversationSelectableTextView(ConversationSelectableText{}, page);
            view->setObjectName(QStringLiteral("segment"));
            connect(view, &ConversationSelectableTextView::laidOutHeightChanged, this,
                    [this, view] { remeasure(view); });
            slot.view = view;
            break;
        }
    }
    if (segment.kind != AssistantDisplaySegment::Kind::regular)
        slot.view->installEventFilter(this);
    return slot;
}

QString AssistantMessageView::shownStart(qsizetype length) const {
    QString shown;
    // Each part is taken up to a bound: a part of megabytes is not copied for the few characters
    // wanted (a run of white space longer than the bound, folded, may then leave fewer).
    const qsizetype bound = std::max<qsizetype>(length, 1) * 8;
    const auto enough = [&] { return shown.simplified().size() >= length; };
    const auto add = [&](const QString& text) {
        if (text.isEmpty())
            return;
        if (!shown.isEmpty())
            shown += QLatin1Char('\n');
        shown += text.left(bound);
    };
    if (m_wholeBody) {
        add(m_wholeBody->plainText());
        return shown;
    }
    const ChatMessage& message = m_inputs.message;
    const qreal fontSize = m_inputs.fontSize;
    const ConversationColor color =
        ConversationColor::of(message.isError ? ConversationColorRole::errorText : ConversationColorRole::primaryText);
    // A cell is drawn with its inline Markdown styled, as its table shows it once finished.
    const auto addCells = [&](const QStringList& cells) {
        for (const QString& cell : cells) {
            if (enough())
                return;
            add(ConversationAttributedTextBuilder::inlineMarkdownText(
                    cell.left(bound), ConversationFont::system(fontSize), color, 0, 0, 0, 0)
                    .string());
        }
    };
    for (qsizetype i = 0; i < m_slotSegments.size() && !enough(); ++i) {
        const AssistantDisplaySegment& segment = m_slotSegments.at(i);
        // A long reply's display is prepared whole, each part's text with it.
        const StyledText* prepared = m_shownDisplay && i < m_shownDisplay->texts.size() &&
                                             m_shownDisplay->segments.size() == m_slotSegments.size()
                                         ? &m_shownDisplay->texts.at(i)
                                         : nullptr;
        switch (segment.kind) {
            case AssistantDisplaySegment::Kind::regular:
                if (prepared && !prepared->isEmpty()) {
                    add(prepared->string());
                    break;
                }
                for (const MarkdownBlock& block : segment.blocks) {
                    if (enough())
                        break;
                    add(ConversationAttributedTextBuilder::renderBlock(block, color, fontSize).string());
                }
                break;
            case AssistantDisplaySegment::Kind::code:
                add(segment.text);
                break;
            case AssistantDisplaySegment::Kind::copyBody:
                add(prepared && !prepared->isEmpty() ? prepared->string()
                                                     : ConversationAttributedTextBuilder::attributedTextForCopyBody(
                                                           segment.text, message.isError, false, fontSize)
                                                           .string());
                break;
            case AssistantDisplaySegment::Kind::table:
                addCells(segment.table.headers);
                for (const QStringList& row : segment.table.rows) {
                    if (enough())
                        break;
                    addCells(row);
                }
                break;
        }
    }
    return shown;
}

const AssistantMessageView::Slot* AssistantMessageView::slotFor(const QWidget* view) const {
    for (const Slot& slot : m_slots) {
        if (slot.view == view)
            return &slot;
    }
    return nullptr;
}

void AssistantMessageView::showPlainText() {
    const ConversationSelectableText text = selectable(
        ConversationAttributedTextBuilder::plainText(m_inputs.message.text, m_inputs.fontSize), m_inputs.colorScheme,
        m_coordinator, selectionBase() + QStringLiteral("assistant.body"), m_inputs.messageIndex * 1000 + 100);
    m_wholeBody = new ConversationSelectableTextView(text, this);
    m_wholeBody->setObjectName(QStringLiteral("assistantBody"));
    connect(m_wholeBody, &ConversationSelectableTextView::laidOutHeightChanged, this,
            [this] { remeasure(m_wholeBody); });
    m_wholeBody->show();
}

void AssistantMessageView::applySlot(Slot& slot, const AssistantDisplaySegment& segment, int index,
                                     const ReplyDisplayPreparer::Display* display) {
    const StyledText* prepared = display ? &display->texts.at(index) : nullptr;
    const std::optional<QList<qreal>> preparedColumnWidths = display ? display->streamingColumnWidths : std::nullopt;
    std::optional<QList<qreal>> preparedMeasuredWidths;
    if (display) {
        if (const auto found = display->tableColumnWidths.constFind(index); found != display->tableColumnWidths.cend())
            preparedMeasuredWidths = *found;
    }
    if (slot.shown && *slot.shown == segment && slot.shownIndex == index && slot.shownPending == m_inputs.isPending &&
        slot.shownScheme == m_inputs.colorScheme && slot.shownBackfill == m_inputs.showsBackfillActions &&
        slot.shownFontSize == m_inputs.fontSize)
        return;
    const ChatMessage& message = m_inputs.message;
    const QString id = selectionBase() + QStringLiteral("assistant.block.") + segment.id;
    const int order = m_inputs.messageIndex * 1000 + index * 10 + 100;
    switch (segment.kind) {
        case AssistantDisplaySegment::Kind::regular: {
            // The styled text depends on the blocks, the error flag and the font size only. When a
            // reply finishes, its text is named anew but holds the blocks the stream drew: those
            // keep their styled text, and blocks that only extend it are added on (the stream's
            // memo) instead of styling the whole reply again.
            const bool sameLook = slot.shownText && slot.shown && slot.shown->kind == segment.kind &&
                                  slot.shownError == message.isError && slot.shownFontSize == m_inputs.fontSize;
            const QList<MarkdownBlock>& shownBlocks = sameLook ? slot.shown->blocks : QList<MarkdownBlock>();
            const bool extends = sameLook && segment.blocks.size() >= shownBlocks.size() &&
                                 std::equal(shownBlocks.cbegin(), shownBlocks.cend(), segment.blocks.cbegin());
            if (prepared)
                slot.shownText = *prepared;
            else if (!extends || segment.blocks.size() != shownBlocks.size())
                slot.shownText = ConversationAttributedTextBuilder::attributedTextForBlocks(
                    segment.blocks, message.isError, m_inputs.isPending || extends, m_inputs.fontSize);
            static_cast<ConversationSelectableTextView*>(slot.view)->apply(
                selectable(*slot.shownText, m_inputs.colorScheme, m_coordinator, id, order));
            break;
        }
        case AssistantDisplaySegment::Kind::code:
        case AssistantDisplaySegment::Kind::copyBody: {
            const bool code = segment.kind == AssistantDisplaySegment::Kind::code;
            AssistantSpecialBlockCard::Inputs card;
            card.attributedText =
                prepared ? *prepared
                : code   ? ConversationAttributedTextBuilder::codeText(segment.text, message.isError, m_inputs.fontSize)
                         : ConversationAttributedTextBuilder::attributedTextForCopyBody(
                               segment.text, message.isError, m_inputs.isPending, m_inputs.fontSize);
            // A code block is titled by its language (the card shows it upper-cased); a copy body by nothing.
            card.headerTitle = code ? segment.language : std::optional<QString>(QString());
            card.style = code ? AssistantSpecialBlockCard::Style::code : AssistantSpecialBlockCard::Style::copyBody;
            card.fontSize = m_inputs.fontSize;
            card.selectionCoordinator = m_coordinator;
            card.selectionID = id;
            card.selectionOrder = order;
            card.showsBackfillActions = m_inputs.showsBackfillActions && !m_inputs.isPending;
            card.showsCopyAction = !m_inputs.isPending;
            card.colorScheme = m_inputs.colorScheme;
            static_cast<AssistantSpecialBlockCard*>(slot.view)->setInputs(card);
            break;
        }
        case AssistantDisplaySegment::Kind::table: {
            AssistantNativeTableBlockCard::Inputs card;
            card.table = segment.table;
            // While streaming, the widths the accumulator has seen so far; measured once finished.
            // A finished long reply still showing the display prepared while it streamed keeps
            // that display's widths until its own, measured off the GUI thread, is shown:
            // measuring a table of a hundred thousand rows here held the window ~20 ms.
            const auto& snapshot = m_segments.tableAccumulator().snapshot();
            if (preparedColumnWidths)
                card.streamingColumnWidths = preparedColumnWidths;
            else if (m_inputs.isPending && snapshot)
                card.streamingColumnWidths = snapshot->columnWidths;
            card.measuredColumnWidths = preparedMeasuredWidths;
            card.fontSize = m_inputs.fontSize;
            card.isError = message.isError;
            card.isStreaming = m_inputs.isPending;
            card.colorScheme = m_inputs.colorScheme;
            card.showsBackfillActions = m_inputs.showsBackfillActions && !m_inputs.isPending;
            card.showsCopyAction = !m_inputs.isPending;
            static_cast<AssistantNativeTableBlockCard*>(slot.view)->setInputs(card);
            break;
        }
    }
    slot.shown = std::make_shared<const AssistantDisplaySegment>(segment);
    slot.shownIndex = index;
    slot.shownPending = m_inputs.isPending;
    slot.shownScheme = m_inputs.colorScheme;
    slot.shownBackfill = m_inputs.showsBackfillActions;
    slot.shownFontSize = m_inputs.fontSize;
    slot.shownError = message.isError;
    if (segment.kind != AssistantDisplaySegment::Kind::regular)
        slot.shownText.reset();
    slot.height = -1;
}

void AssistantMessageView::updateHeader() {
    if (!showsReasoningSection(m_inputs.message, m_inputs.isPending)) {
        delete m_header;
        m_header = nullptr;
        return;
    }
    const bool isNew = !m_header;
    if (isNew) {
        auto* header = new ReasoningHeader(this);
        connect(header, &QAbstractButton::clicked, this, &AssistantMessageView::toggleThinking);
        m_header = header;
    }
    static_cast<ReasoningHeader*>(m_header)->configure(trimmedReasoningText(m_inputs.message).has_value(),
                                                       m_thinkingExpanded, m_inputs.isPending, m_inputs.fontSize,
                                                       m_inputs.colorScheme);
    // Shown once named: a screen reader reads a new header whole as it shows, where one named
    // after it showed was also announced as renamed, the header and its label each.
    if (isNew)
        m_header->show();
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
        AccessibleRole::set(m_warning, QAccessible::StaticText);
        m_warning->show();
    }
    m_warning->setText(*warning);
    m_warning->setFont(AppFont::systemFont(std::max(m_inputs.fontSize - 1, 12.0), QFont::Medium));
    QPalette palette = m_warning->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(1.0f, 0.38f, 0.38f));
    m_warning->setPalette(palette);
}

void AssistantMessageView::updateActionRow() {
    // A reply cut off by a failure while it had only reasoning has no text, yet it ended like any
    // failed reply: the failure on its warning line, and Regenerate offered to ask again.
    const bool ended = hasText(m_inputs.message) || trimmedWarningText(m_inputs.message).has_value();
    if (!ended || m_inputs.isPending) {
        delete m_actionRow;
        m_actionRow = nullptr;
        return;
    }
    if (!m_actionRow) {
        auto* row = new ActionRow(this);
        connect(row->button(ActionRow::backfill), &QAbstractButton::clicked, this, [this] {
            if (m_actions.onBackfillAssistantMessage)
                m_actions.onBackfillAssistantMessage(m_inputs.message.id);
        });
        connect(row->button(ActionRow::copy), &QAbstractButton::clicked, this,
                &AssistantMessageView::copyAssistantReply);
        connect(row->button(ActionRow::like), &QAbstractButton::clicked, this, [this] {
            if (m_actions.onAssistantFeedback)
                m_actions.onAssistantFeedback(m_inputs.message.id, ChatMessage::AssistantFeedback::upvoted);
        });
        connect(row->button(ActionRow::dislike), &QAbstractButton::clicked, this, [this] {
            if (m_actions.onAssistantFeedback)
                m_actions.onAssistantFeedback(m_inputs.message.id, ChatMessage::AssistantFeedback::downvoted);
        });
        connect(row->button(ActionRow::regenerate), &QAbstractButton::clicked, this, [this] {
            if (m_actions.onRetryAssistantMessage)
                m_actions.onRetryAssistantMessage(m_inputs.message.id);
        });
        m_actionRow = row;
        m_actionRow->show();
    }
    static_cast<ActionRow*>(m_actionRow)->configure(m_inputs, didCopyAssistantMessage());
}

AssistantActionButton* AssistantMessageView::actionButton(const QString& name) const {
    return m_actionRow ? m_actionRow->findChild<AssistantActionButton*>(name) : nullptr;
}

int AssistantMessageView::arrange(int width) {
    if (!m_dirty && width == m_width)
        return m_height;
    // Only the slots whose content changed are measured again.
    m_dirty = false;
    if (width != m_width)
        m_arrangeFrom = 0;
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
        m_header->setGeometry(0, y, m_header->sizeHint().width(), height);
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
        // The slots before the first that changed keep their places: laid out from there on,
        // from the start of its page.
        qsizetype from = y == m_slotsTop ? std::min(m_arrangeFrom, m_slots.size()) : 0;
        from -= from % kSegmentsPerPage;
        m_slotsTop = y;
        if (from > 0) {
            const Slot& before = m_slots.at(from - 1);
            y = before.top + before.height;
        }
        m_slotVisits += m_slots.size() - from;
        int pageTop = y;
        for (qsizetype i = from; i < m_slots.size(); ++i) {
            Slot& slot = m_slots[i];
            if (i > 0)
                y += kSegmentSpacing;
            if (i % kSegmentsPerPage == 0)
                pageTop = y;
            if (slot.height < 0 || slot.heightWidth != width) {
                slot.height = slot.view ? viewHeight(slot.view, width) : estimatedHeight(m_slotSegments.at(i), width);
                slot.heightWidth = width;
            }
            slot.top = y;
            const QRect frame(0, y - pageTop, width, slot.height);
            if (slot.view && slot.view->geometry() != frame)
                slot.view->setGeometry(frame);
            y += slot.height;
            if ((i + 1) % kSegmentsPerPage == 0 || i + 1 == m_slots.size()) {
                QWidget* page = m_pages.value(i / kSegmentsPerPage);
                const QRect pageFrame(0, pageTop, width, y - pageTop);
                if (page && page->geometry() != pageFrame)
                    page->setGeometry(pageFrame);
            }
        }
        m_arrangeFrom = m_slots.size();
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
