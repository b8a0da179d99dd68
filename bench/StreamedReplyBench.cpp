// A reply at the length limit (4 MiB of UTF-8) arriving at 8 KB/s, saved into the chat store as the
// application saves a streaming reply: its row once a second, with what has arrived by then. The
// saves run one after the other, faster than real time: what each writes depends on the text it
// holds, not on the time between them. Figures: the bytes the process wrote (the kernel's count,
// the database and its log together), and the largest "-wal" seen after a save. Then the reply's end
// (the session saved whole, as the application does then) and the store's close.
// Goal: at most eight times the reply's size written in all, and a log that stays under 64 MB. The
// text is written twice (as it streams, and whole at its end), each time into the log and then the
// file; each save also writes the pages around its piece (the leaf that points at it, the header).
#include "chat/ChatSessionStore.h"
#include "platform/core/SettingsStore.h"

#include "LoopbackFlood.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr qint64 kReplyBytes = 4LL * 1024 * 1024;  // BackendLimits::maxReplyTextBytes
constexpr qint64 kBytesPerSecond = 8 * 1024;
constexpr qint64 kLogLimit = 64LL * 1024 * 1024;

// What this process has written so far, as the kernel counts it.
qint64 bytesWritten() {
    return ioCountOf(QCoreApplication::applicationPid(), "wchar");
}

// A reply of Chinese prose and numbered lines, `bytes` long in UTF-8.
QString replyOfBytes(qint64 bytes) {
    QString text;
    qint64 size = 0;
    for (int line = 0; size < bytes; ++line) {
        const QString piece = QStringLiteral("%1. 这是一段很长的回答中的一行，带着编号与标点。\n").arg(line);
        text += piece;
        size += piece.toUtf8().size();
    }
    return text;
}

double megabytes(qint64 bytes) {
    return double(bytes) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    SettingsStore settings(dir.filePath(QStringLiteral("settings.json")));
    ChatSessionStore store(dir.filePath(QStringLiteral("data")), settings);
    store.switchUser(QStringLiteral("bench"));
    const QString log = store.status().path + QStringLiteral("-wal");

    const QUuid session = QUuid::createUuid();
    ChatMessage question;
    question.id = QUuid::createUuid();
    question.text = QStringLiteral("讲一个很长的故事");
    ChatMessage reply;
    reply.id = QUuid::createUuid();
    reply.role = ChatMessage::Role::assistant;
    reply.sortIndex = 1;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!QCoro::waitFor(store.saveSessionAsync(session, QStringLiteral("bench"), now, now, {question, reply}))) {
        std::printf("the session could not be saved\n");
        return 1;
    }

    const QString text = replyOfBytes(kReplyBytes);
    const qint64 textBytes = text.toUtf8().size();
    // The characters that arrive in one second at 8 KB/s, for this text's bytes per character.
    const qsizetype perSave = qsizetype(double(text.size()) * double(kBytesPerSecond) / double(textBytes));
    const qint64 before = bytesWritten();
    qint64 largestLog = 0;
    int saves = 0;
    int failed = 0;
    QElapsedTimer clock;
    clock.start();
    for (qsizetype end = perSave; end < text.size() + perSave; end += perSave) {
        ChatMessage row = reply;
        row.text = text.left(std::min(end, text.size()));
        row.warningText = QStringLiteral("（回答被截断）");
        if (!QCoro::waitFor(store.saveMessageRowAsync(session, [row] { return row; })))
            ++failed;
        ++saves;
        largestLog = std::max(largestLog, QFileInfo(log).size());
    }
    const qint64 streamed = bytesWritten() - before;
    const qint64 streamedMs = clock.elapsed();

    // The reply's end: the session saved whole, the reply in it; then the close.
    reply.text = text;
    if (!QCoro::waitFor(store.saveSessionAsync(session, QStringLiteral("bench"), now, now, {question, reply})))
        ++failed;
    largestLog = std::max(largestLog, QFileInfo(log).size());
    store.switchUser(std::nullopt);
    const qint64 total = bytesWritten() - before;

    std::printf("a reply of %.2f MB (%lld characters) at 8 KB/s: %d saves of %lld characters, run in %lld ms\n",
                megabytes(textBytes), qlonglong(text.size()), saves, qlonglong(perSave), qlonglong(streamedMs));
    std::printf("  written while it streamed: %.1f MB (%.2fx the reply)\n", megabytes(streamed),
                double(streamed) / double(textBytes));
    std::printf("  written with its end and the close: %.1f MB (%.2fx the reply)\n", megabytes(total),
                double(total) / double(textBytes));
    std::printf("  largest -wal: %.1f MB; saves that failed: %d\n", megabytes(largestLog), failed);
    const bool met = before >= 0 && failed == 0 && total <= 8 * textBytes && largestLog < kLogLimit;
    std::printf(
        "goal (a reply at the limit streamed at 8 KB/s writes at most 8x its size, here %.2fx, and leaves a -wal "
        "under 64 MB, here at most %.1f MB): %s\n",
        double(total) / double(textBytes), megabytes(largestLog), met ? "met" : "NOT met");
    return 0;
}
