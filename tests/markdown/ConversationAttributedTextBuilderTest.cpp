/*
 * Checks how block and inline markdown become a StyledText, a string with style runs, and how that
 * text is written into a QTextDocument. The memoized builder calls are checked to hand back a
 * shared text when the same input repeats. The streaming tests feed growing prefixes of a long
 * reply through the parser and builder and write each result over the text shown before it. They
 * then compare the document with one written whole, and count how much each step removed or put
 * in.
 */
#include "TextDocumentComparison.h"
#include "markdown/ConversationAttributedTextBuilder.h"
#include "markdown/DefaultConversationColorResolver.h"
#include "markdown/MarkdownBlockParser.h"
#include "markdown/StyledTextBuilder.h"

#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace B = ConversationAttributedTextBuilder;

namespace {

// The base colour for every rendered text here; heading and lead-in colours are checked against
// its emphasized form or another role.
const ConversationColor body = ConversationColor::of(ConversationColorRole::primaryText);

// Fails the test where the position has no style, such as a newline between blocks, and returns a
// default style so the caller can still read its fields.
ConversationTextStyle styleAt(const StyledText& text, qsizetype position) {
    const std::optional<ConversationTextStyle> style = text.styleAt(position);
    EXPECT_TRUE(style.has_value()) << position;
    return style.value_or(ConversationTextStyle());
}

// Only the size varies between calls: 16 by default, which gives inline code a 15-point monospace
// font, while 12 keeps code at 12 points.
StyledText inlineText(const QString& text, qreal size = 16) {
    return B::inlineMarkdownText(text, ConversationFont::system(size), body, 7, 7, 0, 0);
}

TEST(ConversationAttributedTextBuilderTest, HeadingSizesFollowTheFontSize) {
    // Each case is body size, heading level and expected points. At 16 the levels 1 to 3 add 7, 4
    // and 2 points, and level 4 adds 1, as does level 0. At 24 the same steps give 31, 28 and 26,
    // and level 6 gives 25.
    const std::tuple<qreal, int, qreal> cases[] = {{16, 1, 23}, {16, 2, 20}, {16, 3, 18}, {16, 4, 17}, {16, 0, 17},
                                                   {24, 1, 31}, {24, 2, 28}, {24, 3, 26}, {24, 6, 25}};
    for (const auto& [s, level, points] : cases) {
        const StyledText text = B::renderBlock(MarkdownBlock::heading(level, "Title"), body, s);
        const ConversationTextStyle style = styleAt(text, 0);
        EXPECT_EQ(style.font.pointSize, points) << s << " " << level;
        EXPECT_EQ(style.font.weight, QFont::DemiBold);
        EXPECT_EQ(style.color, ConversationColor::of(ConversationColorRole::strongText).emphasizing());
    }
    // Headings keep their colour in an error message.
    const StyledText error =
        B::renderBlock(MarkdownBlock::heading(1, "T"), ConversationColor::of(ConversationColorRole::errorText), 16);
    // Passing the error colour as the body colour leaves a heading's role as strongText.
    EXPECT_EQ(styleAt(error, 0).color.role, ConversationColorRole::strongText);
}

TEST(ConversationAttributedTextBuilderTest, BlocksAreJoinedByOneOrTwoUnstyledNewlines) {
    const MarkdownBlock h = MarkdownBlock::heading(2, "H");
    const MarkdownBlock p = MarkdownBlock::paragraph("p");
    const MarkdownBlock u = MarkdownBlock::unorderedList({"u"});
    const MarkdownBlock o = MarkdownBlock::orderedList(1, {"o"});
    const MarkdownBlock d = MarkdownBlock::divider();
    // The expected divider text: 16 copies of U+2500.
    const QString rule(16, QChar(0x2500));
    // A heading is followed by one newline and a paragraph before a heading by two. Lists of one
    // kind join with one newline, lists of different kinds with two. A divider has one newline
    // before a paragraph and two before a heading, and no blocks give an empty string.
    const std::pair<QList<MarkdownBlock>, QString> cases[] = {
        {{h, p}, "H\np"},         {{p, h}, "p\n\nH"},
        {{u, u}, "• u\n• u"},     {{u, o}, "• u\n\n1. o"},
        {{o, o}, "1. o\n1. o"},   {{p, d, p}, "p\n" + rule + "\np"},
        {{d, h}, rule + "\n\nH"}, {{}, ""},
    };
    for (const auto& [blocks, expected] : cases) {
        const StyledText text = B::renderBlocks(blocks, body, 16);
        EXPECT_EQ(text.string(), expected);
        // Every newline in these outputs must carry no style.
        for (qsizetype i = 0; i < text.string().size(); ++i) {
            if (text.string()[i] == QLatin1Char('\n')) {
                EXPECT_FALSE(text.styleAt(i).has_value()) << expected.toStdString() << " at " << i;
            }
        }
    }
}

TEST(ConversationAttributedTextBuilderTest, ListMarkersAndIndents) {
    // Numbering starts from the given number and counts up, so a list starting at 3 gives 3 then
    // 4.
    EXPECT_EQ(B::renderBlock(MarkdownBlock::orderedList(3, {"a", "b"}), body, 16).string(), "3. a\n4. b");
    // Each case is size, ordered, expected head indent: numbered items indent 24.8 at 16 and 24 at
    // 14, bullets 20.48 and 18. The first line is not indented, so the marker sits in the indent.
    const std::tuple<qreal, bool, qreal> cases[] = {
        {16, true, 24.8}, {16, false, 20.48}, {14, true, 24}, {14, false, 18}};
    for (const auto& [s, ordered, indent] : cases) {
        const StyledText text = B::listText({"item"}, ordered, 1, body, s);
        const ConversationParagraphStyle paragraph = styleAt(text, 0).paragraph;
        EXPECT_NEAR(paragraph.headIndent, indent, 1e-9) << s << ordered;
        EXPECT_EQ(paragraph.firstLineHeadIndent, 0);
        EXPECT_EQ(paragraph.lineSpacing, 7);
        EXPECT_EQ(paragraph.paragraphSpacing, 6);
    }
}

TEST(ConversationAttributedTextBuilderTest, ListLeadIns) {
    // The bold label before the colon becomes a semibold lead-in in the emphasized body colour,
    // and the ASCII colon shows as the full-width one. Later bold text in the item renders at
    // normal weight. Position 2 is the "S" after the bullet and space.
    const StyledText text = B::listText({"**Speed**: a **fast** path"}, false, 1, body, 16);
    EXPECT_EQ(text.string(), "• Speed： a fast path");
    const ConversationTextStyle label = styleAt(text, 2);
    EXPECT_EQ(label.font.weight, QFont::DemiBold);
    EXPECT_EQ(label.color, body.emphasizing());
    EXPECT_EQ(styleAt(text, text.string().indexOf("fast")).font.weight, QFont::Normal);

    // A lead-in needs a colon with text after it, and a label that is too long fails. A comma
    // before the colon, a colon inside an address and one inside a time like 10:30 all fail. A
    // later colon still counts, giving the label "at 10:30 we meet".
    const std::pair<const char*, bool> cases[] = {
        {"标签：内容", true},
        {"Label: rest", true},
        {"A label far longer than eighteen: rest", false},
        {"一，二：三", false},
        {"no colon here", false},
        {"nothing after:", false},
        {"see https://a.com now", false},
        {"meet at 10:30 today", false},
        {"at 10:30 we meet: in the hall", true},
    };
    for (const auto& [item, hasLeadIn] : cases)
        EXPECT_EQ(B::listLeadIn(QString::fromUtf8(item)).has_value(), hasLeadIn) << item;
    EXPECT_EQ(B::listLeadIn("at 10:30 we meet: in the hall")->first, "at 10:30 we meet");
    // Without a lead-in the item goes whole through the inline renderer.
    EXPECT_EQ(B::listText({"see https://a.com now"}, false, 1, body, 16).string(), "• see https://a.com now");
}

TEST(ConversationAttributedTextBuilderTest, TextTablesMeasureCellsByTheirDrawnWidth) {
    // The table is laid out in the 14-point monospace font. One row gives five lines with the row
    // at index 3; a table with no rows gives three.
    const StyledText text = B::textTable({"名字", "x"}, {{"ab"}}, body, 16);
    const QStringList lines = text.string().split('\n');
    ASSERT_EQ(lines.size(), 5);
    const QFont font = ConversationFont::monospace(14).toFont();
    // The CJK header is measured by its drawn width in columns, so it may take more than its two
    // characters.
    const int nameWidth = B::textColumns("名字", font);
    EXPECT_GE(nameWidth, 2);
    // "ab" is padded to the header's width, and the empty cell under the one-column "x" becomes
    // three spaces between bars.
    const QString row = "│ ab" + QString(nameWidth - 2, ' ') + " │   │";
    EXPECT_TRUE(lines[3].startsWith(row)) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], B::tableRule(QChar(0x250C), QChar(0x252C), QChar(0x2510), {nameWidth, 1}));
    const ConversationTextStyle style = styleAt(text, 0);
    EXPECT_EQ(style.background, ConversationColor::of(ConversationColorRole::codeBackground));
    EXPECT_EQ(style.font, ConversationFont::monospace(14));
    EXPECT_EQ(B::textTable({"a"}, {}, body, 16).string().split('\n').size(), 3);
}

TEST(ConversationAttributedTextBuilderTest, CodeQuotesAndPlainTexts) {
    // A code block's language is shown upper-cased on its own line above the code; a blank
    // language gets no label line.
    EXPECT_EQ(B::renderBlock(MarkdownBlock::code(QStringLiteral("sql"), "select 1"), body, 16).string(),
              "SQL\nselect 1");
    EXPECT_EQ(B::renderBlock(MarkdownBlock::code(QStringLiteral(" "), "x"), body, 16).string(), "x");
    // The prefixed quote lines go through the inline renderer: one newline is a soft break.
    EXPECT_EQ(B::renderBlock(MarkdownBlock::quote("a\nb"), body, 16).string(), "│ a │ b");
    EXPECT_EQ(styleAt(B::renderBlock(MarkdownBlock::quote("a"), body, 16), 0).color.role,
              ConversationColorRole::secondaryText);
    // With the second argument true the code is in the error colour, in 14-point monospace at size
    // 16, with no background.
    const StyledText code = B::codeText("x", true, 16);
    EXPECT_EQ(styleAt(code, 0).color.role, ConversationColorRole::errorText);
    EXPECT_EQ(styleAt(code, 0).font, ConversationFont::monospace(14));
    EXPECT_FALSE(styleAt(code, 0).background);
    // The reasoning paragraph style at size 20 is checked as the whole tuple {7.6, 6, 0, 0}.
    EXPECT_EQ(styleAt(B::reasoningText("r", 20), 0).paragraph, (ConversationParagraphStyle{7.6, 6, 0, 0}));
    // Zero lines means no limit, given as DBL_MAX. One line is the ceiling of one line of the
    // 16-point system font, and three lines add two gaps of 7.36 between them.
    EXPECT_EQ(B::textHeight(0, 16), DBL_MAX);
    const QFontMetricsF metrics(ConversationFont::system(16).toFont());
    EXPECT_EQ(B::textHeight(1, 16), std::ceil(metrics.ascent() + metrics.descent() + metrics.leading()));
    EXPECT_EQ(B::textHeight(3, 16),
              std::ceil(7.36 * 2 + 3 * (metrics.ascent() + metrics.descent() + metrics.leading())));
}

TEST(InlineMarkdownTest, StylesInlineMarkupAndBreaks) {
    EXPECT_TRUE(inlineText(QString()).isEmpty());
    // One newline is a soft break shown as a space; two stay as written. Two trailing spaces or a
    // backslash before the newline give a hard break. "---" and HTML stay literal inline, an image
    // shows its alt text and backticks are dropped.
    const std::pair<const char*, const char*> strings[] = {
        {"a\n\nb", "a\n\nb"},
        {"a\nb", "a b"},
        {"a  \nb", "a\nb"},
        {"a\\\nb", "a\nb"},
        {"---", "---"},
        {"x <b>y</b>", "x <b>y</b>"},
        {"![alt](i.png)", "alt"},
        {"`c`", "c"},
        // A block of raw HTML shows as written, without an empty line after it.
        {"<div>\nhi\n</div>", "<div>\nhi\n</div>"},
        {"<div>\nhi\n</div>\n\nafter", "<div>\nhi\n</div>\n\nafter"},
    };
    for (const auto& [input, expected] : strings)
        EXPECT_EQ(inlineText(QString::fromUtf8(input)).string(), QString::fromUtf8(expected)) << input;

    // In the rendered "i b bi s c" the positions 0, 2, 4, 7 and 9 fall on each marked span in
    // turn.
    const StyledText styled = inlineText("*i* **b** ***bi*** ~~s~~ `c`");
    EXPECT_TRUE(styleAt(styled, 0).font.italic);
    EXPECT_EQ(styleAt(styled, 2).font.weight, QFont::Bold);
    const ConversationTextStyle both = styleAt(styled, 4);
    EXPECT_TRUE(both.font.italic && both.font.weight == QFont::Bold);
    EXPECT_TRUE(styleAt(styled, 7).strikethrough);
    const ConversationTextStyle code = styleAt(styled, 9);
    EXPECT_EQ(code.font, ConversationFont::monospace(15));
    EXPECT_EQ(code.color, body);
    EXPECT_FALSE(code.background);
    EXPECT_EQ(styleAt(inlineText("`c`", 12), 0).font.pointSize, 12);
}

TEST(InlineMarkdownTest, LinksFromMarkdownAndDetection) {
    struct Case {
        const char* text;
        const char* linkedText;  // the text covered by the first link, or "" for none
        const char* target;
    };
    const Case cases[] = {
        {"[site](https://a.com/x)", "site", "https://a.com/x"},
        {"[site](< https://a.com >)", "site", "https://a.com"},
        {"[empty]()", "", ""},
        {"see https://example.com/a.", "https://example.com/a", "https://example.com/a"},
        {"visit example.com/path now", "example.com/path", "https://example.com/path"},
        {"version 1.2.3 here", "", ""},
        {"code `docs.qt.io` span", "docs.qt.io", "https://docs.qt.io"},
    };
    for (const Case& c : cases) {
        const StyledText text = inlineText(QString::fromUtf8(c.text));
        QString linked;
        QString target;
        // Only the first run with a link is read; it must also be underlined and in the link
        // colour.
        for (const StyledTextRun& run : text.runs()) {
            if (run.style && !run.style->link.isEmpty()) {
                linked = text.string().mid(run.start, run.length);
                target = run.style->link;
                EXPECT_TRUE(run.style->underline);
                EXPECT_EQ(run.style->color.role, ConversationColorRole::link);
                break;
            }
        }
        EXPECT_EQ(linked, QString::fromUtf8(c.linkedText)) << c.text;
        EXPECT_EQ(target, QString::fromUtf8(c.target)) << c.text;
    }
    // A detected address inside a code span keeps its monospaced font.
    const StyledText code = inlineText("`docs.qt.io`");
    EXPECT_EQ(styleAt(code, 0).font.family, ConversationFont::Family::monospace);
}

TEST(ConversationAttributedTextBuilderCacheTest, KeysAndMemos) {
    // Text keys join kind, size with one decimal, flag and text with bars, as 15.5 and 16.0 show.
    EXPECT_EQ(B::textCacheKey("x", false, 16), "text|16.0|false|x");
    EXPECT_EQ(B::textCacheKey("x", true, 15.5), "text|15.5|true|x");
    // A paragraph holding a quote mark must not key the same as two paragraphs, so joined block
    // texts cannot collide.
    EXPECT_NE(B::groupCacheKey({MarkdownBlock::paragraph("a\"b")}, false, 16),
              B::groupCacheKey({MarkdownBlock::paragraph("a"), MarkdownBlock::paragraph("b")}, false, 16));
    EXPECT_EQ(B::blockCacheKey(MarkdownBlock::copyBody("c"), false, 16), "block|16.0|false|copyBody(\"c\")");

    const QString reply = QStringLiteral("# Memo test\n\nbody");
    // Streamed and finished results are memoized apart. A repeat of either call returns the shared
    // text, and the finished text equals the streamed one without sharing it. A changed text or
    // first flag renders anew.
    const StyledText streamed = B::attributedTextForMarkdown(reply, false, true, 16);
    EXPECT_TRUE(B::attributedTextForMarkdown(reply, false, true, 16).isSharedWith(streamed));
    const StyledText finished = B::attributedTextForMarkdown(reply, false, false, 16);
    EXPECT_FALSE(finished.isSharedWith(streamed));
    EXPECT_EQ(finished, streamed);
    EXPECT_TRUE(B::attributedTextForMarkdown(reply, false, false, 16).isSharedWith(finished));
    EXPECT_FALSE(B::attributedTextForMarkdown(reply + "\n", false, false, 16).isSharedWith(finished));
    EXPECT_FALSE(B::attributedTextForMarkdown(reply, true, false, 16).isSharedWith(finished));
    // After another streamed text, the reply's streamed result is no longer the shared one.
    B::attributedTextForMarkdown("other", false, true, 16);
    EXPECT_FALSE(B::attributedTextForMarkdown(reply, false, true, 16).isSharedWith(streamed));
    EXPECT_TRUE(B::attributedTextForMarkdown(QString(), false, false, 16).isEmpty());

    const QList<MarkdownBlock> group{MarkdownBlock::paragraph("shared group")};
    EXPECT_TRUE(B::attributedTextForBlocks(group, false, false, 16)
                    .isSharedWith(B::attributedTextForBlocks(group, false, false, 16)));
    EXPECT_TRUE(B::attributedTextForBlocks({}, false, false, 16).isEmpty());
    // A copy body keeps its markdown markup as plain characters.
    EXPECT_EQ(B::attributedTextForCopyBody("**raw**", false, false, 16).string(), "**raw**");
}

TEST(StyledTextDocumentTest, ResolvesRolesPerSchemeAndNeverReadsHtml) {
    const StyledText text = B::renderBlocks(
        {MarkdownBlock::heading(1, "Title"), MarkdownBlock::paragraph("<b>not bold</b> [link](https://a.com)"),
         MarkdownBlock::unorderedList({"item"})},
        body, 16);
    const DefaultConversationColorResolver resolver;
    // Both schemes must resolve roles to that scheme's colours. HTML tags show as characters, and
    // the link text carries its address as an anchor.
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        QTextDocument document;
        text.writeTo(document, resolver, scheme);
        EXPECT_EQ(document.toPlainText(), "Title\n<b>not bold</b> link\n\n• item");
        const QTextBlock heading = document.begin();
        EXPECT_EQ(heading.begin().fragment().charFormat().foreground().color(),
                  ConversationColorResolver::emphasizedColor(
                      resolver.roleColor(ConversationColorRole::strongText, scheme), scheme));
        const QTextBlock paragraph = heading.next();
        // At size 16 the bottom margin is max(6.72, 7), so 7.
        EXPECT_EQ(paragraph.blockFormat().bottomMargin(), std::max(0.42 * 16, 7.0));
        QTextCursor cursor(paragraph);
        cursor.setPosition(paragraph.position() + paragraph.text().indexOf("link") + 1);
        EXPECT_EQ(cursor.charFormat().anchorHref(), "https://a.com");
        const QTextBlock list = document.lastBlock();
        // The negative text indent equal to the left margin hangs the bullet in the margin.
        EXPECT_EQ(list.blockFormat().leftMargin(), 20.48);
        EXPECT_EQ(list.blockFormat().textIndent(), -20.48);
    }
}

// Whether a document holds what writing `text` whole into an empty one of the same width gives,
// laid out as high.
testing::AssertionResult holdsWrittenWhole(const QTextDocument& document, const StyledText& text) {
    const DefaultConversationColorResolver resolver;
    QTextDocument whole;
    // The same width is needed because the layout size compared below depends on it.
    whole.setTextWidth(document.textWidth());
    text.writeTo(whole, resolver, ColorScheme::light);
    // Contents and formats are compared first, and then the laid-out size.
    if (testing::AssertionResult same = TestSupport::sameDocuments(document, whole); !same)
        return same;
    if (document.size() != whole.size())
        return testing::AssertionFailure() << "laid out at another size";
    return testing::AssertionSuccess();
}

// A reply streamed into one document, written over the text it shows at every piece: the
// document holds what writing each text whole gives, laid out as high, and a piece rewrites the
// document from the paragraph it changed on, not the whole reply. A repaired earlier paragraph,
// a text that shrinks and another first paragraph are written correctly too.
TEST(StyledTextDocumentTest, WritingOverTheShownTextRewritesFromTheFirstChange) {
    QString reply;
    for (int n = 1; n <= 12; ++n)
        reply += QStringLiteral(
                     "## Step %1\n\nCheck **the file** and `service`, see [docs](https://a.com/%1).\n"
                     "A second line  \nwith a break.\n\n- one\n- two\n\n> quoted %1\n\n1. first\n2. second\n\n")
                     .arg(n);
    // Changes a heading in the middle, so the shown text differs well before its end.
    const QString repaired = QString(reply).replace(QStringLiteral("Step 9"), QStringLiteral("Stage 9"));
    // Replaces the first section with a plain paragraph, so the text differs from its first block.
    const QString otherStart =
        QStringLiteral("Other **start**\n\n") + reply.mid(reply.indexOf(QStringLiteral("## Step 2")));
    const DefaultConversationColorResolver resolver;
    QTextDocument streamed;
    streamed.setTextWidth(420);
    qsizetype removedByWrite = 0;
    // Sums the characters each contentsChange removes, which measures how much one write rewrote.
    QObject::connect(&streamed, &QTextDocument::contentsChange,
                     [&](int, int removed, int) { removedByWrite += removed; });
    StyledText shown;
    // Writes the empty text first, so the document matches the empty text `shown` holds.
    StyledText().writeTo(streamed, resolver, ColorScheme::light);
    qsizetype mostRewritten = 0;
    for (const QString& text : {reply, repaired, reply.left(reply.size() / 2), otherStart}) {
        // Steps of 5 up to size plus 4, so the last piece is the whole text: for 12 characters the
        // ends are 5, 10 and 15.
        for (qsizetype end = 5; end < text.size() + 5; end += 5) {
            const StyledText next = B::renderBlocks(MarkdownBlockParser::parse(text.left(end), true), body, 16);
            removedByWrite = 0;
            next.writeOver(streamed, resolver, ColorScheme::light, shown);
            // Only the plain reply is measured; the other passes change earlier text on purpose.
            if (text == reply)
                mostRewritten = std::max(mostRewritten, removedByWrite);
            shown = next;
            ASSERT_TRUE(holdsWrittenWhole(streamed, next)) << end;
        }
    }
    // The longest paragraph of the reply is far shorter than the reply.
    EXPECT_LT(mostRewritten, 120);

    // A change in a paragraph with others after it is written from that paragraph on.
    const auto whole = [](const QString& text) {
        return B::renderBlocks(MarkdownBlockParser::parse(text, false), body, 16);
    };
    const StyledText before = whole(reply);
    before.writeOver(streamed, resolver, ColorScheme::light, shown);
    const StyledText after = whole(repaired);
    // writeOver returns the position it rewrote from, here the first character of "Stage 9", since
    // everything before is unchanged.
    EXPECT_EQ(after.writeOver(streamed, resolver, ColorScheme::light, before), after.string().indexOf("Stage 9"));
    EXPECT_TRUE(holdsWrittenWhole(streamed, after));
}

// A streaming segment through the builder's memo, piece by piece, for a reply of mixed blocks and
// one of paragraphs only: each text is, character for character and run for run, what rendering
// its blocks whole gives, and written over the text shown before it, the document is the whole
// text's. A piece puts in the blocks it changed, not every block of the segment; a repaired earlier
// block, a text that shrinks and another first block come out right too.
TEST(StyledTextDocumentTest, AStreamedSegmentIsTheWholeSegmentAndPutsInOnlyTheBlocksItChanged) {
    QString mixed;
    QString paragraphs;
    for (int n = 1; n <= 12; ++n) {
        mixed += QStringLiteral(
                     "## Step %1\n\nCheck **the file** and `service`, see [docs](https://a.com/%1).\n"
                     "A second line  \nwith a break.\n\n- one\n- two\n\n> quoted %1\n\n1. first\n2. second\n\n")
                     .arg(n);
        paragraphs += QStringLiteral(
                          "第 %1 段：确认 **配置文件** 存在，*并且* 服务可以读取它，见 https://a.com/%1 。"
                          "The service reads the file only when it starts.\n\n")
                          .arg(n);
    }
    const DefaultConversationColorResolver resolver;
    for (const QString& reply : {mixed, paragraphs}) {
        // Replaces each "9" in the reply, in headings and link addresses alike.
        const QString repaired = QString(reply).replace(QStringLiteral("9"), QStringLiteral("nine"));
        const QString otherStart = QStringLiteral("Other **start**\n\n") + reply.mid(reply.size() / 3);
        QTextDocument streamed;
        streamed.setTextWidth(420);
        StyledText shown;
        StyledText().writeTo(streamed, resolver, ColorScheme::light);
        qint64 mostPutIn = 0;
        for (const QString& text : {reply, repaired, reply.left(reply.size() / 2), otherStart}) {
            for (qsizetype end = 5; end < text.size() + 5; end += 5) {
                const QList<MarkdownBlock> blocks = MarkdownBlockParser::parse(text.left(end), true);
                // The change in appendedBlockCount counts the blocks the builder put in for this
                // piece; the first piece is left out, since it starts from nothing.
                const qint64 before = B::appendedBlockCount();
                const StyledText next = B::attributedTextForBlocks(blocks, false, true, 16);
                if (end > 5)
                    mostPutIn = std::max(mostPutIn, B::appendedBlockCount() - before);
                const StyledText whole = B::renderBlocks(blocks, body, 16);
                // String, runs and then the whole text are compared, so a failure shows which of
                // them differs.
                ASSERT_EQ(next.string(), whole.string()) << end;
                ASSERT_TRUE(next.runs() == whole.runs()) << end;
                ASSERT_EQ(next, whole) << end;
                next.writeOver(streamed, resolver, ColorScheme::light, shown);
                shown = next;
                ASSERT_TRUE(holdsWrittenWhole(streamed, whole)) << end;
            }
            // What was cut from a text and what differs after the cut tell them apart.
            const StyledText longer = B::attributedTextForBlocks(
                MarkdownBlockParser::parse(text + QStringLiteral("Tail **x**"), true), false, true, 16);
            EXPECT_NE(longer, shown);
            EXPECT_NE(B::attributedTextForBlocks(MarkdownBlockParser::parse(text + QStringLiteral("Tail **y**"), true),
                                                 false, true, 16),
                      longer);
        }
        // At most three blocks are put in for any piece after the first, whatever the segment
        // holds.
        EXPECT_LE(mostPutIn, 3);
    }
}

TEST(ConversationColorResolverTest, EmphasisBlendsTowardTheContrastColour) {
    // A mid grey moves to 0.41 in the light scheme and 0.59 in the dark one. Full alpha stays 1,
    // while 0.86 rises to 0.94 in the dark scheme.
    const QColor light =
        ConversationColorResolver::emphasizedColor(QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f), ColorScheme::light);
    EXPECT_NEAR(light.redF(), 0.41, 1e-3);
    EXPECT_EQ(light.alphaF(), 1.0f);
    const QColor dark =
        ConversationColorResolver::emphasizedColor(QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.86f), ColorScheme::dark);
    EXPECT_NEAR(dark.redF(), 0.59, 1e-3);
    EXPECT_NEAR(dark.alphaF(), 0.94, 1e-3);
}

// A text made from the start of another (the builder keeps the runs before the cut) knows only
// those runs alike without a look: the run across the cut may go on otherwise, in its own style
// where the other text had another. Written over the other, the document is the new text's,
// also where such a run reaches past a paragraph the other text styled otherwise.
TEST(StyledTextDocumentTest, WritingOverATextCutFromTheShownOneLooksAtTheRunAcrossTheCut) {
    ConversationTextStyle plain;
    plain.font = ConversationFont::system(16);
    plain.color = body;
    ConversationTextStyle bold = plain;
    bold.font = plain.font.bold();
    // The shown text is "T\nabXY\ncd\nzz", with "T\n" bold, "ab" plain and the rest bold. The next
    // text keeps its first 4 characters and goes on in plain style, so the strings agree up to
    // "cd" while the styles differ from position 4.
    StyledTextBuilder shownBuilder;
    shownBuilder.append(QStringLiteral("T\n"), bold);
    shownBuilder.append(QStringLiteral("ab"), plain);
    shownBuilder.append(QStringLiteral("XY\ncd\nzz"), bold);
    const StyledText shown = shownBuilder.build();
    // The same characters up to "cd", but "XY" goes on in the plain run cut from the shown text.
    StyledTextBuilder nextBuilder(shown, 4);
    nextBuilder.append(QStringLiteral("XY\ncd"), plain);
    const StyledText next = nextBuilder.build();

    const DefaultConversationColorResolver resolver;
    QTextDocument document;
    document.setTextWidth(420);
    shown.writeTo(document, resolver, ColorScheme::light);
    // Equal characters past the cut are not enough: the write must restyle "XY" and the "cd"
    // paragraph, which the shown text had in bold.
    next.writeOver(document, resolver, ColorScheme::light, shown);
    EXPECT_TRUE(holdsWrittenWhole(document, next));
    EXPECT_NE(next, shown);
}

}  // namespace
