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
// The input is either a text as it is (first byte even) or the choices of a small grammar of what
// crosses those seams: lists nested with fences, fences at any indentation, setext headings, lazy
// lines, reference definitions, copy tags, tables, HTML and CR LF line ends. Its last bytes cut the
// text into the pieces it arrives in.
#include "markdown/AssistantDisplaySegment.h"
#include "markdown/AssistantSegmentChooser.h"
#include "markdown/IncrementalBlockParser.h"
#include "markdown/MarkdownBlockParser.h"
#include "markdown/ParseStretches.h"

#include <fuzzer/FuzzedDataProvider.h>

#include "MarkdownFuzzApplication.h"
#include "MarkdownTestDump.h"
#include "StreamingMarkdownLines.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

static_assert(ParseStretches::divisor > 1, "the streaming fuzz target needs short parse stretches");

namespace {

// Long enough to cross several stretches of the fuzzing build, short enough for a fresh parse at
// each of a few hundred prefixes.
constexpr qsizetype kLongestText = 2000;
constexpr qsizetype kMostPieces = 120;

QString textFrom(FuzzedDataProvider& data) {
    if ((data.ConsumeIntegral<uint8_t>() & 1) == 0)
        return QString::fromStdString(data.ConsumeRandomLengthString(2048));
    // Each step a line, or the last few lines again a few times: a reply of many alike blocks
    // crosses the seams between stretches more often.
    // A few kinds of line for the whole text, as a reply has: texts where one kind of line rules
    // any of them out (a reference definition, HTML) are read whole, or by other rules.
    QList<const char*> palette;
    for (int n = data.ConsumeIntegralInRange(1, 8); n > 0; --n)
        palette.append(
            StreamingMarkdownLines::lines[data.ConsumeIntegral<uint8_t>() % std::size(StreamingMarkdownLines::lines)]);
    QStringList lines;
    const int steps = data.ConsumeIntegralInRange(1, 80);
    for (int i = 0; i < steps && data.remaining_bytes() > 0; ++i) {
        const uint8_t pick = data.ConsumeIntegral<uint8_t>();
        if (pick >= 0xF0 && !lines.isEmpty()) {
            const QStringList last = lines.mid(lines.size() - std::min<qsizetype>(lines.size(), pick - 0xEE));
            for (int n = data.ConsumeIntegralInRange(1, 40); n > 0; --n)
                lines += last;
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
        lines.append(line);
        if (end & 0x30)
            lines.append(QString());  // a blank line after it
    }
    QString text = lines.join(QLatin1Char('\n'));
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

void requireSame(const char* what, const QString& text, const QList<qsizetype>& ends, qsizetype end, const QString& got,
                 const QString& expected) {
    if (got == expected)
        return;
    QStringList pieces;
    for (const qsizetype e : ends)
        pieces.append(QString::number(e));
    std::fprintf(stderr,
                 "DIFFERENCE: %s\ntext: \"%s\"\npieces ending at: %s\nat %lld: \"%s\"\ngot:\n%s\nexpected:\n%s\n", what,
                 qPrintable(escaped(text)), qPrintable(pieces.join(QLatin1Char(' '))), static_cast<long long>(end),
                 qPrintable(escaped(text.left(end))), qPrintable(got), qPrintable(expected));
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size > 4096)
        return 0;
    FuzzedDataProvider data(bytes, size);
    const QString text = textFrom(data);
    if (text.isEmpty())
        return 0;
    const QList<qsizetype> ends = piecesFrom(data, text);

    IncrementalBlockParser streaming(true);
    IncrementalBlockParser finished(false);
    AssistantSegmentChooser chooser;
    QList<AssistantDisplaySegment> previous;
    for (const qsizetype end : ends) {
        const QString prefix = text.left(end);
        requireSame("the streaming parse fed in pieces", text, ends, end,
                    MarkdownTestDump::blocks(streaming.parse(prefix)),
                    MarkdownTestDump::blocks(MarkdownBlockParser::parseBlocks(prefix, true)));
        requireSame("the finished parse fed in pieces", text, ends, end,
                    MarkdownTestDump::blocks(finished.parse(prefix)),
                    MarkdownTestDump::blocks(MarkdownBlockParser::parseBlocks(prefix, false)));
        const QList<AssistantDisplaySegment> segments = chooser.assistantSegments(prefix, true);
        AssistantSegmentChooser fresh;
        requireSame("the streaming display fed in pieces", text, ends, end, MarkdownTestDump::segments(segments, false),
                    MarkdownTestDump::segments(fresh.assistantSegments(prefix, true), false));
        // A view redraws only the segments after those the chooser calls unchanged.
        const qsizetype unchanged = chooser.unchangedCount();
        requireSame("the segments called unchanged", text, ends, end,
                    MarkdownTestDump::segments(segments.mid(0, unchanged)),
                    MarkdownTestDump::segments(previous.mid(0, unchanged)));
        previous = segments;
    }
    requireSame("the finished reply after its stream", text, ends, text.size(),
                MarkdownTestDump::segments(chooser.assistantSegments(text, false), false),
                MarkdownTestDump::segments(
                    AssistantDisplaySegment::segments(MarkdownBlockParser::parseBlocks(text, false)), false));
    for (const bool isStreaming : {false, true}) {
        requireSame(isStreaming ? "a streaming text parsed in pieces" : "a finished text parsed in pieces", text, ends,
                    text.size(), MarkdownTestDump::blocks(MarkdownBlockParser::parseMarkdownText(text, isStreaming)),
                    MarkdownTestDump::blocks(
                        MarkdownBlockParser::detail::parseOrdinaryText(text, isStreaming, true, true).blocks));
    }
    return 0;
}
