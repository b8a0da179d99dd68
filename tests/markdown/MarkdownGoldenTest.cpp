// Realistic replies parsed and segmented, compared with text dumps under
// golden/. Set ZUMVEL_UPDATE_GOLDEN=1 to rewrite the dumps after an intended
// change, then review the diff.
#include "MarkdownTestDump.h"
#include "TestSupport.h"

#include "markdown/AssistantMessageRenderCache.h"
#include "markdown/AssistantSegmentChooser.h"
#include "markdown/MarkdownBlockParser.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// Feeds one chooser prefixes that grow by 20 characters and keeps only its last result, so the
// dump is what a chooser that has already seen the earlier prefixes shows. For upTo 45 the ends
// are 20, 40 and 60, and min clamps the last prefix to 45 characters. For upTo 0 the loop never
// runs, so the dump is empty.
QString streamedDump(const QString& text, qsizetype upTo) {
    AssistantSegmentChooser chooser;
    QList<AssistantDisplaySegment> segments;
    for (qsizetype end = 20; end < upTo + 20; end += 20)
        segments = chooser.assistantSegments(text.left(std::min(end, upTo)), true);
    return MarkdownTestDump::segments(segments);
}

// The four sections always come in this order under fixed header lines, so any change shows up at
// a stable place in the golden text. Halfway uses integer division: a 101-character reply streams
// up to 50.
QString goldenDump(const QString& text) {
    QString out;
    out += QLatin1String("== blocks\n") + MarkdownTestDump::blocks(MarkdownBlockParser::parseBlocks(text, false));
    out +=
        QLatin1String("== segments\n") + MarkdownTestDump::segments(AssistantMessageRenderCache::displaySegments(text));
    out += QLatin1String("== streaming, halfway\n") + streamedDump(text, text.size() / 2);
    out += QLatin1String("== streaming, all received\n") + streamedDump(text, text.size());
    return out;
}

TEST(MarkdownGoldenTest, RealisticRepliesMatchTheirDumps) {
    const QDir dir(QStringLiteral(ZUMVEL_MARKDOWN_GOLDEN_DIR));
    const QStringList inputs = dir.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name);
    // Fewer than five inputs fails the test, so a wrong or empty directory cannot pass with
    // nothing compared.
    ASSERT_GE(inputs.size(), 5);
    // Only the value 1 rewrites; an unset or non-numeric variable reads as 0 and compares.
    const bool update = qEnvironmentVariableIntValue("ZUMVEL_UPDATE_GOLDEN") == 1;
    for (const QString& input : inputs) {
        const QString text = QString::fromUtf8(TestSupport::readFile(dir.filePath(input)));
        const QString dump = goldenDump(text);
        // completeBaseName drops only the last suffix: "a.b.md" pairs with "a.b.txt".
        const QString goldenPath = dir.filePath(QFileInfo(input).completeBaseName() + QStringLiteral(".txt"));
        // In update mode the dump is written and the comparison skipped, so the run passes
        // whatever changed.
        if (update) {
            TestSupport::writeFile(goldenPath, dump.toUtf8());
            continue;
        }
        // Compared as std::string so that a mismatch prints both texts readably.
        EXPECT_EQ(dump.toStdString(), QString::fromUtf8(TestSupport::readFile(goldenPath)).toStdString())
            << input.toStdString();
    }
}

// A view redraws only the tail of a growing reply: every segment before the last
// two of the previous update must come back unchanged, under the same id.
TEST(MarkdownGoldenTest, StreamingLeavesEarlierSegmentsSettled) {
    const QDir dir(QStringLiteral(ZUMVEL_MARKDOWN_GOLDEN_DIR));
    for (const QString& input : dir.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name)) {
        const QString text = QString::fromUtf8(TestSupport::readFile(dir.filePath(input)));
        for (const qsizetype step : {1, 7, 20}) {
            AssistantSegmentChooser chooser;
            QList<AssistantDisplaySegment> previous;
            for (qsizetype end = step; end < text.size() + step; end += step) {
                const QList<AssistantDisplaySegment> segments =
                    chooser.assistantSegments(text.left(std::min(end, text.size())), true);
                // Only segments before the last two of the previous update are held to it. With 5
                // previous segments, indices 0 to 2 are checked; on the first update previous is
                // empty and nothing is checked.
                for (qsizetype i = 0; i + 2 < previous.size(); ++i) {
                    ASSERT_LT(i, segments.size()) << input.toStdString() << " at " << end;
                    ASSERT_TRUE(segments[i] == previous[i])
                        << input.toStdString() << " at " << end << ": " << previous[i].id.toStdString();
                }
                previous = segments;
            }
        }
    }
}

}  // namespace
