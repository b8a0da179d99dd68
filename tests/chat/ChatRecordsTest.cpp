#include "chat/ChatMessage.h"
#include "chat/ChatSessionSummary.h"
#include "chat/SessionHistory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

ChatAttachment attachment() {
    ChatAttachment a;
    a.id = QUuid::createUuid();
    a.kind = ChatAttachment::Kind::image;
    a.fileName = QStringLiteral("shot.png");
    a.mimeType = QStringLiteral("image/png");
    a.data = QByteArray("\x89PNG", 4);
    a.typeDescription = QStringLiteral("PNG Image");
    return a;
}

TEST(ChatRecordsTest, AttachmentEqualityIgnoresOnlyThePreview) {
    ChatAttachment a = attachment();
    ChatAttachment b = a;
    b.previewImage = QImage(4, 4, QImage::Format_ARGB32);
    EXPECT_EQ(a, b);
    b.data[1] = 'Q';
    EXPECT_NE(a, b);
}

TEST(ChatRecordsTest, MessageEqualityDistinguishesAbsentFromEmptyAndSeesEveryField) {
    ChatMessage a;
    a.id = QUuid::createUuid();
    a.attachments = {attachment()};
    ChatMessage b = a;
    EXPECT_EQ(a, b);
    b.reasoningText = QString();
    EXPECT_NE(a, b);
    b = a;
    b.displayStopped = true;
    EXPECT_NE(a, b);
    b = a;
    b.attachments[0].data.append('x');
    EXPECT_NE(a, b);
}

TEST(ChatRecordsTest, FeedbackRawValues) {
    using F = ChatMessage::AssistantFeedback;
    const std::pair<int, std::optional<F>> cases[] = {
        {0, F::none}, {1, F::upvoted}, {-1, F::downvoted}, {2, std::nullopt}, {-2, std::nullopt}};
    for (const auto& [raw, feedback] : cases) {
        EXPECT_EQ(ChatMessage::feedbackFromRawValue(raw), feedback) << raw;
        if (feedback) {
            EXPECT_EQ(ChatMessage::rawValue(*feedback), raw);
        }
    }
}

}  // namespace

// A save moves one summary into place; the order is the one the whole history sorted again
// (stably, newest first) would have, ties included, for listed and new sessions alike. Enough
// sessions for the rows to span several blocks, which split as they grow and join as removals
// shrink them; a copy taken before a change keeps the rows it had.
TEST(ChatRecordsTest, AnUpsertedSessionLandsWhereASortOfTheWholeHistoryPutsIt) {
    const QDateTime base = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000).toUTC();
    QList<QUuid> ids;
    for (int i = 0; i < 700; ++i)
        ids.append(QUuid::createUuid());
    std::mt19937 random(7);
    QList<ChatSessionSummary> expected;
    SessionHistory history;
    qsizetype longest = 0;
    for (int step = 0; step < 6000; ++step) {
        const SessionHistory before = history;
        const QList<ChatSessionSummary> beforeRows = expected;
        const QUuid id = ids.at(int(random() % ids.size()));
        const auto listed =
            std::find_if(expected.begin(), expected.end(), [&](const ChatSessionSummary& s) { return s.id == id; });
        bool changed = true;
        // Mostly saves, a removal now and then, so the history grows to a few hundred rows.
        if (random() % 4 == 0) {
            changed = listed != expected.end();
            if (changed)
                expected.erase(listed);
            EXPECT_EQ(history.remove(id), changed) << "step " << step;
        } else {
            // Few distinct times, so that ties are common.
            const ChatSessionSummary summary{id, QString::number(step % 3), base.addSecs(step),
                                             base.addSecs(int(random() % 5))};
            if (listed != expected.end()) {
                changed = listed->title != summary.title || listed->updatedAt != summary.updatedAt;
                listed->title = summary.title;
                listed->updatedAt = summary.updatedAt;
            } else {
                expected.append(summary);
            }
            std::stable_sort(
                expected.begin(), expected.end(),
                [](const ChatSessionSummary& a, const ChatSessionSummary& b) { return a.updatedAt > b.updatedAt; });
            changed = changed || expected != beforeRows;
            EXPECT_EQ(history.upsert(summary), changed) << "step " << step;
        }
        ASSERT_EQ(history.toList(), expected) << "step " << step;
        ASSERT_EQ(before.toList(), beforeRows) << "step " << step;
        ASSERT_EQ(history == before, !changed) << "step " << step;
        ASSERT_EQ(history == SessionHistory(expected), true) << "step " << step;
        ASSERT_EQ(history.size(), expected.size());
        // The ends both versions have in common, as a walk over every row finds them.
        qsizetype leading = 0;
        const qsizetype limit = std::min(beforeRows.size(), expected.size());
        while (leading < limit && beforeRows.at(leading) == expected.at(leading))
            ++leading;
        qsizetype trailing = 0;
        while (trailing < limit - leading &&
               beforeRows.at(beforeRows.size() - 1 - trailing) == expected.at(expected.size() - 1 - trailing))
            ++trailing;
        const SessionHistory::CommonEnds ends = SessionHistory::commonEnds(before, history);
        ASSERT_EQ(ends.leading, leading) << "step " << step;
        ASSERT_EQ(ends.trailing, trailing) << "step " << step;
        if (!expected.isEmpty()) {
            const qsizetype probe = qsizetype(random() % expected.size());
            ASSERT_EQ(history.at(probe), expected.at(probe));
            ASSERT_EQ(history.indexOf(expected.at(probe).id), probe);
        }
        // Every row by its index, now and then: the blocks have drifted from their first sizes.
        if (step % 100 == 0) {
            for (qsizetype i = 0; i < expected.size(); ++i)
                ASSERT_EQ(history.at(i), expected.at(i)) << "step " << step << ", row " << i;
        }
        longest = std::max(longest, history.size());
    }
    // Long enough for several blocks.
    EXPECT_GT(longest, 3 * SessionHistory::blockSize);
}
