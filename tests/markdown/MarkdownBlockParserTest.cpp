#include "MarkdownTestDump.h"

#include "markdown/AssistantCopyMarkup.h"
#include "markdown/IncrementalBlockParser.h"
#include "markdown/MarkdownBlockParser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include <malloc.h>

namespace {

QString dump(const QString& text, bool isStreaming) {
    return MarkdownTestDump::blocks(MarkdownBlockParser::parseBlocks(text, isStreaming));
}

struct ParseCase {
    const char* name;
    const char* input;
    bool isStreaming;
    const char* expected;  // one canonical block a line
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, GivesTheExpectedBlocks) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(dump(QString::fromUtf8(c.input), c.isStreaming), QString::fromUtf8(c.expected)) << c.name;
}

const ParseCase parseCases[] = {
    {"empty", "", false, ""},
    {"white space", "  \n\t \n", true, ""},
    {"only tags", "<zumvel_copy>  </zumvel_copy>\n", false, ""},
    {"unclosed copy tag", "<zumvel_copy>abc", false, "copyBody(\"abc\")\n"},
    {"copy tags in mixed case", "x <ZUMVEL_COPY>y</Zumvel_Copy> z", false,
     "paragraph(\"x\")\ncopyBody(\"y\")\nparagraph(\"z\")\n"},
    {"stray closing tag", "a </zumvel_copy>b", false, "paragraph(\"a b\")\n"},
    {"heading loses emphasis", "# **Bold** title", false, "heading(level: 1, text: \"Bold title\")\n"},
    {"link text and code spans", "see [site](https://a.com) and `x`", false, "paragraph(\"see site and `x`\")\n"},
    {"smart punctuation", "\"quoted\" -- dash...", false, "paragraph(\"“quoted” – dash…\")\n"},
    {"streaming closes bold", "Some **bold", true, "paragraph(\"Some bold\")\n"},
    {"streaming closes a link", "[site](page", true, "paragraph(\"site\")\n"},
    {"finished text keeps open bold", "Some **bold", false, "paragraph(\"Some **bold\")\n"},
    {"streaming closes a fence", "```json\n{}", true, "code(language: \"json\", content: \"{}\")\n"},
    // While streaming, what may still become a tag, a fence or a marker waits.
    {"streaming holds back a partial opening tag", "Text <Zumvel_co", true, "paragraph(\"Text\")\n"},
    {"streaming holds back a partial closing tag", "<zumvel_copy>\nHi\n\nThanks\n</zumvel_co", true,
     "copyBody(\"Hi\\u{a}\\u{a}Thanks\")\n"},
    {"a partial tag is text once finished", "Text <Zumvel_co", false, "paragraph(\"Text <Zumvel_co\")\n"},
    {"plainly not a tag", "a <b", true, "paragraph(\"a <b\")\n"},
    {"streaming opening fence line alone", "```bash", true, ""},
    {"streaming copy block without content", "<ZUMVEL_COPY>", true, ""},
    {"streaming opener alone", "Intro\n\n- **", true, "paragraph(\"Intro\")\n"},
    {"streaming half-received closer", "~~gone~", true, "paragraph(\"gone\")\n"},
    {"streaming code keeps its markers", "```py\nx = a ** b", true,
     "code(language: \"py\", content: \"x = a ** b\")\n"},
    {"streaming splits the last item", "1. a\n2. b\n3. c", true,
     "orderedList(start: 1, items: [\"a\", \"b\"])\norderedList(start: 3, items: [\"c\"])\n"},
    {"finished list stays whole", "1. a\n2. b\n3. c", false, "orderedList(start: 1, items: [\"a\", \"b\", \"c\"])\n"},
    {"start number", "5. x\n6. y", false, "orderedList(start: 5, items: [\"x\", \"y\"])\n"},
    {"escaped newlines with structure", "Intro\\n## Title\\n- item", false,
     "paragraph(\"Intro\")\nheading(level: 2, text: \"Title\")\nunorderedList([\"item\"])\n"},
    {"bullet glyphs", "• one\n  • two", false, "unorderedList([\"one\", \"two\"])\n"},
    {"nested list flattens", "- item\n  - nested", false, "unorderedList([\"item\"])\nunorderedList([\"nested\"])\n"},
    {"item with two paragraphs", "- item\n\n  more", false, "unorderedList([\"item\"])\nparagraph(\"more\")\n"},
    {"task list boxes dropped", "- [ ] task\n- [x] done", false, "unorderedList([\"task\", \"done\"])\n"},
    {"quote of two paragraphs", "> p1\n>\n> p2", false, "quote(\"p1\\u{a}\\u{a}p2\")\n"},
    {"quoted list", "> - a\n> - b", false, "quote(\"a\\u{a}\\u{a}b\")\n"},
    {"empty table is dropped", "Intro\n\n| | |\n|---|---|\n| | |", false, "paragraph(\"Intro\")\n"},
    {"header-only table", "| a | b |\n|---|---|", false,
     "table(headers: [\"a\", \"b\"], rows: [], alignments: [left, left])\n"},
    {"alignments and empty rows", "| a | b | c |\n|:-|:-:|-:|\n| | | |\n| 1 | 2 | 3 |", false,
     "table(headers: [\"a\", \"b\", \"c\"], rows: [[\"1\", \"2\", \"3\"]], alignments: [left, center, right])\n"},
    {"quoted table keeps empty rows", "> | a |\n> |---|\n> | |", false, "quote(\"| a |\\u{a}| :--- |\\u{a}|  |\")\n"},
    {"HTML block falls back to its text", "<div>\nhi\n</div>", false, "paragraph(\"<div>\\u{a}hi\\u{a}</div>\")\n"},
    // Beside other blocks too, an HTML block is shown as its text.
    {"HTML block between paragraphs", "Before three\n\n<div>\nInside\n</div>\n\nAfter three", false,
     "paragraph(\"Before three\")\nparagraph(\"<div>\\u{a}Inside\\u{a}</div>\")\nparagraph(\"After three\")\n"},
    {"quoted HTML block", "> <details>\n> more\n> </details>", false,
     "quote(\"<details>\\u{a}more\\u{a}</details>\")\n"},
    {"HTML block in a quoted list item", "> - item\n>\n>   <div>\n>   x\n>   </div>\n>\n>   after", false,
     "quote(\"item\\u{a}\\u{a}<div>\\u{a}x\\u{a}</div>\\u{a}\\u{a}after\")\n"},
    {"streaming HTML-like block", "Here:\n\n<file name=\"a.txt\">\nline", true,
     "paragraph(\"Here:\")\nparagraph(\"<file name=\\\"a.txt\\\">\\u{a}line\")\n"},
    {"code keeps indentation", "```\n  indented\n```", false, "code(language: nil, content: \"  indented\")\n"},
    {"divider", "a\n\n---\n\nb", false, "paragraph(\"a\")\ndivider\nparagraph(\"b\")\n"},
    {"carriage returns", "a\r\n\r\nb", false, "paragraph(\"a\")\nparagraph(\"b\")\n"},
    // The lone one ends a line of its own: a blank line between.
    {"a carriage return before a CR LF", "a\r\r\nb", false, "paragraph(\"a\")\nparagraph(\"b\")\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParseTest, ::testing::ValuesIn(parseCases));

TEST(MarkdownRepairTest, EscapedNewlinesOnlyWhenStructureAppears) {
    const std::pair<const char*, const char*> cases[] = {
        {"a\\n\\nb", "a\n\nb"},
        {"x\\r\\n- y", "x\n- y"},
        {"a\\nb", "a\\nb"},                  // no structure
        {"a\\n- b \\\\n", "a\\n- b \\\\n"},  // a doubled escape
        {"a\n\\n- b", "a\n\\n- b"},          // a real newline
        {"col\\tx\\n\\n", "col\tx\n\n"},
        // A fence of either kind is structure, however the code in it reads.
        {"```\\nraw\\n```", "```\nraw\n```"},
        {"~~~\\nraw\\n~~~", "~~~\nraw\n~~~"},
        {"Run:\\n~~~sh\\nls", "Run:\n~~~sh\nls"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(repairEscapedNewlines(QString::fromUtf8(input)), QString::fromUtf8(expected)) << input;
}

TEST(MarkdownRepairTest, StreamingRepairClosesOnlyTheLastLineAndOpenFences) {
    using namespace MarkdownBlockParser;
    const std::pair<const char*, const char*> cases[] = {
        {"**a** __b", "**a** __b__"},
        {"`x` and `y", "`x` and `y`"},
        {"~~gone", "~~gone~~"},
        {"[a](b) [c](d", "[a](b) [c](d)"},
        {"](x", "](x"},        // no opening bracket
        {"**a\nb", "**a\nb"},  // only the last line
        {"text\n", "text\n"},
        {"  ````py\nx", "  ````py\nx\n  ````"},
        {"```\na\n```\n~~~", "```\na\n```\n~~~\n~~~"},
        {"    ```\nx", "    ```\nx"},  // four spaces: no fence
        // A fence line, and code inside a fence, keep their markers as they are.
        {"```bash", "```bash\n```"},
        {"```py\nx = a ** b", "```py\nx = a ** b\n```"},
        {"~~~\nx\n```\nprint(`x", "~~~\nx\n```\nprint(`x"},  // backticks do not close a tilde fence
        // A line that may still become a fence line waits.
        {"```py\nx\n``", "```py\nx\n```"},
        {"a\n`", "a\n"},
        {"- a\n  - b\n\n     ```j", "- a\n  - b\n\n     ```j"},  // a fence line inside a nested item
        {"- a\n     `", "- a\n"},
        // An opener with nothing after it waits; a half-received closer is completed.
        {"**", ""},
        {"**a** and **", "**a** and "},
        {"~~gone~", "~~gone~~"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(repairStreamingMarkdown(QString::fromUtf8(input)), QString::fromUtf8(expected)) << input;
}

TEST(MarkdownBlockParserTest, CopyMarkupSegmentsKeepOrdinaryTextUntrimmed) {
    const QList<AssistantCopyMarkup::Segment> segments =
        AssistantCopyMarkup::segments(QStringLiteral("a <zumvel_copy> b </ZUMVEL_COPY> c"));
    const QList<AssistantCopyMarkup::Segment> expected{
        {QStringLiteral("a "), false}, {QStringLiteral("b"), true}, {QStringLiteral(" c"), false}};
    EXPECT_EQ(segments, expected);
}

TEST(MarkdownBlockParserTest, CachedParseMatchesTheWorkerAndMemoisesStreaming) {
    const QString text = QStringLiteral("# T\n\n- a\n- b");
    EXPECT_EQ(MarkdownBlockParser::parse(text, false), MarkdownBlockParser::parseBlocks(text, false));
    EXPECT_EQ(MarkdownBlockParser::parse(text, false), MarkdownBlockParser::parseBlocks(text, false));
    EXPECT_EQ(MarkdownBlockParser::parse(text, true), MarkdownBlockParser::parseBlocks(text, true));
    EXPECT_EQ(MarkdownBlockParser::parse(QString(), true), QList<MarkdownBlock>());
}

// Parsers on other threads (a long reply's preparation, the conversation's pre-render) run beside
// the GUI thread's: a text parses the same whichever other parses end meanwhile.
TEST(MarkdownBlockParserTest, ParsesOnSeveralThreadsAtOnceGiveWhatOneGivesAlone) {
    QString text;
    while (text.size() < 24 * 1024)
        text += QStringLiteral("Some ~~struck~~ words, **bold** ones and a `code` span.\n\n");
    const QString alone = dump(text, false);
    ASSERT_FALSE(alone.contains(QStringLiteral("~~")));
    std::atomic<int> differing = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                if (dump(text, false) != alone)
                    ++differing;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(differing, 0) << "of 120 parses";
}

// A table of thousands of rows is parsed in pieces of rows (one parse of it took sixty times its
// text): what comes of it is what one parse of the whole text gives, around the table, in its
// cells, and where a row line ends the table or the table goes on past its lines of "|".
TEST(MarkdownBlockParserTest, ALongTableParsedInPiecesGivesWhatOneParseGives) {
    const auto rows = [](int count, const std::function<QString(int)>& special = {}) {
        QString text;
        for (int n = 1; n <= count; ++n) {
            const QString row = special ? special(n) : QString();
            text += row.isNull() ? QStringLiteral("| %1 | port of the **service** | `8080` |\n").arg(n) : row + '\n';
        }
        return text;
    };
    const QString table = QStringLiteral("| Step | Setting | Default |\n|:---|:---:|---:|\n");
    const struct {
        const char* name;
        QString text;
        bool isStreaming;
    } cases[] = {
        {"text around the table", QStringLiteral("Intro.\n\n") + table + rows(9000) + QStringLiteral("\nAfter."), false},
        {"cells of every kind", table + rows(9000, [](int n) -> QString {
             switch (n % 9) {
                 case 0: return QStringLiteral("|  |  |  |");
                 case 1: return QStringLiteral("| %1 |").arg(n);
                 case 2: return QStringLiteral("| %1 | a \\| b | c | d | e |").arg(n);
                 case 3: return QStringLiteral("| 第%1行 | “引号” 'quotes' -- dash | [link](https://example.com/%1) |").arg(n);
                 case 4: return QStringLiteral("|%1|~~struck~~|<b>html</b>|").arg(n);
                 default: return QString();
             }
         }),
         false},
        {"a line after the rows that goes on as a row",
         table + rows(9000) + QStringLiteral("plain words\n# Heading\n\nAfter."), false},
        {"a row that ends the table", table + rows(9000, [](int n) {
             return n == 4500 ? QStringLiteral("|") : n == 4501 ? QStringLiteral("|---|---|---|") : QString();
         }),
         false},
        {"the header at a paragraph's end", QStringLiteral("Some words\nmore words\n") + table + rows(9000), false},
        {"a quote's lazy line before it", QStringLiteral("> quoted\n") + table + rows(9000), false},
        {"a header of other width than its delimiter row",
         QStringLiteral("| a | b |\n|---|---|---|\n") + rows(9000), false},
        {"two long tables", table + rows(9000) + QStringLiteral("\n") + table + rows(9000), false},
        {"in a list item", QStringLiteral("- item\n\n") + rows(9000, [](int n) { return QStringLiteral("  | %1 | b |").arg(n); }),
         false},
        {"streamed, its last row half there", table + rows(9000) + QStringLiteral("| 9001 | **half"), true},
        {"with a reference definition", QStringLiteral("[ref]: https://example.com\n\n") + table +
                                            rows(9000, [](int n) { return QStringLiteral("| %1 | [ref] | x |").arg(n); }),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<MarkdownBlock> whole =
            MarkdownBlockParser::detail::parseOrdinaryText(c.text, c.isStreaming, true, true).blocks;
        ASSERT_FALSE(whole.isEmpty());
        const QList<MarkdownBlock> pieces = MarkdownBlockParser::parseMarkdownText(c.text, c.isStreaming);
        ASSERT_EQ(pieces.size(), whole.size());
        for (qsizetype k = 0; k < whole.size(); ++k) {
            EXPECT_EQ(pieces[k], whole[k]) << "block " << k << ": " << MarkdownTestDump::blocks({whole[k]}).left(300).toStdString();
        }
    }
}

TEST(MarkdownBlockParserTest, AReplyOfManyBlocksParsedInPiecesGivesWhatOneParseGives) {
    // Units repeated well past the length from which a reply is parsed in pieces.
    const auto repeated = [](const std::function<QString(int)>& unit) {
        return MarkdownTestDump::repeatedTo(300 * 1024, unit);
    };
    const auto mixed = [](int n) {
        return QStringLiteral("## Step %1\n\nSet it up as **below**, then \"check\" it -- twice.\n\n"
                              "| Key | Value |\n|:---|---:|\n| port | 80%1 |\n\n```sh\nservice start\n\n\n```\n\n")
            .arg(n);
    };
    const struct {
        const char* name;
        QString text;
        bool isStreaming;
        bool fallsBack;  // parsed whole: in doubt
    } cases[] = {
        {"headings, paragraphs, tables and code", repeated(mixed), false, false},
        {"streamed, its last block half there", repeated(mixed) + QStringLiteral("Last **half"), true, false},
        {"lists and quotes that go on across blank lines", repeated([](int n) {
             return QStringLiteral("Items %1:\n\n1. first\n\n2. second\n\n    indented code\n\n3. third\n\n- a\n- b\n\n"
                                   "- c\n\n  still c\n\n- d\n\n+ plus\n\n> quoted\n\n> again\n\n")
                 .arg(n);
         }),
         false, false},
        {"code fences that hold blank lines and fence-like lines", repeated([](int n) {
             return QStringLiteral("Code:\n\n````md\n```\n\nnot a block %1\n\n~~~\n````\n\n~~~\n\n```\nstill\n\n~~~~\n\n"
                                   "``` with `ticks` inline\n\nText\n\n")
                 .arg(n);
         }),
         false, false},
        {"a fence never closed", repeated(mixed) + QStringLiteral("```\n") + repeated(mixed), false, false},
        {"a long table among other blocks", repeated(mixed) + QStringLiteral("| a | b |\n|---|---|\n") +
                                                QStringLiteral("| 1 | port of the service, longer |\n").repeated(9000) + repeated(mixed),
         false, false},
        {"a setext heading and a table at a paragraph's end", repeated([](int n) {
             return QStringLiteral("Title %1\n===\n\nWords\n| a | b |\n|---|---|\n| 1 | 2 |\n\n").arg(n);
         }),
         false, false},
        {"HTML blocks that hold blank lines", repeated([](int n) {
             return QStringLiteral("<!--\n\ncomment %1\n\n-->\n\n<pre>\n\nx\n\n</pre>\n\nText\n\n").arg(n);
         }),
         false, true},
        {"a fence indented by a space", repeated(mixed) + QStringLiteral(" ```\n\nIn code\n\n ```\n") + repeated(mixed),
         false, true},
        {"a reference definition", QStringLiteral("[d]: https://example.com\n\n") +
                                       repeated([](int n) { return QStringLiteral("See [docs][d] %1.\n\n").arg(n); }),
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<MarkdownBlock> whole =
            MarkdownBlockParser::detail::parseOrdinaryText(c.text, c.isStreaming, true, true).blocks;
        ASSERT_GT(whole.size(), 100);
        const QList<MarkdownBlock> pieces = MarkdownBlockParser::parseMarkdownText(c.text, c.isStreaming);
        ASSERT_EQ(pieces.size(), whole.size());
        for (qsizetype k = 0; k < whole.size(); ++k) {
            ASSERT_EQ(pieces[k], whole[k]) << "block " << k << ": " << MarkdownTestDump::blocks({whole[k]}).left(300).toStdString();
        }
        EXPECT_EQ(MarkdownBlockParser::detail::blockPieceCuts(c.text).isEmpty(), c.fallsBack);
    }
}

TEST(MarkdownBlockParserTest, MalformedInputNeverFails) {
    const char* inputs[] = {"[",  "](",        "```",   "|",  "| |\n|-",  "<zumvel_copy></zumvel_copy><zumvel_copy>",
                            "\\", "> > > > >", "* * *", "1.", "\x01\x02", "[a]: b\n[a]"};
    for (const char* input : inputs) {
        MarkdownBlockParser::parseBlocks(QString::fromUtf8(input), true);
        MarkdownBlockParser::parseBlocks(QString::fromUtf8(input), false);
    }
    // A lone surrogate and an embedded NUL.
    MarkdownBlockParser::parseBlocks(QString(QChar(0xD800)) + QChar(0) + QStringLiteral("x"), false);
}

// Texts that exercise every rule of the incremental parser: lists across blank
// lines, open fences, copy bodies, reference definitions, HTML, indented lines.
const char* const growingTexts[] = {
    "# Plan\n\nFirst paragraph with **bold**.\n\n- one\n- two\n\nAfter the list.\n\n1. a\n\n2. b\n\nEnd.",
    "Intro\n\n```python\nprint(1)\n\n\nx = 2\n```\n\nText\n\n~~~\nopen fence\n\nstill code",
    "Lead\n\n<zumvel_copy>\ncopy me\n\nalso\n</zumvel_copy>\n\nNext\n\n<zumvel_copy>open",
    "See [docs][d].\n\nMore text.\n\n[d]: https://example.com\n\nTail",
    "<!--\n\ncomment\n\n-->\n\nPara\n\n    indented code\n\nLast",
    "> quote\n\n> another\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nText after\n\n* star\n\n+ plus\n\n---\n\nEnd",
    "- item\n\n  continued\n\nnot continued\n\n#\n\nreal\n\n• glyph\n\n  • indented glyph\n\nx",
    "Para **open\n\nNext `tick\n\n```\ncode\n\nPara",
    "Lead\n\n- a\n\nText before a table:\n| a | b |\n|---|---|\n| 1 | 2 |\nafter\n\nEnd",
    // A carriage return makes the parse whole; a run of "<" waits one character at a time.
    "Line\r\nmore\n\n<zumvel_copy>\nHi <<<< there\n</zumvel_copy>\n\nEnd",
    // Carriage returns after blocks that have settled: read as the whole text reads them.
    "Intro\n\nMore text\n\n\r<b>\r\r\n|",
};

TEST(IncrementalBlockParserTest, GrowingTextGivesTheWholeTextBlocks) {
    for (const bool streaming : {false, true}) {
        for (const char* raw : growingTexts) {
            const QString text = QString::fromUtf8(raw);
            IncrementalBlockParser parser(streaming);
            for (qsizetype end = 1; end <= text.size(); ++end) {
                const QString prefix = text.left(end);
                ASSERT_EQ(MarkdownTestDump::blocks(parser.parse(prefix)),
                          MarkdownTestDump::blocks(MarkdownBlockParser::parseBlocks(prefix, streaming)))
                    << "streaming " << streaming << " at " << end << ": " << prefix.toStdString();
            }
        }
    }
}

// Long texts that come at once (a stream that outran its display, a reply opened while it
// streams) settle in steps: what they give is still what one parse of the whole text gives, with
// blocks longer than a step (a long code block, a long list), every rule of the texts above, and
// texts that the whole-text rules parse whole.
TEST(IncrementalBlockParserTest, ALongTextAtOnceGivesTheWholeTextBlocks) {
    const auto repeated = [](const std::function<QString(int)>& unit) {
        return MarkdownTestDump::repeatedTo(400 * 1024, unit);
    };
    QString longCode = QStringLiteral("```sh\n");
    for (int n = 0; longCode.size() < 150 * 1024; ++n)
        longCode += QStringLiteral("service start --port %1\n\n").arg(n);
    longCode += QStringLiteral("```\n\n");
    const QList<std::pair<const char*, QString>> texts{
        {"small tables", repeated([](int n) {
             return QStringLiteral("| Key | Value |\n|---|---|\n| port %1 | 8080 |\n\n").arg(n);
         })},
        {"every rule", repeated([](int n) {
             return QString::fromUtf8(growingTexts[n % std::size(growingTexts)]) + QStringLiteral("\n\n");
         })},
        {"every rule read in steps", repeated([](int n) {
             const QString text = QString::fromUtf8(growingTexts[n % std::size(growingTexts)]);
             const bool whole = text.contains(QLatin1String("]:")) || text.contains(QLatin1Char('\r'));
             return whole ? QString() : text + QStringLiteral("\n\n");
         })},
        {"a block longer than a step", repeated([&](int n) {
             return n % 3 == 1 ? longCode : QStringLiteral("## Step %1\n\nText **%1**.\n\n").arg(n).repeated(400);
         })},
        {"a long list", QStringLiteral("Lead\n\n") + repeated([](int n) {
             return QStringLiteral("- item %1\n\n  more of item %1\n\n").arg(n);
         }) + QStringLiteral("After\n\n") + repeated([](int n) { return QStringLiteral("Para %1\n\n").arg(n); })},
    };
    for (const bool streaming : {false, true}) {
        for (const auto& [name, text] : texts) {
            IncrementalBlockParser parser(streaming);
            // From nothing, and from a short start the text then goes on from.
            for (const qsizetype start : {qsizetype(0), qsizetype(5000)}) {
                if (start > 0)
                    parser.parse(text.left(start));
                const QString cut = text.left(text.size() - 7);
                ASSERT_EQ(MarkdownTestDump::blocks(parser.parse(cut)),
                          MarkdownTestDump::blocks(MarkdownBlockParser::parseBlocks(cut, streaming)))
                    << name << ", streaming " << streaming << ", from " << start;
                ASSERT_EQ(MarkdownTestDump::blocks(parser.parse(text)),
                          MarkdownTestDump::blocks(MarkdownBlockParser::parseBlocks(text, streaming)))
                    << name << ", streaming " << streaming << ", from " << start;
                parser.reset();
            }
        }
    }
}

// Streaming texts whose display once depended on where the incremental parser had cut them, or
// on a chunk before a copy block read as if the reply ended there. Each is fed a line at a time
// and a character at a time: every prefix shows what it shows parsed at once, and the whole text
// shows what is given.
TEST(IncrementalBlockParserTest, AStreamShowsAtEachPrefixWhatThePrefixShowsWhateverTheCuts) {
    const struct {
        const char* name;
        const char* text;
        const char* expected;  // the streaming parse of the whole text, one block a line
    } cases[] = {
        {"a fence in a list item, which the list's end closes",
         "-   item\n\n     ~~~\n     code\n\nPara one\n\nPara two\n\nLast **bold",
         "unorderedList([\"item\"])\ncode(language: nil, content: \"code\")\nparagraph(\"Para one\")\n"
         "paragraph(\"Para two\")\nparagraph(\"Last bold\")\n"},
        {"a fence in a list item still open", "Lead\n\n1.  item\n\n     ```\n     x = a **\n\n     y **b",
         "paragraph(\"Lead\")\norderedList(start: 1, items: [\"item\"])\ncode(language: nil, content: \"x = a "
         "**\\u{a}\\u{a}y **b\")\n"},
        {"a divider before a copy block", "Intro\n\n___\n\n<zumvel_copy>\ncopy me\n</zumvel_copy>\n\nAfter",
         "paragraph(\"Intro\")\ndivider\ncopyBody(\"copy me\")\nparagraph(\"After\")\n"},
        {"open markers before a copy block", "Some **bold\n\n<zumvel_copy>\nx",
         "paragraph(\"Some **bold\")\ncopyBody(\"x\")\n"},
        {"a code fence after a list's fence", "Intro\n\n- a\n  ```\n  code\n  ```\n\nText\n\n~~~\nraw",
         "paragraph(\"Intro\")\nunorderedList([\"a\"])\ncode(language: nil, content: \"code\")\nparagraph(\"Text\")\n"
         "code(language: nil, content: \"raw\")\n"},
        // Its second fence line closes nothing, so that the fence lines before "Text" are even while
        // the repair's fence tracking is still in the fence there, and reads the last line as code.
        {"a fence in a list item with a fence line in it, which the list's end closes",
         "Intro\n\n- a\n  ```js\n  ```py\n\nText\n\nMore\n\nLast **bold",
         "paragraph(\"Intro\")\nunorderedList([\"a\"])\ncode(language: \"js\", content: \"```py\")\n"
         "paragraph(\"Text\")\nparagraph(\"More\")\nparagraph(\"Last **bold\")\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(dump(text, true).toStdString(), c.expected);
        for (const bool byLine : {true, false}) {
            IncrementalBlockParser parser(true);
            for (qsizetype end = 1; end <= text.size(); ++end) {
                if (byLine && end < text.size() && text[end - 1] != QLatin1Char('\n'))
                    continue;
                const QString prefix = text.left(end);
                const std::string fed = MarkdownTestDump::blocks(parser.parse(prefix)).toStdString();
                const std::string atOnce = dump(prefix, true).toStdString();
                if (fed != atOnce) {
                    ADD_FAILURE() << (byLine ? "by line" : "by character") << " at " << end << " \""
                                  << prefix.toStdString() << "\"\nfed: " << fed << "at once: " << atOnce;
                    break;
                }
            }
        }
    }
}

// A loose ordered list as long as a reply may be is one list: a piece of the parse in pieces never
// begins at an item, which would begin a list of its own there.
TEST(MarkdownBlockParserTest, ALongLooseOrderedListIsOneList) {
    const QString text =
        MarkdownTestDump::repeatedTo(300 * 1024, [](int n) { return QStringLiteral("%1. step %1\n\n").arg(n + 1); });
    const QList<MarkdownBlock> blocks = MarkdownBlockParser::parseBlocks(text, false);
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks[0].kind, MarkdownBlock::Kind::orderedList);
    EXPECT_EQ(blocks[0].start, 1);
    EXPECT_EQ(blocks[0].items.size(), text.count(QLatin1String("\n\n")));
}

// What is resident now, and the most that was since resetResidentPeak(), in bytes (0 where the
// kernel does not tell).
qint64 residentBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0)
            return std::stoll(line.substr(std::strlen(field))) * 1024;
    }
    return 0;
}

bool resetResidentPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return clear.good();
}

// Megabytes that arrive at once (a stream that outran its display) are parsed a stretch at a time:
// cmark-gfm's tree of 3 MiB of small tables parsed in one go took some 230 MB more for a moment.
TEST(IncrementalBlockParserTest, ALongStreamingTextAtOnceIsParsedWithinBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
#endif
    const QString text = MarkdownTestDump::repeatedTo(3 * 1024 * 1024, [](int n) {
        return QStringLiteral("| Key | Value |\n|---|---|\n| port %1 | 8080 |\n\n").arg(n);
    });
    IncrementalBlockParser parser(true);
    malloc_trim(0);
    if (!resetResidentPeak())
        GTEST_SKIP() << "the kernel does not reset the resident peak";
    const qint64 before = residentBytes("VmRSS:");
    parser.update(text);
    const qint64 growth = residentBytes("VmHWM:") - before;
    std::cout << "resident peak " << growth / (1024 * 1024) << " MiB over the " << before / (1024 * 1024)
              << " MiB before" << std::endl;
    EXPECT_EQ(parser.settledBlockCount() + parser.restBlocks().size(), text.count(QLatin1String("\n\n")));
    EXPECT_LT(growth, 100 * 1024 * 1024);
}

TEST(IncrementalBlockParserTest, SettlesBlocksAndStartsAfreshOnAnotherText) {
    IncrementalBlockParser parser(false);
    const QString text = QStringLiteral("One\n\nTwo\n\nThree\n\nFour");
    parser.parse(text);
    // The last line may still grow, so the block it starts is not settled.
    EXPECT_EQ(parser.settledLength(), text.indexOf(QStringLiteral("Three")));
    const QString other = QStringLiteral("Other\n\nText");
    EXPECT_EQ(parser.parse(other), MarkdownBlockParser::parseBlocks(other, false));
}

}  // namespace
