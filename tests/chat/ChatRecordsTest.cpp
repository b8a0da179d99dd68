#include "chat/ChatMessage.h"
#include "chat/ChatSessionSummary.h"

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
// (stably, newest first) would have, ties included, for listed and new sessions alike.
TEST(ChatRecordsTest, AnUpsertedSessionLandsWhereASortOfTheWholeHistoryPutsIt) {
    const QDateTime base = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    QList<QUuid> ids;
    for (int i = 0; i < 12; ++i)
        ids.append(QUuid::createUuid());
    std::mt19937 random(7);
    QList<ChatSessionSummary> history;
    for (int step = 0; step < 2000; ++step) {
        // Few distinct times, so that ties are common.
        const ChatSessionSummary summary{ids.at(int(random() % ids.size())), QString::number(step), base.addSecs(step),
                                         base.addSecs(int(random() % 5))};
        QList<ChatSessionSummary> expected = history;
        const auto listed = std::find_if(expected.begin(), expected.end(),
                                         [&](const ChatSessionSummary& s) { return s.id == summary.id; });
        if (listed != expected.end()) {
            listed->title = summary.title;
            listed->updatedAt = summary.updatedAt;
        } else {
            expected.append(summary);
        }
        std::stable_sort(
            expected.begin(), expected.end(),
            [](const ChatSessionSummary& a, const ChatSessionSummary& b) { return a.updatedAt > b.updatedAt; });
        history = withSessionUpserted(history, summary);
        ASSERT_EQ(history, expected) << "step " << step;
    }
}
