// A streaming reply shows at each prefix what that prefix shows parsed at once, however its text
// arrived: a line at a time, in pieces of any length, or a long stretch at once, which the parsers
// settle a stretch at a time. Held against each other at every prefix:
// - the incremental block parser and one parse of the prefix, streaming and finished;
// - the bubble's segment choice fed piece by piece and a fresh one given the prefix, and the
//   segments it calls unchanged against those it gave before;
// - the finished reply as the stream ends it and as one parse gives it;
// - a long text parsed in pieces and in one cmark parse.
// Built with short stretches (ZUMVEL_SHORT_PARSE_STRETCHES), so that short inputs cross every seam
// between stretches that replies of megabytes cross.
//
// The input is either a text as it is (last byte 0) or the choices of one of two small grammars of
// what crosses those seams (last byte 1 in 4: lines; 3 in 4: blocks; even: drawn from the input, below): lists nested
// with fences, fences at any indentation, setext headings, lazy lines, reference definitions, copy tags, tables, HTML
// and CR LF line ends; list items holding fences that close nothing. Its last bytes cut the text into the pieces it
// arrives in.
#include "markdown/AssistantDisplaySegment.h"
#include "markdown/AssistantSegmentChooser.h"
#include "markdown/IncrementalBlockParser.h"
#include "markdown/MarkdownBlockParser.h"
#include "markdown/ParseStretches.h"

#include <fuzzer/FuzzedDataProvider.h>

#include "MarkdownFuzzApplication.h"
#include "MarkdownTestDump.h"
#include "StreamingMarkdownLines.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

static_assert(ParseStretches::divisor > 1, "the streaming fuzz target needs short parse stretches");

namespace {

// Long enough to cross every seam between stretches of the fuzzing build (the longest, a table
// parsed in pieces of rows, from 256 characters), short enough for fresh parses at each of some
// fifty prefixes many times a second: what an input costs grows with the square of its length.
constexpr qsizetype kLongestText = 320;
constexpr qsizetype kMostPieces = 24;
// More than a text of the grammar and its pieces read.
constexpr size_t kDrawnChoices = 1024;

// A reply as blocks, most of them list items holding what a reply puts in them: fence lines at the
// item's own indentation (or a column off it), with info strings or other runs that close nothing,
// code and text lines, blank lines. Where the document reads an item's fence as ended by the item's
// end, the streaming repair may still read it as open, and the paragraphs after it, cut from the
// stream as settled, must be read as the repair reads them from the start. Such a text takes many
// choices from the line grammar, and only a few from this one.
QString blocksFrom(FuzzedDataProvider& data) {
    static constexpr const char* markers[] = {"- ", "* ", "1. ", "2) ", "-   ", "10. ", "- ", "1. "};
    static constexpr const char* fences[] = {"```", "~~~", "```js", "~~~ text", "````", "``` py", "```", "~~~~"};
    static constexpr const char* words[] = {"Para one",        "Last **bold",  "Text with `code", "a __b__ and ~~gone",
                                            "[link](http://x", "code ** line", "Last **bold",     "Text"};
    QString text;
    text.reserve(kLongestText + 64);
    qsizetype lastBlock = 0;
    const auto append = [&](QStringView line) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += line;
    };
    const auto indented = [](qsizetype columns, const char* line) {
        return QString(std::max<qsizetype>(columns, 0), QLatin1Char(' ')) + QLatin1String(line);
    };
    const int blocks = data.ConsumeIntegralInRange(2, 12);
    for (int i = 0; i < blocks && data.remaining_bytes() > 0 && text.size() < kLongestText; ++i) {
        const uint8_t kind = data.ConsumeIntegral<uint8_t>();
        const qsizetype blockStart = text.size();
        switch (kind % 8) {
            case 0:
            case 1:
            case 2: {  // a list item and what it holds
                const char* marker = markers[(kind >> 3) % std::size(markers)];
                const qsizetype width = qstrlen(marker);
                append(QString::fromLatin1(marker) + QLatin1String(words[(kind >> 6) % std::size(words)]));
                for (int n = data.ConsumeIntegralInRange(0, 4); n > 0; --n) {
                    const uint8_t body = data.ConsumeIntegral<uint8_t>();
                    // Mostly at the item's indentation; now and then a column off it, or at the margin.
                    static constexpr int offsets[] = {0, 0, 0, 0, 0, 0, 1, -100};
                    const qsizetype columns = width + offsets[(body >> 2) % std::size(offsets)];
                    if (body % 4 != 3)
                        append(indented(columns, fences[(body >> 5) % std::size(fences)]));
                    else if (body & 0x80)
                        append(QString());
                    else
                        append(indented(columns, words[(body >> 5) % std::size(words)]));
                }
                break;
            }
            case 3: {  // a fence at the margin, or up to three columns in
                const uint8_t fence = data.ConsumeIntegral<uint8_t>();
                append(indented(fence % 4, fences[(fence >> 2) % std::size(fences)]));
                append(QString::fromLatin1(words[(fence >> 5) % std::size(words)]));
                break;
            }
            case 4:
            case 5:
                append(QString::fromLatin1(words[(kind >> 3) % std::size(words)]));
                break;
            case 6:
                append(QString::fromUtf8(StreamingMarkdownLines::lines[data.ConsumeIntegral<uint8_t>() %
                                                                       std::size(StreamingMarkdownLines::lines)]));
                break;
            default: {  // the block before once more
                const QString last = text.mid(lastBlock);
                append(last.startsWith(QLatin1Char('\n')) ? last.mid(1) : last);
                break;
            }
        }
        lastBlock = blockStart;
        if ((kind >> 3) % 4 != 0)
            append(QString());  // a blank line after it
    }
    if (data.ConsumeBool())
        text += QLatin1Char('\n');
    return text.left(kLongestText);
}

QString textFrom(FuzzedDataProvider& data) {
    const uint8_t grammar = data.ConsumeIntegral<uint8_t>();
    if (grammar == 0)
        return QString::fromStdString(data.ConsumeRandomLengthString(2048)).left(kLongestText);
    if (grammar % 4 != 1)
        return blocksFrom(data);
    // Each step a line, or the last line or last few lines again a few times: a reply of many alike
    // blocks crosses the seams between stretches more often, and a line twice makes a fence that
    // closes nothing, or a paragraph of two lines.
    // A few kinds of line for the whole text, as a reply has: texts where one kind of line rules
    // any of them out (a reference definition, HTML) are read whole, or by other rules.
    QList<const char*> palette;
    for (int n = data.ConsumeIntegralInRange(1, 8); n > 0; --n)
        palette.append(
            StreamingMarkdownLines::lines[data.ConsumeIntegral<uint8_t>() % std::size(StreamingMarkdownLines::lines)]);
    // Made only as long as it is read: the repeats of many lines many times, joined and cut to
    // length, made texts of megabytes.
    QString text;
    text.reserve(kLongestText + 64);
    QList<qsizetype> lineStarts;
    const auto append = [&](QStringView line) {
        if (!lineStarts.isEmpty())
            text += QLatin1Char('\n');
        lineStarts.append(text.size());
        text += line;
    };
    const int steps = data.ConsumeIntegralInRange(1, 80);
    for (int i = 0; i < steps && data.remaining_bytes() > 0 && text.size() < kLongestText; ++i) {
        const uint8_t pick = data.ConsumeIntegral<uint8_t>();
        if (pick >= 0xF0 && !lineStarts.isEmpty()) {
            const qsizetype count = std::min<qsizetype>(lineStarts.size(), pick - 0xEF);
            const QString last = text.mid(lineStarts[lineStarts.size() - count]);
            const QStringList lastLines = last.split(QLatin1Char('\n'));
            for (int n = data.ConsumeIntegralInRange(1, 40); n > 0 && text.size() < kLongestText; --n) {
                for (const QString& line : lastLines)
                    append(line);
            }
            continue;
        }
        QString line = QString::fromUtf8(palette[pick % palette.size()]);
        if (pick >= 0xE0) {
            // A line that only a character tells apart from one of the above.
            line.insert(data.ConsumeIntegralInRange<qsizetype>(0, line.size()),
                        QChar(" `~*_-#>|<\\"[data.ConsumeIntegralInRange(0, 10)]));
        }
        const uint8_t end = data.ConsumeIntegral<uint8_t>();
        if ((end & 0x0F) == 0)
            line += QLatin1Char('\r');  // ended "\r\n"
        append(line);
        if (end & 0x30)
            append(QString());  // a blank line after it
    }
    if (data.ConsumeBool())
        text += QLatin1Char('\n');
    return text.left(kLongestText);
}

// The ends of the pieces the text arrives in, the last one its end.
QList<qsizetype> piecesFrom(FuzzedDataProvider& data, const QString& text) {
    QList<qsizetype> ends;
    uint8_t mode = data.ConsumeIntegral<uint8_t>() % 4;
    if (mode == 2 && text.size() > kMostPieces)
        mode = 1;
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype next = at + 1;
        switch (mode) {
            case 0: {  // a line at a time
                const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), at);
                next = lineEnd < 0 ? text.size() : lineEnd + 1;
                break;
            }
            case 1:  // pieces of any length
                next = at + data.ConsumeIntegralInRange<qsizetype>(1, 24);
                break;
            case 2:  // a character at a time
                break;
            default:  // now and then a long stretch at once
                next = at + (data.ConsumeBool() ? data.ConsumeIntegralInRange<qsizetype>(100, 600)
                                                : data.ConsumeIntegralInRange<qsizetype>(1, 8));
                break;
        }
        at = std::min(next, text.size());
        if (ends.size() + 1 >= kMostPieces)
            at = text.size();
        ends.append(at);
    }
    return ends;
}

QString escaped(const QString& text) {
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\') + c;
        else
            out += c;
    }
    return out;
}

QString piecesText(const QList<qsizetype>& ends) {
    QStringList pieces;
    for (const qsizetype e : ends)
        pieces.append(QString::number(e));
    return pieces.join(QLatin1Char(' '));
}

// The parts of a display alike whatever their ids.
bool sameContent(const QList<AssistantDisplaySegment>& a, const QList<AssistantDisplaySegment>& b) {
    return a.size() == b.size() &&
           std::equal(a.cbegin(), a.cend(), b.cbegin(), [](const auto& x, const auto& y) { return x.sameContent(y); });
}

// Compared as they are, and printed only when they differ: printed at every prefix, they cost more
// than the parses they print.
[[noreturn]] void reportDifference(const char* what, const QString& text, const QList<qsizetype>& ends, qsizetype end,
                                   const QString& got, const QString& expected) {
    std::fprintf(stderr,
                 "DIFFERENCE: %s\ntext: \"%s\"\npieces ending at: %s\nat %lld: \"%s\"\ngot:\n%s\nexpected:\n%s\n", what,
                 qPrintable(escaped(text)), qPrintable(piecesText(ends)), static_cast<long long>(end),
                 qPrintable(escaped(text.left(end))), qPrintable(got), qPrintable(expected));
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0 || size > 4096)
        return 0;
    // A grammar's choices go on, once the input's own run out, with bytes drawn from what the input
    // holds; an input whose last byte is even, and one in four of the others, has all its choices
    // drawn: any change to it gives a whole new text of the grammar, whatever the corpus has grown
    // to hold. Where only the input's bytes were read (zeros after), most of
    // what a mutation made was the text before it or a short one, and a text of the shape a seam
    // needs (a list item's fence, lines in it that close nothing, two paragraphs after the list, a
    // line the repair completes) came some thousands of inputs apart.
    const bool grammar = bytes[size - 1] != 0;
    std::vector<uint8_t> input;
    if (grammar) {
        uint64_t state = 0xcbf29ce484222325;
        for (size_t i = 0; i < size; ++i)
            state = (state ^ bytes[i]) * 0x100000001b3;
        input.resize(kDrawnChoices);
        for (uint8_t& b : input) {
            state += 0x9e3779b97f4a7c15;  // splitmix64
            uint64_t z = state;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
            z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
            b = static_cast<uint8_t>(z ^ (z >> 31));
        }
    }
    // The first drawn byte is one that no grammar reads.
    const bool drawn = grammar && (bytes[size - 1] % 2 == 0 || input.front() % 4 == 0);
    // Integral choices are read from the end: the input's bytes first, then the drawn ones before
    // them. A drawn text is of the line grammar one time in eight, else of the block grammar.
    if (drawn)
        input.push_back(input.back() % 8 == 0 ? 1 : 3);
    else
        input.insert(input.end(), bytes, bytes + size);
    FuzzedDataProvider data(input.data(), input.size());
    const QString text = textFrom(data);
    if (text.isEmpty())
        return 0;
    const QList<qsizetype> ends = piecesFrom(data, text);
    // Bytes of a grammar's input that nothing reads: mutations there change nothing, and a corpus of
    // such inputs (mutations grow them) spent most runs on those changes. The input is tried, not kept.
    const size_t unread =
        grammar ? std::max<size_t>(data.remaining_bytes(), kDrawnChoices) - kDrawnChoices : data.remaining_bytes();
    const int verdict = grammar && !drawn && unread > 0 ? -1 : 0;
    // What an input reads as, for whoever makes or checks a seed of the grammar.
    static const bool show = qEnvironmentVariableIsSet("ZUMVEL_FUZZ_SHOW");
    if (show)
        std::fprintf(stderr, "text: \"%s\"\npieces ending at: %s\nbytes not read: %zu\n", qPrintable(escaped(text)),
                     qPrintable(piecesText(ends)), unread);

    IncrementalBlockParser streaming(true);
    IncrementalBlockParser finished(false);
    AssistantSegmentChooser chooser;
    QList<AssistantDisplaySegment> previous;
    for (const qsizetype end : ends) {
        const QString prefix = text.left(end);
        for (IncrementalBlockParser* parser : {&streaming, &finished}) {
            const bool isStreaming = parser == &streaming;
            const QList<MarkdownBlock> fed = parser->parse(prefix);
            const QList<MarkdownBlock> atOnce = MarkdownBlockParser::parseBlocks(prefix, isStreaming);
            if (fed != atOnce)
                reportDifference(isStreaming ? "the streaming parse fed in pieces" : "the finished parse fed in pieces",
                                 text, ends, end, MarkdownTestDump::blocks(fed), MarkdownTestDump::blocks(atOnce));
        }
        const QList<AssistantDisplaySegment> segments = chooser.assistantSegments(prefix, true);
        AssistantSegmentChooser fresh;
        const QList<AssistantDisplaySegment>& given = fresh.assistantSegments(prefix, true);
        if (!sameContent(segments, given))
            reportDifference("the streaming display fed in pieces", text, ends, end,
                             MarkdownTestDump::segments(segments, false), MarkdownTestDump::segments(given, false));
        // A view redraws only the segments after those the chooser calls unchanged.
        const qsizetype unchanged = chooser.unchangedCount();
        if (segments.mid(0, unchanged) != previous.mid(0, unchanged))
            reportDifference("the segments called unchanged", text, ends, end,
                             MarkdownTestDump::segments(segments.mid(0, unchanged)),
                             MarkdownTestDump::segments(previous.mid(0, unchanged)));
        previous = segments;
    }
    const QList<AssistantDisplaySegment> ended = chooser.assistantSegments(text, false);
    const QList<AssistantDisplaySegment> whole =
        AssistantDisplaySegment::segments(MarkdownBlockParser::parseBlocks(text, false));
    if (!sameContent(ended, whole))
        reportDifference("the finished reply after its stream", text, ends, text.size(),
                         MarkdownTestDump::segments(ended, false), MarkdownTestDump::segments(whole, false));
    for (const bool isStreaming : {false, true}) {
        const QList<MarkdownBlock> inPieces = MarkdownBlockParser::parseMarkdownText(text, isStreaming);
        const QList<MarkdownBlock> inOne =
            MarkdownBlockParser::detail::parseOrdinaryText(text, isStreaming, true, true).blocks;
        if (inPieces != inOne)
            reportDifference(isStreaming ? "a streaming text parsed in pieces" : "a finished text parsed in pieces",
                             text, ends, text.size(), MarkdownTestDump::blocks(inPieces),
                             MarkdownTestDump::blocks(inOne));
    }
    return verdict;
}
