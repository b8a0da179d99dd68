/*
 * Tests the streaming side of segmentation: how AssistantDisplaySegment numbers groups, how
 * StreamingTextAccumulator splits a growing text into a stable part and a tail and names their
 * segments, what AssistantMessageRenderCache gives for finished text, and how
 * AssistantSegmentChooser moves between streaming and the cache. Most tests feed growing prefixes
 * to one object and compare against a fresh object or a whole-text parse, so results must not
 * depend on how the text arrived. Ids show where a segment came from: regular- and special- from
 * the stable part, tail- from the tail, special-streaming-table and post- around a streamed table,
 * and -merged- where stable and tail fuse.
 */
#include "MarkdownTestDump.h"

#include "markdown/AssistantMessageRenderCache.h"
#include "markdown/AssistantSegmentChooser.h"
#include "markdown/MarkdownBlockParser.h"
#include "markdown/StreamingTextAccumulator.h"

#include <QSet>

#include <string_view>

#include <gtest/gtest.h>

namespace {

using Segments = QList<AssistantDisplaySegment>;

TEST(AssistantDisplaySegmentTest, GroupsAndSpecialsAreNumberedApart) {
    // Regular groups and special segments are counted apart: paragraph, code, paragraph, table,
    // heading plus divider gives regular-0, special-0, regular-1, special-1, regular-2.
    const QList<MarkdownBlock> blocks{MarkdownBlock::paragraph("a"),  MarkdownBlock::code(std::nullopt, "c"),
                                      MarkdownBlock::paragraph("b"),  MarkdownBlock::makeTable({{"h"}, {}, {}}),
                                      MarkdownBlock::heading(2, "t"), MarkdownBlock::divider()};
    const Segments segments = AssistantDisplaySegment::segments(blocks);
    EXPECT_EQ(MarkdownTestDump::segmentIds(segments), "regular-0 special-0 regular-1 special-1 regular-2");
    // The heading and divider fall into one regular group, hence two blocks in the last segment.
    EXPECT_EQ(segments.last().blocks.size(), 2);
    // An empty block list gives no segments, not one empty regular segment.
    EXPECT_TRUE(AssistantDisplaySegment::segments({}).isEmpty());
}

TEST(StreamingTextAccumulatorTest, SplitsAfterTheLastCompleteSafeLine) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"Intro", "", "Intro"},
        {"Intro\n\nMore", "Intro\n", "More"},
        {"# Title\ntext", "# Title", "text"},
        // The line still arriving stays in the tail, even when it looks safe.
        {"a\n- b", "", "a\n- b"},
        {"p\n\n```\ncode", "p\n", "```\ncode"},
        {"p\n\n```\ncode\n\n```\nafter", "p\n\n```\ncode\n\n```", "after"},
        {"```\ncode\n~~~\nx", "```\ncode\n~~~", "x"},
        {"# T\n2.no", "# T", "2.no"},
        {"---\n***\n-x\n", "---\n***", "-x\n"},
        // A split point waits for the line after it when that line may continue
        // the block before: a quote line, an item, a blank line.
        {"> line one\n> line tw", "", "> line one\n> line tw"},
        {"> q\nlazy\n\nnext", "> q\nlazy\n", "next"},
        {"> q\n\nnext", "> q\n", "next"},
        {"a\n- b\n", "", "a\n- b\n"},
        {"- a\n- b", "- a", "- b"},
        {"- a\n  more\n- b\n", "", "- a\n  more\n- b\n"},
        {"- item\n\n  ```bash\n  cmd", "", "- item\n\n  ```bash\n  cmd"},
        {"- item\n  ```\n  x\n  ```\n- b", "- item\n  ```\n  x\n  ```", "- b"},
        {"- a\n\n```\nx\n```\ntext", "- a\n\n```\nx\n```", "text"},
        {"p\n\n    code", "", "p\n\n    code"},
        {"p\n\n ", "", "p\n\n "},
        // Nothing inside a copy block is a split point; a block closed on its own line is one.
        {"<zumvel_copy>\nHi\n\nThanks\n</zumvel_co", "", "<zumvel_copy>\nHi\n\nThanks\n</zumvel_co"},
        {"p\n\n<Zumvel_Copy>\n```\nx\n```\n\ny", "p\n", "<Zumvel_Copy>\n```\nx\n```\n\ny"},
        {"<zumvel_copy>\nHi\n</ZUMVEL_COPY>\nafter", "<zumvel_copy>\nHi\n</ZUMVEL_COPY>", "after"},
    };
    // Each case is text, expected stable part, expected tail. The newline that ends the last
    // stable line belongs to neither: "Intro\n\nMore" splits into "Intro\n" and "More", one
    // newline dropped between them.
    for (const auto& [text, stable, tail] : cases) {
        // The split is a static function of the text alone, which lets later tests compare an
        // accumulator's incremental state with it.
        const auto [s, t] = StreamingTextAccumulator::splitStableAndTail(QString::fromUtf8(text));
        EXPECT_EQ(s, QString::fromUtf8(stable)) << text;
        EXPECT_EQ(t, QString::fromUtf8(tail)) << text;
    }
}

// One prefix of each shape that streaming got wrong, with what it shows.
TEST(StreamingTextAccumulatorTest, PrefixesShowTheShapeOfTheFinishedReply) {
    const std::pair<const char*, const char*> cases[] = {
        {"> line one\n> line tw", "tail-regular-0 regular\n  quote(\"line one line tw\")\n"},
        {"| a | b |\n|---|---|\n| x \\| y | z |\n",
         "special-streaming-table table(headers: [\"a\", \"b\"], rows: [[\"x | y\", \"z\"]], alignments: [left, "
         "left])\n"},
        {"<zumvel_copy>\nHi\n\nThanks\n</zumvel_co", "tail-special-0 copyBody(\"Hi\\u{a}\\u{a}Thanks\")\n"},
        {"Text <Zumvel_co", "tail-regular-0 regular\n  paragraph(\"Text\")\n"},
        {"a <", "tail-regular-0 regular\n  paragraph(\"a\")\n"},
        {"Intro\n\n<ZUMVEL_COPY>", "regular-0 regular\n  paragraph(\"Intro\")\n"},
        {"Intro\n\n```bash", "regular-0 regular\n  paragraph(\"Intro\")\n"},
        {"Intro\n\n**", "regular-0 regular\n  paragraph(\"Intro\")\n"},
        {"- item\n\n  ```bash\n  cmd",
         "tail-regular-0 regular\n  unorderedList([\"item\"])\ntail-special-0 code(language: \"bash\", content: "
         "\"cmd\")\n"},
    };
    // A fresh chooser per case, so each dump is what a first sight of that prefix shows. The cases
    // show that a partial copy tag or a trailing "<" is held back from the paragraph, and that an
    // opening fence, tag or "**" with nothing after it shows nothing yet.
    for (const auto& [text, dump] : cases) {
        AssistantSegmentChooser chooser;
        EXPECT_EQ(MarkdownTestDump::segments(chooser.assistantSegments(QString::fromUtf8(text), true)),
                  QString::fromUtf8(dump))
            << text;
    }
}

TEST(StreamingTextAccumulatorTest, SegmentIdsAreUniqueAndFuseAtTheSeam) {
    struct Case {
        const char* text;
        const char* ids;
    };
    const Case cases[] = {
        {"# Title\ntext", "regular-0-merged-tail-regular-0"},
        {"para\n\n```py\nx", "regular-0 tail-special-0"},
        {"p\n\n```\nc\n```\ntext", "regular-0 special-0 tail-regular-0"},
        {"Intro", "tail-regular-0"},
    };
    for (const Case& c : cases) {
        StreamingTextAccumulator accumulator;
        accumulator.update(QString::fromUtf8(c.text), true);
        EXPECT_EQ(MarkdownTestDump::segmentIds(accumulator.segments()), c.ids) << c.text;
    }
    // A separate accumulator checks that the fused segment holds both blocks, then that an update
    // with a text that does not extend the last one gives the segments of the new text.
    StreamingTextAccumulator accumulator;
    accumulator.update(QStringLiteral("# Title\ntext"), true);
    const AssistantDisplaySegment& merged = accumulator.segments().first();
    EXPECT_EQ(merged.blocks,
              (QList<MarkdownBlock>{MarkdownBlock::heading(1, "Title"), MarkdownBlock::paragraph("text")}));
    accumulator.update(QStringLiteral("para\n\n```py\nx"), true);
    EXPECT_EQ(accumulator.segments().last().language, QStringLiteral("py"));
    EXPECT_EQ(accumulator.segments().last().text, QStringLiteral("x"));
}

// At every prefix the accumulator's stable part and tail equal the static split of that prefix, so
// its incremental state never drifts from a split made from scratch; the set catches any repeated
// id.
TEST(StreamingTextAccumulatorTest, GrowingTextKeepsTheSplitOfTheWholeTextAndUniqueIds) {
    const QString text = QStringLiteral(
        "# Heading\nIntro line one\nline two\n\n- a\n- b with `code`\n\n```js\nlet x = 1;\n\nx++;\n```\n"
        "After **code**\n\n> quote\n> more\n\n1. one\n2. two\n\nEnd of text.");
    StreamingTextAccumulator accumulator;
    for (qsizetype end = 1; end <= text.size(); ++end) {
        const QString prefix = text.left(end);
        accumulator.update(prefix, true);
        const auto [stable, tail] = StreamingTextAccumulator::splitStableAndTail(prefix);
        ASSERT_EQ(accumulator.stableText(), stable) << end;
        ASSERT_EQ(accumulator.tailText(), tail) << end;
        QSet<QString> ids;
        for (const AssistantDisplaySegment& segment : accumulator.segments())
            ids.insert(segment.id);
        ASSERT_EQ(ids.size(), accumulator.segments().size())
            << MarkdownTestDump::segmentIds(accumulator.segments()).toStdString();
    }
}

TEST(StreamingTextAccumulatorTest, RepeatedTextDoesNothingAndFinishingEmptiesIt) {
    StreamingTextAccumulator accumulator;
    accumulator.update(QStringLiteral("a\n\nb"), true);
    const Segments first = accumulator.segments();
    // A CR LF version of the same text leaves the segments as they were.
    accumulator.update(QStringLiteral("a\r\n\r\nb"), true);
    EXPECT_EQ(accumulator.segments(), first);
    // An empty text while streaming clears the segments but keeps the last source text; an update
    // that is not streaming clears both.
    accumulator.update(QString(), true);
    EXPECT_TRUE(accumulator.segments().isEmpty());
    EXPECT_EQ(accumulator.sourceText(), QStringLiteral("a\n\nb"));
    accumulator.update(QStringLiteral("x"), false);
    EXPECT_TRUE(accumulator.segments().isEmpty());
    EXPECT_TRUE(accumulator.sourceText().isEmpty());
}

TEST(AssistantMessageRenderCacheTest, FinishedSegmentsComeFromTheWholeText) {
    const QString text = QStringLiteral("Para\n\n```\ncode\n```\n\n| a |\n|---|\n| 1 |");
    const Segments segments = AssistantMessageRenderCache::displaySegments(text);
    // Finished text is numbered like a fresh parse: the code block and the table are special-0 and
    // special-1, and a second call gives the same segments.
    EXPECT_EQ(MarkdownTestDump::segmentIds(segments), "regular-0 special-0 special-1");
    EXPECT_EQ(AssistantMessageRenderCache::displaySegments(text), segments);
    EXPECT_EQ(AssistantMessageRenderCache::markdownBlocks(text), MarkdownBlockParser::parseBlocks(text, false));
}

TEST(AssistantSegmentChooserTest, ChoosesTheTableWhileStreamingAndTheCacheWhenFinished) {
    AssistantSegmentChooser chooser;
    const QString text = QStringLiteral("Intro\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nAfter");
    EXPECT_EQ(MarkdownTestDump::segmentIds(chooser.assistantSegments(QStringLiteral("Intro\n\n"), true)),
              "tail-regular-0");
    EXPECT_EQ(MarkdownTestDump::segmentIds(chooser.assistantSegments(text, true)),
              "regular-0 special-streaming-table post-regular-0");
    // When finished, the chooser gives the cache's segments and drops its table snapshot.
    EXPECT_EQ(chooser.assistantSegments(text, false), AssistantMessageRenderCache::displaySegments(text));
    EXPECT_FALSE(chooser.tableAccumulator().snapshot());
}

}  // namespace

// A streamed reply fed piece by piece: every result is what a chooser fed that text at once gives,
// the segments the chooser calls unchanged are the very ones of the result before, and all but
// the last few are: a view that redraws from there on does work for the piece, not the reply.
TEST(AssistantSegmentChooserTest, AStreamedReplyRedoesOnlyItsLastSegments) {
    // One section of a long reply, with a heading, inline markers, a list, a fence, an optional
    // table and a copy block, numbered n so sections differ.
    const auto section = [](int n, bool table) {
        QString text = QStringLiteral(
                           "## %1. Step\n\nCheck **the file** and `service`.\n\n- one\n- two\n\n"
                           "```yaml\nport: %1\n```\n\n")
                           .arg(n);
        if (table)
            text += QStringLiteral("| key | value |\n|---|---|\n| port | %1 |\n\n").arg(n);
        return text + QStringLiteral("Done.\n\n<zumvel_copy>service --check %1</zumvel_copy>\n\n").arg(n);
    };
    for (const bool tables : {true, false}) {
        QString reply;
        for (int n = 1; n <= 24; ++n)
            reply += section(n, tables);
        // A re-render that changes an early character starts the segments afresh.
        const QString repaired = QString(reply).replace(QStringLiteral("Step"), QStringLiteral("Stage"));
        AssistantSegmentChooser chooser;
        Segments previous;
        qsizetype mostRedone = 0;
        for (const QString& text : {reply, repaired}) {
            // The loop runs past the size by up to 6, so the last prefix is the whole text: for 20
            // characters the ends are 7, 14 and 21, and left(21) is the whole.
            for (qsizetype end = 7; end < text.size() + 7; end += 7) {
                const QString prefix = text.left(end);
                const Segments segments = chooser.assistantSegments(prefix, true);
                AssistantSegmentChooser whole;
                ASSERT_EQ(segments, whole.assistantSegments(prefix, true)) << tables << " at " << end;
                const qsizetype unchanged = chooser.unchangedCount();
                // unchangedCount may not exceed either list's size, and the segments it counts
                // must equal the previous ones.
                ASSERT_LE(unchanged, std::min(segments.size(), previous.size()));
                for (qsizetype i = 0; i < unchanged; ++i)
                    ASSERT_EQ(segments[i], previous[i]) << tables << " at " << end << ", segment " << i;
                // Counted only on the first text and once past two sections, since a fresh start
                // redoes everything.
                if (end > section(1, tables).size() * 2 && text == reply)
                    mostRedone = std::max(mostRedone, segments.size() - unchanged);
                previous = segments;
            }
        }
        EXPECT_LE(mostRedone, 4) << "tables " << tables;
        // Over 90 segments at the end shows the 24 sections really were split into many segments.
        EXPECT_GT(previous.size(), 90) << "tables " << tables;
    }
}

// A long reply that streamed with a table ends as one parse of its whole text gives it, parsed a
// stretch at a time, and the parts the stream showed as they are keep the stream's texts and cells
// rather than a second copy of each: a reply of tens of thousands of small parts held both, tens
// of megabytes, while its stream was still shown.
TEST(AssistantSegmentChooserTest, ALongReplyThatStreamedWithTablesEndsAsItsWholeParseSharingWhatWasShown) {
    const auto section = [](int n) {
        return QStringLiteral("## Step %1\n\nSet the service up, then check it.\n\n| Key | Value |\n|---|---|\n"
                              "| port | 80%1 |\n\n```sh\nservice start --port 80%1\n```\n\n")
            .arg(n);
    };
    // A single fence over 200 KiB, longer than one stretch of the whole-text parse, with blank
    // lines inside.
    QString longCode = QStringLiteral("```sh\n");
    while (longCode.size() < 200 * 1024)
        longCode += QStringLiteral("service start\n\n");
    longCode += QStringLiteral("```\n\nAfter the code.\n");
    const QString sections = MarkdownTestDump::repeatedTo(300 * 1024, section);
    const QList<std::pair<const char*, QString>> texts{
        {"sections", sections},
        // A reference definition near the end acts on the whole text: the blocks are grouped again.
        {"a late reference", sections + QStringLiteral("See [the guide][g].\n\n[g]: https://example.com/guide\n")},
        {"a block longer than a stretch", sections.left(100 * 1024) + QStringLiteral("\n\n") + longCode},
    };
    for (const auto& [name, text] : texts) {
        AssistantSegmentChooser chooser;
        Segments streamed;
        for (qsizetype end = 0; end < text.size();) {
            // Pieces of 9973 characters, the last clamped to the text's end.
            end = std::min(text.size(), end + 9973);
            streamed = chooser.assistantSegments(text.left(end), true);
        }
        ASSERT_TRUE(chooser.tableAccumulator().snapshot()) << name;
        const Segments finished = chooser.assistantSegments(text, false);
        // The finished reply equals a fresh whole-text parse, even when a late reference
        // definition changes how earlier blocks group.
        ASSERT_EQ(finished, AssistantDisplaySegment::segments(MarkdownBlockParser::parseBlocks(text, false))) << name;
        EXPECT_FALSE(chooser.tableAccumulator().snapshot()) << name;
        // What the stream was shown with is no longer kept beside the finished reply.
        EXPECT_TRUE(streamed.isDetached()) << name;
        if (std::string_view(name) != "sections")
            continue;
        // Every table but the streaming one the stream began with, the k-th of the one against the
        // k-th of the other.
        QList<const AssistantDisplaySegment*> streamedTables;
        QList<const AssistantDisplaySegment*> finishedTables;
        for (const AssistantDisplaySegment& segment : streamed) {
            if (segment.kind == AssistantDisplaySegment::Kind::table)
                streamedTables.append(&segment);
        }
        for (const AssistantDisplaySegment& segment : finished) {
            if (segment.kind == AssistantDisplaySegment::Kind::table)
                finishedTables.append(&segment);
        }
        ASSERT_EQ(streamedTables.size(), finishedTables.size());
        ASSERT_GT(finishedTables.size(), 1000);
        qsizetype shared = 0;
        for (qsizetype k = 0; k < finishedTables.size(); ++k) {
            // value() gives an empty string when a row or cell is absent; isSharedWith asks for
            // the same data, not equal contents.
            const QString& cell = finishedTables.at(k)->table.rows.value(0).value(1);
            if (!cell.isEmpty() && cell.isSharedWith(streamedTables.at(k)->table.rows.value(0).value(1)))
                ++shared;
        }
        // Up to two tables may hold their own copy of the cell.
        EXPECT_GE(shared, finishedTables.size() - 2) << "of " << finishedTables.size() << " tables";
    }
}
