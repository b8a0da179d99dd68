#pragma once

#include "markdown/ConversationColor.h"
#include "markdown/ConversationFont.h"
#include "markdown/MarkdownBlock.h"
#include "markdown/StyledText.h"

#include <QFont>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

class StyledTextBuilder;

// Styled text for the message bubbles: one style per block kind, every size
// derived from the conversation font size s (points). Stateless apart from its
// caches; every operation may run on any thread once the QGuiApplication
// exists (the conversation pre-renders off the GUI thread).
namespace ConversationAttributedTextBuilder {

// --- Blocks ---
StyledText renderBlock(const MarkdownBlock& block, ConversationColor color, qreal fontSize);
// The blocks joined with their separators; an empty list gives empty text.
StyledText renderBlocks(const QList<MarkdownBlock>& blocks, ConversationColor color, qreal fontSize);
// Appends blocks[from, end) to a builder that holds renderBlocks of the blocks before `from`,
// each after its separator, so that the builder then holds renderBlocks of all of them; notes
// where each block's text ends in `ends`, when given.
void appendBlocks(StyledTextBuilder& builder, const QList<MarkdownBlock>& blocks, qsizetype from,
                  ConversationColor color, qreal fontSize, QList<qsizetype>* ends = nullptr);
// How many blocks were put into texts by renderBlocks and appendBlocks, in all (for tests and
// benchmarks: a streamed piece puts in the blocks it changed, not every block of its segment).
qint64 appendedBlockCount();
StyledText listText(const QStringList& items, bool ordered, int start, ConversationColor color, qreal fontSize);
// The label before the first "：", or else before the first ":" that white
// space follows, and the rest; none unless both are non-empty and the label is
// short (at most 18 characters) and holds no "，", "。" or "；".
std::optional<std::pair<QString, QString>> listLeadIn(const QString& text);
QString strippingBoldMarkers(const QString& text);
StyledText textTable(const QStringList& headers, const QList<QStringList>& rows, ConversationColor color,
                     qreal fontSize);
QString tableRule(QChar left, QChar junction, QChar right, const QList<int>& widths);
// How many spaces of `font` the text covers, rounded up; at least 1.
int textColumns(const QString& text, const QFont& font);

// --- Plain texts of a bubble ---
StyledText codeText(const QString& content, bool isError, qreal fontSize);
StyledText plainText(const QString& text, qreal fontSize);
StyledText secondaryText(const QString& text, qreal fontSize);
StyledText reasoningText(const QString& text, qreal fontSize);
StyledText styledPlainText(const QString& text, ConversationColor color, qreal fontSize);
// The height of n lines of body text in points; no limit for n below 1.
qreal textHeight(int lineCount, qreal fontSize);

// --- Inline Markdown ---
// Emphasis, strong emphasis, strikethrough, code spans, links and line breaks
// of one block's text become attributes; then web addresses become links.
StyledText inlineMarkdownText(const QString& text, const ConversationFont& font, ConversationColor color,
                              qreal lineSpacing, qreal paragraphSpacing, qreal firstLineHeadIndent, qreal headIndent);
// A copy of the text with every address that is no link yet made one.
StyledText detectingLinks(const StyledText& text);

// --- Cached entry points ---
// Finished texts are cached (whole replies 200, segments and copy bodies 300
// entries each, each cache at most 2 MiB of texts); streaming texts go to one-entry memos of the calling thread.
// The result of a hit is the very value stored.
StyledText attributedTextForMarkdown(const QString& markdown, bool isError, bool isStreaming, qreal fontSize);
StyledText attributedTextForBlocks(const QList<MarkdownBlock>& blocks, bool isError, bool isStreaming, qreal fontSize);
StyledText attributedTextForCopyBody(const QString& copyBody, bool isError, bool isStreaming, qreal fontSize);
// Empties the calling thread's streaming memos (see MarkdownBlockParser::forgetStreamingMemo).
void forgetStreamingMemos();
QString textCacheKey(const QString& markdown, bool isError, qreal fontSize);
QString groupCacheKey(const QList<MarkdownBlock>& blocks, bool isError, qreal fontSize);
QString blockCacheKey(const MarkdownBlock& block, bool isError, qreal fontSize);
// The font size as the shortest numeral that reads back the same, with at
// least one digit after the point ("16.0", "15.5").
QString fontSizeText(qreal fontSize);

}  // namespace ConversationAttributedTextBuilder
