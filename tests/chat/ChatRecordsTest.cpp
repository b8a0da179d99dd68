#include "chat/ChatMessage.h"
#include "chat/ChatSessionSummary.h"

#include <gtest/gtest.h>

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
        if (feedback)
            EXPECT_EQ(ChatMessage::rawValue(*feedback), raw);
    }
}

}  // namespace
