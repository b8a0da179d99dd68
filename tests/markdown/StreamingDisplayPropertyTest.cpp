// What a streaming reply shows at each prefix, received one character at a
// time through the bubble's segment choice, held against what the finished
// reply shows: the realistic replies under golden/ and a few more shapes that
// streaming gets wrong easily.
#include "MarkdownTestDump.h"
#include "TestSupport.h"

#include "markdown/AssistantMessageRenderCache.h"
#include "markdown/AssistantSegmentChooser.h"
#include "markdown/MarkdownBlockParser.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

using Segments = QList<AssistantDisplaySegment>;

const char* const kExtraReplies[] = {
    // Quotes of several lines, one with a lazy continuation line.
    "Some intro.\n\n> line one\n> line two continues\n> line three\n\nAfter the quote.\n\n"
    "> Another quote\nwith a lazy line\n\n- item\n\n> Last quote\n> ends here",
    // Escaped pipes inside cells, in the first table and in a later one.
    "Pipes:\n\n| Expr | Meaning |\n|---|---|\n| a \\| b | either \\| or |\n| `x` | plain |\n\nDone.\n\n"
    "| One | Two |\n|---|---|\n| p \\| q | r |",
    // Copy blocks over several paragraphs, on one line, and holding a fence.
    "Reply:\n\n<zumvel_copy>\nHi Anna,\n\nThanks for the update.\n\nBest,\nTom\n</zumvel_copy>\n\n"
    "Short: <zumvel_copy>OK, thanks!</zumvel_copy>\n\n<ZUMVEL_COPY>\n```bash\nls -la\n```\n</Zumvel_Copy>\nEnd.",
    // Fences inside list items, tight and loose, and an item continued on an indented line.
    "Steps:\n\n1. Install:\n   ```bash\n   sudo apt-get install -y cmake\n   ```\n2. Configure the build\n"
    "   with Ninja:\n\n   ```bash\n   cmake -S . -B build -G Ninja\n   ```\n\n3. Done.\n\n- Note\n  ```yaml\n"
    "  key: value\n    nested: 1\n  ```\n- Last item",
    // Markers on fence lines and inside code, and markers that open a line.
    "**Note:** use `ls`.\n\n```python\nx = a ** b\nprint(`x`)\n```\n\n**Bold** and __under__ and ~~gone~~.\n\n"
    "- **First**: one\n- `second`\n\n~~~\nplain ~~ text\n~~~",
    // Loose and nested lists holding paragraphs, quotes and fences; an indented code block.
    "Here are the options:\n\n1. **First** option\n\n   Details about it.\n\n"
    "   > A quoted note\n   > over two lines\n\n2. Second option:\n   - nested a\n   - nested b\n\n     ```js\n     "
    "let x = 1;\n     ```\n\n3. Third\n\n"
    "<zumvel_copy>\nnpm install\n</zumvel_copy>\n\n    indented code\n    block\n\nDone.",
    // Lists inside quotes, emphasis in headings, a copy block inside a list item.
    "## **Setup** notes\n\n> - first point\n> - second point\n>\n> More quoted text.\n\n- Run:\n  <zumvel_copy>make all"
    "</zumvel_copy>\n- Then check `make test`.\n\n> \"Quoted\" -- with dashes...\n",
    // Pipe tables that are text: inside a code fence and inside a copy block, before a real table.
    "A table in Markdown:\n\n```markdown\n| a | b |\n|---|---|\n| 1 | 2 |\n```\n\n<zumvel_copy>\n| x | y |\n|---|---|\n"
    "</zumvel_copy>\n\n| Real | Table |\n|---|---|\n| 1 | 2 |",
    // Lone carriage returns before a CR LF in an open fence: each one a line end of the code.
    "```\nP\r\r\r\n\n\r\r\ra",
};

struct Reply {
    QString name;
    QString text;
};

QList<Reply> replies() {
    QList<Reply> result;
    const QDir dir(QStringLiteral(ZUMVEL_MARKDOWN_GOLDEN_DIR));
    for (const QString& input : dir.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name))
        result.append({input, QString::fromUtf8(TestSupport::readFile(dir.filePath(input)))});
    int n = 0;
    for (const char* text : kExtraReplies)
        result.append({QStringLiteral("extra-%1").arg(n++), QString::fromUtf8(text)});
    return result;
}

// Every text a segment list shows, code contents apart.
struct Shown {
    QList<MarkdownBlock> blocks;  // regular blocks, and every special segment as its block
    QStringList texts;
    QStringList codes;
    QList<MarkdownTableData> tables;
};

Shown shown(const Segments& segments) {
    Shown result;
    for (const AssistantDisplaySegment& segment : segments) {
        switch (segment.kind) {
            case AssistantDisplaySegment::Kind::regular:
                result.blocks.append(segment.blocks);
                break;
            case AssistantDisplaySegment::Kind::code:
                result.blocks.append(MarkdownBlock::code(segment.language, segment.text));
                break;
            case AssistantDisplaySegment::Kind::copyBody:
                result.blocks.append(MarkdownBlock::copyBody(segment.text));
                break;
            case AssistantDisplaySegment::Kind::table:
                result.blocks.append(MarkdownBlock::makeTable(segment.table));
                break;
        }
    }
    for (const MarkdownBlock& block : result.blocks) {
        switch (block.kind) {
            case MarkdownBlock::Kind::code:
                result.codes.append(block.text);
                break;
            case MarkdownBlock::Kind::table:
                result.tables.append(block.table);
                result.texts.append(block.table.headers);
                for (const QStringList& row : block.table.rows)
                    result.texts.append(row);
                break;
            case MarkdownBlock::Kind::unorderedList:
            case MarkdownBlock::Kind::orderedList:
                result.texts.append(block.items);
                break;
            default:
                result.texts.append(block.text);
                break;
        }
    }
    return result;
}

qsizetype quoteCount(const QList<MarkdownBlock>& blocks) {
    return std::count_if(blocks.begin(), blocks.end(),
                         [](const MarkdownBlock& b) { return b.kind == MarkdownBlock::Kind::quote; });
}

// A piece of a copy tag shown as text: the tag's name, or a "<" or "</" still
// waiting at the end of a text.
bool showsTagText(const QString& text) {
    return text.contains(QLatin1String("<z"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("</z"), Qt::CaseInsensitive) || text.endsWith(QLatin1Char('<')) ||
           text.endsWith(QLatin1String("</"));
}

// What a prefix shows that the finished reply does not, or nothing.
QString faultAgainstFinished(const Shown& now, const Shown& finished, const QString& prefix) {
    // A quote is never shown cut in pieces that the received text, read whole, keeps together.
    if (quoteCount(now.blocks) > quoteCount(MarkdownBlockParser::parseBlocks(prefix, false)))
        return QStringLiteral("a quote split in pieces");
    qsizetype widest = 0;
    for (const MarkdownTableData& table : finished.tables)
        widest = std::max(widest, table.columnCount());
    for (const MarkdownTableData& table : now.tables) {
        if (table.columnCount() > widest)
            return QStringLiteral("a table wider than the finished one");
        // Its header (perhaps still arriving) begins the header of a finished table.
        const auto begins = [&table](const MarkdownTableData& whole) {
            if (whole.headers.size() < table.headers.size())
                return false;
            for (qsizetype i = 0; i < table.headers.size(); ++i) {
                if (!whole.headers[i].startsWith(table.headers[i]))
                    return false;
            }
            return true;
        };
        if (std::none_of(finished.tables.begin(), finished.tables.end(), begins))
            return QStringLiteral("a table the finished reply lacks: ") + table.headers.join(QLatin1String(" | "));
    }
    for (const QString& text : now.texts + now.codes) {
        if (showsTagText(text))
            return QStringLiteral("copy-tag text in ") + text;
    }
    // Fence lines are cards, never text; closing a marker never doubles it.
    const QString finishedTexts = finished.texts.join(QLatin1Char('\n'));
    for (const QString& text : now.texts) {
        for (const char* marker : {"```", "~~~", "****", "____", "~~~~"}) {
            if (text.contains(QLatin1String(marker)) && !finishedTexts.contains(QLatin1String(marker)))
                return QStringLiteral("a marker the finished text lacks in ") + text;
        }
    }
    // A code card shows the beginning of a finished card: no marker added to the
    // code, no indentation of the list item it stands in.
    for (const QString& code : now.codes) {
        if (std::none_of(finished.codes.begin(), finished.codes.end(),
                         [&](const QString& whole) { return whole.startsWith(code); }))
            return QStringLiteral("a code card no finished card begins with: ") + code;
    }
    return QString();
}

// The segments of a finished reply, parsed whole and uncached.
Segments parsedWhole(const QString& text) {
    return AssistantDisplaySegment::segments(MarkdownBlockParser::parseBlocks(text, false));
}

TEST(StreamingDisplayPropertyTest, EveryPrefixShowsOnlyWhatTheFinishedReplyWill) {
    for (const Reply& reply : replies()) {
        const std::string name = reply.name.toStdString();
        const Shown finished = shown(AssistantMessageRenderCache::displaySegments(reply.text));
        // The first fault of each reply, so that one run shows every kind of fault.
        AssistantSegmentChooser chooser;
        Segments previous;
        for (qsizetype end = 1; end <= reply.text.size(); ++end) {
            const QString prefix = reply.text.left(end);
            const Segments segments = chooser.assistantSegments(prefix, true);
            QString fault = faultAgainstFinished(shown(segments), finished, prefix);
            // The view redraws only the tail: segments before the last two stay as they were.
            for (qsizetype i = 0; fault.isEmpty() && i + 2 < previous.size(); ++i) {
                if (i >= segments.size() || !(segments[i] == previous[i]))
                    fault = QStringLiteral("a settled segment changed: ") + previous[i].id;
            }
            previous = segments;
            // A reply that ends here, as received or ended otherwise than it streamed, shows what
            // the same text parsed whole shows, though the finished segments reuse the stream's.
            if (fault.isEmpty() && end % 23 == 0) {
                for (const QString& ended : {prefix, prefix + QStringLiteral("\n\nEnd."), QStringLiteral("# ") + prefix}) {
                    AssistantSegmentChooser ending = chooser;
                    if (!(ending.assistantSegments(ended, false) == parsedWhole(ended)))
                        fault = QStringLiteral("the finished reply differs from it parsed whole: ") + ended.right(30);
                }
            }
            if (!fault.isEmpty()) {
                ADD_FAILURE() << name << " at " << end << " \"" << prefix.right(30).toStdString()
                              << "\": " << fault.toStdString() << "\n"
                              << MarkdownTestDump::segments(segments).toStdString();
                break;
            }
        }
        EXPECT_EQ(chooser.assistantSegments(reply.text, false), parsedWhole(reply.text)) << name;
    }
}

}  // namespace
