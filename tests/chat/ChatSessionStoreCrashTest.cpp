#include "SessionStoreFixture.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>

#include <csignal>

namespace {

class ChatSessionStoreCrashTest : public SessionStoreFixture {
protected:
    // Starts a writer, lets it confirm at least `atLeast` saves, kills it with
    // SIGKILL at a random moment after that, and returns every confirmed id.
    QStringList runAndKillWriter(int atLeast) {
        QProcess writer;
        writer.start(TestSupport::helperPath(QStringLiteral("session_store_writer")),
                     {baseDirectory(), dir.filePath(QStringLiteral("writer-settings.json")), QStringLiteral("u1")});
        EXPECT_TRUE(writer.waitForStarted(10000));
        QByteArray output;
        QElapsedTimer timer;
        timer.start();
        while (output.count('\n') < atLeast && timer.elapsed() < 60000 && writer.state() == QProcess::Running) {
            writer.waitForReadyRead(1000);
            output += writer.readAllStandardOutput();
        }
        QThread::usleep(QRandomGenerator::global()->bounded(20000));
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
        EXPECT_TRUE(writer.waitForFinished(10000));
        EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit) << writer.readAllStandardError().toStdString();
        output += writer.readAllStandardOutput();
        QStringList confirmed;
        for (const QByteArray& line : output.split('\n'))
            if (line.size() == 36)  // a torn last line was never confirmed
                confirmed.append(QString::fromUtf8(line));
        EXPECT_GE(confirmed.size(), atLeast);
        return confirmed;
    }
};

// Writers killed mid-save must leave a sound database that holds every session
// whose save had reported success.
TEST_F(ChatSessionStoreCrashTest, KilledWritersLeaveASoundDatabase) {
    QStringList confirmed;
    for (int round = 0; round < 3; ++round)
        confirmed += runAndKillWriter(30);

    {
        RawDatabase raw(databasePath(QStringLiteral("u1")));
        EXPECT_EQ(raw.scalar(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    }
    store->switchUser(QStringLiteral("u1"));
    ASSERT_EQ(store->status().state, ChatSessionStore::OpenStatus::State::open);
    QSet<QUuid> stored;
    for (const ChatSessionSummary& summary : summaries())
        stored.insert(summary.id);
    for (const QString& id : confirmed) {
        const QUuid uuid = QUuid::fromString(id);
        ASSERT_TRUE(stored.contains(uuid)) << id.toStdString();
        EXPECT_EQ(recent(uuid).messages.size(), 20);
    }
}

}  // namespace
