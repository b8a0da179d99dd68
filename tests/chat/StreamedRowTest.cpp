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
#include <cstring>
#include <functional>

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

// A reply that grows by large steps (a fast provider, or saves that waited behind a long one), a
// megabyte a save: what its saves put into the log is more than twice the size at which the log is
// folded into the file. The log is folded as it grows and stays near that size, and the file itself
// is written at those folds only, not at every save.
TEST_F(StreamedRowTest, TheLogIsFoldedIntoTheFileAsItGrowsAndOnlyThen) {
    // Three bytes a character: a megabyte of text takes a third as many characters to copy.
    const QString step = QStringLiteral("长篇回答里的一段文字。").repeated(32'000);
    QString text;
    qint64 largestLog = 0;
    int saves = 0;
    int fileWrites = 0;
    std::optional<ChatSessionStore::FileStamp> file = ChatSessionStore::stampOf(path());
    for (; saves < 10; ++saves) {
        text += step;
        ASSERT_TRUE(saveStreamed(text));
        const std::optional<ChatSessionStore::FileStamp> now = ChatSessionStore::stampOf(path());
        fileWrites += now != file;
        file = now;
        largestLog = std::max(largestLog, QFileInfo(path() + QStringLiteral("-wal")).size());
    }
    EXPECT_LE(largestLog, 8'400'000) << "the log was not folded into the file as it grew";
    EXPECT_LE(fileWrites, saves / 3) << "the file was written at " << fileWrites << " of " << saves << " saves";
    EXPECT_TRUE(storedReply().text == text);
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

// Another program that keeps no foreign keys (the sqlite3 shell, for one) deletes a streamed reply's
// row and leaves its pieces behind. The fold at the close drops them and goes on: the other reply
// streamed meanwhile is written whole into its row, and no piece is left.
TEST_F(StreamedRowTest, PiecesWhoseRowIsGoneAreDroppedAndTheOtherRowsFolded) {
    const QString text = streamedText(30'000);
    ASSERT_TRUE(saveStreamed(text.left(10'000)));
    ASSERT_TRUE(saveStreamed(text));
    const QUuid other = QUuid::createUuid();
    ChatMessage gone = message(0, QStringLiteral("第一段"), ChatMessage::Role::assistant);
    ASSERT_TRUE(save(other, {gone}));
    for (const QString& grown : {QStringLiteral("第一段"), QStringLiteral("第一段 第二段")}) {
        ChatMessage row = gone;
        row.text = grown;
        ASSERT_TRUE(await(store->saveMessageRowAsync(other, [row] { return row; })));
    }
    const QString goneID = gone.id.toString(QUuid::WithoutBraces).toUpper();
    {
        RawDatabase shell(path());
        ASSERT_EQ(shell.scalar(QStringLiteral("PRAGMA foreign_keys")), QStringLiteral("0"));
        shell.exec(QStringLiteral("DELETE FROM messages WHERE id = '%1'").arg(goneID).toUtf8().constData());
        ASSERT_EQ(
            shell.scalar(QStringLiteral("SELECT count(*) FROM message_pieces WHERE message_id = '%1'").arg(goneID)),
            QStringLiteral("1"));
    }

    store->switchUser(std::nullopt);
    RawDatabase raw(path());
    EXPECT_EQ(raw.scalar(QStringLiteral("SELECT text FROM messages WHERE id = '%1'")
                             .arg(reply.id.toString(QUuid::WithoutBraces).toUpper()))
                  .size(),
              text.size())
        << "the streamed reply was not written whole into its row";
    EXPECT_EQ(raw.scalar(QStringLiteral("SELECT count(*) FROM message_pieces")).toStdString(), "0");
}

// The rows a reply's saves left in pieces are written whole by the close: at a switch (a sign-out,
// another user) and at the store's end (the quit), so that the file holds every row whole for any
// reader of its columns, older versions too.
TEST_F(StreamedRowTest, TheStreamedRowIsWrittenWholeAtASwitchAndAtTheStoresEnd) {
    const QString text = streamedText(30'000);
    const QString rowSQL = QStringLiteral("SELECT text FROM messages WHERE id = '%1'")
                               .arg(reply.id.toString(QUuid::WithoutBraces).toUpper());
    for (const bool end : {false, true}) {
        SCOPED_TRACE(end ? "the store's end" : "a switch");
        ASSERT_TRUE(saveStreamed(text.left(10'000)));
        ASSERT_TRUE(saveStreamed(text.left(20'000)));
        if (end)
            store.reset();
        else
            store->switchUser(QStringLiteral("u2"));
        {
            RawDatabase raw(path());
            EXPECT_EQ(raw.scalar(rowSQL).size(), 20'000) << "the row's own text is not the whole reply";
            EXPECT_EQ(raw.scalar(QStringLiteral("SELECT count(*) FROM message_pieces")).toStdString(), "0");
        }
        if (end)
            store = std::make_unique<ChatSessionStore>(baseDirectory(), settings);
        store->switchUser(QStringLiteral("u1"));
    }
}

// The session is saved whole while its reply streams, the reply's row among what it writes whole
// (not kept): with a newer copy of the reply than the streamed saves wrote. The next streamed save
// grows what that save wrote, not what the store remembered of its own saves.
TEST_F(StreamedRowTest, ASessionSaveThatWritesTheStreamedRowWholeIsWhatTheNextStreamedSaveFollows) {
    const QString text = streamedText(40'000);
    ASSERT_TRUE(saveStreamed(text.left(10'000)));
    ASSERT_TRUE(saveStreamed(text.left(20'000)));
    ChatMessage newer = reply;
    newer.text = text.left(30'000);
    ASSERT_TRUE(save(session, {question, newer}, QStringLiteral("新标题"), 1000, 3000));
    ASSERT_TRUE(saveStreamed(text));
    EXPECT_TRUE(storedReply().text == text)
        << "the reply reads " << storedReply().text.size() << " characters, not the " << text.size() << " saved";
}

// A page read on one connection while another writes the streamed row whole (its pieces dropped)
// between the page's rows and their pieces, as the store's read and write workers may: the page
// reads the message whole, as it was before that write or after it, never its row without its
// pieces.
TEST_F(StreamedRowTest, APageReadsARowAndItsPiecesInOneSnapshot) {
    const QString text = streamedText(30'000);
    for (const bool olderPage : {false, true}) {
        SCOPED_TRACE(olderPage ? "an older page" : "the newest page");
        // A row in pieces: written whole by its first save (the store remembers none of it after a
        // session save wrote it whole), grown by the second.
        const QString streamed = olderPage ? QStringLiteral("改") + text : text;
        ASSERT_TRUE(saveStreamed(streamed.left(10'000)));
        ASSERT_TRUE(saveStreamed(streamed));
        RawDatabase reader(path());
        RawDatabase writer(path());
        // Runs once, as the first statement that reads pieces starts (before it reads anything).
        struct Between {
            std::function<void()> write;
            bool done = false;
        } between;
        between.write = [&] {
            ChatMessage whole = reply;
            whole.text = streamed;
            EXPECT_TRUE(ChatSessionStore::saveSession(writer.get(), session, QStringLiteral("新对话"), at(1000),
                                                      at(2000), {question, whole}));
        };
        sqlite3_trace_v2(
            reader.get(), SQLITE_TRACE_STMT,
            [](unsigned, void* context, void* statement, void*) -> int {
                auto* between = static_cast<Between*>(context);
                const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
                if (!between->done && sql && std::strstr(sql, "message_pieces")) {
                    between->done = true;
                    between->write();
                }
                return 0;
            },
            &between);
        const ChatSessionStore::MessagePage page =
            olderPage ? ChatSessionStore::loadOlderMessagePage(reader.get(), session, 2, 30)
                      : ChatSessionStore::loadRecentMessagePage(reader.get(), session, 30);
        EXPECT_TRUE(between.done) << "no piece was read";
        ASSERT_EQ(page.messages.size(), 2);
        EXPECT_TRUE(page.messages.last().text == streamed)
            << "the row was read without its pieces: " << page.messages.last().text.size() << " of " << streamed.size()
            << " characters";
        // The session save wrote the row whole: the store's next save of it does so too.
        ASSERT_TRUE(save(session, {question, reply}));
    }
}

}  // namespace
