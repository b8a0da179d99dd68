#include "conversation_view/FloatingPanelMessagesView.h"

#include "config/AppPalette.h"
#include "config/ConversationColors.h"
#include "config/LocalizationManager.h"
#include "conversation/PanelState.h"
#include "conversation_view/AssistantMessageView.h"
#include "conversation_view/MessageBubble.h"
#include "conversation_view/NativeMarkdownTableAccessible.h"
#include "conversation_view/NewPartsWatch.h"
#include "conversation_view/OverlayScrollerConfigurator.h"
#include "conversation_view/SessionLoadingPlaceholder.h"
#include "markdown/selection/ConversationSelectableTextView.h"
#include "markdown/selection/ConversationTextSelectionCoordinator.h"
#include "ui_kit/AccessibleEventGate.h"
#include "ui_kit/AccessibleOnScreen.h"
#include "ui_kit/AccessibleRole.h"
#include "ui_kit/FocusMarkOverlay.h"
#include "ui_kit/KeyboardFocus.h"
#include "ui_kit/SmallSpinner.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QEasingCurve>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

using namespace MessageListMetrics;

// Rows are built this many viewport heights above and below the viewport.
constexpr double kBuildMargin = 0.5;

// The column that holds the rows; it draws nothing of its own. Tab and the arrows from inside a
// message come here on their way up and are handed to the list, before the scroll area would
// take the arrows for scrolling.
class MessageColumn : public QWidget {
public:
    explicit MessageColumn(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("messageColumn"));
        // Growing with a streamed reply repaints only the new strip, not every row on screen;
        // the rows repaint themselves when they move or change.
        setAttribute(Qt::WA_StaticContents);
    }
    std::function<bool(bool)> onFocusStep;
    std::function<bool(int)> onMessageKey;

protected:
    bool focusNextPrevChild(bool next) override { return onFocusStep ? onFocusStep(next) : false; }
    void keyPressEvent(QKeyEvent* event) override {
        const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
        if (modifiers == Qt::NoModifier && onMessageKey && onMessageKey(event->key()))
            return;
        QWidget::keyPressEvent(event);
    }
};

}  // namespace

FloatingPanelMessagesView::FloatingPanelMessagesView(PanelState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_coordinator(new ConversationTextSelectionCoordinator(this)) {
    setObjectName(QStringLiteral("messageList"));
    // The rows' plain parts tell a reader whether they are scrolled into view; so do a table and
    // the area it scrolls in, which is made before the table whose first one installs their factory.
    AccessibleOnScreen::installFactory();
    NativeMarkdownTableAccessible::installFactory();
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("messageScrollViewport"));
    // The list is one stop of the Tab chain, read as the conversation in the interface language.
    const auto nameList = [this] {
        const QString name = LocalizationManager::shared().localized(QStringLiteral("message.list"));
        setAccessibleName(name);
        m_scroll->setAccessibleName(name);
        // The keys of the list, Escape among them, for a reader to tell.
        const QString keys = LocalizationManager::shared().localized(QStringLiteral("message.listKeysA11y"));
        setAccessibleDescription(keys);
        m_scroll->setAccessibleDescription(keys);
    };
    nameList();
    connect(&LocalizationManager::shared(), &LocalizationManager::languageChanged, this, nameList);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    auto* column = new MessageColumn(nullptr);
    column->onFocusStep = [this](bool next) { return focusNextPrevChild(next); };
    column->onMessageKey = [this](int key) { return handleMessageKey(key); };
    m_column = column;
    m_scroll->setWidget(m_column);
    // The scroll area is the list's one Tab stop: Tab lands through it on a message (see
    // eventFilter). It takes no clicks: a click on a message's button, which takes none either,
    // would otherwise hand the focus up to it, out of the composer.
    m_scroll->setFocusPolicy(Qt::TabFocus);
    m_scroll->installEventFilter(this);
    // The focus mark of a focused text or message, drawn around it with room to spare, so that the
    // ring never touches the text and the text never moves for it.
    auto* mark = new FocusMarkOverlay(m_column);
    mark->setObjectName(QStringLiteral("messageFocusMark"));
    mark->setRadius(textMarkRadius);
    m_focusMark = mark;
    m_focusMark->setGeometry(0, 0, 0, 0);
    m_focusMark->show();
    m_focusConnection =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { onFocusChanged(now); });
    // The surface colour behind the list shows through; setWidget turned the filling on.
    m_column->setAutoFillBackground(false);
    m_scroll->viewport()->installEventFilter(this);

    m_indicator = new QWidget(m_column);
    m_indicator->setObjectName(QStringLiteral("olderMessagesIndicator"));
    m_spinner = new SmallSpinner(m_indicator);
    m_indicator->hide();
    // Above the list and shown with it for good: a session that loads switches it on instead of
    // showing it, which would cost a wait on the display server (see SessionLoadingPlaceholder).
    m_placeholder = new SessionLoadingPlaceholder({}, this);
    m_placeholder->setObjectName(QStringLiteral("loadingPlaceholder"));
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    OverlayScrollerConfigurator::configure(m_scroll);

    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { onScrolled(); });
    const auto userMoved = [this] {
        ++m_userMoves;
        if (m_animation)
            m_animation->stop();
    };
    connect(m_scroll->verticalScrollBar(), &QAbstractSlider::actionTriggered, this, userMoved);
    connect(OverlayScrollerConfigurator::overlayBar(m_scroll), &QAbstractSlider::actionTriggered, this, userMoved);
    connect(&m_state, &PanelState::messagesChanged, this, [this] {
        const auto anchor = captureAnchor();
        const int added = syncRows();
        refreshBubbles();
        // A new page (a session opened, older messages revealed) is built on the next turn, once
        // the scroll request that comes with it has moved the viewport to where it will be read.
        if (added > 2 && !m_buildDeferred) {
            m_buildDeferred = true;
            QTimer::singleShot(0, this, [this] {
                m_buildDeferred = false;
                buildFreshPage();
            });
        }
        performLayout(anchor);
        updateOverlay();
    });
    auto refreshAll = [this] {
        const auto anchor = captureAnchor();
        refreshBubbles();
        performLayout(anchor);
    };
    connect(&m_state, &PanelState::activeStreamingAssistantMessageChanged, this, refreshAll);
    connect(&m_state, &PanelState::pendingReplyIDsChanged, this, [this, refreshAll] {
        refreshAll();
        noticeEndedReplies();
    });
    connect(&m_state, &PanelState::revealingReplyIDsChanged, this, [this] { noticeEndedReplies(); });
    connect(&m_state, &PanelState::expandedUserMessageIDsChanged, this, refreshAll);
    connect(&m_state, &PanelState::uiFontSizeChanged, this, refreshAll);
    connect(&m_state, &PanelState::isLoadingSessionChanged, this, [this] { updateOverlay(); });
    connect(&m_state, &PanelState::activeSessionIDChanged, this, [this] { onSessionChanged(); });
    connect(&m_state, &PanelState::scrollToNewQuestionIDChanged, this, [this] { onNewQuestion(); });
    connect(&m_state, &PanelState::scrollToRestoredBottomIDChanged, this, [this] { onRestoredBottom(); });
    connect(&m_state, &PanelState::scrollToAnchorAfterPrependChanged, this, [this] { onAnchorAfterPrepend(); });

    // A notification, as a reader speaks one when it shows: named, shown and hidden again by
    // noticeEndedReplies. It draws nothing and takes no clicks.
    m_replyEndNotice = new QWidget(this);
    m_replyEndNotice->setObjectName(QStringLiteral("replyEndNotice"));
    AccessibleRole::set(m_replyEndNotice, QAccessible::Notification);
    m_replyEndNotice->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_replyEndNotice->setFocusPolicy(Qt::NoFocus);
    m_replyEndNotice->setGeometry(0, 0, 1, 1);
    m_replyEndNotice->hide();
    m_replyEndNoticeTimer = new QTimer(this);
    m_replyEndNoticeTimer->setSingleShot(true);
    m_replyEndNoticeTimer->setInterval(replyEndNoticeMs);
    // Once said, the notice goes with its words, and one said in the language just left is not
    // left standing in the new one.
    const auto endNotice = [this] {
        m_replyEndNoticeTimer->stop();
        m_replyEndNotice->hide();
        m_replyEndNotice->setAccessibleName(QString());
    };
    connect(m_replyEndNoticeTimer, &QTimer::timeout, m_replyEndNotice, endNotice);
    connect(&LocalizationManager::shared(), &LocalizationManager::languageChanged, m_replyEndNotice, endNotice);
    m_pendingReplies = m_state.pendingReplyIDs();

    syncRows();
    refreshBubbles();
    updateOverlay();
}

void FloatingPanelMessagesView::noticeEndedReplies() {
    const QList<QUuid> pending = m_state.pendingReplyIDs();
    const QList<QUuid> revealing = m_state.revealingReplyIDs();
    for (const QUuid& id : std::as_const(m_pendingReplies)) {
        const bool done = !pending.contains(id) || revealing.contains(id);
        if (!done || m_toldEnds.contains(id))
            continue;
        if (m_rowIndex.contains(id))
            m_endsToTell.insert(id);
        if (pending.contains(id))
            m_toldEnds.insert(id);
    }
    for (auto it = m_toldEnds.begin(); it != m_toldEnds.end();)
        it = pending.contains(*it) ? std::next(it) : m_toldEnds.erase(it);
    m_pendingReplies = pending;
    tellWholeEnds();
}

void FloatingPanelMessagesView::tellWholeEnds() {
    const QList<QUuid> pending = m_state.pendingReplyIDs();
    std::optional<QUuid> ended;
    for (auto it = m_endsToTell.begin(); it != m_endsToTell.end();) {
        // Not whole while pending: all of it arrived but is still being shown piece by piece (or
        // it was asked again), or its parts are still being made.
        const auto found = m_rowIndex.constFind(*it);
        const MessageBubble* bubble = found == m_rowIndex.cend() ? nullptr : m_rows.at(*found).bubble;
        const AssistantMessageView* assistant = bubble ? bubble->assistantView() : nullptr;
        if (pending.contains(*it) || (assistant && assistant->isSettling())) {
            ++it;
            continue;
        }
        // A row gone meanwhile (another session opened) ends untold.
        if (found != m_rowIndex.cend())
            ended = *it;
        it = m_endsToTell.erase(it);
    }
    if (!ended)
        return;
    // Told once the turn of the end is over: a reply stops being pending before the conversation
    // sets how it ended (its final text, its failure line), in the same turn.
    m_endToTell = ended;
    if (m_endTellScheduled)
        return;
    m_endTellScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_endTellScheduled = false;
        tellEnd();
    });
}

void FloatingPanelMessagesView::tellEnd() {
    const std::optional<QUuid> id = std::exchange(m_endToTell, std::nullopt);
    if (!id || !QAccessible::isActive() || !isVisible() || !isActiveWindow())
        return;
    const auto found = m_rowIndex.constFind(*id);
    const QList<ChatMessage> messages = m_state.messages();
    if (found == m_rowIndex.cend() || *found >= messages.size())
        return;
    // Shown afresh, so that a reader hears each end, one after another.
    m_replyEndNotice->hide();
    m_replyEndNotice->setAccessibleName(
        replyEndText(messages.at(*found), m_state.replyFailed(*id), LocalizationManager::shared()));
    m_replyEndNotice->raise();
    m_replyEndNotice->show();
    m_replyEndNoticeTimer->start();
}

QString FloatingPanelMessagesView::replyEndText(const ChatMessage& reply, bool failed,
                                                const LocalizationManager& localization) {
    // The line under the reply: why it failed, or a note on a reply that finished.
    const QString line = reply.warningText ? reply.warningText->trimmed() : QString();
    if (reply.displayStopped)
        return line.isEmpty() ? localization.localized(QStringLiteral("message.replyStoppedA11y"))
                              : localization.localized(QStringLiteral("message.replyStoppedWithLineA11y")).arg(line);
    // A failure before any text shows as the reply's text itself.
    if (reply.isError)
        return localization.localized(QStringLiteral("message.replyFailedA11y")).arg(reply.text.trimmed());
    if (failed)
        return localization.localized(QStringLiteral("message.replyFailedA11y")).arg(line);
    if (!line.isEmpty())
        return localization.localized(QStringLiteral("message.replyEndedWithLineA11y")).arg(line);
    return localization.localized(QStringLiteral("message.replyEndedA11y"));
}

FloatingPanelMessagesView::~FloatingPanelMessagesView() {
    // The rows go with the widget's children, after this list is gone: the focus leaving them
    // must not reach it.
    disconnect(m_focusConnection);
    auto* column = static_cast<MessageColumn*>(m_column);
    column->onFocusStep = nullptr;
    column->onMessageKey = nullptr;
    if (m_markTarget)
        m_markTarget->removeEventFilter(this);
}

void FloatingPanelMessagesView::setInputs(const Inputs& inputs) {
    if (inputs == m_inputs)
        return;
    const Inputs previous = m_inputs;
    // Takeover: the list that starts handling scrolling opens where the other one was, the
    // message named when the change happens.
    const bool takesOver = !previous.handlesScrollCommands && inputs.handlesScrollCommands;
    const std::optional<QUuid> centred = takesOver ? m_state.visibleCenterMessageID() : std::nullopt;
    m_inputs = inputs;
    const auto anchor = captureAnchor();
    refreshBubbles();
    performLayout(anchor);
    updateOverlay();
    if (OverlayScrollBar* bar = OverlayScrollerConfigurator::overlayBar(m_scroll))
        bar->setColorScheme(inputs.colorScheme);
    update();
    if (centred) {
        const QUuid id = *centred;
        QTimer::singleShot(takeoverDelayMs, this, [this, id] { scrollTo(id, Target::bubble, 0.5); });
    }
}

// --- Rows

int FloatingPanelMessagesView::rowWidth() const {
    return std::max(int(std::floor(m_inputs.contentWidth)), 1);
}

MessageBubbleInputs FloatingPanelMessagesView::bubbleInputs(const ChatMessage& message, int index) const {
    MessageBubbleInputs inputs;
    inputs.message = m_state.displayMessage(message);
    inputs.messageIndex = index;
    inputs.contentWidth = m_inputs.contentWidth;
    inputs.fontSize = m_state.uiFontSize();
    inputs.isPending = m_state.pendingReplyIDs().contains(message.id);
    inputs.isUserMessageExpanded = m_state.expandedUserMessageIDs().contains(message.id);
    inputs.showsBackfillActions = m_inputs.showsBackfillActions;
    inputs.colorScheme = m_inputs.colorScheme;
    return inputs;
}

MessageBubbleActions FloatingPanelMessagesView::bubbleActions() const {
    QPointer<FloatingPanelMessagesView> self(const_cast<FloatingPanelMessagesView*>(this));
    PanelState* state = &m_state;
    MessageBubbleActions actions;
    actions.onImageTap = [self](const QImage& image) {
        if (self)
            Q_EMIT self->imagePreviewRequested(ImagePreviewItem::make(image));
    };
    actions.onToggleUserMessageExpansion = [state](const QUuid& id) { state->toggleUserMessageExpansion(id); };
    actions.onCopyAssistantMessage = [state](const QUuid& id) { state->copyAssistantMessage(id); };
    actions.onCopyContent = [state](const QString& text) { state->copyContent(text); };
    actions.onBackfillAssistantMessage = [state](const QUuid& id) { state->backfillAssistantMessage(id); };
    actions.onBackfillContent = [state](const QString& text) { state->backfillContent(text); };
    actions.onAssistantFeedback = [state](const QUuid& id, ChatMessage::AssistantFeedback feedback) {
        state->setAssistantFeedback(id, feedback);
    };
    actions.onRetryAssistantMessage = [state](const QUuid& id) { state->retryAssistantMessage(id); };
    return actions;
}

int FloatingPanelMessagesView::estimateHeight(const ChatMessage& message) const {
    // A rough height for a row not built yet; it is measured once it nears the viewport.
    const double fontSize = m_state.uiFontSize();
    const double lineHeight = fontSize * 1.5;
    const bool user = message.role == ChatMessage::Role::user;
    const double textWidth = user ? rowWidth() * 0.75 - 24 : rowWidth() - 20;
    const double charsPerLine = std::max(textWidth / (fontSize * 0.62), 1.0);
    double lines = 0;
    for (QStringView paragraph : QStringView(message.text).split(QLatin1Char('\n')))
        lines += std::max(std::ceil(double(paragraph.size()) / charsPerLine), 1.0);
    if (user) {
        double height = std::min(lines, 6.0) * lineHeight + 24;
        if (!message.attachments.isEmpty())
            height += 60;
        if (message.quotedText)
            height += 50;
        return int(height);
    }
    return int(lines * lineHeight + 44);
}

int FloatingPanelMessagesView::syncRows() {
    const QList<ChatMessage> messages = m_state.messages();
    const std::optional<QUuid> lastBefore = m_rows.isEmpty() ? std::nullopt : std::optional(m_rows.last().id);
    QHash<QUuid, Row> previous;
    for (const Row& row : std::as_const(m_rows))
        previous.insert(row.id, row);
    QList<Row> rows;
    rows.reserve(messages.size());
    m_rowIndex.clear();
    for (const ChatMessage& message : messages) {
        Row row;
        auto found = previous.find(message.id);
        if (found != previous.end()) {
            row = *found;
            previous.erase(found);
        } else {
            row.id = message.id;
            row.height = estimateHeight(message);
        }
        m_rowIndex.insert(row.id, int(rows.size()));
        rows.append(row);
    }
    const int added = int(rows.size() - (m_rows.size() - previous.size()));
    for (const Row& gone : std::as_const(previous)) {
        if (gone.bubble)
            retire(gone.bubble);
    }
    m_rows = rows;
    // The conversation went on while the keys were elsewhere (a question sent from the composer,
    // its reply, another chat opened): the list's stop leads to where it now ends, not back to the
    // message the keys left before it moved on, whose actions the same keys would then press.
    if (!m_focusInColumn && !m_rows.isEmpty() && lastBefore != m_rows.last().id) {
        m_currentMessage.reset();
        m_currentIndex = int(m_rows.size()) - 1;
    }
    // An empty list is no stop: Tab goes past it, with nothing there to mark.
    m_scroll->setFocusPolicy(m_rows.isEmpty() ? Qt::NoFocus : Qt::TabFocus);
    return added;
}

void FloatingPanelMessagesView::retire(MessageBubble* bubble) {
    // Deleted at once, a reply of thousands of parts (every table cell and code card one) held the
    // window for seconds when its chat was left: each part that still had an event waiting for it
    // (a layout, a repaint asked for by the change that removed it) searched the whole queue of
    // waiting events as it went. Hidden now, it asks for nothing more; its parts go a few a turn,
    // once what was waiting for them has been delivered.
    disconnect(bubble, nullptr, this, nullptr);
    bubble->hide();
    m_retiring.append(bubble);
    if (!m_retireScheduled) {
        m_retireScheduled = true;
        QTimer::singleShot(0, this, [this] { retireSomeParts(); });
    }
}

void FloatingPanelMessagesView::retireSomeParts() {
    m_retireScheduled = false;
    qsizetype budget = retiredPartsPerTurn;
    while (budget > 0 && !m_retiring.isEmpty()) {
        MessageBubble* bubble = m_retiring.first();
        if (!bubble) {
            m_retiring.removeFirst();
            continue;
        }
        const qsizetype dropped = bubble->dropParts(budget);
        budget -= dropped;
        if (dropped == 0) {
            // What is left of it is a few widgets (the header, the action row, a question's bubble).
            delete bubble;
            m_retiring.removeFirst();
            --budget;
        }
    }
    m_mostRetiredInATurn = std::max(m_mostRetiredInATurn, retiredPartsPerTurn - budget);
    if (!m_retiring.isEmpty() && !m_retireScheduled) {
        m_retireScheduled = true;
        QTimer::singleShot(0, this, [this] { retireSomeParts(); });
    }
}

int FloatingPanelMessagesView::retiringBubbleCount() const {
    return int(std::count_if(m_retiring.cbegin(), m_retiring.cend(),
                             [](const QPointer<MessageBubble>& bubble) { return !bubble.isNull(); }));
}

void FloatingPanelMessagesView::refreshBubbles() {
    const QList<ChatMessage> messages = m_state.messages();
    // Estimates follow the width and the font size only; a streamed delta leaves them alone.
    const std::pair<int, double> estimateKey{rowWidth(), m_state.uiFontSize()};
    const bool reestimate = estimateKey != m_estimateKey;
    m_estimateKey = estimateKey;
    for (int i = 0; i < m_rows.size() && i < messages.size(); ++i) {
        Row& row = m_rows[i];
        if (row.bubble)
            refreshRow(row, i);
        else if (reestimate)
            row.height = estimateHeight(messages.at(i));
    }
}

void FloatingPanelMessagesView::refreshRow(Row& row, int index) {
    const QList<ChatMessage> messages = m_state.messages();
    const int redraws = row.bubble->redrawCount();
    row.bubble->setInputs(bubbleInputs(messages.at(index), index));
    // Parts are made only when the bubble redraws.
    if (row.bubble->redrawCount() != redraws)
        withholdTabStops(row.bubble);
    row.height = row.bubble->arrange(rowWidth());
    syncQuiet(row);
    // Its last parts may have been made with the new inputs.
    if (m_endsToTell.contains(row.id))
        tellWholeEnds();
}

void FloatingPanelMessagesView::syncQuiet(Row& row, bool settleEnd) {
    QWidget* focused = QApplication::focusWidget();
    // A long reply that ended goes on settling for a while, its parts made a few a turn: told as
    // they came, they would reach a reader one event a turn, hundreds after the end.
    const AssistantMessageView* assistant = row.bubble->assistantView();
    const bool pending = m_state.pendingReplyIDs().contains(row.id) || (assistant && assistant->isSettling());
    const bool focusedIn = focused && (focused == row.bubble || row.bubble->isAncestorOf(focused));
    const bool quiet = pending && !focusedIn;
    if (quiet == row.quiet)
        return;
    // A reply ends before its final text is in: the conversation renders the whole reply (trimmed,
    // its reasoning split off) right after the end, in the same turn. Told now, a reader would hear
    // the streamed text's end and then that render as a second change, or a removal alone. It stays
    // quiet until the turn is over and tells the final text once.
    if (!pending && !focusedIn && !settleEnd) {
        if (!m_endingRows.contains(row.id)) {
            m_endingRows.insert(row.id);
            QTimer::singleShot(0, this, [this, id = row.id] {
                m_endingRows.remove(id);
                const auto found = m_rowIndex.constFind(id);
                if (found != m_rowIndex.cend() && m_rows[*found].bubble)
                    syncQuiet(m_rows[*found], true);
            });
        }
        return;
    }
    row.quiet = quiet;
    AccessibleEventGate::setQuiet(row.bubble, quiet);
    if (quiet)
        return;
    // Ended: what came is told once, as a change of the text that holds the reply's end (the
    // others are read when the reader comes to them): the last one that gained text, else the last
    // one that changed at all. The keyboard came in: the reader reads what it comes to.
    const bool ended = !pending;
    const QList<ConversationSelectableTextView*> texts = row.bubble->findChildren<ConversationSelectableTextView*>();
    ConversationSelectableTextView* last = nullptr;
    ConversationSelectableTextView* lastGrown = nullptr;
    int lastTop = -1;
    int lastGrownTop = -1;
    for (ConversationSelectableTextView* text : texts) {
        if (!ended || !text->isVisible() || !text->hasUntoldChange())
            continue;
        const int top = text->mapTo(row.bubble, QPoint()).y();
        if (top >= lastTop) {
            last = text;
            lastTop = top;
        }
        if (top >= lastGrownTop && text->hasUntoldInsertion()) {
            lastGrown = text;
            lastGrownTop = top;
        }
    }
    if (lastGrown)
        last = lastGrown;
    for (ConversationSelectableTextView* text : texts)
        text->settlePendingChange(text == last);
}

void FloatingPanelMessagesView::buildRow(Row& row, int index) {
    row.bubble = new MessageBubble(m_coordinator, m_column);
    row.bubble->setMakesPartsNearView(true);
    new NewPartsWatch(row.bubble);
    // The actions name the message they act on, so they are bound once.
    row.bubble->setActions(bubbleActions());
    connect(row.bubble, &MessageBubble::heightChanged, this, [this, id = row.id] {
        const auto found = m_rowIndex.find(id);
        if (found == m_rowIndex.end())
            return;
        const auto anchor = captureAnchor();
        Row& changed = m_rows[*found];
        withholdTabStops(changed.bubble);
        changed.height = changed.bubble->arrange(rowWidth());
        performLayout(anchor);
        syncQuiet(changed);
        if (m_endsToTell.contains(id))
            tellWholeEnds();
    });
    refreshRow(row, index);
    row.bubble->show();
}

MessageBubble* FloatingPanelMessagesView::bubble(const QUuid& id) const {
    const auto found = m_rowIndex.find(id);
    return found == m_rowIndex.end() ? nullptr : m_rows.at(*found).bubble;
}

int FloatingPanelMessagesView::builtRowCount() const {
    return int(std::count_if(m_rows.begin(), m_rows.end(), [](const Row& row) { return row.bubble != nullptr; }));
}

bool FloatingPanelMessagesView::buildRowsNearViewport() {
    if (m_buildDeferred)
        return false;
    const double viewport = std::max(m_scrollViewportHeight, 1.0);
    const double top = scrollOffset() - kBuildMargin * viewport;
    const double bottom = scrollOffset() + (1 + kBuildMargin) * viewport;
    const QList<ChatMessage> messages = m_state.messages();
    bool built = false;
    for (int i = 0; i < m_rows.size(); ++i) {
        Row& row = m_rows[i];
        if (row.bubble)
            continue;
        const double rowTop = row.top;
        const double rowBottom = row.top + anchorStripHeight + row.height;
        if (rowBottom < top || rowTop > bottom)
            continue;
        buildRow(row, i);
        built = true;
    }
    return built;
}

void FloatingPanelMessagesView::buildFreshPage() {
    // Showing a widget under the pointer makes Qt ask the display server where the pointer is,
    // a wait on the server for every bubble shown. The rows of a page that replaces an empty
    // list are shown together with the column instead: one question for the whole page.
    const bool fresh = std::none_of(m_rows.cbegin(), m_rows.cend(), [](const Row& row) { return row.bubble; });
    const bool batch = fresh && m_column->isVisible() && !m_column->isAncestorOf(QApplication::focusWidget());
    if (batch)
        m_column->hide();
    performLayout(captureAnchor());
    if (batch)
        m_column->show();
}

// --- Layout

std::optional<FloatingPanelMessagesView::ScrollAnchor> FloatingPanelMessagesView::captureAnchor() const {
    const int offset = scrollOffset();
    for (const Row& row : m_rows) {
        if (row.top + anchorStripHeight + row.height <= offset)
            continue;
        ScrollAnchor anchor{row.id, row.top - offset, {}, {}, 0, std::nullopt, {}, 0};
        // A message taller than the view holds its place by what is on screen of it: a long text's
        // pieces above the viewport may be measured meanwhile and move its top.
        const int bubbleTop = row.top + int(anchorStripHeight);
        const int viewportBottom = offset + int(std::ceil(m_scrollViewportHeight));
        // A reply only: a question the user unfolds grows down from where it was.
        if (row.bubble && row.bubble->assistantView() && bubbleTop < offset &&
            bubbleTop + row.height <= viewportBottom && !m_state.pendingReplyIDs().contains(row.id)) {
            anchor.endOffset = bubbleTop + row.height - offset;
            return anchor;
        }
        if (row.bubble && bubbleTop < offset) {
            if (ConversationSelectableTextView* text = row.bubble->longTextAt(offset - bubbleTop)) {
                const int textTop = bubbleTop + text->mapTo(row.bubble, QPoint()).y();
                anchor.text = text;
                anchor.place = text->anchorAt(offset - textTop);
                anchor.textOffset = textTop + text->yOfAnchor(anchor.place) - offset;
            } else if (const std::optional<qsizetype> part = row.bubble->partIndexAt(offset - bubbleTop)) {
                anchor.part = part;
                anchor.partOffset = bubbleTop + row.bubble->partTop(*part).value_or(0) - offset;
            }
        }
        return anchor;
    }
    return std::nullopt;
}

void FloatingPanelMessagesView::restoreAnchor(const std::optional<ScrollAnchor>& anchor) {
    if (!anchor)
        return;
    const auto index = m_rowIndex.find(anchor->id);
    if (index == m_rowIndex.end())
        return;
    const Row& row = m_rows.at(*index);
    if (anchor->endOffset) {
        setScrollValue(row.top + int(anchorStripHeight) + row.height - *anchor->endOffset);
        return;
    }
    if (anchor->text && row.bubble && row.bubble->isAncestorOf(anchor->text)) {
        const int textTop = row.top + int(anchorStripHeight) + anchor->text->mapTo(row.bubble, QPoint()).y();
        setScrollValue(int(std::lround(textTop + anchor->text->yOfAnchor(anchor->place) - anchor->textOffset)));
        return;
    }
    if (const std::optional<int> partTop = anchor->part && row.bubble ? row.bubble->partTop(*anchor->part)
                                                                       : std::nullopt) {
        setScrollValue(row.top + int(anchorStripHeight) + *partTop - anchor->partOffset);
        return;
    }
    setScrollValue(row.top - anchor->offset);
}

bool FloatingPanelMessagesView::layOutVisibleTexts() {
    const int top = scrollOffset();
    const int bottom = top + int(std::ceil(m_scrollViewportHeight));
    bool changed = false;
    for (Row& row : m_rows) {
        if (!row.bubble)
            continue;
        const int bubbleTop = row.top + int(anchorStripHeight);
        if (bubbleTop + row.height <= top || bubbleTop >= bottom)
            continue;
        if (row.bubble->layOutVisible(QRect(0, top - bubbleTop, row.bubble->width(), bottom - top))) {
            // A reply of many parts may have made those coming into view.
            withholdTabStops(row.bubble);
            row.height = row.bubble->arrange(rowWidth());
            changed = true;
        }
    }
    return changed;
}

void FloatingPanelMessagesView::computePositions() {
    const QList<ChatMessage> messages = m_state.messages();
    const std::optional<QUuid> session = m_state.activeSessionID();
    m_showsIndicator = !messages.isEmpty() && session && m_state.hasEarlierMessages(*session);
    double y = topPadding;
    bool first = true;
    auto child = [&](double height) {
        if (!first)
            y += rowSpacing;
        first = false;
        const double top = y;
        y += height;
        return top;
    };
    if (m_showsIndicator) {
        m_indicator->setGeometry(0, int(child(indicatorHeight)), m_column->width(), indicatorHeight);
        m_spinner->setGeometry((m_column->width() - 16) / 2, 8, 16, 16);
        m_spinner->setColor(AppPalette::secondaryText().resolve(m_inputs.colorScheme));
    }
    for (Row& row : m_rows)
        row.top = int(std::lround(child(anchorStripHeight + row.height)));
    const double markerTop = child(markerHeight);
    m_totalContentHeight = markerTop + markerHeight;

    std::optional<double> anchorMinY;
    if (m_activeQuestionAnchorMessageID) {
        const auto index = m_rowIndex.find(*m_activeQuestionAnchorMessageID);
        if (index != m_rowIndex.end() && m_rows.at(*index).bubble)
            anchorMinY = m_rows.at(*index).top;
    }
    const double viewport = effectiveViewportHeight(m_scrollViewportHeight, m_inputs.visibleHeight);
    m_bottomSpacerHeight =
        messages.isEmpty() ? 0 : MessageListMetrics::bottomSpacerHeight(viewport, m_totalContentHeight, anchorMinY);
    if (!messages.isEmpty())
        child(m_bottomSpacerHeight);
    const int columnHeight = int(std::ceil(y + bottomPadding));
    const int columnWidth = std::max(m_scroll->viewport()->width(), 1);
    if (m_column->size() != QSize(columnWidth, columnHeight))
        m_column->resize(columnWidth, columnHeight);
}

void FloatingPanelMessagesView::placeChildren() {
    const int x = std::max((m_column->width() - rowWidth()) / 2, 0);
    for (const Row& row : std::as_const(m_rows)) {
        if (!row.bubble)
            continue;
        const QRect frame(x, row.top + int(anchorStripHeight), rowWidth(), row.height);
        if (row.bubble->geometry() != frame)
            row.bubble->setGeometry(frame);
    }
    // A page built on the next turn shows the indicator with its rows (see buildFreshPage).
    if (!m_showsIndicator || !m_buildDeferred)
        m_indicator->setVisible(m_showsIndicator);
    syncFocusMark();
}

void FloatingPanelMessagesView::performLayout(const std::optional<ScrollAnchor>& anchor) {
    if (m_inLayout)
        return;
    m_inLayout = true;
    computePositions();
    restoreAnchor(anchor);
    const std::optional<ScrollAnchor> kept = anchor ? anchor : captureAnchor();
    for (int pass = 0; pass < 6 && buildRowsNearViewport(); ++pass) {
        computePositions();
        restoreAnchor(kept);
    }
    for (int pass = 0; pass < 3 && layOutVisibleTexts(); ++pass) {
        computePositions();
        restoreAnchor(kept);
    }
    placeChildren();
    m_inLayout = false;
    updateVisibleCenterMessage();
    checkIndicatorAppearance();
}

void FloatingPanelMessagesView::onScrolled() {
    if (m_inLayout)
        return;
    const auto anchor = captureAnchor();
    m_inLayout = true;
    bool built = false;
    for (int pass = 0; pass < 6 && buildRowsNearViewport(); ++pass) {
        built = true;
        computePositions();
        restoreAnchor(anchor);
    }
    // The long texts' pieces coming into view are laid out before they are drawn, the place on
    // screen kept.
    for (int pass = 0; pass < 3 && layOutVisibleTexts(); ++pass) {
        built = true;
        computePositions();
        restoreAnchor(anchor);
    }
    if (built)
        placeChildren();
    m_inLayout = false;
    updateVisibleCenterMessage();
    checkIndicatorAppearance();
}

int FloatingPanelMessagesView::scrollOffset() const {
    return m_scroll->verticalScrollBar()->value();
}

void FloatingPanelMessagesView::setScrollValue(int value) {
    QScrollBar* bar = m_scroll->verticalScrollBar();
    bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
}

QHash<QUuid, double> FloatingPanelMessagesView::questionAnchorMinYByMessageID() const {
    QHash<QUuid, double> positions;
    for (const Row& row : m_rows) {
        if (row.bubble)
            positions.insert(row.id, row.top);
    }
    return positions;
}

QList<VisibleMessageAnchor> FloatingPanelMessagesView::visibleMessageAnchors() const {
    QList<VisibleMessageAnchor> anchors;
    const int offset = scrollOffset();
    for (const Row& row : m_rows) {
        if (row.bubble)
            anchors.append({row.id, row.top + anchorStripHeight + row.height / 2.0 - offset});
    }
    return anchors;
}

std::optional<QRectF> FloatingPanelMessagesView::bubbleRectInViewport(const QUuid& id) const {
    const auto index = m_rowIndex.find(id);
    if (index == m_rowIndex.end())
        return std::nullopt;
    const Row& row = m_rows.at(*index);
    const int x = std::max((m_column->width() - rowWidth()) / 2, 0);
    return QRectF(x, row.top + anchorStripHeight - scrollOffset(), rowWidth(), row.height);
}

std::optional<double> FloatingPanelMessagesView::questionAnchorYInViewport(const QUuid& id) const {
    const auto index = m_rowIndex.find(id);
    if (index == m_rowIndex.end())
        return std::nullopt;
    return double(m_rows.at(*index).top - scrollOffset());
}

void FloatingPanelMessagesView::updateVisibleCenterMessage() {
    if (!m_inputs.handlesScrollCommands || m_scrollViewportHeight <= 0)
        return;
    m_state.setVisibleCenterMessageID(
        MessageListMetrics::centeredMessage(visibleMessageAnchors(), m_scrollViewportHeight));
}

void FloatingPanelMessagesView::checkIndicatorAppearance() {
    // Decided on the next turn, once an opened session's scroll to its end has been asked for.
    QTimer::singleShot(0, this, [this] {
        if (m_restoringBottomSteps > 0)
            return;
        const int offset = scrollOffset();
        const QRect indicator = m_indicator->geometry();
        const bool visible =
            m_showsIndicator && indicator.bottom() >= offset && indicator.top() <= offset + int(m_scrollViewportHeight);
        if (visible && !m_indicatorVisible)
            m_state.loadOlderMessagesIfNeeded();
        m_indicatorVisible = visible;
    });
}

bool FloatingPanelMessagesView::showsLoadingPlaceholder() const {
    return m_state.isLoadingSession() && m_state.messages().isEmpty();
}

void FloatingPanelMessagesView::updateOverlay() {
    const bool shown = showsLoadingPlaceholder();
    m_placeholder->setInputs({m_inputs.contentWidth, m_inputs.horizontalInset, m_inputs.colorScheme, shown});
    QPalette palette = m_placeholder->palette();
    palette.setColor(QPalette::Window, ConversationColors::chatSurfaceBackground().resolve(m_inputs.colorScheme));
    m_placeholder->setPalette(palette);
    // Covers the list while it loads; otherwise it draws nothing and the list shows through.
    m_placeholder->setAutoFillBackground(shown);
    m_placeholder->setGeometry(rect());
}

// --- Events

void FloatingPanelMessagesView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ConversationColors::chatSurfaceBackground().resolve(m_inputs.colorScheme));
}

void FloatingPanelMessagesView::resizeEvent(QResizeEvent*) {
    m_scroll->setGeometry(rect());
    m_placeholder->setGeometry(rect());
    viewportResized();
}

bool FloatingPanelMessagesView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll && event->type() == QEvent::FocusIn && !m_rows.isEmpty()) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) {
            // Handed on once this focus change is through.
            m_pendingEntry = reason;
            QMetaObject::invokeMethod(
                this, [this] { enterListIfPending(); }, Qt::QueuedConnection);
        }
        return false;
    }
    if (watched == m_scroll && m_pendingEntry &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        // Keys typed on after the Tab can come in one batch with it, before the hand-over: the
        // message takes them, in their order, as it would have had they come later. Releases
        // are left to the stop: only the Tab's own (or its Shift's) can reach it before the
        // hand-over, a later key's press hands over first, and nothing acts on those, so the
        // queued hand-over lands on the same part after them.
        enterListIfPending();
        QWidget* focused = QApplication::focusWidget();
        if (!focused || focused == m_scroll)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->nativeScanCode(), key->nativeVirtualKey(),
                       key->nativeModifiers(), key->text(), key->isAutoRepeat(), key->count(), key->device());
        QCoreApplication::sendEvent(focused, &copy);
        key->setAccepted(copy.isAccepted());
        return event->type() != QEvent::ShortcutOverride || copy.isAccepted();
    }
    if (event->type() == QEvent::KeyPress && watched->property(messagePartProperty).toBool() &&
        qobject_cast<QAbstractButton*>(watched)) {
        // A button takes every arrow for Tab, out of the list too. Here the vertical ones go
        // between messages, and Left and Right between the message's parts, never out of it.
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            switch (key->key()) {
                case Qt::Key_Up:
                case Qt::Key_Down:
                case Qt::Key_Home:
                case Qt::Key_End:
                    return handleMessageKey(key->key());
                case Qt::Key_Left:
                case Qt::Key_Right: {
                    auto* button = static_cast<QWidget*>(watched);
                    const int index = rowOfWidget(button);
                    if (index < 0)
                        return false;
                    const QList<QWidget*> parts = partsOf(m_rows.at(index).bubble);
                    const qsizetype to = parts.indexOf(button) + (key->key() == Qt::Key_Right ? 1 : -1);
                    if (to >= 0 && to < parts.size() && parts.indexOf(button) >= 0)
                        parts.at(to)->setFocus(key->key() == Qt::Key_Right ? Qt::TabFocusReason
                                                                           : Qt::BacktabFocusReason);
                    return true;
                }
                default:
                    break;
            }
        }
    }
    if (watched == m_markTarget && watched != m_scroll->viewport()) {
        switch (event->type()) {
            case QEvent::Paint:  // the mark shows or hides with the last input (see KeyboardFocus)
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Hide:
                QMetaObject::invokeMethod(
                    this, [this] { syncFocusMark(); }, Qt::QueuedConnection);
                break;
            default:
                break;
        }
        return false;
    }
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        viewportResized();
    return QWidget::eventFilter(watched, event);
}

void FloatingPanelMessagesView::viewportResized() {
    const QSize viewport = m_scroll->viewport()->size();
    if (viewport.height() == int(m_scrollViewportHeight) && viewport.width() == m_column->width())
        return;
    const auto anchor = captureAnchor();
    m_scrollViewportHeight = viewport.height();
    performLayout(anchor);
}

// --- Scroll requests

void FloatingPanelMessagesView::onNewQuestion() {
    const std::optional<QUuid> requested = m_state.scrollToNewQuestionID();
    if (!m_inputs.handlesScrollCommands || !requested)
        return;
    const QUuid id = *requested;
    m_state.setScrollToNewQuestionID(std::nullopt);
    m_activeQuestionAnchorMessageID = id;
    performLayout(captureAnchor());
    scrollTo(id, Target::bubble, 1.0);
    // A move of the user's meanwhile (a fast reply read to its end at once) is where the list stays.
    QTimer::singleShot(questionAnchorDelayMs, this, [this, id, moves = m_userMoves] {
        if (m_userMoves == moves)
            scrollTo(id, Target::questionAnchor, questionAnchorUnitY, questionAnchorAnimationMs);
    });
    QTimer::singleShot(questionAnchorRepeatMs, this, [this, id, moves = m_userMoves] {
        if (m_userMoves == moves)
            scrollTo(id, Target::questionAnchor, questionAnchorUnitY, questionAnchorRepeatAnimationMs);
    });
}

void FloatingPanelMessagesView::onRestoredBottom() {
    const std::optional<QUuid> requested = m_state.scrollToRestoredBottomID();
    if (!m_inputs.handlesScrollCommands || !requested)
        return;
    const QUuid id = *requested;
    m_state.setScrollToRestoredBottomID(std::nullopt);
    m_restoringBottomSteps += 3;
    // Where the estimated heights put the end, at once, so the rows built next are the last ones.
    if (const auto index = m_rowIndex.find(id); index != m_rowIndex.end()) {
        const Row& row = m_rows.at(*index);
        setScrollValue(int(row.top + anchorStripHeight + row.height - m_scrollViewportHeight));
    }
    // The user's moves in the session meanwhile end the settling: the user's place is kept.
    auto step = [this, id, moves = m_userMoves] {
        if (m_userMoves == moves)
            scrollTo(id, Target::bubble, 1.0);
        if (--m_restoringBottomSteps == 0)
            checkIndicatorAppearance();
    };
    QTimer::singleShot(0, this, step);
    for (int delay : restoredBottomDelaysMs)
        QTimer::singleShot(delay, this, step);
}

void FloatingPanelMessagesView::onAnchorAfterPrepend() {
    const std::optional<QUuid> requested = m_state.scrollToAnchorAfterPrepend();
    if (!m_inputs.handlesScrollCommands || !requested)
        return;
    const QUuid id = *requested;
    m_state.setScrollToAnchorAfterPrepend(std::nullopt);
    scrollTo(id, Target::bubble, 0.0);
}

void FloatingPanelMessagesView::onSessionChanged() {
    m_totalContentHeight = 0;
    m_activeQuestionAnchorMessageID.reset();
    m_indicatorVisible = false;
    performLayout(captureAnchor());
}

std::optional<double> FloatingPanelMessagesView::targetOffset(const QUuid& id, Target target, double unitY) {
    const auto index = m_rowIndex.find(id);
    if (index == m_rowIndex.end())
        return std::nullopt;
    if (!m_rows.at(*index).bubble) {
        // Built now, so the target is measured rather than estimated.
        const auto anchor = captureAnchor();
        buildRow(m_rows[*index], *index);
        performLayout(anchor);
    }
    const Row& row = m_rows.at(*index);
    const double maxOffset = m_scroll->verticalScrollBar()->maximum();
    if (target == Target::questionAnchor)
        return MessageListMetrics::scrollOffset(row.top, anchorStripHeight, unitY, m_scrollViewportHeight, maxOffset);
    return MessageListMetrics::scrollOffset(row.top + anchorStripHeight, row.height, unitY, m_scrollViewportHeight,
                                            maxOffset);
}

void FloatingPanelMessagesView::scrollTo(const QUuid& id, Target target, double unitY, int animationMs) {
    if (!m_rowIndex.contains(id))
        return;
    if (m_animation)
        m_animation->stop();
    if (animationMs <= 0) {
        // Building the rows around the new place can move the target; settle it.
        for (int pass = 0; pass < 3; ++pass) {
            const auto offset = targetOffset(id, target, unitY);
            if (!offset || int(std::lround(*offset)) == scrollOffset())
                break;
            setScrollValue(int(std::lround(*offset)));
        }
        return;
    }
    const int start = scrollOffset();
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(animationMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this, [this, id, target, unitY, start](const QVariant& value) {
        const auto offset = targetOffset(id, target, unitY);
        if (!offset)
            return;
        const double progress = value.toDouble();
        setScrollValue(int(std::lround(start + (*offset - start) * progress)));
    });
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
