// A reply's row saved as the reply streams: what each save writes follows what is new, the log is
// folded into the file as it grows, every reader sees the whole reply (the store's pages, a start
// on the files a kill left, and the row's own columns once the store has closed or opened again),
// and a save of the whole session meanwhile leaves the streamed row as it is.
#include "LoopbackFlood.h"
#include "SessionStoreFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// What this process has written so far, as the kernel counts it.
qint64 bytesWrittenByThisProcess() {
    return ioCountOf(QCoreApplication::applicationPid(), "wchar");
}

QString streamedText(int characters) {
    QString text;
    text.reserve(characters + 16);
    for (int piece = 0; text.size() < characters; ++piece)
        text += QStringLiteral("[%1] 片段 ").arg(piece, 5, 10, QLatin1Char('0'));
    text.truncate(characters);
    return text;
}

class StreamedRowTest : public SessionStoreFixture {
protected:
    QString path() const { return databasePath(QStringLiteral("u1")); }

    void SetUp() override {
        store->switchUser(QStringLiteral("u1"));
        question = message(0, QStringLiteral("讲个长故事"));
        reply = message(1, QString(), ChatMessage::Role::assistant);
        reply.text.clear();
        ASSERT_TRUE(save(session, {question, reply}));
    }

    // The reply's row saved as it streams, with what the reply holds at that moment.
    ChatSessionStore::WriteResult saveStreamed(const QString& text, std::optional<QString> reasoning = {},
                                               std::optional<QString> warning = QStringLiteral("（回答被截断）")) {
        ChatMessage row = reply;
        row.text = text;
        row.reasoningText = reasoning;
        row.warningText = warning;
        return await(store->saveMessageRowAsync(session, [row] { return row; }));
    }
    ChatMessage storedReply() {
        const ChatSessionStore::MessagePage page = recent(session);
        return page.messages.size() == 2 ? page.messages.last() : ChatMessage{};
    }

    QUuid session = QUuid::createUuid();
    ChatMessage question;
    ChatMessage reply;
};

// A reply of a million characters saved 8,000 characters at a time (the saves of a reply arriving at
// 8 KB/s): the whole row rewritten each time wrote some thirty times the reply's size (and the
// square of its length), into a log that grew as long. What the saves write now stays a few times
// the reply, and so does the log.
TEST_F(StreamedRowTest, EachSaveWritesWhatIsNewAndTheLogIsFoldedAsTheReplyGrows) {
    const QString text = streamedText(1'000'000);
    const qint64 replyBytes = text.toUtf8().size();
    const qint64 before = bytesWrittenByThisProcess();
    ASSERT_GE(before, 0);
    qint64 largestLog = 0;
    for (qsizetype end = 8000; end < text.size() + 8000; end += 8000) {
        ASSERT_TRUE(saveStreamed(text.left(end)));
        largestLog = std::max(largestLog, QFileInfo(path() + QStringLiteral("-wal")).size());
    }
    const qint64 written = bytesWrittenByThisProcess() - before;
    EXPECT_LE(written, 6 * replyBytes) << written / 1'000'000 << " MB written for a reply of " << replyBytes / 1'000'000
                                       << " MB";
    EXPECT_LE(largestLog, 16 * 1024 * 1024);
    EXPECT_EQ(storedReply().text, text);
}

// Where the streamed row's text is read, and how: by the store while it has the file open, by a
// start on the files a kill left mid-stream, and in the row's own columns after the store closed
// (the reply written whole into its row, as older versions read it).
TEST_F(StreamedRowTest, EveryReaderSeesTheWholeStreamedReply) {
    const QString text = streamedText(200'000);
    const QString reasoning = streamedText(30'000);
    for (qsizetype end = 10'000; end <= text.size(); end += 10'000)
        ASSERT_TRUE(saveStreamed(text.left(end), reasoning.left(end / 10'000 * 1'500)));
    EXPECT_EQ(storedReply().text, text);
    EXPECT_EQ(storedReply().reasoningText, reasoning);
    EXPECT_EQ(storedReply().warningText, QStringLiteral("（回答被截断）"));

    // A kill: the files as they stand. A start on them reads the whole reply, and writes it whole.
    const QString killed = dir.filePath(QStringLiteral("killed"));
    ASSERT_TRUE(QDir().mkpath(killed + QStringLiteral("/users/u1")));
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFile::exists(path() + suffix)) {
            ASSERT_TRUE(
                QFile::copy(path() + suffix, killed + QStringLiteral("/users/u1/chat_sessions.sqlite3") + suffix));
        }
    }
    {
        SettingsStore killedSettings(dir.filePath(QStringLiteral("killed-settings.json")));
        ChatSessionStore restarted(killed, killedSettings);
        restarted.switchUser(QStringLiteral("u1"));
        const ChatSessionStore::MessagePage page = await(restarted.loadRecentMessagePageAsync(session, 30));
        ASSERT_EQ(page.messages.size(), 2);
        EXPECT_EQ(page.messages.last().text, text);
        EXPECT_EQ(page.messages.last().reasoningText, reasoning);
        await(restarted.pagesCheckedAsync());
        restarted.switchUser(std::nullopt);
    }
    const QString rowSQL = QStringLiteral("SELECT %1 FROM messages WHERE id = '%2'");
    const QString replyID = reply.id.toString(QUuid::WithoutBraces).toUpper();
    {
        RawDatabase raw(killed + QStringLiteral("/users/u1/chat_sessions.sqlite3"));
        EXPECT_EQ(raw.scalar(rowSQL.arg(QStringLiteral("text"), replyID)), text);
        EXPECT_EQ(raw.scalar(rowSQL.arg(QStringLiteral("reasoning_text"), replyID)), reasoning);
    }

    // A text that changed before its end (its reasoning split off anew) is written whole.
    const QString changed = QStringLiteral("重写的开头 ") + text.mid(100);
    ASSERT_TRUE(saveStreamed(changed, reasoning));
    EXPECT_EQ(storedReply().text, changed);
    ASSERT_TRUE(saveStreamed(changed + QStringLiteral(" 又一段")));
    EXPECT_EQ(storedReply().text, changed + QStringLiteral(" 又一段"));
    EXPECT_FALSE(storedReply().reasoningText.has_value());

    // The close writes the streamed row whole into its columns.
    store->switchUser(std::nullopt);
    RawDatabase raw(path());
    EXPECT_EQ(raw.scalar(rowSQL.arg(QStringLiteral("text"), replyID)), changed + QStringLiteral(" 又一段"));
    EXPECT_EQ(raw.scalar(QStringLiteral("SELECT count(*) FROM message_pieces")), QStringLiteral("0"));
}

// A save whose line under the reply changed, the text grown or not, writes the line: taken as the
// text's growth, the row kept the line of the saves before.
TEST_F(StreamedRowTest, ASaveWhoseLineUnderTheReplyChangedWritesIt) {
    const QString text = streamedText(2'000);
    const QString otherLine = QStringLiteral("The reply was cut short when you signed out.");
    ASSERT_TRUE(saveStreamed(text.left(1'000)));
    ASSERT_TRUE(saveStreamed(text, {}, otherLine));
    EXPECT_EQ(storedReply().text, text);
    EXPECT_EQ(storedReply().warningText.value_or(QString()).toStdString(), otherLine.toStdString());
    ASSERT_TRUE(saveStreamed(text, {}, std::nullopt));
    EXPECT_EQ(storedReply().text, text);
    EXPECT_FALSE(storedReply().warningText.has_value());
}

// The session is saved whole while its reply streams (the debounced save of the question, a new
// title): the streamed row keeps what its own saves wrote, whatever older copy of the reply the
// session's save carries. The reply's end writes it whole.
TEST_F(StreamedRowTest, ASessionSaveMidStreamLeavesTheStreamedRowAsItIs) {
    const QString text = streamedText(50'000);
    ASSERT_TRUE(saveStreamed(text.left(20'000)));
    ASSERT_TRUE(saveStreamed(text));
    ChatMessage older = reply;
    older.text = text.left(10'000);
    const QList<ChatMessage> messages{question, older};
    ASSERT_TRUE(await(store->saveSessionAsync(session, QStringLiteral("新标题"), at(1000), at(3000), messages,
                                              QSet<QUuid>{reply.id})));
    EXPECT_TRUE(storedReply().text == text) << "the streamed row holds " << storedReply().text.size()
                                            << " characters, not the " << text.size() << " its saves wrote";
    ASSERT_TRUE(saveStreamed(text + QStringLiteral("续")));
    EXPECT_EQ(storedReply().text, text + QStringLiteral("续"));

    ChatMessage ended = reply;
    ended.text = text + QStringLiteral("续完");
    ASSERT_TRUE(save(session, {question, ended}, QStringLiteral("新标题"), 1000, 4000));
    EXPECT_EQ(storedReply().text, ended.text);
    EXPECT_FALSE(storedReply().warningText.has_value());
}

}  // namespace
