// The actions on single messages (copy, back-fill, rating, retry, folding) and the composer's
// small operations (copy any text, pasted images, the font-size keys).
#include "conversation/PanelState.h"

#include "config/AppConfigStore.h"
#include "config/LocalizationManager.h"
#include "desktop/AccessibilityPermissionManager.h"
#include "desktop/ClipboardSelectionMonitor.h"
#include "desktop/FrontmostApplicationTracker.h"
#include "openclaw/OpenClawClient.h"

#include <QBuffer>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

// Removes every opening and closing copy tag wherever it appears but keeps the text between them,
// so "<zumvel_copy>x</zumvel_copy>" becomes "x" before it is copied or back-filled.
QString PanelState::removingCopyTags(const QString& text) {
    QString result = text;
    result.remove(QStringLiteral("<zumvel_copy>"));
    result.remove(QStringLiteral("</zumvel_copy>"));
    return result;
}

// Works on a copy of the set. remove returns false when the id was absent, and the id is then
// inserted, so two calls with the same id leave the set as it was. publish hands over the new set
// together with its change signal.
void PanelState::toggleUserMessageExpansion(const QUuid& messageID) {
    QSet<QUuid> expanded = m_expandedUserMessageIDs;
    if (!expanded.remove(messageID))
        expanded.insert(messageID);
    publish(m_expandedUserMessageIDs, expanded, &PanelState::expandedUserMessageIDsChanged);
}

// Does nothing without an active session, or when assistantMessage finds no assistant message with
// this id in that session.
void PanelState::copyAssistantMessage(const QUuid& messageID) {
    if (!m_activeSessionID)
        return;
    if (const std::optional<ChatMessage> message = assistantMessage(messageID, *m_activeSessionID))
        copyContent(removingCopyTags(message->text));
}

// Trimming follows the clipboard monitor's rule. Text that trims to nothing leaves the pasteboard
// as it was.
void PanelState::copyContent(const QString& text) {
    const QString trimmed = ClipboardSelectionMonitor::trimmedForCopy(text);
    if (!trimmed.isEmpty())
        m_services.clipboardMonitor.copyToPasteboard(trimmed);
}

void PanelState::backfillAssistantMessage(const QUuid& messageID) {
    if (!m_activeSessionID)
        return;
    if (const std::optional<ChatMessage> message = assistantMessage(messageID, *m_activeSessionID))
        backfillContent(removingCopyTags(message->text));
}

// Has the same empty-after-trim rule as copyContent, so a reply of only whitespace never reaches
// another application.
void PanelState::backfillContent(const QString& text) {
    const QString trimmed = ClipboardSelectionMonitor::trimmedForCopy(text);
    if (!trimmed.isEmpty())
        performBackfill(trimmed);
}

// The steps run in order and each can end the back-fill. Without accessibility permission only the
// guide is shown. Without a target process a banner says so. Direct insertion into the focused
// element is tried next, and only when it fails does the asynchronous paste run.
void PanelState::performBackfill(const QString& text) {
    if (!m_services.accessibility.isAccessibilityEnabled()) {
        setShowBackfillAccessibilityGuide(true);
        return;
    }
    FrontmostApplicationTracker& tracker = m_services.frontmostTracker;
    const std::optional<qint64> target = tracker.backfillTargetProcessIdentifier();
    if (!target) {
        showTransientBanner(WriteBackError::noTargetMessage(), bannerNanoseconds);
        return;
    }
    if (tracker.insertTextIntoFocusedElement(*target, text))
        return;
    // The desktop layer types the paste only into the target's own window; when it refuses
    // (another window came to front), the user learns that nothing was written.
    QPointer<PanelState> self(this);
    tracker.pasteIntoApplication(*target, text, [self](const Expected<void, WriteBackError>& result) {
        // A successful paste, or a destroyed panel, ends the callback without a banner.
        if (!self || result)
            return;
        // An error without readyToPaste shows the error's own message.
        if (!result.error().readyToPaste) {
            self->showTransientBanner(result.error().message, bannerNanoseconds);
            return;
        }
        // Nothing was typed, but the reply is on the clipboard: the user pastes it.
        const QString key = QStringLiteral("quorvi.backfill.readyToPaste");
        // Uses the shared localization when there is one, otherwise a temporary
        // LocalizationManager built from the settings.
        self->showTransientBanner(self->m_services.localization
                                      ? self->m_services.localization->localized(key)
                                      : LocalizationManager(self->m_services.settings).localized(key),
                                  bannerNanoseconds);
    });
}

// Giving the same rating again clears it, so "up" on a message already rated "up" becomes none,
// while "down" on it becomes "down". Only the first assistant message with this id changes. The
// list is stored back and its save is scheduled.
void PanelState::setAssistantFeedback(const QUuid& messageID, ChatMessage::AssistantFeedback feedback) {
    if (!m_activeSessionID || !m_sessionMessagesByID.contains(*m_activeSessionID))
        return;
    const QUuid sessionID = *m_activeSessionID;
    QList<ChatMessage> messages = m_sessionMessagesByID.value(sessionID);
    for (ChatMessage& message : messages) {
        if (message.id == messageID && message.role == ChatMessage::Role::assistant) {
            message.feedback = message.feedback == feedback ? ChatMessage::AssistantFeedback::none : feedback;
            setSessionMessages(messages, sessionID);
            schedulePersist(sessionID);
            return;
        }
    }
}

void PanelState::retryAssistantMessage(const QUuid& messageID) {
    // A copy: the caller's id may live in the view that the changes below rebuild.
    const QUuid replyID = messageID;
    // A retry is refused while any reply is still pending, whatever its session.
    if (!m_pendingReplyIDs.isEmpty())
        return;
    // When the chosen target is an agent and OpenClaw is busy, a banner is shown instead of
    // retrying.
    const bool isAgent = OpenClawAgent::isAgentID(m_services.appConfigStore.selectedChatTargetID());
    if (isAgent && isOpenClawBusy()) {
        showTransientBanner(openClawBusyText, bannerNanoseconds);
        return;
    }
    if (!m_activeSessionID || !m_sessionMessagesByID.contains(*m_activeSessionID))
        return;
    const QUuid sessionID = *m_activeSessionID;
    const QList<ChatMessage> messages = m_sessionMessagesByID.value(sessionID);
    qsizetype assistantIndex = -1;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (messages[i].id == replyID && messages[i].role == ChatMessage::Role::assistant) {
            assistantIndex = i;
            break;
        }
    }
    if (assistantIndex < 0)
        return;
    // Walks back from the reply to the nearest user message before it. For [user, assistant,
    // assistant] with the retried reply at index 2, userIndex ends at 0. A reply with no user
    // message before it is not retried.
    qsizetype userIndex = assistantIndex - 1;
    while (userIndex >= 0 && messages[userIndex].role != ChatMessage::Role::user)
        --userIndex;
    if (userIndex < 0)
        return;
    const ChatMessage& user = messages[userIndex];
    const RetryRequest request = retryRequest(user);

    SendContext context;
    context.sessionID = sessionID;
    context.requestQuestion = request.request;
    context.displayQuestion = user.text;
    context.quotedText = request.quote;
    context.attachments = request.attachments;
    // Only messages before the user turn go in, so neither the question nor the old reply is sent
    // twice as history.
    context.conversationTurns = conversationTurns(messages.mid(0, userIndex), 10, 3200, 900);
    context.userMessageID = user.id;
    context.assistantID = replyID;
    context.modelConfig = m_services.appConfigStore.selectedModelConfig();
    // The post-increment gives this retry the current number and moves the counter on, so each
    // send gets its own generation.
    context.requestGeneration = m_nextRequestGeneration++;

    // The reply is emptied before the send starts. For agent targets the new generation is
    // recorded as the waiting OpenClaw request.
    resetAssistantMessageForRetry(replyID, sessionID);
    if (isAgent)
        m_waitingOpenClawRequest = context.requestGeneration;
    startSendTask(context);
}

// Keeps the message's id and place in the list. It clears text, reasoning, warning, the error and
// stop flags, and the rating. The emptied copy is taken before the list is stored so the streaming
// slot gets the cleared message. Only the first matching assistant message changes.
void PanelState::resetAssistantMessageForRetry(const QUuid& messageID, const QUuid& sessionID) {
    QList<ChatMessage> messages = m_sessionMessagesByID.value(sessionID);
    for (ChatMessage& message : messages) {
        if (message.id != messageID || message.role != ChatMessage::Role::assistant)
            continue;
        message.text.clear();
        message.reasoningText.reset();
        message.warningText.reset();
        message.isError = false;
        message.displayStopped = false;
        message.feedback = ChatMessage::AssistantFeedback::none;
        const ChatMessage emptied = message;
        setSessionMessages(messages, sessionID);
        setStreamingAssistantMessage(emptied, sessionID);
        markReplyPending(messageID, sessionID);
        schedulePersist(sessionID);
        return;
    }
}

// Each image is encoded to PNG in memory. A null image is skipped, and so is any image whose
// buffer fails to open, whose encoding fails or whose bytes come out empty, with no message. The
// rest are appended after the existing attachments in one call, and nothing changes when none
// remain.
void PanelState::addPastedImages(const QList<QImage>& images) {
    QList<ChatAttachment> added;
    for (const QImage& image : images) {
        if (image.isNull())
            continue;
        QByteArray png;
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || png.isEmpty())
            continue;
        ChatAttachment attachment;
        attachment.id = QUuid::createUuid();
        attachment.kind = ChatAttachment::Kind::image;
        // Every pasted image gets the same file name. The fresh UUID tells them apart.
        attachment.fileName = QStringLiteral("Pasted Image.png");
        attachment.mimeType = QStringLiteral("image/png");
        attachment.typeDescription = QStringLiteral("PNG Image");
        attachment.data = png;
        attachment.previewImage = image;
        added.append(attachment);
    }
    if (!added.isEmpty())
        setAttachments(m_attachments + added);
}

// Returns true only when the key was used. It matches on the key code or the typed text, so a "+"
// typed with Shift on "=", or an "_" typed on "-", still counts. Shift is not checked. Ctrl+= adds
// one to the size, Ctrl+- takes one off, and Ctrl+0 restores the default.
bool PanelState::handleFontSizeShortcut(const QKeyEvent& event) {
    // Control stands where the other desktop has Command; Alt and Super must be up.
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (!modifiers.testFlag(Qt::ControlModifier) || modifiers.testFlag(Qt::AltModifier) ||
        modifiers.testFlag(Qt::MetaModifier))
        return false;
    const QString text = event.text();
    const int key = event.key();
    if (key == Qt::Key_Equal || key == Qt::Key_Plus || text == QLatin1String("=") || text == QLatin1String("+"))
        setUIFontSize(m_uiFontSize + 1);
    else if (key == Qt::Key_Minus || key == Qt::Key_Underscore || text == QLatin1String("-") ||
             text == QLatin1String("_"))
        setUIFontSize(m_uiFontSize - 1);
    else if (key == Qt::Key_0 || text == QLatin1String("0"))
        setUIFontSize(defaultUIFontSize);
    else
        return false;
    return true;
}
