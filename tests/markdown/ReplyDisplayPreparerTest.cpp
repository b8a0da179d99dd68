// A long reply's display prepared off the GUI thread against the one the GUI thread makes of the
// same text, streamed in pieces of random sizes and finished.
#include "TestSupport.h"

#include "markdown/AssistantSegmentChooser.h"
#include "markdown/ConversationAttributedTextBuilder.h"
#include "markdown/ReplyDisplayPreparer.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <random>

namespace {

// What the message view makes of a segment drawn as text, on the GUI thread.
StyledText drawnText(const AssistantDisplaySegment& segment, bool isPending, qreal fontSize) {
    namespace Builder = ConversationAttributedTextBuilder;
    switch (segment.kind) {
        case AssistantDisplaySegment::Kind::regular:
            return Builder::attributedTextForBlocks(segment.blocks, false, isPending, fontSize);
        case AssistantDisplaySegment::Kind::code:
            return Builder::codeText(segment.text, false, fontSize);
        case AssistantDisplaySegment::Kind::copyBody:
            return Builder::attributedTextForCopyBody(segment.text, false, isPending, fontSize);
        case AssistantDisplaySegment::Kind::table:
            break;
    }
    return StyledText();
}

// Realistic replies, repeated past the length from which a reply is prepared off the GUI thread.
QStringList longReplies() {
    QStringList replies;
    const QDir dir(QStringLiteral(ZUMVEL_MARKDOWN_GOLDEN_DIR));
    for (const QString& input : dir.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name)) {
        const QString text = QString::fromUtf8(TestSupport::readFile(dir.filePath(input)));
        if (text.isEmpty())
            continue;
        QString longer;
        while (longer.size() <= ReplyDisplayPreparer::longReply)
            longer += text + QStringLiteral("\n\n");
        replies.append(longer);
    }
    QString paragraph;
    while (paragraph.size() <= 2 * ReplyDisplayPreparer::longReply)
        paragraph += QStringLiteral("One paragraph that goes on, **bold** now and then, `code` too; ");
    replies.append(paragraph);
    return replies;
}

}  // namespace

// Each display the preparer makes (the latest text it was asked for, once prepared; a reply streamed
// in pieces of random sizes, then finished) holds the segments and texts the GUI thread makes of the
// same texts in the same order.
TEST(ReplyDisplayPreparerTest, APreparedDisplayIsWhatTheGuiThreadMakesOfTheSameText) {
    std::mt19937 random(64);
    int compared = 0;
    for (const QString& reply : longReplies()) {
        ReplyDisplayPreparer preparer;
        AssistantSegmentChooser mirror;
        quint64 seen = 0;
        testing::AssertionResult matched = testing::AssertionSuccess();
        QObject::connect(&preparer, &ReplyDisplayPreparer::prepared, &preparer, [&] {
            const std::shared_ptr<const ReplyDisplayPreparer::Display> display = preparer.lastDisplay();
            if (!matched || display->sequence == seen)
                return;
            seen = display->sequence;
            ++compared;
            const QList<AssistantDisplaySegment> segments =
                mirror.assistantSegments(display->ask.text, display->ask.isPending);
            if (segments != display->segments) {
                matched = testing::AssertionFailure() << "segments differ at " << display->ask.text.size();
                return;
            }
            for (qsizetype i = 0; i < segments.size(); ++i) {
                if (!(drawnText(segments.at(i), display->ask.isPending, 16) == display->texts.at(i))) {
                    matched = testing::AssertionFailure()
                              << "the text of segment " << i << " differs at " << display->ask.text.size();
                    return;
                }
            }
        });
        std::uniform_int_distribution<qsizetype> piece(1, 40000);
        for (qsizetype end = 0; end < reply.size();) {
            end = std::min(end + piece(random), reply.size());
            preparer.displayFor({reply.left(end), true, false, 16});
            QCoreApplication::processEvents();
        }
        const ReplyDisplayPreparer::Ask finished{reply, false, false, 16};
        ASSERT_TRUE(TestSupport::waitUntil([&] { return preparer.displayFor(finished) != nullptr; }, 60000));
        EXPECT_TRUE(matched);
    }
    EXPECT_GT(compared, 10);
}

// A text asked for while another is being prepared waits, and is prepared once that one ends. The
// waiting ask is the preparer's only copy of its text (the caller's went with the call), and the
// preparation it starts must still hold it once the waiting slot is cleared.
TEST(ReplyDisplayPreparerTest, ATextAskedForWhileAnotherIsPreparedIsPreparedOnceThatOneEnds) {
    QString base;
    while (base.size() <= 2 * ReplyDisplayPreparer::longReply)
        base += QStringLiteral("Words and **more** words.\n\n");
    for (int round = 0; round < 20; ++round) {
        ReplyDisplayPreparer preparer;
        ASSERT_EQ(preparer.displayFor({base, true, false, 16}), nullptr);
        ASSERT_TRUE(preparer.isPreparing());
        const QString last = QStringLiteral("The last words, %1.").arg(round);
        preparer.displayFor({base + last, true, false, 16});
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] {
                const std::shared_ptr<const ReplyDisplayPreparer::Display> display = preparer.lastDisplay();
                return display && display->ask.text.endsWith(last);
            },
            60000))
            << "round " << round;
        const std::shared_ptr<const ReplyDisplayPreparer::Display> display = preparer.lastDisplay();
        EXPECT_EQ(display->ask.text, base + last);
        ASSERT_FALSE(display->segments.isEmpty());
        EXPECT_EQ(display->segments.last().blocks.last(), MarkdownBlock::paragraph(last));
    }
}
