// The actions on replies and the composer's small state: asking for a reply again, rating,
// the conversation font size with its keys, and the captured selection.
#include "ConversationFixture.h"

#include <QJsonDocument>
#include <QKeyEvent>
#include <QSignalSpy>

using ConversationTest::spin;
using ConversationTest::waitUntil;

namespace {

// chatRequestsWith drops any request body containing this text, so its counts cover chat turns and
// leave out title-generation requests.
const QString kTitlePromptMark = QStringLiteral("生成一个简短中文标题");

class PanelStateActionsTest : public ConversationFixture {
protected:
    // A finished exchange in the active session with this reply.
    void exchange(const QString& question, const QString& reply) {
        // Each call replaces the provider's script, so the reply is exactly the given text.
        // sendAndWait returns once the exchange has finished.
        FakeProvider::Script script;
        script.text = {reply};
        provider.setScript(script);
        sendAndWait(*state, question);
    }

    // The chat requests (not title requests) that carry this text, in order.
    QList<QString> chatRequestsWith(const QString& text) const {
        QList<QString> found;
        for (const QJsonObject& request : providerRequestsContaining(text)) {
            // The request is serialised compactly so contains() sees every field, history
            // included.
            const QString body = QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
            if (!body.contains(kTitlePromptMark))
                found.append(body);
        }
        return found;
    }

    // Looks the message up in what the store persisted for the session; nullopt means it was not
    // saved.
    std::optional<ChatMessage> stored(const QUuid& sessionID, const QUuid& messageID) {
        for (const ChatMessage& message : storedMessages(sessionID)) {
            if (message.id == messageID)
                return message;
        }
        return std::nullopt;
    }
};

TEST_F(PanelStateActionsTest, RetryReplacesTheReplyInPlaceWithTheTurnsBeforeItsQuestion) {
    exchange(QStringLiteral("first question"), QStringLiteral("first answer"));
    exchange(QStringLiteral("second question"), QStringLiteral("second answer"));
    exchange(QStringLiteral("third question"), QStringLiteral("third answer"));
    // Flushing first makes the stored rows match the in-memory list before the retry.
    await(state->flushPendingSaves());
    const QUuid sessionID = *state->activeSessionID();
    const QList<ChatMessage> before = state->messages();
    // The list alternates question and reply, so index 3 is the second reply and index 5 the
    // third.
    ASSERT_EQ(before.size(), 6);
    const ChatMessage second = before[3];
    // The reply is downvoted first so the test can check that a retry clears the rating.
    state->setAssistantFeedback(second.id, ChatMessage::AssistantFeedback::downvoted);
    // Baseline count; the retry must add exactly one more request carrying this question.
    const int secondQuestionRequests = chatRequestsWith(QStringLiteral("second question")).size();

    FakeProvider::Script again;
    again.text = {QStringLiteral("second "), QStringLiteral("answer, again")};
    // The 300 ms first delay keeps the retry pending long enough to inspect the emptied reply and
    // try a second retry.
    again.firstDelayMs = 300;
    provider.setScript(again);
    state->setQuestionInput(QStringLiteral("a draft"));
    const std::optional<QUuid> scrollTarget = state->scrollToNewQuestionID();
    state->retryAssistantMessage(second.id);

    // At once: the reply is emptied in place and pending; the composer and the list stay.
    ASSERT_EQ(state->messages().size(), 6);
    const ChatMessage emptied = state->messages()[3];
    EXPECT_EQ(emptied.id, second.id);
    // The same id and sortIndex mean the reply is replaced in place, not appended.
    EXPECT_EQ(emptied.sortIndex, second.sortIndex);
    EXPECT_TRUE(emptied.text.isEmpty());
    EXPECT_EQ(emptied.feedback, ChatMessage::AssistantFeedback::none);
    EXPECT_EQ(state->pendingReplyIDs(), QList<QUuid>{second.id});
    EXPECT_EQ(state->questionInput(), QStringLiteral("a draft"));
    // Unlike sending a new question, a retry leaves the scroll target alone.
    EXPECT_EQ(state->scrollToNewQuestionID(), scrollTarget);

    // A second retry while that one is pending is ignored, without a notice.
    const std::optional<QString> banner = state->composerTransientBannerText();
    // before[5] is the third reply. Retrying it while another reply is pending is dropped
    // silently; the banner text stays as it was.
    state->retryAssistantMessage(before[5].id);
    EXPECT_EQ(state->messages()[5], before[5]);
    EXPECT_EQ(state->pendingReplyIDs(), QList<QUuid>{second.id});
    EXPECT_EQ(state->composerTransientBannerText(), banner);

    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 30000));
    const QList<ChatMessage> after = state->messages();
    ASSERT_EQ(after.size(), 6);
    EXPECT_EQ(after[3].id, second.id);
    // The two streamed pieces are joined in order.
    EXPECT_EQ(after[3].text, QStringLiteral("second answer, again"));
    EXPECT_FALSE(after[3].isError);
    // Every message other than the retried reply must be unchanged.
    for (int i : {0, 1, 2, 4, 5})
        EXPECT_EQ(after[i], before[i]) << "message " << i;

    // The second question went out again with the first exchange as its only history.
    const QList<QString> asked = chatRequestsWith(QStringLiteral("second question"));
    ASSERT_EQ(asked.size(), secondQuestionRequests + 1);
    const QString retried = asked.last();
    // The retried request carries only the first exchange as history: nothing from the old second
    // answer and nothing from the third turn.
    EXPECT_TRUE(retried.contains(QStringLiteral("first question"))) << qPrintable(retried);
    EXPECT_TRUE(retried.contains(QStringLiteral("first answer"))) << qPrintable(retried);
    EXPECT_FALSE(retried.contains(QStringLiteral("second answer"))) << qPrintable(retried);
    EXPECT_FALSE(retried.contains(QStringLiteral("third"))) << qPrintable(retried);

    await(state->flushPendingSaves());
    const std::optional<ChatMessage> saved = stored(sessionID, second.id);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->text, QStringLiteral("second answer, again"));
    EXPECT_EQ(saved->feedback, ChatMessage::AssistantFeedback::none);
    // Still six stored rows, so the retried reply overwrote its row instead of adding one.
    EXPECT_EQ(storedMessages(sessionID).size(), 6);
}

// A view hands over the id of the row it shows, and its rows are rebound as the state's changes
// come in: the call acts on the id it was given, whatever the row shows by the time it is read.
TEST_F(PanelStateActionsTest, AnIdTheCallsOwnChangesRebindIsTakenAsGiven) {
    exchange(QStringLiteral("first question"), QStringLiteral("first answer"));
    exchange(QStringLiteral("second question"), QStringLiteral("second answer"));
    // The first session gets two exchanges before a new session becomes active, so selecting the
    // first session later is a real change.
    const QUuid firstSession = *state->activeSessionID();
    const QUuid firstReply = state->messages()[1].id;
    const QUuid secondReply = state->messages()[3].id;
    state->startNewSession();
    exchange(QStringLiteral("other question"), QStringLiteral("other answer"));
    const QUuid otherSession = *state->activeSessionID();

    // given is the id handed to the call. Once the state emits changed, the simulated view row
    // shows reboundTo instead. expect checks that the call acted on given.
    struct Case {
        const char* name;
        QUuid given;
        QUuid reboundTo;
        void (PanelState::*changed)();
        std::function<void(const QUuid&)> call;
        std::function<void()> expect;
    };
    const QList<Case> cases = {
        {"select a session from a history row", firstSession, otherSession, &PanelState::activeSessionIDChanged,
         [&](const QUuid& id) { state->selectSession(id); },
         [&] {
             EXPECT_EQ(state->activeSessionID(), firstSession);
             // The selected session is also moved to the end of the cache touch order.
             EXPECT_EQ(state->sessionCacheTouchOrder().last(), firstSession);
         }},
        {"retry from a reply's bubble", firstReply, secondReply, &PanelState::messagesChanged,
         [&](const QUuid& id) { state->retryAssistantMessage(id); },
         [&] {
             // Pending is the reply given, not the one the row was rebound to.
             EXPECT_EQ(state->pendingReplyIDs(), QList<QUuid>{firstReply});
             ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 30000));
             EXPECT_EQ(state->messages()[1].text, QStringLiteral("first answer, again"));
             EXPECT_EQ(state->messages()[3].text, QStringLiteral("second answer"));
         }},
    };
    // Both cases share this script; only the retry case asks the provider.
    FakeProvider::Script again;
    again.text = {QStringLiteral("first answer, again")};
    provider.setScript(again);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QUuid shown = c.given;
        // A local context object lets the disconnect below remove this connection and nothing
        // else.
        QObject rebinding;
        QObject::connect(state.get(), c.changed, &rebinding, [&shown, &c] { shown = c.reboundTo; });
        // shown is passed by reference and is rewritten by the state's own change signal. The call
        // must therefore take its id before it emits, or it would act on reboundTo.
        c.call(shown);
        // Disconnecting before expect stops later signals, such as the retry finishing, from
        // rewriting shown.
        QObject::disconnect(state.get(), nullptr, &rebinding, nullptr);
        c.expect();
    }
}

TEST_F(PanelStateActionsTest, CopyAndBackfillKeepTheFirstLinesIndent) {
    // Leading blank and whitespace-only lines are dropped, and so are trailing spaces and blank
    // lines. The first kept line keeps its four-space indent.
    const QString snippet = QStringLiteral("\n \n    def run(self):\n        return 1  \n\n");
    const QString kept = QStringLiteral("    def run(self):\n        return 1");
    state->copyContent(snippet);
    EXPECT_EQ(desktop.pasteboard.text, kept);

    // The fake editor (pid 4242) is made active after tracking is installed, so the tracker
    // records it as the back-fill target.
    const ActiveWindow editor{11, 4242, QStringLiteral("editor")};
    desktop.windows.runningProcesses = {4242};
    desktop.windows.knownWindows = {editor};
    desktop.tracker->installFrontmostApplicationTracking();
    desktop.windows.setActiveWindow(editor);
    // Clearing the pasteboard ensures the next check sees the back-fill's own write.
    desktop.pasteboard.text.reset();
    state->backfillContent(QStringLiteral("\t- name: web\n\t  port: 80\n"));
    // A tab indent is kept just as spaces are; only the trailing newline goes.
    EXPECT_EQ(desktop.pasteboard.text, QStringLiteral("\t- name: web\n\t  port: 80"));

    // Only white space: nothing is copied.
    desktop.pasteboard.text = QStringLiteral("before");
    // Text that is only whitespace is not copied, so the earlier pasteboard text stays.
    state->copyContent(QStringLiteral(" \n\t\n"));
    EXPECT_EQ(desktop.pasteboard.text, QStringLiteral("before"));
}

TEST_F(PanelStateActionsTest, RatingTheSameWayAgainTakesTheRatingBackAndIsSaved) {
    using F = ChatMessage::AssistantFeedback;
    exchange(QStringLiteral("rate me"), QStringLiteral("a reply to rate"));
    const QUuid sessionID = *state->activeSessionID();
    const QUuid questionID = state->messages().first().id;
    const QUuid replyID = state->messages().last().id;
    struct Case {
        const char* name;
        QList<F> clicks;
        F result;
    };
    // A click equal to the current rating clears it; a different click switches. In "down, up,
    // up", down then up switches to up, and the second up clears it to none.
    const QList<Case> cases = {
        {"up", {F::upvoted}, F::upvoted},
        {"up twice", {F::upvoted, F::upvoted}, F::none},
        {"up then down", {F::upvoted, F::downvoted}, F::downvoted},
        {"down twice", {F::downvoted, F::downvoted}, F::none},
        {"down, up, up", {F::downvoted, F::upvoted, F::upvoted}, F::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Start unrated: the current rating chosen again takes it back.
        if (const F current = state->messages().last().feedback; current != F::none)
            state->setAssistantFeedback(replyID, current);
        ASSERT_EQ(state->messages().last().feedback, F::none);
        for (F click : c.clicks)
            state->setAssistantFeedback(replyID, click);
        EXPECT_EQ(state->messages().last().feedback, c.result);
        // Every rating change marks the session for saving; after the flush, the stored row must
        // show the same result.
        EXPECT_TRUE(state->hasPendingPersist(sessionID));
        await(state->flushPendingSaves());
        const std::optional<ChatMessage> saved = stored(sessionID, replyID);
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->feedback, c.result);
    }

    // Only replies are rated.
    const QList<ChatMessage> before = state->messages();
    // A question's id is ignored, so the message list stays the same.
    state->setAssistantFeedback(questionID, F::upvoted);
    EXPECT_EQ(state->messages(), before);
}

TEST_F(PanelStateActionsTest, FontSizeIsReadClampedAndStoredOnlyOnARealChange) {
    const QString key = QStringLiteral("zumvel.ui_font_size");
    ASSERT_EQ(PanelState::uiFontSizeKey, key);

    // Read at creation; nothing is written back.
    const QList<std::pair<QVariant, double>> stored = {
        {QVariant(), 16}, {12.0, 14}, {30.0, 24}, {18.5, 18.5}, {0.0, 16}, {-3.0, 16}, {14.0, 14},
    };
    for (const auto& [value, size] : stored) {
        SCOPED_TRACE(value.toString().toStdString());
        if (value.isValid())
            settings->setValue(key, value);
        else
            settings->remove(key);
        const std::unique_ptr<PanelState> created = makeState();
        EXPECT_EQ(created->uiFontSize(), size);
        // Creating a state never writes the key back, even when the value read was clamped or
        // ignored.
        EXPECT_EQ(settings->value(key), value);
    }

    settings->remove(key);
    state = makeState();
    ASSERT_EQ(state->uiFontSize(), 16);
    QSignalSpy changed(state.get(), &PanelState::uiFontSizeChanged);
    struct Case {
        double request;
        double returned;
        double size;
    };
    // Each case is request, value returned and resulting size, where returned is the size before
    // the call. From 16, asking 13 clamps to 14 and returns 16. Asking 14 again changes nothing.
    // Asking 25 from 19.5 clamps to 24.
    const QList<Case> cases = {{13, 16, 14}, {14, 14, 14}, {19.5, 14, 19.5}, {25, 19.5, 24}, {24, 24, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const qsizetype signalsBefore = changed.size();
        // A size that does not change writes nothing: a foreign value under the key stays.
        settings->setValue(key, 99.0);
        EXPECT_EQ(state->setUIFontSize(c.request), c.returned);
        EXPECT_EQ(state->uiFontSize(), c.size);
        // Because returned is the previous size, a difference from the new size marks a real
        // change, which must emit once and store the new size.
        const bool realChange = c.size != c.returned;
        EXPECT_EQ(changed.size(), signalsBefore + (realChange ? 1 : 0));
        EXPECT_EQ(settings->value(key).toDouble(), realChange ? c.size : 99.0);
    }

    // Global to the program: kept in the settings file and read by the next state.
    state->setUIFontSize(21);
    // A separate store reads the settings file itself, proving the size reached disk and not just
    // memory.
    SettingsStore reread(dir.filePath(QStringLiteral("settings.json")));
    EXPECT_EQ(reread.value(key).toDouble(), 21);
    EXPECT_EQ(makeState()->uiFontSize(), 21);
}

TEST_F(PanelStateActionsTest, FontSizeKeysUseControlForCommand) {
    struct Case {
        const char* name;
        double from;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool used;
        double to;
    };
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    // With Control alone, = or + grows the size by 1, - or _ shrinks it by 1, and 0 resets it to
    // 16. At the limits 24 and 14 the key is still consumed but the size stays. An extra Alt or
    // Meta, no Control, or any other key is not consumed.
    const QList<Case> cases = {
        {"Ctrl =", 16, Qt::Key_Equal, ctrl, "=", true, 17},
        {"Ctrl Shift + (types +)", 16, Qt::Key_Plus, ctrl | Qt::ShiftModifier, "+", true, 17},
        {"Ctrl + on the keypad", 16, Qt::Key_Plus, ctrl | Qt::KeypadModifier, "+", true, 17},
        {"Ctrl -", 16, Qt::Key_Minus, ctrl, "-", true, 15},
        {"Ctrl Shift _", 16, Qt::Key_Underscore, ctrl | Qt::ShiftModifier, "_", true, 15},
        {"Ctrl 0", 21, Qt::Key_0, ctrl, "0", true, 16},
        {"Ctrl = at the top", 24, Qt::Key_Equal, ctrl, "=", true, 24},
        {"Ctrl - at the bottom", 14, Qt::Key_Minus, ctrl, "-", true, 14},
        {"Ctrl Alt =", 16, Qt::Key_Equal, ctrl | Qt::AltModifier, "=", false, 16},
        {"Ctrl Super =", 16, Qt::Key_Equal, ctrl | Qt::MetaModifier, "=", false, 16},
        {"= alone", 16, Qt::Key_Equal, Qt::NoModifier, "=", false, 16},
        {"Alt =", 16, Qt::Key_Equal, Qt::AltModifier, "=", false, 16},
        {"Ctrl A", 16, Qt::Key_A, ctrl, QString(QChar(1)), false, 16},
        {"Ctrl 9", 16, Qt::Key_9, ctrl, "9", false, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This also writes the setting, so the check below holds for unused keys too.
        state->setUIFontSize(c.from);
        ASSERT_EQ(state->uiFontSize(), c.from);
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.text);
        EXPECT_EQ(state->handleFontSizeShortcut(event), c.used);
        EXPECT_EQ(state->uiFontSize(), c.to);
        EXPECT_EQ(settings->value(PanelState::uiFontSizeKey).toDouble(), c.to);
    }
}

TEST_F(PanelStateActionsTest, CapturedSelectionExpiresAfterFiveSecondsAndOtherwiseQuotesTheNextQuestion) {
    struct Case {
        const char* name;
        std::optional<qint64> ageMs;
        bool kept;
    };
    // The limit is 5 s: 4.9 s is kept and 5.1 s expires. A selection with no capture time is never
    // expired by age.
    const QList<Case> cases = {
        {"just captured", 0, true},
        {"4.9 s old", 4900, true},
        {"5.1 s old", 5100, false},
        {"a minute old", 60000, false},
        {"no capture time", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QDateTime> capturedAt =
            c.ageMs ? std::optional<QDateTime>(QDateTime::currentDateTimeUtc().addMSecs(-*c.ageMs)) : std::nullopt;
        state->setCurrentSelection(QStringLiteral("copied text"), capturedAt);
        state->expireStaleSelection();
        EXPECT_EQ(state->currentSelection().has_value(), c.kept);
        // A capture time remains only while the selection is kept and one was given.
        EXPECT_EQ(state->selectionCapturedAt().has_value(), c.kept && capturedAt.has_value());
    }

    // A selection captured a moment ago is checked again when the panel shows later: once it
    // is over 5 s old it is gone.
    state->setCurrentSelection(QStringLiteral("aging text"), QDateTime::currentDateTimeUtc());
    state->expireStaleSelection();
    ASSERT_TRUE(state->currentSelection().has_value());
    // Waiting 5.2 s pushes the same selection past the 5 s limit.
    spin(5200);
    state->expireStaleSelection();
    EXPECT_FALSE(state->currentSelection().has_value());

    // Auto-quoting must be on for a selection to attach to the next question.
    operations->setAutoQuoteSelectionEnabled(true);
    // Fresh: quoted with the next question, trimmed, then cleared.
    state->setCurrentSelection(QStringLiteral("\n  fresh quote text  \n"), QDateTime::currentDateTimeUtc());
    state->expireStaleSelection();
    exchange(QStringLiteral("explain the quote"), QStringLiteral("explained"));
    ASSERT_GE(state->messages().size(), 2);
    // The second-to-last message is the question just sent; the last is its reply.
    const ChatMessage quoted = state->messages()[state->messages().size() - 2];
    EXPECT_EQ(quoted.text, QStringLiteral("explain the quote"));
    EXPECT_EQ(quoted.quotedText, QStringLiteral("fresh quote text"));
    // The selection is used once and then cleared.
    EXPECT_FALSE(state->currentSelection().has_value());
    const QList<QString> asked = chatRequestsWith(QStringLiteral("explain the quote"));
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_TRUE(asked.last().contains(QStringLiteral("fresh quote text"))) << qPrintable(asked.last());

    // Stale: dropped when the panel shows, so the next question goes out without it.
    state->setCurrentSelection(QStringLiteral("stale quote text"), QDateTime::currentDateTimeUtc().addSecs(-6));
    state->expireStaleSelection();
    exchange(QStringLiteral("a plain question"), QStringLiteral("plain"));
    const ChatMessage plain = state->messages()[state->messages().size() - 2];
    EXPECT_EQ(plain.text, QStringLiteral("a plain question"));
    EXPECT_FALSE(plain.quotedText.has_value());
    // The stale text never reaches the provider in any request.
    EXPECT_TRUE(providerRequestsContaining(QStringLiteral("stale quote text")).isEmpty());
}

}  // namespace
