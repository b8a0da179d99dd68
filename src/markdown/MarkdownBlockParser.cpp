#include "markdown/MarkdownBlockParser.h"

#include "markdown/AssistantCopyMarkup.h"
#include "markdown/CachedBytes.h"
#include "markdown/CmarkDocument.h"
#include "markdown/EvictingCache.h"
#include "markdown/ParseStretches.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <optional>

extern "C" {
// Node types the GFM extensions register; the library exports them without declaring them.
extern cmark_node_type CMARK_NODE_TABLE;
extern cmark_node_type CMARK_NODE_TABLE_ROW;
extern cmark_node_type CMARK_NODE_TABLE_CELL;
}

namespace {

using namespace MarkdownBlockParser;

QString utf8(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

bool isInline(cmark_node_type type) {
    return (type & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE;
}

void appendInlinePlainText(cmark_node* node, QString& out) {
    switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_HTML_INLINE:
            out.append(utf8(cmark_node_get_literal(node)));
            return;
        case CMARK_NODE_SOFTBREAK:
            out.append(QLatin1Char(' '));
            return;
        case CMARK_NODE_LINEBREAK:
            out.append(QLatin1Char('\n'));
            return;
        case CMARK_NODE_CODE:
            out.append(QLatin1Char('`'));
            out.append(utf8(cmark_node_get_literal(node)));
            out.append(QLatin1Char('`'));
            return;
        default:
            break;
    }
    cmark_node* child = cmark_node_first_child(node);
    if (!child) {
        out.append(utf8(cmark_node_get_literal(node)));
        return;
    }
    for (; child; child = cmark_node_next(child))
        appendInlinePlainText(child, out);
}

// The plain text of a heading's or paragraph's inline content.
QString inlineContentPlainText(cmark_node* node) {
    QString out;
    for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child))
        appendInlinePlainText(child, out);
    return out;
}

QString nodePlainText(cmark_node* node, const QString& separator);

QString trimmedTrailingNewlines(QString text) {
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

QString cellText(cmark_node* cell) {
    QString text = nodePlainText(cell, QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.trimmed();
}

QStringList rowCells(cmark_node* row) {
    QStringList cells;
    for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell)) {
        if (cmark_node_get_type(cell) == CMARK_NODE_TABLE_CELL)
            cells.append(cellText(cell));
    }
    return cells;
}

QString rowText(cmark_node* row) {
    QStringList nonEmpty;
    for (const QString& cell : rowCells(row)) {
        if (!cell.isEmpty())
            nonEmpty.append(cell);
    }
    return nonEmpty.join(QLatin1String(" | "));
}

MarkdownTableData tableData(cmark_node* table, bool dropEmptyRows) {
    MarkdownTableData data;
    bool haveHeader = false;
    for (cmark_node* row = cmark_node_first_child(table); row; row = cmark_node_next(row)) {
        if (cmark_node_get_type(row) != CMARK_NODE_TABLE_ROW)
            continue;
        QStringList cells = rowCells(row);
        if (!haveHeader && cmark_gfm_extensions_get_table_row_is_header(row)) {
            data.headers = cells;
            haveHeader = true;
            continue;
        }
        if (dropEmptyRows && std::all_of(cells.begin(), cells.end(), [](const QString& c) { return c.isEmpty(); }))
            continue;
        data.rows.append(cells);
    }
    const int columns = cmark_gfm_extensions_get_table_columns(table);
    const uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(table);
    for (int i = 0; i < columns; ++i) {
        const uint8_t a = alignments ? alignments[i] : 0;
        data.alignments.append(a == 'c'   ? MarkdownTableColumnAlignment::center
                               : a == 'r' ? MarkdownTableColumnAlignment::right
                                          : MarkdownTableColumnAlignment::left);
    }
    return data;
}

QString tablePlainText(cmark_node* table) {
    return tableData(table, false).markdownText();
}

QString nodePlainText(cmark_node* node, const QString& separator) {
    const cmark_node_type type = cmark_node_get_type(node);
    if (type == CMARK_NODE_TABLE)
        return tablePlainText(node);
    if (type == CMARK_NODE_TABLE_ROW)
        return rowText(node);
    if (type == CMARK_NODE_TABLE_CELL) {
        QString out;
        for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child))
            out.append(nodePlainText(child, separator));
        return out.trimmed();
    }
    if (type == CMARK_NODE_PARAGRAPH || type == CMARK_NODE_HEADING)
        return inlineContentPlainText(node);
    if (isInline(type)) {
        QString out;
        appendInlinePlainText(node, out);
        return out;
    }
    if (type == CMARK_NODE_CODE_BLOCK)
        return utf8(cmark_node_get_literal(node));
    // An HTML block reads as its raw HTML, as inline HTML does: shown as text, never lost; without
    // the line break that ends its last line, which would part it from the next block by an
    // empty line more than the separator gives (in a quote).
    if (type == CMARK_NODE_HTML_BLOCK)
        return trimmedTrailingNewlines(utf8(cmark_node_get_literal(node)));
    QStringList parts;
    for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
        const QString part = nodePlainText(child, separator);
        if (!part.isEmpty())
            parts.append(part);
    }
    return parts.join(separator);
}

QString blockText(cmark_node* node) {
    const cmark_node_type type = cmark_node_get_type(node);
    if (type == CMARK_NODE_PARAGRAPH)
        return inlineContentPlainText(node).trimmed();
    if (type == CMARK_NODE_TABLE)
        return tablePlainText(node).trimmed();
    return nodePlainText(node, QStringLiteral("\n\n")).trimmed();
}

QString trimmedNewlines(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto isNewline = [](QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); };
    while (begin < end && isNewline(text[begin]))
        ++begin;
    while (end > begin && isNewline(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

void mapNode(cmark_node* node, bool isStreaming, QList<MarkdownBlock>& out);

MarkdownBlock singleItemList(bool ordered, int number, const QString& text) {
    return ordered ? MarkdownBlock::orderedList(number, {text}) : MarkdownBlock::unorderedList({text});
}

std::optional<QString> simpleItemText(cmark_node* item) {
    cmark_node* child = cmark_node_first_child(item);
    if (!child || cmark_node_next(child) || cmark_node_get_type(child) != CMARK_NODE_PARAGRAPH)
        return std::nullopt;
    const QString text = inlineContentPlainText(child).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

void complexItemBlocks(cmark_node* item, bool ordered, int number, bool isStreaming, QList<MarkdownBlock>& out) {
    QList<MarkdownBlock> blocks;
    for (cmark_node* child = cmark_node_first_child(item); child; child = cmark_node_next(child))
        mapNode(child, isStreaming, blocks);
    if (blocks.isEmpty())
        return;
    if (blocks.first().kind == MarkdownBlock::Kind::paragraph) {
        const QString text = blocks.takeFirst().text.trimmed();
        if (!text.isEmpty())
            out.append(singleItemList(ordered, number, text));
    }
    out.append(blocks);
}

void listBlocks(cmark_node* list, bool ordered, bool isStreaming, QList<MarkdownBlock>& out) {
    QList<cmark_node*> items;
    for (cmark_node* child = cmark_node_first_child(list); child; child = cmark_node_next(child)) {
        if (cmark_node_get_type(child) == CMARK_NODE_ITEM)
            items.append(child);
    }
    if (items.isEmpty())
        return;
    const int start = ordered ? cmark_node_get_list_start(list) : 1;
    QStringList pending;
    int pendingStart = start;
    const auto flush = [&] {
        if (pending.isEmpty())
            return;
        out.append(ordered ? MarkdownBlock::orderedList(pendingStart, pending) : MarkdownBlock::unorderedList(pending));
        pending.clear();
    };
    for (qsizetype i = 0; i < items.size(); ++i) {
        const int number = start + static_cast<int>(i);
        const bool isLast = i == items.size() - 1;
        if (const std::optional<QString> text = simpleItemText(items[i])) {
            if (!isStreaming || !isLast) {
                if (pending.isEmpty())
                    pendingStart = number;
                pending.append(*text);
            } else {
                flush();
                out.append(singleItemList(ordered, number, *text));
            }
        } else {
            flush();
            complexItemBlocks(items[i], ordered, number, isStreaming, out);
        }
    }
    flush();
}

void mapNode(cmark_node* node, bool isStreaming, QList<MarkdownBlock>& out) {
    const cmark_node_type type = cmark_node_get_type(node);
    switch (type) {
        case CMARK_NODE_HEADING: {
            const QString text = inlineContentPlainText(node).trimmed();
            if (!text.isEmpty())
                out.append(MarkdownBlock::heading(cmark_node_get_heading_level(node), text));
            return;
        }
        case CMARK_NODE_PARAGRAPH: {
            const QString text = inlineContentPlainText(node).trimmed();
            if (!text.isEmpty())
                out.append(MarkdownBlock::paragraph(text));
            return;
        }
        case CMARK_NODE_LIST:
            listBlocks(node, cmark_node_get_list_type(node) == CMARK_ORDERED_LIST, isStreaming, out);
            return;
        case CMARK_NODE_CODE_BLOCK: {
            const QString content = trimmedNewlines(utf8(cmark_node_get_literal(node)));
            if (content.isEmpty())
                return;
            const QString info = utf8(cmark_node_get_fence_info(node)).trimmed();
            out.append(MarkdownBlock::code(info.isEmpty() ? std::nullopt : std::optional<QString>(info), content));
            return;
        }
        case CMARK_NODE_BLOCK_QUOTE: {
            QStringList parts;
            for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
                const QString part = blockText(child);
                if (!part.isEmpty())
                    parts.append(part);
            }
            const QString text = parts.join(QLatin1String("\n\n")).trimmed();
            if (!text.isEmpty())
                out.append(MarkdownBlock::quote(text));
            return;
        }
        case CMARK_NODE_THEMATIC_BREAK:
            out.append(MarkdownBlock::divider());
            return;
        default:
            break;
    }
    if (type == CMARK_NODE_TABLE) {
        const MarkdownTableData data = tableData(node, true);
        if (MarkdownTableData::hasNonEmptyCell(data.headers, data.rows))
            out.append(MarkdownBlock::makeTable(data));
        return;
    }
    const QString text = blockText(node);
    if (!text.isEmpty())
        out.append(MarkdownBlock::paragraph(text));
}

// The line without its indentation; lines of list items are indented past
// the three spaces a top-level fence may have.
QStringView withoutIndent(QStringView line) {
    qsizetype i = 0;
    while (i < line.size() && (line[i] == QLatin1Char(' ') || line[i] == QLatin1Char('\t')))
        ++i;
    return line.mid(i);
}

// Indentation, then one or two backticks or tildes and nothing else.
bool mayBecomeFenceLine(QStringView line) {
    const QStringView rest = withoutIndent(line);
    if (rest.isEmpty() || rest.size() > 2 || (rest[0] != QLatin1Char('`') && rest[0] != QLatin1Char('~')))
        return false;
    return rest.size() == 1 || rest[1] == rest[0];
}

bool beginsLikeFenceLine(QStringView line) {
    const QStringView rest = withoutIndent(line);
    return rest.startsWith(QLatin1String("```")) || rest.startsWith(QLatin1String("~~~"));
}

bool insideOpenFence(QStringView text) {
    MarkdownBlockParser::FenceTracker fence;
    for (QStringView line : text.split(QLatin1Char('\n')))
        fence.feed(line);
    return fence.isOpen();
}

qsizetype countNonOverlapping(const QString& line, QLatin1StringView marker) {
    qsizetype count = 0;
    qsizetype from = 0;
    while ((from = line.indexOf(marker, from)) >= 0) {
        ++count;
        from += marker.size();
    }
    return count;
}

bool isBulletGlyph(QChar c) {
    switch (c.unicode()) {
        case 0x2022:
        case 0x00B7:
        case 0x25CF:
        case 0x25AA:
        case 0x25E6:
            return true;
        default:
            return false;
    }
}

// The regular expression "^\s*[•·●▪◦]\s*" on one line: the length of the match, or -1.
qsizetype bulletGlyphPrefix(QStringView line) {
    qsizetype i = 0;
    while (i < line.size() && line[i].isSpace())
        ++i;
    if (i >= line.size() || !isBulletGlyph(line[i]))
        return -1;
    ++i;
    while (i < line.size() && line[i].isSpace())
        ++i;
    return i;
}

struct ParserState {
    EvictingCache<QList<MarkdownBlock>> results{300, CachedBytes::ofBlocks};
};

ParserState& state() {
    static ParserState instance;
    return instance;
}

// The streaming memo, one per thread: the GUI thread's and a reply preparer's each its own.
struct StreamingMemo {
    QString text;
    QList<MarkdownBlock> blocks;
};

StreamingMemo& streamingMemo() {
    thread_local StreamingMemo memo;
    return memo;
}

// cmark-gfm keeps a node for every row, cell and piece of text of a table, some sixty times the
// table's text: a table as long as a reply may be (4 MiB, a hundred thousand rows) took 250 MB
// while it was parsed. A long table is parsed in pieces of rows instead, each piece its own
// document of the table's header and delimiter rows and its rows, and the pieces' rows are put
// together. That gives what one parse gives: each row line stands for itself once the table is
// open (whether it continues the table, and its cells, depend on that line alone and on the
// header's number of columns), and a line that begins with "|" can begin no other block. Each
// piece is checked to be the table alone with all its rows; if one is not, the text is parsed
// whole. Texts with reference definitions, which act across the text, are parsed whole.
constexpr qsizetype piecewiseTableFromCharacters = ParseStretches::characters(256 * 1024);
constexpr qsizetype tableRowsPerPiece = ParseStretches::characters(2000);

bool beginsTableLine(QStringView line) {
    return !line.isEmpty() && line[0] == QLatin1Char('|');
}

bool isDelimiterRowLine(QStringView line) {
    if (!beginsTableLine(line) || !line.contains(QLatin1Char('-')))
        return false;
    return std::all_of(line.begin(), line.end(), [](QChar c) {
        return c == QLatin1Char('|') || c == QLatin1Char('-') || c == QLatin1Char(':') || c == QLatin1Char(' ') ||
               c == QLatin1Char('\t');
    });
}

qsizetype tableRowCount(cmark_node* table) {
    qsizetype rows = 0;
    for (cmark_node* row = cmark_node_first_child(table); row; row = cmark_node_next(row)) {
        if (cmark_node_get_type(row) == CMARK_NODE_TABLE_ROW)
            ++rows;
    }
    return rows;
}

std::optional<QList<MarkdownBlock>> parsedWithLongTableInPieces(const QString& source, bool isStreaming) {
    if (source.size() < piecewiseTableFromCharacters || source.contains(QLatin1String("]:")))
        return std::nullopt;
    QList<qsizetype> lineStarts{0};
    for (qsizetype i = source.indexOf(QLatin1Char('\n')); i >= 0; i = source.indexOf(QLatin1Char('\n'), i + 1))
        lineStarts.append(i + 1);
    const qsizetype lineCount = lineStarts.size();
    lineStarts.append(source.size() + 1);
    const auto line = [&](qsizetype index) {
        return QStringView(source).mid(lineStarts[index], lineStarts[index + 1] - 1 - lineStarts[index]);
    };
    // The first table of enough rows: its header line, and the line after its last row of "|".
    qsizetype header = -1;
    qsizetype rowsEnd = -1;
    for (qsizetype k = 0; k + 2 < lineCount && header < 0; ++k) {
        if (!beginsTableLine(line(k)) || !isDelimiterRowLine(line(k + 1)))
            continue;
        qsizetype end = k + 2;
        while (end < lineCount && beginsTableLine(line(end)))
            ++end;
        if (end - (k + 2) >= 2 * tableRowsPerPiece) {
            header = k;
            rowsEnd = end;
        }
        k = end - 1;
    }
    if (header < 0)
        return std::nullopt;
    const qsizetype rowsStart = header + 2;
    const auto text = [&](qsizetype fromLine, qsizetype toLine) {
        return QStringView(source).mid(lineStarts[fromLine], lineStarts[toLine] - lineStarts[fromLine]);
    };
    const QByteArray opening = text(header, rowsStart).toUtf8();

    QList<MarkdownBlock> blocks;
    MarkdownTableData table;
    // The lines before the table and its first rows; the table is the last node, with them all.
    const qsizetype firstEnd = rowsStart + tableRowsPerPiece;
    {
        const CmarkDocument document(text(0, firstEnd).toUtf8());
        cmark_node* last = cmark_node_last_child(document.root());
        if (!last || cmark_node_get_type(last) != CMARK_NODE_TABLE || tableRowCount(last) != tableRowsPerPiece + 1)
            return std::nullopt;
        for (cmark_node* node = cmark_node_first_child(document.root()); node != last; node = cmark_node_next(node))
            mapNode(node, isStreaming, blocks);
        table = tableData(last, true);
    }
    // Pieces of rows: the table alone, with all of them.
    qsizetype from = firstEnd;
    for (; from + 2 * tableRowsPerPiece <= rowsEnd; from += tableRowsPerPiece) {
        const CmarkDocument document(opening + text(from, from + tableRowsPerPiece).toUtf8());
        cmark_node* only = cmark_node_first_child(document.root());
        if (!only || cmark_node_next(only) || cmark_node_get_type(only) != CMARK_NODE_TABLE ||
            tableRowCount(only) != tableRowsPerPiece + 1)
            return std::nullopt;
        table.rows.append(tableData(only, true).rows);
    }
    // The last rows and the rest of the text: the table first, with at least those rows (a line
    // after them may go on being a row, as it would in one parse).
    const CmarkDocument document(opening + text(from, lineCount).toUtf8());
    cmark_node* first = cmark_node_first_child(document.root());
    if (!first || cmark_node_get_type(first) != CMARK_NODE_TABLE || tableRowCount(first) < rowsEnd - from + 1)
        return std::nullopt;
    table.rows.append(tableData(first, true).rows);
    if (MarkdownTableData::hasNonEmptyCell(table.headers, table.rows))
        blocks.append(MarkdownBlock::makeTable(table));
    for (cmark_node* node = cmark_node_next(first); node; node = cmark_node_next(node))
        mapNode(node, isStreaming, blocks);
    return blocks;
}

// A long reply of many blocks (small tables, code blocks and paragraphs again and again) is parsed
// in pieces too: cmark-gfm's tree of the whole 4 MiB took ~150 MB while its blocks were read. A
// piece ends before a line that begins a top-level block no earlier line can reach into: the line
// before is blank and outside any code fence, and the line begins at the margin with a character
// that neither goes on a list (a list item) or a quote nor opens an HTML block. A blank line closes
// every block but a fenced code block and some HTML blocks, and a line at the margin closes every
// list item and quote, so the blocks before such a line are what one parse makes of them. Texts
// where that is in doubt are parsed whole: reference definitions (checked by the caller), HTML at
// the margin, or a fence line indented by one to three spaces, which the fences followed here (at
// the margin) would misread.
constexpr qsizetype blocksPieceCharacters = ParseStretches::characters(64 * 1024);

bool isBlankMarkdownLine(QStringView line) {
    return std::all_of(line.begin(), line.end(),
                       [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); });
}

bool mayBeginPiece(QStringView line) {
    if (line.isEmpty())
        return false;
    const QChar c = line[0];
    if (c.unicode() < 0x80) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
               QStringView(u"#|`~[!(\"'").contains(c);
    }
    return c.isLetter();
}

// How a line's leading spaces stand to a fence: none, one to three (the case in doubt), or an
// indentation of four columns or more (code or a list item's content, never a top-level fence).
enum class FenceIndent { none, doubtful, deep };

FenceIndent fenceIndent(QStringView line) {
    qsizetype spaces = 0;
    while (spaces < line.size() && line[spaces] == QLatin1Char(' '))
        ++spaces;
    if (spaces < line.size() && line[spaces] == QLatin1Char('\t'))
        return FenceIndent::deep;
    return spaces == 0 ? FenceIndent::none : spaces < 4 ? FenceIndent::doubtful : FenceIndent::deep;
}

// The blocks of one piece: its long table in pieces of rows when it has one, else one parse. A
// piece after the first must begin with its first block, at its first line.
bool appendPieceBlocks(QStringView piece, bool isFirst, bool isStreaming, QList<MarkdownBlock>& blocks) {
    if (piece.size() >= piecewiseTableFromCharacters) {
        if (std::optional<QList<MarkdownBlock>> pieceBlocks = parsedWithLongTableInPieces(piece.toString(), isStreaming)) {
            blocks.append(std::move(*pieceBlocks));
            return true;
        }
    }
    const CmarkDocument document(piece.toUtf8());
    cmark_node* first = cmark_node_first_child(document.root());
    if (!isFirst && (!first || cmark_node_get_start_line(first) != 1 || cmark_node_get_start_column(first) != 1))
        return false;
    for (cmark_node* node = first; node; node = cmark_node_next(node))
        mapNode(node, isStreaming, blocks);
    return true;
}

}  // namespace

namespace MarkdownBlockParser::detail {

QList<qsizetype> blockPieceCuts(const QString& source) {
    // A carriage return ends a line for the parser, not for the lines read here.
    if (source.size() < piecewiseTableFromCharacters || source.contains(QLatin1String("]:")) ||
        source.contains(QLatin1Char('\r')))
        return {};
    QList<qsizetype> cuts;
    FenceTracker fence;
    bool previousBlank = false;
    qsizetype pieceStart = 0;
    for (qsizetype lineStart = 0; lineStart < source.size();) {
        qsizetype lineEnd = source.indexOf(QLatin1Char('\n'), lineStart);
        if (lineEnd < 0)
            lineEnd = source.size();
        const QStringView line = QStringView(source).mid(lineStart, lineEnd - lineStart);
        if (!fence.isOpen() && previousBlank && lineStart - pieceStart >= blocksPieceCharacters && mayBeginPiece(line)) {
            cuts.append(lineStart);
            pieceStart = lineStart;
        }
        if (beginsLikeFenceLine(line)) {
            const FenceIndent indent = fenceIndent(line);
            // A fence closes only with spaces or tabs after its run, which the fences followed
            // here take any white space for.
            const bool otherSpace = std::any_of(line.begin(), line.end(), [](QChar c) {
                return c.isSpace() && c != QLatin1Char(' ') && c != QLatin1Char('\t');
            });
            if (indent == FenceIndent::doubtful || otherSpace)
                return {};
            if (indent == FenceIndent::none)
                fence.feed(line);
        } else if (!fence.isOpen() && withoutIndent(line).startsWith(QLatin1Char('<'))) {
            return {};
        }
        previousBlank = !fence.isOpen() && isBlankMarkdownLine(line);
        lineStart = lineEnd + 1;
    }
    return cuts;
}

}  // namespace MarkdownBlockParser::detail

namespace {

std::optional<QList<MarkdownBlock>> parsedInPiecesOfBlocks(const QString& source, bool isStreaming) {
    QList<qsizetype> cuts = detail::blockPieceCuts(source);
    if (cuts.isEmpty())
        return std::nullopt;
    cuts.append(source.size());
    QList<MarkdownBlock> blocks;
    qsizetype from = 0;
    for (const qsizetype to : cuts) {
        if (!appendPieceBlocks(QStringView(source).mid(from, to - from), from == 0, isStreaming, blocks))
            return std::nullopt;
        from = to;
    }
    return blocks;
}

}  // namespace

QString repairEscapedNewlines(const QString& text) {
    // Each streamed application reads the whole reply: one search for a character each, which
    // runs many times faster than one for a string, settles a text without escapes.
    if (text.contains(QLatin1Char('\n')) || !text.contains(QLatin1Char('\\')))
        return text;
    if (!text.contains(QLatin1String("\\n")))
        return text;
    if (text.contains(QLatin1String("\\\\n")))
        return text;
    QString candidate = text;
    candidate.replace(QLatin1String("\\r\\n"), QLatin1String("\n"));
    candidate.replace(QLatin1String("\\n"), QLatin1String("\n"));
    candidate.replace(QLatin1String("\\t"), QLatin1String("\t"));
    // A code fence of either kind shows the line breaks are meant.
    static const char* const markers[] = {"# ", "## ", "### ", "- ", "* ", "1. ", "> ", "```", "~~~", "\n\n"};
    for (const char* marker : markers) {
        if (candidate.contains(QLatin1String(marker)))
            return candidate;
    }
    return text;
}

namespace MarkdownBlockParser {

void FenceTracker::feed(QStringView fullLine) {
    const QStringView line = withoutIndent(fullLine);
    // A fence indented by four columns or more stands in a list item (or is text of a paragraph):
    // a line at the margin ends the item, and code takes no lazy line.
    if (m_openRun > 0 && m_openIndent >= 4 && !line.isEmpty() && line.size() == fullLine.size())
        m_openRun = 0;
    if (line.isEmpty() || (line[0] != QLatin1Char('`') && line[0] != QLatin1Char('~')))
        return;
    const QChar c = line[0];
    qsizetype length = 0;
    while (length < line.size() && line[length] == c)
        ++length;
    if (length < 3)
        return;
    const QStringView rest = line.mid(length);
    if (m_openRun == 0) {
        if (c == QLatin1Char('~') || !rest.contains(QLatin1Char('`'))) {
            m_openChar = c;
            m_openRun = length;
            m_openIndent = 0;
            for (const QChar space : fullLine.left(fullLine.size() - line.size()))
                m_openIndent = space == QLatin1Char('\t') ? m_openIndent + 4 - m_openIndent % 4 : m_openIndent + 1;
        }
    } else if (c == m_openChar && length >= m_openRun && rest.trimmed().isEmpty()) {
        m_openRun = 0;
    }
}

bool isFenceMarkerLine(QStringView line) {
    qsizetype i = 0;
    while (i < line.size() && i < 3 && (line[i] == QLatin1Char(' ') || line[i] == QLatin1Char('\t')))
        ++i;
    const QStringView rest = line.mid(i);
    return rest.startsWith(QLatin1String("```")) || rest.startsWith(QLatin1String("~~~"));
}

QString normalizedLineEnds(const QString& text) {
    if (!text.contains(QLatin1String("\r\n")))
        return text;
    // Each carriage return of a run before a line feed is a line end of its own, the last one with
    // the line feed: the run becomes as many line feeds. Replacing only the last pair would join
    // the carriage return before it to the new line feed, one line end fewer, and a text
    // normalized twice (the stream's parts are, once by their reader and once by the parse) would
    // lose another.
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] != QLatin1Char('\r')) {
            result += text[i++];
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && text[end] == QLatin1Char('\r'))
            ++end;
        const bool beforeLineFeed = end < text.size() && text[end] == QLatin1Char('\n');
        result += QString(end - i, beforeLineFeed ? QLatin1Char('\n') : QLatin1Char('\r'));
        i = beforeLineFeed ? end + 1 : end;
    }
    return result;
}

QString normalizeBulletGlyphs(const QString& text) {
    bool hasGlyph = false;
    for (QChar c : text) {
        if (isBulletGlyph(c)) {
            hasGlyph = true;
            break;
        }
    }
    if (!hasGlyph)
        return text;
    QString result;
    result.reserve(text.size() + 8);
    bool changed = false;
    qsizetype lineStart = 0;
    while (true) {
        qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), lineStart);
        const bool last = lineEnd < 0;
        if (last)
            lineEnd = text.size();
        const QStringView line = QStringView(text).mid(lineStart, lineEnd - lineStart);
        const qsizetype prefix = bulletGlyphPrefix(line);
        if (prefix >= 0) {
            changed = true;
            result.append(QLatin1String("- "));
            result.append(line.mid(prefix));
        } else {
            result.append(line);
        }
        if (last)
            break;
        result.append(QLatin1Char('\n'));
        lineStart = lineEnd + 1;
    }
    return changed ? result : text;
}

QString closeDanglingLink(const QString& line) {
    const qsizetype at = line.lastIndexOf(QLatin1String("]("));
    if (at < 0)
        return line;
    if (!QStringView(line).left(at).contains(QLatin1Char('[')))
        return line;
    if (QStringView(line).mid(at + 2).contains(QLatin1Char(')')))
        return line;
    return line + QLatin1Char(')');
}

QString closeInlineMarkers(const QString& line) {
    QString result = line;
    for (const char* marker : {"**", "__", "~~", "`"}) {
        const QLatin1StringView m(marker);
        if (countNonOverlapping(result, m) % 2 == 0)
            continue;
        // An opener with nothing after it yet encloses nothing: closing it would
        // show the marker doubled ("**" as "****", a divider), so it waits.
        const qsizetype last = result.lastIndexOf(m);
        if (QStringView(result).mid(last + m.size()).trimmed().isEmpty())
            result.truncate(last);
        else if (m.size() == 2 && result.endsWith(m[0]))
            result.append(m[0]);  // the closer is half received: "~~gone~" becomes "~~gone~~"
        else
            result.append(m);
    }
    return closeDanglingLink(result);
}

QString closeOpenFence(const QString& text) {
    qsizetype matches = 0;
    QStringView lastIndent;
    QStringView lastFence;
    qsizetype lineStart = 0;
    while (lineStart <= text.size()) {
        qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        const QStringView line = QStringView(text).mid(lineStart, lineEnd - lineStart);
        if (isFenceMarkerLine(line)) {
            ++matches;
            qsizetype indent = 0;
            while (indent < 3 && indent < line.size() &&
                   (line[indent] == QLatin1Char(' ') || line[indent] == QLatin1Char('\t')))
                ++indent;
            qsizetype run = indent;
            while (run < line.size() && line[run] == line[indent])
                ++run;
            lastIndent = line.left(indent);
            lastFence = line.mid(indent, run - indent);
        }
        lineStart = lineEnd + 1;
    }
    if (matches % 2 == 0)
        return text;
    QString result = text;
    if (!result.endsWith(QLatin1Char('\n')))
        result.append(QLatin1Char('\n'));
    result.append(lastIndent);
    result.append(lastFence);
    return result;
}

QString repairStreamingMarkdown(const QString& text) {
    if (text.isEmpty())
        return text;
    QString result = text;
    if (!text.endsWith(QLatin1Char('\n'))) {
        const qsizetype lastBreak = text.lastIndexOf(QLatin1Char('\n'));
        const QStringView lastLine = QStringView(text).mid(lastBreak + 1);
        if (mayBecomeFenceLine(lastLine)) {
            // One or two backticks or tildes alone may still grow into a fence line.
            result = text.left(lastBreak + 1);
        } else if (!beginsLikeFenceLine(lastLine) && !insideOpenFence(QStringView(text).left(lastBreak + 1))) {
            // A fence line's backticks and the markers in code are what they are:
            // only a line of text has its emphasis, code spans and link closed.
            const QString repaired = closeInlineMarkers(lastLine.toString());
            result = lastBreak < 0 ? repaired : text.left(lastBreak + 1) + repaired;
        }
    }
    return closeOpenFence(result);
}

namespace detail {

OrdinaryParse parseOrdinaryText(const QString& text, bool isStreaming, bool allowFallback, bool wantStarts,
                                bool endsText) {
    OrdinaryParse result;
    const QString untagged = AssistantCopyMarkup::removingExactTags(text);
    QString trimmed = untagged.trimmed();
    if (trimmed.isEmpty())
        return result;
    if (wantStarts) {
        for (qsizetype i = 0; i < untagged.size() && untagged[i].isSpace(); ++i) {
            if (untagged[i] == QLatin1Char('\n'))
                ++result.leadingNewlines;
        }
    }
    // Only the text the reply ends with is half received: one before a copy block is whole.
    const QString source = isStreaming && endsText ? repairStreamingMarkdown(trimmed) : trimmed;
    if (!wantStarts) {
        std::optional<QList<MarkdownBlock>> blocks = parsedInPiecesOfBlocks(source, isStreaming);
        if (!blocks)
            blocks = parsedWithLongTableInPieces(source, isStreaming);
        if (blocks) {
            result.blocks = std::move(*blocks);
            if (result.blocks.isEmpty() && allowFallback && !(isStreaming && showsNothingYet(trimmed)))
                result.blocks.append(MarkdownBlock::paragraph(source));
            return result;
        }
    }
    const CmarkDocument document(source.toUtf8());

    QList<int> fencePrefix;  // fence marker lines before each line, counted in `trimmed`
    QList<bool> fenceOpen;   // whether the repair's fence tracking is in a fence before each line
    if (wantStarts) {
        int count = 0;
        FenceTracker fence;
        fencePrefix.append(0);
        fenceOpen.append(false);
        for (QStringView line : QStringView(trimmed).split(QLatin1Char('\n'))) {
            if (isFenceMarkerLine(line))
                ++count;
            fencePrefix.append(count);
            fence.feed(line);
            fenceOpen.append(fence.isOpen());
        }
    }
    int previousEndLine = 0;
    for (cmark_node* node = cmark_node_first_child(document.root()); node; node = cmark_node_next(node)) {
        if (wantStarts) {
            NodeStart start;
            start.previousEndLine = previousEndLine;
            previousEndLine = cmark_node_get_end_line(node);
            start.line = cmark_node_get_start_line(node);
            start.column = cmark_node_get_start_column(node);
            start.firstBlock = result.blocks.size();
            const int index = start.line - 1;
            start.fenceLinesBefore = index >= 0 && index < fencePrefix.size() ? fencePrefix[index] : -1;
            start.insideTrackedFence = index < 0 || index >= fenceOpen.size() || fenceOpen[index];
            result.starts.append(start);
        }
        mapNode(node, isStreaming, result.blocks);
    }
    if (result.blocks.isEmpty() && allowFallback && !(isStreaming && showsNothingYet(trimmed)))
        result.blocks.append(MarkdownBlock::paragraph(source));
    return result;
}

bool showsNothingYet(const QString& text) {
    if (repairStreamingMarkdown(AssistantCopyMarkup::removingExactTags(text).trimmed()).trimmed().isEmpty())
        return true;  // all of it waits for more characters ("**", "`")
    const qsizetype open = text.lastIndexOf(AssistantCopyMarkup::openingTag, -1, Qt::CaseInsensitive);
    if (open >= 0 && text.indexOf(AssistantCopyMarkup::closingTag, open, Qt::CaseInsensitive) < 0)
        return true;
    return insideOpenFence(text);
}

QList<MarkdownBlock> fallbackBlocks(const QString& normalizedText) {
    const QString text = AssistantCopyMarkup::removingExactTags(normalizedText).trimmed();
    if (text.isEmpty())
        return {};
    return {MarkdownBlock::paragraph(text)};
}

}  // namespace detail

QList<MarkdownBlock> parseMarkdownText(const QString& text, bool isStreaming) {
    return detail::parseOrdinaryText(text, isStreaming, true, false).blocks;
}

QList<MarkdownBlock> parseBlocks(const QString& text, bool isStreaming) {
    const QString received = isStreaming ? AssistantCopyMarkup::withoutPartialTagAtEnd(text) : text;
    const QString normalized = normalizeBulletGlyphs(repairEscapedNewlines(normalizedLineEnds(received)));
    QList<MarkdownBlock> blocks;
    const QList<AssistantCopyMarkup::Segment> segments = AssistantCopyMarkup::segments(normalized);
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const AssistantCopyMarkup::Segment& segment = segments[i];
        if (segment.isCopyBody) {
            const QString body = segment.text.trimmed();
            if (!body.isEmpty())
                blocks.append(MarkdownBlock::copyBody(body));
        } else {
            blocks.append(
                detail::parseOrdinaryText(segment.text, isStreaming, true, false, i + 1 == segments.size()).blocks);
        }
    }
    if (!blocks.isEmpty() || (isStreaming && detail::showsNothingYet(normalized)))
        return blocks;
    return detail::fallbackBlocks(normalized);
}

void forgetStreamingMemo() {
    streamingMemo() = {};
}

QList<MarkdownBlock> parse(const QString& text, bool isStreaming) {
    ParserState& s = state();
    if (isStreaming) {
        StreamingMemo& memo = streamingMemo();
        if (text == memo.text)
            return memo.blocks;
        QList<MarkdownBlock> blocks = parseBlocks(text, true);
        memo.text = text;
        memo.blocks = blocks;
        return blocks;
    }
    if (std::optional<QList<MarkdownBlock>> cached = s.results.value(text))
        return *cached;
    QList<MarkdownBlock> blocks = parseBlocks(text, false);
    s.results.insert(text, blocks);
    return blocks;
}

}  // namespace MarkdownBlockParser
