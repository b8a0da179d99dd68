// The local backend road, and the finishing steps both roads share: streamed text and
// reasoning, the end of the pending state, stops, the final render and failures.
#include "conversation/PanelState.h"

#include "backend/BackendLimits.h"
#include "backend/BackendRuntime.h"
#include "markdown/MarkdownBlockParser.h"
#include "markdown/ReplyDisplayPreparer.h"
#include "platform/core/AppLog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

namespace {

constexpr QStringView kTag = u"PanelState";

// The shortest time between two applications of streamed progress: about one frame.
constexpr qint64 kProgressFrameMs = 16;
// The most text one application adds to a streaming reply. Showing new text costs what it adds (its
// parse and layout); a stream faster than the window shows it would otherwise pile up more and more
// between two applications, each then dearer than the last. The text shown then follows the stream
// at the window's pace, and its end comes whole. A long reply is parsed and styled off the GUI
// thread and laid out where it is seen: showing more of it costs the window next to nothing, so
// all that arrived is shown at once. So is a reply of which that much has arrived, whatever was
// shown of it: its display is prepared off the GUI thread from then on, and a window slower than
// the provider (a loaded machine, a screen reader asking about every part) would otherwise take
// many applications, each paced by its cost, to show what is there, and tell the reply's end late.
constexpr qsizetype kMaxGrowthPerApplication = 16 * 1024;

bool showsAtOnce(qsizetype shown, qsizetype arrived = 0) {
    return std::max(shown, arrived) >= ReplyDisplayPreparer::longReply;
}

// Where to cut a growing text so that one application adds at most kMaxGrowthPerApplication: after
// a line break when there is one in that stretch, never inside a surrogate pair.
qsizetype progressCut(const QString& text, qsizetype shown) {
    qsizetype cut = shown + kMaxGrowthPerApplication;
    const qsizetype lineEnd = text.lastIndexOf(QLatin1Char('\n'), cut - 1);
    if (lineEnd >= shown)
        return lineEnd + 1;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return cut;
}

// Whether `received` ends its last line: a line break after its last character that is not white
// space.
bool endsItsLastLine(QStringView received) {
    for (qsizetype i = received.size() - 1; i >= 0 && received[i].isSpace(); --i) {
        if (received[i] == QLatin1Char('\n'))
            return true;
    }
    return false;
}

// A streamed text shown with the line break that ends its last line (streamedShownText) without it,
// as a reply that no longer streams keeps its text: trimmed.
QString withoutLineEnd(const QString& text) {
    return text.endsWith(QLatin1Char('\n')) ? text.chopped(1) : text;
}

const QString kBackendStartingBanner = QStringLiteral("后端正在启动，首次请求可能需要几秒钟。");

int indexOfMessage(const QList<ChatMessage>& messages, const QUuid& id) {
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (messages[i].id == id)
            return int(i);
    }
    return -1;
}

}  // namespace

PanelState::SendFailure PanelState::SendFailure::fromBackend(const BackendError& error) {
    SendFailure failure{error.domain(), error.code, error.description, {}};
    // A socket that the system refused to open reports the POSIX "Operation not permitted".
    if (error.kind == BackendError::Kind::transport &&
        error.description.contains(QStringLiteral("Operation not permitted"), Qt::CaseInsensitive))
        failure.underlying.append({QStringLiteral("NSPOSIXErrorDomain"), 1});
    return failure;
}

QCoro::Task<void> PanelState::runLocalBackendSend(SendContext context) {
    QPointer<PanelState> self(this);
    BackendRuntime& runtime = m_services.backendRuntime;
    runtime.startIfNeeded();
    if (runtime.isStarting())
        showTransientBanner(kBackendStartingBanner, bannerNanoseconds);

    // The client calls back on this thread with what came since its last call; the text so far is
    // kept here. It is handed on at most once a frame (no application shows it more often), not at
    // every piece: a text handed on is shared, and the next piece appended to it copies it whole. A
    // reply of megabytes would be copied at every piece of a burst read at once (a quarter of a
    // megabyte), and at every read.
    const auto text = std::make_shared<QString>();
    const auto reasoning = std::make_shared<QString>();
    // Nor while the text handed on last still waits to be shown (the window is slower than the
    // stream, or an application is paced by its cost): handed on again, it would be shared once
    // more, copied whole at the next piece, and replaced before anything showed it.
    const auto textHandedOn = std::make_shared<bool>(true);
    const auto handOnText = std::make_shared<std::function<void(bool)>>();
    *handOnText = [self, context, text, textHandedOn, again = std::weak_ptr(handOnText)](bool atEnd) {
        if (*textHandedOn || !self)
            return;
        const auto queued = self->m_queuedProgress.constFind(context.assistantID);
        if (!atEnd && queued != self->m_queuedProgress.cend() && queued->text) {
            QTimer::singleShot(kProgressFrameMs, self.data(), [again] {
                if (const auto handOn = again.lock())
                    (*handOn)(false);
            });
            return;
        }
        *textHandedOn = true;
        self->queueTextProgress(*text, context);
    };
    const auto onText = [self, text, textHandedOn, handOnText](const BackendClient::StreamedText& piece) {
        piece.applyTo(*text);
        if (!*textHandedOn || !self)
            return;
        *textHandedOn = false;
        QTimer::singleShot(kProgressFrameMs, self.data(), [handOnText] { (*handOnText)(false); });
    };
    const auto onReasoning = [self, context, reasoning](const BackendClient::StreamedText& piece) {
        piece.applyTo(*reasoning);
        if (self)
            self->queueReasoningProgress(*reasoning, context);
    };
    const quint64 backendEndsBefore = runtime.managedExitCount();
    const auto stop = std::make_shared<BackendClient::StreamStop>();
    m_backendStreams.insert(context.assistantID, {stop, [stop, handOnText] {
                                                      stop->handOverRead();
                                                      (*handOnText)(true);
                                                  }});
    auto stream = m_backendClient.streamChat(context.sessionID, context.requestQuestion, context.quotedText,
                                             context.conversationTurns, context.attachments, context.modelConfig,
                                             onText, onReasoning, &runtime, stop);
    const Expected<QString, BackendError> reply = co_await std::move(stream);
    if (!self)
        co_return;
    // The last pieces are in the queue before the end reads it.
    (*handOnText)(true);
    // A retry of the reply may have put its own request's stop in place meanwhile.
    if (m_backendStreams.value(context.assistantID).stop == stop)
        m_backendStreams.remove(context.assistantID);
    if (!reply) {
        SendFailure failure = SendFailure::fromBackend(reply.error());
        // The backend ended a reply that grew past its limit: said in the user's language.
        if (reply.error().kind == BackendError::Kind::backend &&
            reply.error().code == BackendLimits::replyTooLongStatus)
            failure.description = interfaceText(QStringLiteral("message.replyTooLong"))
                                      .arg(BackendLimits::maxReplyTextBytes / (1024 * 1024));
        // The application's own backend ending under the request shows as a closed connection:
        // the user is told what happened instead, and that the next message starts it again.
        if (reply.error().kind == BackendError::Kind::transport) {
            auto ended = runtime.managedChildEndedSince(backendEndsBefore);
            const bool backendEnded = co_await std::move(ended);
            if (!self)
                co_return;
            if (backendEnded) {
                failure.description = interfaceText(QStringLiteral("message.localServiceStopped"));
            }
        }
        handleSendFailure(failure, context);
        co_return;
    }
    finishReply(reply.value(), std::nullopt, context);
}

void PanelState::beginRequest(const SendContext& context) {
    // A stop belongs to the request it ended; the new request of that reply starts unstopped.
    m_stoppedReplyIDs.remove(context.assistantID);
    m_failedReplyIDs.remove(context.assistantID);
    m_currentRequestByReplyID.insert(context.assistantID, context.requestGeneration);
    m_appliedProgressLength.remove(context.assistantID);
}

bool PanelState::isCurrentRequest(const SendContext& context) const {
    return m_currentRequestByReplyID.value(context.assistantID, 0) == context.requestGeneration;
}

void PanelState::finishReply(const QString& text, const std::optional<QString>& warning, const SendContext& context) {
    ZUMVEL_ASSERT_OWN_THREAD(this);
    // The late end of a request that a retry has replaced changes nothing.
    if (!isCurrentRequest(context))
        return;
    if (deferEndUntilShown(context.assistantID,
                           [this, text, warning, context] { finishReply(text, warning, context); }))
        return;
    flushQueuedProgress(context.assistantID);
    m_currentRequestByReplyID.remove(context.assistantID);
    finishPendingReply(context.assistantID, context.sessionID);
    if (consumeStoppedReply(context.assistantID))
        return;
    renderFinalReply(text, context.assistantID, context.sessionID, warning);
    schedulePersist(context.sessionID);
    scheduleTitleGenerationIfNeeded(context);
    AppLog::info(kTag, QStringLiteral("reply finished: %1 characters").arg(text.size()));
}

bool PanelState::acceptsProgress(const QUuid& replyID, const QUuid& sessionID, ChatMessage& target) const {
    if (m_stoppedReplyIDs.contains(replyID))
        return false;
    // A reply that has finished, failed or been stopped takes no more progress: its stored
    // message must not come back as a streaming copy.
    if (m_pendingReplySessionByReplyID.value(replyID) != sessionID)
        return false;
    const auto streaming = m_streamingAssistantMessageBySession.constFind(sessionID);
    if (streaming != m_streamingAssistantMessageBySession.cend()) {
        target = *streaming;
    } else if (const std::optional<ChatMessage> cached = assistantMessage(replyID, sessionID)) {
        target = *cached;
    } else {
        return false;
    }
    return target.id == replyID && !target.displayStopped;
}

void PanelState::applyTextProgress(const QString& text, const QUuid& replyID, const SendContext& context) {
    ZUMVEL_ASSERT_OWN_THREAD(this);
    if (!isCurrentRequest(context))
        return;
    const QString received = repairEscapedNewlines(text);
    ReasoningSplit split = splitReasoning(received, false);
    ChatMessage message;
    if (!acceptsProgress(replyID, context.sessionID, message))
        return;
    if (split.reasoning && !split.reasoning->trimmed().isEmpty())
        message.reasoningText = split.reasoning;
    message.text = streamedShownText(std::move(split.visible), received);
    setStreamingAssistantMessage(message, context.sessionID);
}

QString PanelState::streamedShownText(QString visible, const QString& received) {
    // What is shown of a line depends on whether it has ended: a table's row still arriving is
    // held back, and with its line break trimmed the last row of a table waited for the reply's
    // end however long the provider paused after it. One line break says the line ended.
    if (visible.isEmpty() || !endsItsLastLine(received))
        return visible;
    // Only when the shown text is where the received one ends, not reasoning after it: the same
    // length as the received text trimmed says so (the split only takes text out), else its end.
    QStringView content(received);
    while (!content.isEmpty() && content.front().isSpace())
        content = content.mid(1);
    while (!content.isEmpty() && content.back().isSpace())
        content.chop(1);
    if (visible.size() != content.size() && !content.endsWith(visible))
        return visible;
    // The split's text is trimmed and so a copy of its own: the break is appended in place.
    visible.append(QLatin1Char('\n'));
    return visible;
}

void PanelState::applyReasoningProgress(const QString& text, const QUuid& replyID, const QUuid& sessionID) {
    const QString reasoning = repairEscapedNewlines(text).trimmed();
    ChatMessage message;
    if (!acceptsProgress(replyID, sessionID, message))
        return;
    message.reasoningText = reasoning.isEmpty() ? std::nullopt : std::optional<QString>(reasoning);
    setStreamingAssistantMessage(message, sessionID);
}

void PanelState::queueTextProgress(const QString& text, const SendContext& context) {
    noteReceived(context, &text, nullptr);
    QueuedProgress& queued = m_queuedProgress[context.assistantID];
    queued.context = context;
    queued.text = text;
    queued.reasoningLast = false;
    scheduleQueuedProgress();
}

void PanelState::queueReasoningProgress(const QString& text, const SendContext& context) {
    noteReceived(context, nullptr, &text);
    QueuedProgress& queued = m_queuedProgress[context.assistantID];
    queued.context = context;
    queued.reasoning = text;
    queued.reasoningLast = true;
    scheduleQueuedProgress();
}

void PanelState::scheduleQueuedProgress() {
    if (!m_progressClock.isValid())
        m_progressClock.start();
    if (!m_progressTimer) {
        m_progressTimer = new QTimer(this);
        m_progressTimer->setSingleShot(true);
        connect(m_progressTimer, &QTimer::timeout, this, &PanelState::applyQueuedProgress);
    }
    if (m_progressTimer->isActive())
        return;
    const qint64 wait = m_progressReadyAtMs - m_progressClock.elapsed();
    if (wait <= 0)
        applyQueuedProgress();
    else
        m_progressTimer->start(int(wait));
}

void PanelState::applyQueuedProgress() {
    const qint64 started = m_progressClock.elapsed();
    const QHash<QUuid, QueuedProgress> queued = std::exchange(m_queuedProgress, {});
    QPointer<PanelState> self(this);
    for (auto it = queued.cbegin(); it != queued.cend() && self; ++it) {
        const QueuedProgress& progress = it.value();
        const auto applyText = [&] {
            if (!progress.text)
                return;
            const QString& text = *progress.text;
            const qsizetype shown = m_appliedProgressLength.value(it.key(), 0);
            if (text.size() - shown <= kMaxGrowthPerApplication || text.size() < shown ||
                showsAtOnce(shown, text.size())) {
                m_appliedProgressLength.insert(it.key(), text.size());
                applyTextProgress(text, it.key(), progress.context);
                return;
            }
            const qsizetype cut = progressCut(text, shown);
            m_appliedProgressLength.insert(it.key(), cut);
            // The streamed text is shown trimmed: the part is cut before the white space that ends
            // it, so that trimming it does not copy the whole reply once more. A text with no line
            // break has its escaped ones read as breaks, so that one keeps its break.
            qsizetype end = cut;
            while (end > shown && text.at(end - 1).isSpace())
                --end;
            if (!QStringView(text).left(end).contains(QLatin1Char('\n')))
                end = cut;
            applyTextProgress(text.left(end), it.key(), progress.context);
            // The rest waits for the next application, unless newer progress took its place.
            QueuedProgress& rest = m_queuedProgress[it.key()];
            if (!rest.text) {
                rest.context = progress.context;
                rest.text = text;
            }
        };
        const auto applyReasoning = [&] {
            if (progress.reasoning && isCurrentRequest(progress.context))
                applyReasoningProgress(*progress.reasoning, it.key(), progress.context.sessionID);
        };
        if (progress.reasoningLast) {
            applyText();
            applyReasoning();
        } else {
            applyReasoning();
            applyText();
        }
    }
    // The ends that waited for their replies' text to be shown, now that it is.
    for (const QUuid& replyID : m_deferredEnds.keys()) {
        if (!self)
            return;
        if (m_queuedProgress.contains(replyID))
            continue;
        if (std::function<void()> end = takeDeferredEnd(replyID))
            end();
    }
    if (!self)
        return;
    // Twice this application's cost passes before the next one: however long the reply grows, the
    // GUI thread keeps at least two thirds of its time for input, painting and the stream itself.
    const qint64 cost = m_progressClock.elapsed() - started;
    m_progressReadyAtMs = m_progressClock.elapsed() + std::max(kProgressFrameMs, 2 * cost);
    if (!m_queuedProgress.isEmpty() && !m_progressTimer->isActive())
        m_progressTimer->start(int(m_progressReadyAtMs - m_progressClock.elapsed()));
}

void PanelState::flushQueuedProgress(const QUuid& replyID) {
    m_appliedProgressLength.remove(replyID);
    const auto it = m_queuedProgress.find(replyID);
    if (it == m_queuedProgress.end())
        return;
    QueuedProgress progress = std::move(it.value());
    m_queuedProgress.erase(it);
    // Megabytes may wait here when the stream outran the window: shown piece by piece they would
    // hold the window up, while the end shows the reply whole at once anyway.
    m_foldingQueuedProgress = true;
    const auto folded = qScopeGuard([this] { m_foldingQueuedProgress = false; });
    if (progress.text)
        applyTextProgress(*progress.text, replyID, progress.context);
    if (progress.reasoning && isCurrentRequest(progress.context))
        applyReasoningProgress(*progress.reasoning, replyID, progress.context.sessionID);
}

void PanelState::dropQueuedProgress(const QUuid& replyID) {
    m_queuedProgress.remove(replyID);
    m_appliedProgressLength.remove(replyID);
    // A reply stopped while the end it received was still being shown ends as it is shown.
    if (std::function<void()> end = takeDeferredEnd(replyID))
        end();
}

bool PanelState::deferEndUntilShown(const QUuid& replyID, std::function<void()> end) {
    if (m_endingAtOnce)
        return false;
    const auto queued = m_queuedProgress.constFind(replyID);
    if (queued == m_queuedProgress.cend() || !queued->text)
        return false;
    // What one more application shows anyway comes with the end, as before.
    const qsizetype shown = m_appliedProgressLength.value(replyID, 0);
    if (queued->text->size() - shown <= kMaxGrowthPerApplication || showsAtOnce(shown))
        return false;
    const bool joins = !m_deferredEnds.contains(replyID);
    m_deferredEnds.insert(replyID, std::move(end));
    if (joins)
        Q_EMIT revealingReplyIDsChanged();
    return true;
}

std::function<void()> PanelState::takeDeferredEnd(const QUuid& replyID) {
    if (!m_deferredEnds.contains(replyID))
        return {};
    std::function<void()> end = m_deferredEnds.take(replyID);
    Q_EMIT revealingReplyIDsChanged();
    return end;
}

void PanelState::finishPendingReply(const QUuid& replyID, const std::optional<QUuid>& sessionID) {
    std::optional<QUuid> session = sessionID;
    if (!session && m_pendingReplySessionByReplyID.contains(replyID))
        session = m_pendingReplySessionByReplyID.value(replyID);
    if (!session) {
        QList<QUuid> ids = m_pendingReplyIDs;
        ids.removeAll(replyID);
        setPendingReplyIDs(ids);
    } else {
        QList<QUuid> list = m_pendingReplyIDsBySession.value(*session);
        list.removeAll(replyID);
        m_pendingReplyIDsBySession.insert(*session, list);
        if (m_activeSessionID == session)
            setPendingReplyIDs(list);
    }
    m_pendingReplySessionByReplyID.remove(replyID);
    // Its end, stop or failure is saved with the whole session from here on.
    m_receivedReplies.remove(replyID);
}

bool PanelState::consumeStoppedReply(const QUuid& replyID) {
    return m_stoppedReplyIDs.remove(replyID);
}

void PanelState::mergeStreamingMessage(const QUuid& replyID, const QUuid& sessionID,
                                       QList<ChatMessage>& messages) const {
    const auto streaming = m_streamingAssistantMessageBySession.constFind(sessionID);
    if (streaming == m_streamingAssistantMessageBySession.cend() || streaming->id != replyID)
        return;
    const int index = indexOfMessage(messages, replyID);
    if (index < 0)
        return;
    ChatMessage& message = messages[index];
    message.text = streaming->text;
    message.reasoningText = streaming->reasoningText;
    message.warningText = streaming->warningText;
    message.isError = streaming->isError;
    message.displayStopped = streaming->displayStopped;
}

void PanelState::renderFinalReply(const QString& text, const QUuid& replyID, const QUuid& sessionID,
                                  const std::optional<QString>& warning) {
    if (!m_sessionMessagesByID.contains(sessionID))
        return;
    QList<ChatMessage> messages = m_sessionMessagesByID.value(sessionID);
    mergeStreamingMessage(replyID, sessionID, messages);
    const int index = indexOfMessage(messages, replyID);
    if (index < 0 || messages[index].displayStopped)
        return;
    ChatMessage& message = messages[index];
    const ReasoningSplit split = splitReasoning(repairEscapedNewlines(text), true);
    const QString visible = split.visible.trimmed();
    if (split.reasoning && !split.reasoning->trimmed().isEmpty())
        message.reasoningText = split.reasoning;
    message.text = visible.isEmpty() ? noContentText : visible;
    const QString trimmedWarning = warning ? warning->trimmed() : QString();
    message.warningText = trimmedWarning.isEmpty() ? std::nullopt : std::optional<QString>(trimmedWarning);
    message.isError = false;
    m_streamingAssistantMessageBySession.remove(sessionID);
    setSessionMessages(messages, sessionID);
}

void PanelState::markReplyStopped(const QUuid& replyID, const QUuid& sessionID) {
    if (!m_sessionMessagesByID.contains(sessionID))
        return;
    QList<ChatMessage> messages = m_sessionMessagesByID.value(sessionID);
    if (indexOfMessage(messages, replyID) < 0)
        return;
    mergeStreamingMessage(replyID, sessionID, messages);
    ChatMessage& stopped = messages[indexOfMessage(messages, replyID)];
    stopped.text = withoutLineEnd(stopped.text);
    stopped.displayStopped = true;
    m_streamingAssistantMessageBySession.remove(sessionID);
    setSessionMessages(messages, sessionID);
}

void PanelState::handleSendFailure(const SendFailure& failure, const SendContext& context) {
    ZUMVEL_ASSERT_OWN_THREAD(this);
    if (!isCurrentRequest(context))
        return;
    if (deferEndUntilShown(context.assistantID, [this, failure, context] { handleSendFailure(failure, context); }))
        return;
    // What arrived before the failure is what stays of the reply.
    flushQueuedProgress(context.assistantID);
    m_currentRequestByReplyID.remove(context.assistantID);
    finishPendingReply(context.assistantID, context.sessionID);
    if (consumeStoppedReply(context.assistantID))
        return;
    const QString text = sendFailureText(failure);
    applySendFailure(text, context.assistantID, context);
    schedulePersist(context.sessionID);
    AppLog::error(kTag, QStringLiteral("Zumvel send failed: ") + text);
}

void PanelState::applySendFailure(const QString& text, const QUuid& replyID, const SendContext& context) {
    if (!m_sessionMessagesByID.contains(context.sessionID))
        return;
    QList<ChatMessage> messages = m_sessionMessagesByID.value(context.sessionID);
    mergeStreamingMessage(replyID, context.sessionID, messages);
    const int index = indexOfMessage(messages, replyID);
    if (index < 0)
        return;
    m_failedReplyIDs.insert(replyID);
    ChatMessage& message = messages[index];
    const bool hasReasoning = message.reasoningText && !message.reasoningText->trimmed().isEmpty();
    if (!message.text.trimmed().isEmpty() || hasReasoning) {
        // The reply had begun, if only with its reasoning: what was read stays, and the failure
        // is said under it, so that the text is neither lost nor mistaken for a whole answer.
        message.text = withoutLineEnd(message.text);
        message.warningText = failureDisplayText(text);
        message.isError = false;
    } else {
        message.reasoningText.reset();
        message.warningText.reset();
        message.text = failureDisplayText(text);
        message.isError = true;
    }
    m_streamingAssistantMessageBySession.remove(context.sessionID);
    setSessionMessages(messages, context.sessionID);
}

QString PanelState::failureDisplayText(const QString& text) {
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("请求失败，请稍后重试。") : trimmed;
}

QString PanelState::sendFailureText(const SendFailure& failure) {
    for (const auto& [domain, code] : failure.underlying) {
        if (domain == QLatin1String("NSPOSIXErrorDomain")) {
            if (code == 1)
                return QStringLiteral(
                    "系统拒绝了网络访问（Operation not permitted）。请重启 App，并确认使用最新构建。");
            break;
        }
    }
    const QString description = failure.description.trimmed();
    if (description.isEmpty())
        return QStringLiteral("发送失败，请检查后端服务与模型配置。");
    const qsizetype open = description.indexOf(QLatin1Char('{'));
    const qsizetype close = description.lastIndexOf(QLatin1Char('}'));
    if (open >= 0 && close > open) {
        const QJsonDocument document = QJsonDocument::fromJson(description.mid(open, close - open + 1).toUtf8());
        if (document.isObject() && document.object().value(QStringLiteral("detail")).isString())
            return classifyProviderError(document.object().value(QStringLiteral("detail")).toString());
    }
    return classifyProviderError(description);
}

QString PanelState::classifyProviderError(const QString& message) {
    const QString trimmed = message.trimmed();
    if (trimmed.isEmpty())
        return message;
    const QString lower = trimmed.toLower();
    const auto any = [&lower](std::initializer_list<const char*> needles) {
        for (const char* needle : needles) {
            if (lower.contains(QString::fromUtf8(needle)))
                return true;
        }
        return false;
    };
    if (any({"insufficient balance", "billing error", "run out of credits", "has an insufficient balance"}))
        return QStringLiteral(
            "模型提供商返回计费错误：当前 API Key 余额不足或额度已用完。请检查对应 provider "
            "的账单/余额，充值后重试，或切换到其他可用模型。");
    const bool mentionsOllama = any({"localhost:11434", "127.0.0.1:11434", "ollama"});
    if (mentionsOllama && any({"http 503", "client error '503'"}))
        return QStringLiteral(
            "本地 Ollama 模型暂时不可用。通常是模型仍在加载、Ollama "
            "刚启动完成不久，或当前机器内存/显存不足。等几秒后重试；如果持续失败，检查 Ollama "
            "是否正常运行，以及该模型是否已成功安装。");
    if (mentionsOllama &&
        any({"connection refused", "couldn't connect to server", "failed to establish a new connection"}))
        return QStringLiteral("无法连接到本地 Ollama 服务。请确认 Ollama 已启动，并监听在 11434 端口。");
    if (mentionsOllama && lower.contains(QLatin1String("model")) && lower.contains(QLatin1String("not found")))
        return QStringLiteral(
            "本地 Ollama 中没有找到当前选择的模型。请确认该模型已经安装，并且模型名和设置页里启用的名称完全一致。");
    return trimmed;
}
