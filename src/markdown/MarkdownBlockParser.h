#pragma once

#include "markdown/MarkdownBlock.h"

#include <QList>
#include <QString>

// Turns reply text into a flat list of blocks: copy-markup tags become copy
// bodies, escaped newlines and bullet glyphs are repaired, a half-received
// streaming reply has its open emphasis, link and code fence closed, and every
// inline formatting is reduced to plain text.
namespace MarkdownBlockParser {

// The cached entry point. Streaming parses go through a one-entry memo of the
// calling thread; finished parses through a thread-safe cache of 300 entries
// (at most 2 MiB of texts) keyed by the exact text.
QList<MarkdownBlock> parse(const QString& text, bool isStreaming);
// Empties the calling thread's streaming memo. A worker thread of a shared pool calls it when its
// task is done: the memo of a reply of megabytes would otherwise stay with the thread.
void forgetStreamingMemo();
// The same, uncached.
QList<MarkdownBlock> parseBlocks(const QString& text, bool isStreaming);

// Lines starting with a bullet glyph (• · ● ▪ ◦), however indented, become "- " items.
QString normalizeBulletGlyphs(const QString& text);
// CR LF line ends as LF, and the carriage returns of a run before one as LFs too: the same line
// ends, read the same however often normalized.
QString normalizedLineEnds(const QString& text);
// The blocks of one ordinary (not copy-body) chunk of text.
QList<MarkdownBlock> parseMarkdownText(const QString& text, bool isStreaming);
// Closes what a half-received reply leaves open: emphasis, code spans and a
// link on the last line, and an unclosed code fence.
QString repairStreamingMarkdown(const QString& text);
QString closeInlineMarkers(const QString& line);
QString closeDanglingLink(const QString& line);
QString closeOpenFence(const QString& text);

// Follows the code fences of a text line by line, as the document reads them:
// a fence closes only with a run of its own character at least as long as the
// one that opened it and nothing after the run; any indentation (lines of
// list items are indented past the three spaces of a top-level fence). A
// fence indented by four columns or more, which only a list item holds, also
// ends with the first line at the margin, which ends the item.
class FenceTracker {
public:
    void feed(QStringView line);
    bool isOpen() const { return m_openRun > 0; }

private:
    QChar m_openChar;
    qsizetype m_openRun = 0;
    qsizetype m_openIndent = 0;  // columns before the open fence's run
};

// True for a line that the streaming fence repair counts as an opening or
// closing fence: at most three spaces or tabs, then ``` or ~~~.
bool isFenceMarkerLine(QStringView line);

namespace detail {

// Where one top-level node of an ordinary chunk begins, for the incremental parser.
struct NodeStart {
    int line = 0;              // 1-based line in the trimmed chunk
    int column = 0;            // 1-based column
    qsizetype firstBlock = 0;  // index of the node's first block in the chunk's blocks
    int fenceLinesBefore = 0;  // fence marker lines among the chunk's lines before `line`
    // Whether the streaming repair's fence tracking (FenceTracker) is in a fence before `line`.
    bool insideTrackedFence = false;
    int previousEndLine = 0;   // last line of the node before, 0 for the first node
};

struct OrdinaryParse {
    QList<MarkdownBlock> blocks;
    int leadingNewlines = 0;  // newlines the trimming removed from the front of the chunk
    QList<NodeStart> starts;  // filled only when asked for
};

// parseMarkdownText with its knobs: `allowFallback` false drops the
// whole-text paragraph given when no node yields a block; `wantStarts` fills
// the node starts; `endsText` false (a chunk before a copy block) takes the
// chunk as whole, without the streaming repair of a half-received end.
OrdinaryParse parseOrdinaryText(const QString& text, bool isStreaming, bool allowFallback, bool wantStarts,
                                bool endsText = true);
// Where a long text of many blocks is cut to be parsed in pieces: the start of each piece after
// the first. Empty when it is parsed whole.
QList<qsizetype> blockPieceCuts(const QString& source);
// A streaming text that gives no block because all it holds waits for more
// characters: markers the repair holds back, or a code fence or copy block
// opened without content yet. It is not shown as a paragraph either.
bool showsNothingYet(const QString& text);
// parseBlocks' last step: the text without tags as one paragraph, or nothing.
QList<MarkdownBlock> fallbackBlocks(const QString& normalizedText);

}  // namespace detail

}  // namespace MarkdownBlockParser

// Turns a reply whose line breaks arrived as backslash escapes back into
// Markdown: only when the text holds no real newline and the unescaped text
// shows Markdown structure.
QString repairEscapedNewlines(const QString& text);
