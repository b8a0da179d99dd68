// Turning the composer's content into one send, and the texts that go to the model
// besides the user's words: default requests, quote block, turns and summary.
#include "conversation/PanelState.h"

#include "config/AppConfigStore.h"
#include "config/OperationSettingsStore.h"
#include "openclaw/OpenClawClient.h"

#include <QPointer>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <utility>

namespace {

const QString kAttachmentPlaceholder = QStringLiteral("（附件）");
const QString kPendingReplyBanner = QStringLiteral("请先停止当前回复，再发送新问题");
const QString kIncompleteModelBanner =
    QStringLiteral("当前模型目标配置不完整，无法发送。请先确认 provider、API Key、Base URL 和 model。");

QString defaultRequest(bool hasQuote, bool hasAttachments) {
    if (hasQuote && hasAttachments)
        return QStringLiteral("请结合引用文本和附件内容，提炼关键结论。");
    if (hasQuote)
        return QStringLiteral("请基于我提供的引用文本，提炼关键结论。");
    if (hasAttachments)
        return QStringLiteral("请基于我提供的附件内容，提炼关键信息。");
    return QStringLiteral("请帮我分析以上内容。");
}

}  // namespace

qsizetype PanelState::characterCount(const QString& text) {
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString PanelState::characterPrefix(const QString& text, qsizetype count) {
    if (count <= 0)
        return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype taken = 0;
    qsizetype position = 0;
    while (taken < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            return text;
        position = next;
        ++taken;
    }
    return text.left(position);
}

QString PanelState::quoteBlock(const QString& quote) {
    return QStringLiteral("【引用文本】\n") + quote + QStringLiteral(" \n【引用结束】");
}

void PanelState::sendTapped() {
    if (!m_pendingReplyIDs.isEmpty()) {
        showTransientBanner(kPendingReplyBanner, bannerNanoseconds);
        return;
    }
    const QString target = m_services.appConfigStore.selectedChatTargetID();
    const bool isAgent = OpenClawAgent::isAgentID(target);
    if (isAgent && isOpenClawBusy()) {
        showTransientBanner(openClawBusyText, bannerNanoseconds);
        return;
    }
    if (!isAgent && !m_services.appConfigStore.selectedModelConfig()) {
        // A key that is stored but could not be read is asked for once more (the keyring may be
        // unlocked by now, or bring up its unlock prompt), and the send goes on once it is read.
        AppConfigStore& config = m_services.appConfigStore;
        const std::optional<ModelTarget> selected = config.modelTarget(target);
        if (selected && config.isAPIKeyUnreadable(selected->providerID))
            sendAfterRereadingKey(selected->providerID);
        else
            showTransientBanner(kIncompleteModelBanner, bannerNanoseconds);
        return;
    }
    const std::optional<SendContext> context = makeSendContext();
    if (!context)
        return;
    commitSend(*context);
    if (isAgent)
        m_waitingOpenClawRequest = context->requestGeneration;
    startSendTask(*context);
}

QCoro::Task<void> PanelState::sendAfterRereadingKey(QString providerID) {
    if (m_isRereadingAPIKey)
        co_return;  // the read of the tap before is still waiting, maybe for the user
    m_isRereadingAPIKey = true;
    QPointer<PanelState> self(this);
    co_await m_services.appConfigStore.rereadAPIKey(providerID);
    if (!self)
        co_return;
    m_isRereadingAPIKey = false;
    // Still unreadable, the banner names the keyring, not the configuration.
    if (m_services.appConfigStore.isAPIKeyUnreadable(providerID))
        showTransientBanner(keyringKeyUnreadableText, bannerNanoseconds);
    else
        sendTapped();
}

void PanelState::startSendTask(const SendContext& context) {
    beginRequest(context);
    // The chat still says it is loading its stored messages (a long history, read cold): the
    // question goes once they are read, with the turns the user then sees above it.
    if (m_sessionsAwaitingFirstPage.contains(context.sessionID)) {
        m_sendsAwaitingFirstPage.insert(context.sessionID, context);
        return;
    }
    QPointer<PanelState> self(this);
    QTimer::singleShot(0, this, [self, context] {
        if (self)
            self->performSend(context);
    });
}

void PanelState::sendAfterFirstPage(SendContext context) {
    // Stopped (or asked again) while it waited: nothing goes.
    if (!isCurrentRequest(context) || consumeStoppedReply(context.assistantID)) {
        if (isCurrentRequest(context))
            m_currentRequestByReplyID.remove(context.assistantID);
        return;
    }
    const QList<ChatMessage> messages = m_sessionMessagesByID.value(context.sessionID);
    qsizetype asked = 0;
    while (asked < messages.size() && messages[asked].id != context.userMessageID)
        ++asked;
    context.conversationTurns = conversationTurns(messages.mid(0, asked), 10, 3200, 900);
    QPointer<PanelState> self(this);
    QTimer::singleShot(0, this, [self, context] {
        if (self)
            self->performSend(context);
    });
}

std::optional<PanelState::SendContext> PanelState::makeSendContext() {
    const QUuid sessionID = m_activeSessionID ? *m_activeSessionID : startNewSession();
    const QString question = m_questionInput.trimmed();
    const std::optional<QString> quote =
        m_services.operationSettings.autoQuoteSelectionEnabled() ? trimmedSelection() : std::nullopt;
    const QList<ChatAttachment> attachments = m_attachments;
    if (question.isEmpty() && !quote && attachments.isEmpty())
        return std::nullopt;

    SendContext context;
    context.sessionID = sessionID;
    if (!question.isEmpty()) {
        context.requestQuestion = question;
        context.displayQuestion = question;
    } else {
        context.requestQuestion = defaultRequest(quote.has_value(), !attachments.isEmpty());
        context.displayQuestion = quote ? QString() : (attachments.isEmpty() ? QString() : kAttachmentPlaceholder);
    }
    context.quotedText = quote;
    context.attachments = attachments;
    context.conversationTurns = conversationTurns(m_sessionMessagesByID.value(sessionID), 10, 3200, 900);
    context.userMessageID = QUuid::createUuid();
    context.assistantID = QUuid::createUuid();
    context.modelConfig = m_services.appConfigStore.selectedModelConfig();
    context.requestGeneration = m_nextRequestGeneration++;
    return context;
}

void PanelState::commitSend(const SendContext& context) {
    ChatMessage user;
    user.id = context.userMessageID;
    user.role = ChatMessage::Role::user;
    user.text = context.displayQuestion;
    user.quotedText = context.quotedText;
    user.attachments = context.attachments;
    appendMessage(user, context.sessionID);

    ChatMessage assistant;
    assistant.id = context.assistantID;
    assistant.role = ChatMessage::Role::assistant;
    appendMessage(assistant, context.sessionID);

    if (const std::optional<ChatMessage> placeholder = assistantMessage(context.assistantID, context.sessionID))
        setStreamingAssistantMessage(*placeholder, context.sessionID);
    // Pending before the field empties: Send turns into Stop at once, where an empty field first
    // would turn it off and then on again, each a change a screen reader announces.
    markReplyPending(context.assistantID, context.sessionID);

    publish(m_questionInput, QString(), &PanelState::questionInputChanged);
    publish(m_currentSelection, std::optional<QString>(), &PanelState::currentSelectionChanged);
    publish(m_attachments, QList<ChatAttachment>(), &PanelState::attachmentsChanged);
    updateCanSend();
    setScrollToNewQuestionID(context.userMessageID);
    // Written at once rather than after the debounce: a kill in the reply's first moments leaves
    // the question, with the line of a reply cut short under it.
    persistAtOnce(context.sessionID);
}

QCoro::Task<void> PanelState::performSend(SendContext context) {
    // The road follows the target selected now, not the one tested when send was pressed.
    if (OpenClawAgent::isAgentID(m_services.appConfigStore.selectedChatTargetID())) {
        QPointer<PanelState> self(this);
        QTimer::singleShot(0, this, [self, context] {
            if (self)
                self->runOpenClawSend(context);
        });
        co_return;
    }
    // Accepted while an agent was selected, but the target has changed since: no agent waits.
    releaseOpenClawWait(context);
    co_await runLocalBackendSend(std::move(context));
}

QString PanelState::turnText(const ChatMessage& message) {
    if (message.role == ChatMessage::Role::assistant)
        return message.text.trimmed();
    QStringList parts;
    if (message.quotedText) {
        const QString quote = message.quotedText->trimmed();
        if (!quote.isEmpty())
            parts.append(quoteBlock(quote));
    }
    const QString text = message.text.trimmed();
    if (!text.isEmpty())
        parts.append(QStringLiteral("\n") + text);
    QStringList names;
    for (const ChatAttachment& attachment : message.attachments)
        names.append(attachment.fileName);
    if (!names.isEmpty())
        parts.append(QStringLiteral("【附件】\n") + names.join(QStringLiteral("、")));
    return parts.join(QStringLiteral("\n\n"));
}

QList<BackendClient::ConversationTurn> PanelState::conversationTurns(const QList<ChatMessage>& messages, int maxTurns,
                                                                     int characterBudget, int summaryBudget) {
    if (messages.isEmpty())
        return {};
    QList<BackendClient::ConversationTurn> taken;  // newest first
    qsizetype remaining = characterBudget;
    // The messages before this index were not walked: they are summarised.
    qsizetype unwalked = 0;
    // Whether the message after this one is a reply with text. A question without one (cut short
    // before any text came, never sent, stopped at once) is no turn: the model would read it and
    // the next question as two user turns in a row, as if it had been asked twice.
    bool replyFollows = false;
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        if (taken.size() >= maxTurns) {
            unwalked = i + 1;
            break;
        }
        const ChatMessage& message = messages[i];
        const bool isUser = message.role == ChatMessage::Role::user;
        const QString text = turnText(message);
        const bool answered = std::exchange(replyFollows, !isUser && !text.isEmpty());
        if (text.isEmpty() || (isUser && !answered))
            continue;
        if (remaining < 1) {
            unwalked = i + 1;
            break;
        }
        const QString cut = characterPrefix(text, std::min<qsizetype>(remaining, 700));
        if (cut.isEmpty())
            continue;
        taken.append({isUser ? QStringLiteral("user") : QStringLiteral("assistant"), cut});
        remaining -= characterCount(cut);
    }
    std::reverse(taken.begin(), taken.end());
    if (unwalked == 0)
        return taken;
    const std::optional<QString> summary = earlierConversationSummary(messages.mid(0, unwalked), summaryBudget);
    if (summary && !summary->isEmpty())
        taken.prepend({QStringLiteral("assistant"), *summary});
    return taken;
}

std::optional<QString> PanelState::earlierConversationSummary(const QList<ChatMessage>& messages, int budget) {
    if (budget <= 20)
        return std::nullopt;
    qsizetype remaining = budget;
    QStringList lines;
    for (const ChatMessage& message : messages) {
        const QString text = turnText(message).trimmed();
        if (text.isEmpty())
            continue;
        if (remaining < 1)
            break;
        const QString prefix =
            message.role == ChatMessage::Role::user ? QStringLiteral("【用户】") : QStringLiteral("【助手】");
        const QString line =
            characterPrefix(prefix + characterPrefix(text, std::min<qsizetype>(remaining, 120)), remaining);
        if (!line.isEmpty()) {
            lines.append(line);
            remaining -= characterCount(line) + 1;
        }
    }
    if (lines.isEmpty())
        return std::nullopt;
    return QStringLiteral("【更早对话摘要】\n") + lines.join(QLatin1Char('\n'));
}

PanelState::RetryRequest PanelState::retryRequest(const ChatMessage& message) {
    QString text = message.text.trimmed();
    std::optional<QString> quote;
    if (message.quotedText && !message.quotedText->trimmed().isEmpty())
        quote = message.quotedText->trimmed();
    QList<ChatAttachment> attachments;
    for (const ChatAttachment& attachment : message.attachments) {
        if (!attachment.data.isEmpty())
            attachments.append(attachment);
    }
    const QString placeholder = quote ? QString() : (attachments.isEmpty() ? QString() : kAttachmentPlaceholder);
    if (text == placeholder)
        text.clear();
    const QString request = text.isEmpty() ? defaultRequest(quote.has_value(), !attachments.isEmpty()) : text;
    return {request, quote, attachments};
}

void PanelState::appendMessage(ChatMessage message, const QUuid& sessionID) {
    QList<ChatMessage> list = m_sessionMessagesByID.value(sessionID);
    message.sortIndex = list.isEmpty() ? 0 : std::max(message.sortIndex, list.last().sortIndex + 1);
    list.append(message);
    setSessionMessages(list, sessionID);
}

std::optional<ChatMessage> PanelState::assistantMessage(const QUuid& id, const QUuid& sessionID) const {
    const auto it = m_sessionMessagesByID.constFind(sessionID);
    if (it == m_sessionMessagesByID.cend())
        return std::nullopt;
    for (const ChatMessage& message : *it) {
        if (message.id == id && message.role == ChatMessage::Role::assistant)
            return message;
    }
    return std::nullopt;
}

void PanelState::setStreamingAssistantMessage(const std::optional<ChatMessage>& message, const QUuid& sessionID) {
    ZUMVEL_ASSERT_OWN_THREAD(this);
    if (message)
        m_streamingAssistantMessageBySession.insert(sessionID, *message);
    else
        m_streamingAssistantMessageBySession.remove(sessionID);
    if (m_activeSessionID == sessionID && !m_foldingQueuedProgress)
        setActiveStreamingAssistantMessage(message);
}

void PanelState::markReplyPending(const QUuid& replyID, const QUuid& sessionID) {
    QList<QUuid>& list = m_pendingReplyIDsBySession[sessionID];
    list.append(replyID);
    m_pendingReplySessionByReplyID.insert(replyID, sessionID);
    if (m_activeSessionID == sessionID)
        setPendingReplyIDs(list);
}
