// A whole question on the local backend road: PanelState over a real session store, the real
// zumvel-backend and a fake chat-completions provider.
#include "ConversationFixture.h"
#include "RawDatabase.h"
#include "ScriptedHttpServer.h"

#include "config/LocalizationManager.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTimer>

#include <csignal>

using ConversationTest::spin;
using ConversationTest::waitUntil;

namespace {

QImage redSquare() {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    return image;
}

class PanelStateLocalRoadTest : public ConversationFixture {
protected:
    QString databasePath() const {
        return dir.filePath(QStringLiteral("data/users/") + kUser + QStringLiteral("/chat_sessions.sqlite3"));
    }
    // The user's database files copied as they stand, between two of the store's writes, as a
    // kill -9 leaves them; the data folder that holds the copy.
    QString filesAsAKillLeavesThem(RawDatabase& raw) {
        const QString killed = dir.filePath(QStringLiteral("killed"));
        const QString killedUser = killed + QStringLiteral("/users/") + kUser;
        EXPECT_TRUE(QDir().mkpath(killedUser));
        raw.exec("BEGIN IMMEDIATE;");
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            EXPECT_TRUE(
                QFile::copy(databasePath() + suffix, killedUser + QStringLiteral("/chat_sessions.sqlite3") + suffix));
        raw.exec("ROLLBACK;");
        return killed;
    }
    // A store and a state started on a data folder, as the next start is.
    struct Start {
        std::unique_ptr<ChatSessionStore> store;
        std::unique_ptr<PanelState> state;
    };
    Start startOn(const QString& dataFolder) {
        Start start;
        start.store = std::make_unique<ChatSessionStore>(dataFolder, *settings);
        start.store->switchUser(kUser);
        start.state = std::make_unique<PanelState>(PanelState::Services{*start.store, *config, *openClaw, *operations,
                                                                        *settings, *runtime, tunnels, *desktop.tracker,
                                                                        desktop.monitor, *desktop.accessibility});
        PanelState& state = *start.state;
        EXPECT_TRUE(waitUntil([&] { return state.activeSessionID() && !state.isLoadingSession(); }));
        return start;
    }
    QString cutShortLine() const {
        return LocalizationManager(*settings).localized(QStringLiteral("message.replyCutShort"));
    }
};

TEST_F(PanelStateLocalRoadTest, QuestionWithQuoteAndImageStreamsFinishesSavesTitlesAndPagesBack) {
    FakeProvider::Script reply;
    reply.text = {QStringLiteral("<think>先"), QStringLiteral("列出景点</think>"), QStringLiteral("杭州"),
                  QStringLiteral("周末"), QStringLiteral("行程")};
    reply.pieceDelayMs = 150;
    provider.setScript(reply);

    // Every text the growing reply showed, in order.
    QStringList shown;
    QObject::connect(state.get(), &PanelState::activeStreamingAssistantMessageChanged, [&] {
        if (const auto message = state->activeStreamingAssistantMessage(); message && !message->text.isEmpty())
            shown.append(message->text);
    });
    // The title request gets a reply of its own, set the moment the answer is final.
    QObject::connect(state.get(), &PanelState::messagesChanged, [&] {
        const QList<ChatMessage> messages = state->messages();
        if (messages.size() == 2 && !messages.last().text.isEmpty()) {
            FakeProvider::Script title;
            title.text = {QStringLiteral("标题：《杭州周末行程》")};
            provider.setScript(title);
        }
    });

    operations->setAutoQuoteSelectionEnabled(true);
    state->setCurrentSelection(QStringLiteral("  西湖 灵隐寺  "), QDateTime::currentDateTimeUtc());
    state->addPastedImages({redSquare()});
    ASSERT_EQ(state->attachments().size(), 1);
    state->setQuestionInput(QStringLiteral(" 周末怎么安排？ "));
    ASSERT_TRUE(state->canSend());
    state->sendTapped();

    // Committed at once: the question and an empty reply, the composer emptied.
    ASSERT_EQ(state->messages().size(), 2);
    const ChatMessage question = state->messages().first();
    EXPECT_EQ(question.text, QStringLiteral("周末怎么安排？"));
    EXPECT_EQ(question.quotedText, QStringLiteral("西湖 灵隐寺"));
    EXPECT_EQ(question.attachments.size(), 1);
    EXPECT_EQ(state->scrollToNewQuestionID(), question.id);
    EXPECT_TRUE(state->questionInput().isEmpty());
    EXPECT_TRUE(state->attachments().isEmpty());
    EXPECT_FALSE(state->currentSelection().has_value());
    EXPECT_EQ(state->pendingReplyIDs(), QList<QUuid>{state->messages().last().id});
    const QUuid sessionID = *state->activeSessionID();

    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 30000));
    // Progress reached the state in order, with the reasoning never shown as reply.
    ASSERT_GE(shown.size(), 2) << qPrintable(shown.join(" | "));
    for (qsizetype i = 1; i < shown.size(); ++i)
        EXPECT_TRUE(shown[i].startsWith(shown[i - 1])) << qPrintable(shown.join(" | "));
    for (const QString& text : shown)
        EXPECT_FALSE(text.contains(QStringLiteral("think"))) << qPrintable(text);

    const ChatMessage answer = state->messages().last();
    EXPECT_EQ(answer.text, QStringLiteral("杭州周末行程"));
    EXPECT_EQ(answer.reasoningText, QStringLiteral("先列出景点"));
    EXPECT_FALSE(answer.isError);
    EXPECT_FALSE(state->activeStreamingAssistantMessage().has_value());

    // The question went out with its quote and the image.
    const QList<QJsonObject> asked = providerRequestsContaining(QStringLiteral("周末怎么安排？"));
    ASSERT_FALSE(asked.isEmpty());
    const QString sent = QString::fromUtf8(QJsonDocument(asked.first()).toJson());
    EXPECT_TRUE(sent.contains(QStringLiteral("西湖 灵隐寺")));
    EXPECT_TRUE(sent.contains(QString::fromLatin1(question.attachments.first().data.toBase64().left(40))));

    // Titled through the plain request, from the first exchange.
    ASSERT_TRUE(waitUntil([&] {
        return !state->sessionHistory().isEmpty() &&
               state->sessionHistory().first().title == QStringLiteral("杭州周末行程");
    }));
    const QList<QJsonObject> titleRequests = providerRequestsContaining(QStringLiteral("生成一个简短中文标题"));
    ASSERT_EQ(titleRequests.size(), 1);

    // Saved, and paged back by a new state after the database was reopened.
    await(state->flushPendingSaves());
    state.reset();
    reopenStore();
    state = makeState();
    ASSERT_TRUE(waitUntil([&] { return state->activeSessionID() == sessionID && !state->isLoadingSession(); }));
    ASSERT_EQ(state->messages().size(), 2);
    EXPECT_EQ(state->messages().first().text, QStringLiteral("周末怎么安排？"));
    EXPECT_EQ(state->messages().first().quotedText, QStringLiteral("西湖 灵隐寺"));
    EXPECT_EQ(state->messages().last().text, QStringLiteral("杭州周末行程"));
    EXPECT_EQ(state->messages().last().reasoningText, QStringLiteral("先列出景点"));
    EXPECT_EQ(state->sessionHistory().first().title, QStringLiteral("杭州周末行程"));
    EXPECT_TRUE(state->isSessionFullyLoaded(sessionID));
}

TEST_F(PanelStateLocalRoadTest, RefusedSendsShowTheirBannerForThreeSecondsAndKeepTheComposer) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
        QString banner;
    };
    FakeProvider::Script slow;
    slow.text = {QStringLiteral("slow")};
    slow.firstDelayMs = 1500;
    const QList<Case> cases = {
        {"reply pending",
         [&] {
             provider.setScript(slow);
             state->setQuestionInput(QStringLiteral("first"));
             state->sendTapped();
         },
         QStringLiteral("请先停止当前回复，再发送新问题")},
        {"incomplete model configuration",
         [&] {
             ProviderRuntimeConfig noKey;
             noKey.baseURL = provider.baseUrl();
             noKey.enabledModelIDs = {QStringLiteral("o3")};
             config->saveProviderConfig(QStringLiteral("openai"), QString(), noKey);
             config->setSelectedChatTargetID(kTarget);
         },
         QStringLiteral("当前模型目标配置不完整，无法发送。请先确认 provider、API Key、Base URL 和 model。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        const QList<ChatMessage> before = state->messages();
        state->setQuestionInput(QStringLiteral("second"));
        QElapsedTimer clock;
        clock.start();
        state->sendTapped();
        EXPECT_EQ(state->composerTransientBannerText(), c.banner);
        EXPECT_EQ(state->questionInput(), QStringLiteral("second"));
        EXPECT_EQ(state->messages(), before);
        ASSERT_TRUE(waitUntil([&] { return !state->composerTransientBannerText().has_value(); }, 10000));
        EXPECT_GE(clock.elapsed(), 2900);
        EXPECT_LE(clock.elapsed(), 5000);  // three seconds, with room for a loaded machine's late timers
        ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 30000));
    }
}

// Stop keeps what arrived, and closes the request: the backend closes its own request to the
// provider at once, which stops generating what nobody will read (a stream of a minute here).
TEST_F(PanelStateLocalRoadTest, StopKeepsWhatArrivedDropsTheRestAndSavesIt) {
    provider.setScript(FakeProvider::paced(0, 150, 400, QStringLiteral("片段 ")));
    state->setQuestionInput(QStringLiteral("讲个长故事"));
    state->sendTapped();
    const QUuid sessionID = *state->activeSessionID();
    const QUuid replyID = state->pendingReplyIDs().last();
    ASSERT_TRUE(waitUntil([&] {
        const auto streaming = state->activeStreamingAssistantMessage();
        return streaming && streaming->text.count(QStringLiteral("片段")) >= 2;
    }));
    state->stopReply();
    const ChatMessage stopped = state->messages().last();
    EXPECT_TRUE(stopped.displayStopped);
    EXPECT_TRUE(stopped.text.startsWith(QStringLiteral("片段")));
    EXPECT_TRUE(state->pendingReplyIDs().isEmpty());
    EXPECT_FALSE(state->activeStreamingAssistantMessage().has_value());

    // The provider sees its connection closed well before its stream would have ended.
    EXPECT_TRUE(waitUntil([&] { return provider.abandonedResponses() == 1; }, 10000))
        << provider.endedResponses() << " responses ended";
    // Nothing comes after the stop, and no title is asked.
    spin(1000);
    EXPECT_EQ(state->messages().last(), stopped);
    EXPECT_TRUE(providerRequestsContaining(QStringLiteral("生成一个简短中文标题")).isEmpty());
    // Progress arriving after the end changes nothing either.
    PanelState::SendContext late;
    late.sessionID = sessionID;
    late.assistantID = replyID;
    state->applyTextProgress(QStringLiteral("late text"), replyID, late);
    state->applyReasoningProgress(QStringLiteral("late reasoning"), replyID, sessionID);
    EXPECT_FALSE(state->activeStreamingAssistantMessage().has_value());
    EXPECT_EQ(state->messages().last(), stopped);

    await(state->flushPendingSaves());
    const QList<ChatMessage> saved = storedMessages(sessionID);
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved.last().text, stopped.text);
}

// What the application has read of a reply is shown and stored though the provider pauses, and a
// Stop in the pause keeps all of it. (A stop as a burst's first piece shows is the client's own
// test: through the backend, how much of the burst has reached the client by then depends on the
// machine's pace.)
// A state let go of while its reply streams (a window closed, a test's end, the quit) ends the
// request with it: the provider sees the connection closed, and nothing the stream does afterwards
// reaches the state, its client or the backend (a reply of reasoning alone, as this one is, once
// asked for the whole reply again when the stream ended, through the client that was gone).
TEST_F(PanelStateLocalRoadTest, AStateLetGoOfWhileItsReplyStreamsEndsTheRequestAndAsksNothingMore) {
    FakeProvider::Script script;
    for (int i = 0; i < 20; ++i)
        script.reasoning.append(QStringLiteral("想一想 "));
    script.pieceDelayMs = 100;
    script.paced = true;
    provider.setScript(script);
    state->setQuestionInput(QStringLiteral("只想不说"));
    state->sendTapped();
    ASSERT_TRUE(waitUntil([&] {
        const auto streaming = state->activeStreamingAssistantMessage();
        return streaming && streaming->reasoningText.value_or(QString()).contains(QStringLiteral("想一想"));
    })) << "the reasoning did not stream";
    const qsizetype asked = provider.requests().size();
    state.reset();
    EXPECT_TRUE(waitUntil([&] { return provider.endedResponses() == 1; }, 10000));
    EXPECT_EQ(provider.abandonedResponses(), 1) << "the stream went on to its end without its state";
    // The stream's end, had it come, would have been read by now (its last piece was due within 2 s).
    spin(2500);
    EXPECT_EQ(provider.requests().size(), asked) << "a request went out after the state was gone";
}

TEST_F(PanelStateLocalRoadTest, WhatArrivedIsShownAndStoredWhileTheProviderPausesAndKeptAtStop) {
    struct Case {
        const char* name;
        FakeProvider::Script script;  // its last piece comes after a pause of minutes
        QString whole;                // what comes before the pause
    };
    Case burst{"thirteen long pieces at once", {}, {}};
    for (int i = 0; i < 13; ++i) {
        const QString piece = QStringLiteral("第%1段 ").arg(i) + QStringLiteral("长文").repeated(2000);
        burst.script.text.append(piece);
        burst.whole += piece;
    }
    Case words{"a word every 20 ms", FakeProvider::paced(0, 20, 18, {}), {}};
    for (int i = 0; i < 18; ++i) {
        words.script.text[i] = i == 0 ? QStringLiteral("word0") : QStringLiteral(" word%1").arg(i);
        words.whole += words.script.text[i];
    }
    for (const Case& c : {burst, words}) {
        SCOPED_TRACE(c.name);
        state->startNewSession();
        FakeProvider::Script script = c.script;
        script.pauseAfterPieces = int(script.text.size());
        script.pauseMs = 10 * 60 * 1000;
        script.text.append(QStringLiteral(" after the pause"));
        provider.setScript(script);
        QString shown;
        QObject watcher;
        ConversationTest::followShownText(*state, watcher, shown);
        state->setQuestionInput(QStringLiteral("讲个长故事"));
        state->sendTapped();
        const QUuid sessionID = *state->activeSessionID();
        // The row as the store reads it, written as the reply streams.
        const auto stored = [&] {
            const QList<ChatMessage> messages = storedMessages(sessionID);
            return messages.size() == 2 ? messages.last().text : QString();
        };
        EXPECT_TRUE(waitUntil([&] { return shown == c.whole; }, 10000))
            << "shown in the pause: " << shown.size() << " of " << c.whole.size() << " characters";
        EXPECT_TRUE(waitUntil([&] { return stored() == c.whole; }, 10000))
            << "stored in the pause: " << stored().size() << " of " << c.whole.size() << " characters";
        state->stopReply();
        const ChatMessage stopped = state->messages().last();
        EXPECT_TRUE(stopped.displayStopped);
        EXPECT_EQ(stopped.text.size(), c.whole.size());
        EXPECT_TRUE(stopped.text == c.whole);
        await(state->flushPendingSaves());
        const QList<ChatMessage> saved = storedMessages(sessionID);
        ASSERT_EQ(saved.size(), 2);
        EXPECT_EQ(saved.last().text.size(), c.whole.size());
        EXPECT_TRUE(saved.last().text == c.whole);
    }
}

// The stopped request ends while its retry runs under the same reply id; whichever of the two
// ends first, the retry's answer is the one shown and saved.
TEST_F(PanelStateLocalRoadTest, RetryAfterStopShowsAndSavesTheRetryWhicheverRequestEndsFirst) {
    struct Case {
        const char* name;
        int stoppedPieces;  // 150 ms apart
        int retryPieces;
    };
    const Case cases[] = {{"the stopped request ends first", 10, 40}, {"the retry ends first", 30, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->startNewSession();
        provider.setScript(FakeProvider::paced(0, 150, c.stoppedPieces, QStringLiteral("旧 ")));
        state->setQuestionInput(QStringLiteral("讲个故事"));
        QElapsedTimer clock;
        clock.start();
        state->sendTapped();
        const QUuid sessionID = *state->activeSessionID();
        const QUuid replyID = state->pendingReplyIDs().last();
        ASSERT_TRUE(waitUntil([&] {
            const auto streaming = state->activeStreamingAssistantMessage();
            return streaming && streaming->text.contains(QStringLiteral("旧"));
        }));
        state->stopReply();
        ASSERT_TRUE(state->messages().last().displayStopped);

        provider.setScript(FakeProvider::paced(0, 150, c.retryPieces, QStringLiteral("新 ")));
        state->retryAssistantMessage(replyID);
        EXPECT_EQ(state->pendingReplyIDs(), QList<QUuid>{replyID});
        const qint64 stoppedEndsAt = c.stoppedPieces * 150 + 1000;
        if (c.retryPieces * 150 > stoppedEndsAt) {
            // The stopped request's end neither ends the retry nor takes its progress.
            ASSERT_TRUE(waitUntil([&] { return clock.elapsed() > stoppedEndsAt; }, 30000));
            EXPECT_EQ(state->pendingReplyIDs(), QList<QUuid>{replyID});
            ASSERT_TRUE(state->activeStreamingAssistantMessage().has_value());
            EXPECT_TRUE(state->activeStreamingAssistantMessage()->text.startsWith(QStringLiteral("新")))
                << qPrintable(state->activeStreamingAssistantMessage()->text);
        }
        ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 30000));
        // Whatever of the stopped request is still to come changes nothing.
        waitUntil([&] { return clock.elapsed() > stoppedEndsAt; }, 30000);
        const QString expected = QStringLiteral("新 ").repeated(c.retryPieces).trimmed();
        const ChatMessage reply = state->messages().last();
        EXPECT_EQ(reply.id, replyID);
        EXPECT_EQ(reply.text, expected);
        EXPECT_FALSE(reply.displayStopped);
        EXPECT_FALSE(reply.isError);

        await(state->flushPendingSaves());
        const QList<ChatMessage> saved = storedMessages(sessionID);
        ASSERT_EQ(saved.size(), 2);
        EXPECT_EQ(saved.last().text, expected);
    }
}

// A reply that fails after its first pieces keeps them, with its reasoning, and says the failure
// under them; after a restart too. The backend's own end is said in the interface language.
TEST_F(PanelStateLocalRoadTest, AFailureMidReplyKeepsWhatWasShownWithTheFailureUnderIt) {
    settings->setValue(LocalizationManager::languageKey, QStringLiteral("ja"));
    const QString backendStopped =
        QStringLiteral("ローカルサービスが停止しました。次のメッセージを送ると再び起動します。");
    const auto killBackend = [] {
        ASSERT_NE(runtime->managedProcess(), nullptr);
        ASSERT_EQ(::kill(pid_t(runtime->managedProcess()->processId()), SIGKILL), 0);
    };
    struct Case {
        const char* name;
        int dropAfterPieces;  // the provider cuts the stream; -1: the test kills the backend
        int killAfterPieces;  // shown pieces before the kill
        QString failure;      // what the reply says, the start of it for the provider's cut
        bool textKept;
    };
    const QList<Case> cases = {
        {"the provider cuts the stream", 5, -1, QStringLiteral("模型服务的"), true},
        {"the backend is killed", -1, 5, backendStopped, true},
        {"the backend is killed before any text", -1, 0, backendStopped, false},
        {"the provider cuts the stream after its reasoning", 0, -1, QStringLiteral("模型服务的"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->startNewSession();
        // The reasoning comes a moment after the response head when the cut follows it at once.
        const int firstDelayMs = c.killAfterPieces == 0 ? 60000 : c.dropAfterPieces == 0 ? 150 : 0;
        FakeProvider::Script script = FakeProvider::paced(firstDelayMs, 150, 40, QStringLiteral("片段 "));
        script.reasoning = {QStringLiteral("先想一想")};
        script.dropAfterPieces = c.dropAfterPieces < 0 ? -1 : c.dropAfterPieces + 1;  // after the reasoning
        provider.setScript(script);
        QString shown;
        QObject watcher;
        ConversationTest::followShownText(*state, watcher, shown);
        const qsizetype asked = provider.requests().size();
        state->setQuestionInput(QStringLiteral("讲个长故事"));
        state->sendTapped();
        ASSERT_TRUE(state->activeSessionID());
        if (c.killAfterPieces >= 0) {
            ASSERT_TRUE(waitUntil(
                [&] {
                    return provider.requests().size() > asked &&
                           shown.count(QStringLiteral("片段")) >= c.killAfterPieces;
                },
                30000));
            killBackend();
        }
        ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 30000));
        // Every piece that arrived was shown: the provider's five, or at least those before the kill.
        if (c.dropAfterPieces >= 0) {
            EXPECT_EQ(shown.count(QStringLiteral("片段")), c.dropAfterPieces) << qPrintable(shown);
        } else if (c.textKept) {
            EXPECT_GE(shown.count(QStringLiteral("片段")), c.killAfterPieces) << qPrintable(shown);
        }

        // On screen, and in the store read again after a restart.
        if (c.textKept) {
            ASSERT_NO_FATAL_FAILURE(expectKeptWithFailureUnder(shown, c.failure, QStringLiteral("先想一想")));
        } else {
            checkReplyNowAndAfterRestart([&](const ChatMessage& reply) {
                EXPECT_TRUE(reply.isError);
                EXPECT_EQ(reply.text, c.failure);
                EXPECT_FALSE(reply.warningText.has_value());
            });
        }
        // Regenerate asks again, and the next message starts the backend again, as the text says.
        provider.setScript(FakeProvider::paced(0, 0, 2, QStringLiteral("重来 ")));
        state->retryAssistantMessage(state->messages().last().id);
        ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 30000));
        const ChatMessage retried = state->messages().last();
        EXPECT_EQ(retried.text, QStringLiteral("重来 重来"));
        EXPECT_FALSE(retried.isError);
        EXPECT_FALSE(retried.warningText.has_value());
    }
}

// What a long reply has received is in the database while it streams, in the reply's row alone (the
// session and its question are not written again). A kill at that moment (the files taken as they
// stand, as a kill -9 leaves them) and a start on them show the reply with the line of a reply cut
// short; the reply that goes on to its end is stored whole, without that line.
TEST_F(PanelStateLocalRoadTest, AStreamingReplyIsSavedAsItStreamsAndAStartAfterAKillShowsItCutShort) {
    RawDatabase raw(databasePath());
    // Every rewrite of a row, as the database sees it.
    raw.exec(
        "CREATE TABLE row_writes (kind TEXT, id TEXT);"
        "CREATE TRIGGER session_written AFTER UPDATE ON sessions BEGIN INSERT INTO row_writes VALUES ('session', "
        "NEW.id); END;"
        "CREATE TRIGGER message_written AFTER UPDATE ON messages BEGIN INSERT INTO row_writes VALUES ('message', "
        "NEW.id); END;");
    provider.setScript(FakeProvider::paced(0, 100, 120, QStringLiteral("片段 ")));
    state->setQuestionInput(QStringLiteral("讲个长故事"));
    state->sendTapped();
    const QUuid sessionID = *state->activeSessionID();
    const QString replyID = state->pendingReplyIDs().last().toString(QUuid::WithoutBraces).toUpper();
    const QString storedReply = QStringLiteral("id = '%1'").arg(replyID);
    // The send's own save, then only what streams.
    ASSERT_TRUE(waitUntil([&] { return raw.scalar(QStringLiteral("SELECT count(*) FROM messages")) == u"2"; }));
    raw.exec("DELETE FROM row_writes;");
    ASSERT_TRUE(waitUntil([&] { return raw.messageText(storedReply).count(QStringLiteral("片段")) >= 20; }, 20000))
        << "nothing of the streaming reply is in the database: \"" << raw.messageText(storedReply).toStdString() << '"';
    EXPECT_FALSE(state->pendingReplyIDs().isEmpty());

    // The kill: the files as they stand, between two of the store's writes.
    const QString killed = filesAsAKillLeavesThem(raw);
    const QString rewritten = raw.scalar(
        QStringLiteral(
            "SELECT group_concat(kind || ' ' || id) FROM row_writes WHERE NOT (kind = 'message' AND id = '%1')")
            .arg(replyID));
    EXPECT_TRUE(rewritten.isEmpty()) << "rewritten while the reply streamed: " << rewritten.toStdString();

    // The next start, on what the kill left.
    const Start restarted = startOn(killed);
    EXPECT_EQ(restarted.state->activeSessionID(), sessionID);
    ASSERT_EQ(restarted.state->messages().size(), 2);
    const ChatMessage cut = restarted.state->messages().last();
    EXPECT_GE(cut.text.count(QStringLiteral("片段")), 20);
    EXPECT_TRUE(QStringLiteral("片段 ").repeated(120).startsWith(cut.text)) << cut.text.toStdString();
    EXPECT_EQ(cut.warningText, cutShortLine());
    EXPECT_FALSE(cut.isError);

    // The reply that went on is stored whole once it ends, without the line.
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 30000));
    await(state->flushPendingSaves());
    const QList<ChatMessage> saved = storedMessages(sessionID);
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved.last().text, QStringLiteral("片段 ").repeated(120).trimmed());
    EXPECT_FALSE(saved.last().warningText.has_value());
}

// A kill in a reply's first moments, before any text of it came: a start on what it left shows the
// question with the line of a reply cut short under it, and the chat's next question goes to the
// model with the chat as the user sees it: no summary in the reply's place, the first question not
// again, no two user turns in a row.
TEST_F(PanelStateLocalRoadTest, AKillBeforeAnyTextLeavesTheQuestionCutShortAndTheNextGoesWithTheChatAsShown) {
    RawDatabase raw(databasePath());
    FakeProvider::Script held;
    held.text = {QStringLiteral("never shown")};
    held.firstDelayMs = 60000;
    provider.setScript(held);
    state->setQuestionInput(QStringLiteral("第一个问题"));
    state->sendTapped();
    const QUuid sessionID = *state->activeSessionID();
    ASSERT_TRUE(waitUntil([&] { return !providerRequestsContaining(QStringLiteral("第一个问题")).isEmpty(); }, 30000));
    ASSERT_TRUE(waitUntil([&] { return raw.scalar(QStringLiteral("SELECT count(*) FROM messages")) == u"2"; }));
    const QString killed = filesAsAKillLeavesThem(raw);
    state->stopReply();

    const Start restarted = startOn(killed);
    PanelState& next = *restarted.state;
    EXPECT_EQ(next.activeSessionID(), sessionID);
    ASSERT_EQ(next.messages().size(), 2);
    EXPECT_EQ(next.messages().first().text, QStringLiteral("第一个问题"));
    const ChatMessage cut = next.messages().last();
    EXPECT_TRUE(cut.text.isEmpty()) << cut.text.toStdString();
    EXPECT_EQ(cut.warningText, cutShortLine());
    EXPECT_FALSE(cut.isError);

    FakeProvider::Script answer;
    answer.text = {QStringLiteral("答复")};
    provider.setScript(answer);
    sendAndWait(next, QStringLiteral("第二个问题"));
    const QList<QJsonObject> asked = providerRequestsContaining(QStringLiteral("第二个问题"));
    ASSERT_EQ(asked.size(), 1);
    const QByteArray body = QJsonDocument(asked.first()).toJson();
    EXPECT_FALSE(body.contains("更早对话摘要")) << body.toStdString();
    EXPECT_FALSE(body.contains("第一个问题")) << body.toStdString();
    QString previousRole;
    for (const QJsonValue& message : asked.first().value(QStringLiteral("messages")).toArray()) {
        const QString role = message.toObject().value(QStringLiteral("role")).toString();
        EXPECT_FALSE(role == u"user" && previousRole == u"user") << "two user turns in a row: " << body.toStdString();
        previousRole = role;
    }
}

// The display gone (the process ends with no event loop to come): the streaming reply's row is
// handed to the store with all the reply had received, not what its last save a second before held,
// and a start shows it with the line of a reply cut short.
TEST_F(PanelStateLocalRoadTest, ALostDisplayHandsTheStreamingRowOverWithAllThatArrived) {
    QString shown;
    QObject watcher;
    const QUuid sessionID = startStreamingModelReply(watcher, shown, 15);
    ASSERT_FALSE(HasFailure());
    // As the process's exit handler does; the store's close writes what it was handed.
    state->handOverSavesAtOnce();
    store->switchUser(std::nullopt);
    state.reset();

    const Start restarted = startOn(dir.filePath(QStringLiteral("data")));
    EXPECT_EQ(restarted.state->activeSessionID(), sessionID);
    ASSERT_EQ(restarted.state->messages().size(), 2);
    const ChatMessage cut = restarted.state->messages().last();
    EXPECT_TRUE(cut.text.startsWith(shown.trimmed()))
        << "the start shows " << cut.text.count(QStringLiteral("片段")) << " pieces of the "
        << shown.count(QStringLiteral("片段")) << " shown";
    EXPECT_TRUE(QStringLiteral("片段 ").repeated(400).startsWith(cut.text)) << cut.text.toStdString();
    EXPECT_EQ(cut.warningText, cutShortLine());
}

TEST_F(PanelStateLocalRoadTest, FlushWritesAReplyFinishedTenMillisecondsEarlier) {
    FakeProvider::Script script;
    script.text = {QStringLiteral("刚刚完成的回答")};
    provider.setScript(script);
    // The flush comes ten milliseconds after the reply's end, inside the save's debounce.
    QUuid sessionID;
    std::optional<bool> pendingAtFlush;
    std::optional<QCoro::Task<void>> flush;
    QObject context;
    ConversationTest::soonAfterRepliesEnd(*state, context, [&] {
        pendingAtFlush = state->hasPendingPersist(sessionID);
        flush = state->flushPendingSaves();
    });
    state->setQuestionInput(QStringLiteral("问题"));
    state->sendTapped();
    sessionID = *state->activeSessionID();
    ASSERT_TRUE(waitUntil([&] { return flush.has_value(); }, 30000));
    ASSERT_TRUE(*pendingAtFlush);  // still inside its debounce
    await(std::move(*flush));
    const QList<ChatMessage> saved = storedMessages(sessionID);
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved.last().text, QStringLiteral("刚刚完成的回答"));
}

TEST_F(PanelStateLocalRoadTest, ProviderFailureBecomesAnErrorReplyWithItsText) {
    FakeProvider::Script script;
    script.errorStatus = 402;
    script.errorMessage = QStringLiteral("Your account has an Insufficient Balance");
    provider.setScript(script);
    sendAndWait(*state, QStringLiteral("hi"));
    const ChatMessage reply = state->messages().last();
    EXPECT_TRUE(reply.isError);
    EXPECT_TRUE(reply.text.startsWith(QStringLiteral("模型提供商返回计费错误"))) << qPrintable(reply.text);
    // An error reply is never titled from.
    spin(300);
    EXPECT_TRUE(providerRequestsContaining(QStringLiteral("生成一个简短中文标题")).isEmpty());
    EXPECT_EQ(state->sessionHistory().first().title, PanelState::untitledSessionTitle);
}

// What the user reads when the backend cannot use the model configuration or the provider fails
// without a message of its own: the backend's sentence as it stands, never "后端流式请求失败（400）",
// never the markup of a proxy's error page.
TEST_F(PanelStateLocalRoadTest, FailuresReadAsTheBackendsSentence) {
    ScriptedHttpServer scripted([](const ScriptedHttpServer::Request& request) {
        if (!request.target.startsWith("/proxy/"))
            return ScriptedHttpServer::Response::text(404, "Not Found");
        ScriptedHttpServer::Response page = ScriptedHttpServer::Response::text(
            502,
            "<html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad Gateway</h1>"
            "</center><hr><center>nginx</center></body></html>");
        page.headers = {{"Content-Type", "text/html"}};
        return page;
    });
    ASSERT_TRUE(scripted.listen());
    const QString schemeless = provider.baseUrl().mid(QStringLiteral("http://").size());
    struct Case {
        const char* name;
        QString baseURL;
        QString text;
    };
    const QList<Case> cases = {
        {"a base URL without a scheme", schemeless,
         QStringLiteral("模型配置的 base_url 必须以 http:// 或 https:// 开头（当前为“%1”）").arg(schemeless)},
        {"a proxy's error page", scripted.baseUrl() + QStringLiteral("/proxy/v1"),
         QStringLiteral("模型服务返回错误：HTTP 502 Bad Gateway")},
        {"a wrong path", scripted.baseUrl() + QStringLiteral("/wrong"),
         QStringLiteral("模型服务返回错误：HTTP 404 Not Found。请检查模型配置的 base_url 与模型名是否正确")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProviderRuntimeConfig providerConfig;
        providerConfig.baseURL = c.baseURL;
        providerConfig.enabledModelIDs = {QStringLiteral("o3")};
        config->saveProviderConfig(QStringLiteral("openai"), QStringLiteral("sk-test-key"), providerConfig);
        config->selectModelTarget(kTarget);
        ASSERT_EQ(config->selectedModelConfig()->base_url, c.baseURL);
        sendAndWait(*state, QStringLiteral("hi"));
        const ChatMessage reply = state->messages().last();
        EXPECT_TRUE(reply.isError);
        EXPECT_EQ(reply.text, c.text);
    }
    EXPECT_TRUE(provider.requests().isEmpty());
}

}  // namespace
