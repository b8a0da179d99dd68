// Short titles for untitled sessions of model targets, asked of the same model through the
// local backend's plain request once the session's first usable exchange has finished.
#include "conversation/PanelState.h"

#include "backend/BackendRuntime.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

// A title counts as untitled when, once trimmed, it equals either the current placeholder or the
// older one. So a placeholder saved with stray spaces around it still counts.
bool PanelState::isUntitled(const QString& title) {
    const QString trimmed = title.trimmed();
    return trimmed == untitledSessionTitle || trimmed == olderUntitledSessionTitle;
}

// Runs after a send completes. It does anything only when this send's own user and assistant
// messages form the session's next untried usable pair. The title request is queued to run later
// rather than sent here.
void PanelState::scheduleTitleGenerationIfNeeded(const SendContext& context) {
    const std::optional<TitleSource> source = titleGenerationSource(context);
    if (!source)
        return;
    // Whatever the outcome, this exchange is not tried again while the program runs.
    m_titleGenerationAttemptedSourceKeysBySession[context.sessionID].insert(source->key);
    const QString prompt = titlePrompt(source->user.text, source->assistant.text);
    // The prompt is empty when either snippet is empty after blank lines are dropped and lines are
    // trimmed. The source key was recorded above first, so such a pair is skipped from now on.
    if (prompt.isEmpty() || !context.modelConfig)
        return;
    // Each schedule takes a new token and stores it per session. An older task for the same
    // session then finds a different token at its next check and stops there.
    const quint64 token = m_nextTaskToken++;
    m_pendingTitleGenerationTasksBySession.insert(context.sessionID, token);  // replaces (cancels) an older one
    QPointer<PanelState> self(this);
    // The zero-delay timer starts the task only after the current event handling returns. The
    // QPointer drops the call if the state object is destroyed before then.
    QTimer::singleShot(0, this, [self, context, prompt, token] {
        if (self)
            self->runTitleGeneration(context, prompt, token);
    });
}

// The task checks isCurrent after every await, because while it was suspended the state may have
// been destroyed or a newer task may have been scheduled for the session. A stale task returns
// without touching the map, so the newer task's entry survives.
QCoro::Task<void> PanelState::runTitleGeneration(SendContext context, QString prompt, quint64 token) {
    QPointer<PanelState> self(this);
    const QUuid sessionID = context.sessionID;
    // Both lambdas capture the coroutine's own locals by reference. These live in the coroutine
    // frame, so they stay valid across the awaits.
    const auto isCurrent = [&] {
        return self && self->m_pendingTitleGenerationTasksBySession.value(sessionID) == token;
    };
    const auto finish = [&] {
        if (isCurrent())
            self->m_pendingTitleGenerationTasksBySession.remove(sessionID);
    };
    if (!isCurrent())
        co_return;
    // The request holds only the title prompt and the session's model config, with none of the
    // conversation's messages.
    auto prepare = BackendClient::prepareRequest({}, std::nullopt, prompt, std::nullopt, {}, context.modelConfig);
    const BackendClient::PreparedRequest request = co_await std::move(prepare);
    if (!isCurrent())
        co_return;
    auto resolve = m_services.backendRuntime.resolveChatURL();
    const BackendRuntime::EndpointResult endpoint = co_await std::move(resolve);
    if (!isCurrent())
        co_return;
    // If no chat endpoint resolves, the task clears its entry and stops. The key stays recorded,
    // so this pair is not retried.
    if (!endpoint) {
        finish();
        co_return;
    }
    const BackendClient client(3600);
    auto send = client.sendChat(request.body, endpoint.value());
    const Expected<QString, BackendError> reply = co_await std::move(send);
    if (!isCurrent())
        co_return;  // cancelled: the returned text is dropped
    // The entry is removed before the reply is inspected, so a failed send also leaves the session
    // with no pending task.
    finish();
    if (!reply)
        co_return;
    // If sanitizing leaves nothing, no title is applied and the session keeps its placeholder.
    if (const std::optional<QString> title = sanitizeGeneratedTitle(reply.value()))
        applyGeneratedTitle(*title, sessionID);
}

// A source exists only when all of these hold: the target has a model config, the session has a
// summary, that summary still reads as untitled, and the next untried pair is exactly this send's
// user message and assistant reply. A later exchange, sent after an earlier usable one, returns
// nullopt here.
std::optional<PanelState::TitleSource> PanelState::titleGenerationSource(const SendContext& context) const {
    if (!context.modelConfig)
        return std::nullopt;
    const auto summary = std::find_if(m_sessionHistory.cbegin(), m_sessionHistory.cend(),
                                      [&context](const auto& s) { return s.id == context.sessionID; });
    if (summary == m_sessionHistory.cend() || !isUntitled(summary->title))
        return std::nullopt;
    std::optional<TitleSource> source = nextTitleSource(context.sessionID);
    if (!source || source->user.id != context.userMessageID || source->assistant.id != context.assistantID)
        return std::nullopt;
    return source;
}

std::optional<PanelState::TitleSource> PanelState::nextTitleSource(const QUuid& sessionID) const {
    // The list is copied, so sorting it leaves the stored messages as they are.
    QList<ChatMessage> messages = m_sessionMessagesByID.value(sessionID);
    if (messages.isEmpty())
        return std::nullopt;
    const QSet<QString> tried = m_titleGenerationAttemptedSourceKeysBySession.value(sessionID);
    // A stable sort by sortIndex keeps messages with equal indices in their stored order.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const ChatMessage& a, const ChatMessage& b) { return a.sortIndex < b.sortIndex; });
    std::optional<ChatMessage> user;
    // Each non-user message is paired with the latest user message before it. Example: user A,
    // error reply B, user C, reply D. B fails the test and resets the pairing, so the result is C
    // with D, keyed by both uppercase ids joined by '|'.
    for (const ChatMessage& message : messages) {
        if (message.role == ChatMessage::Role::user) {
            user = message;
            continue;
        }
        if (!user)
            continue;
        const QString text = message.text.trimmed();
        const QString key = user->id.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('|') +
                            message.id.toString(QUuid::WithoutBraces).toUpper();
        if (!message.isError && !text.isEmpty() && text != noContentText && !tried.contains(key))
            return TitleSource{*user, message, key};
        // Any reply, used or not, ends its pairing. A second reply to the same question is skipped
        // until another user message comes.
        user.reset();
    }
    return std::nullopt;
}

// The question is cut to 240 characters, and the reply, with its copy tags removed, to 800. The
// prompt embeds sessionTitleMaxLength as the length limit.
QString PanelState::titlePrompt(const QString& question, const QString& reply) {
    const QString questionSnippet = titleSnippet(question, 240);
    const QString replySnippet = titleSnippet(removingCopyTags(reply), 800);
    if (questionSnippet.isEmpty() || replySnippet.isEmpty())
        return QString();
    return QStringLiteral("请根据下面这组问答，为这个聊天生成一个简短中文标题。\n要求：\n1. 不超过") +
           QString::number(sessionTitleMaxLength) +
           QStringLiteral(
               "个字。\n2. 只输出标题本身。\n3. 不要带引号、句号、冒号、序号或解释。\n4. "
               "标题要准确概括用户这次真正想解决的问题。\n\n用户问题：\n") +
           questionSnippet + QStringLiteral("\n\n助手回答：\n") + replySnippet;
}

// CR becomes LF. Each line is trimmed and blank lines are dropped, then the rest is joined with
// LF. Example: "  a\r\n\r\n b " gives "a\nb". A result over limit keeps its first limit characters
// as characterCount counts them.
QString PanelState::titleSnippet(const QString& text, int limit) {
    QString normalized = text;
    normalized.replace(QChar(0x0D), QChar(0x0A));
    QStringList pieces;
    for (const QString& piece : normalized.split(QChar(0x0A))) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            pieces.append(trimmed);
    }
    const QString joined = pieces.join(QChar(0x0A)).trimmed();
    if (joined.isEmpty())
        return QString();
    return characterCount(joined) > limit ? characterPrefix(joined, limit) : joined;
}

std::optional<QString> PanelState::sanitizeGeneratedTitle(const QString& text) {
    QString title = text.trimmed();
    if (title.isEmpty())
        return std::nullopt;
    // Split at line feeds that are characters of their own: a CR LF pair is one character.
    QStringList pieces;
    QString current;
    for (qsizetype i = 0; i < title.size(); ++i) {
        const QChar c = title[i];
        if (c == QChar(0x0A) && !(i > 0 && title[i - 1] == QChar(0x0D))) {
            if (!current.isEmpty())
                pieces.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        pieces.append(current);
    if (pieces.isEmpty())
        return std::nullopt;
    // Only the first non-empty line is kept. Example: "Session Title: Foo.\nmore" keeps "Session
    // Title: Foo.", which the steps below turn into "Foo".
    title = pieces.first();

    // Each listed prefix is removed at most once, in list order. A stacked label comes off fully
    // only when its parts appear in that order.
    for (const QString& prefix :
         {QStringLiteral("标题："), QStringLiteral("标题:"), QStringLiteral("会话标题："), QStringLiteral("会话标题:"),
          QStringLiteral("session title:"), QStringLiteral("Session Title:")}) {
        if (title.startsWith(prefix))
            title = title.mid(prefix.size()).trimmed();
    }

    // Any run of these quote and bracket characters is stripped from both ends, whether or not
    // they pair. A title made only of them ends up empty and is rejected.
    static const QString quotes = QStringLiteral("\"'“”‘’[]【】()（）<>《》「」『』");
    qsizetype begin = 0;
    qsizetype end = title.size();
    while (begin < end && quotes.contains(title[begin]))
        ++begin;
    while (end > begin && quotes.contains(title[end - 1]))
        --end;
    title = title.mid(begin, end - begin).trimmed();

    // Trailing listed punctuation and spaces are chopped one at a time until a character not in
    // the list is reached.
    static const QString trailing = QStringLiteral("。！？!?；;：:,，.、 ");
    while (!title.isEmpty() && trailing.contains(title.back()))
        title.chop(1);

    // Runs of inner whitespace, including a CR LF pair kept by the split above, become a single
    // space.
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    title.replace(whitespace, QStringLiteral(" "));
    title = title.trimmed();
    if (title.isEmpty())
        return std::nullopt;
    // An overlong title is cut to sessionTitleMaxLength characters. It is trimmed again, since the
    // cut can end on a space.
    if (characterCount(title) > sessionTitleMaxLength) {
        title = characterPrefix(title, sessionTitleMaxLength).trimmed();
        if (title.isEmpty())
            return std::nullopt;
    }
    return title;
}

// The title is applied only while the session still has loaded messages and its summary still
// reads as untitled. A rename made while the request ran is therefore kept.
void PanelState::applyGeneratedTitle(const QString& title, const QUuid& sessionID) {
    if (!m_sessionMessagesByID.contains(sessionID))
        return;
    // A session that has messages but no summary defaults to the placeholder, so
    // upsertSessionSummary creates a summary carrying the new title.
    QString current = untitledSessionTitle;
    for (const ChatSessionSummary& summary : std::as_const(m_sessionHistory)) {
        if (summary.id == sessionID)
            current = summary.title;
    }
    if (!isUntitled(current))
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The recorded creation time is kept and falls back to now when none is known. The update time
    // is now, and the change is then queued for saving.
    upsertSessionSummary(sessionID, title, m_sessionCreatedAtByID.value(sessionID, now), now);
    schedulePersist(sessionID);
}
