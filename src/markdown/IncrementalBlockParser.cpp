#include "markdown/IncrementalBlockParser.h"

#include "markdown/AssistantCopyMarkup.h"
#include "markdown/MarkdownBlockParser.h"
#include "markdown/ParseStretches.h"

#include <algorithm>

namespace {

bool isBlankLine(QStringView line) {
    return line.trimmed().isEmpty();
}

// cmark-gfm keeps some sixty times a text's size in nodes while it parses it (a row, a cell, a
// piece of inline text each a node): megabytes that arrive at once (a stream that outran its
// display, a reply opened while it streams) parsed in one go took hundreds of megabytes for a
// moment. A new part longer than this is parsed a stretch of about this long at a time instead.
constexpr qsizetype kStepCharacters = ParseStretches::characters(64 * 1024);

}  // namespace

void IncrementalBlockParser::reset() {
    dropSettled();
    m_restBlocks.clear();
    m_haveLast = false;
    m_lastText.clear();
    m_lastLength = 0;
}

void IncrementalBlockParser::forgetSettledBlocks() {
    m_forgottenBlocks += m_settledBlocks.size();
    m_settledBlocks.clear();
}

void IncrementalBlockParser::dropSettled() {
    if (m_cut > 0 || !m_settledBlocks.isEmpty() || m_forgottenBlocks > 0)
        ++m_restarts;
    m_forgottenBlocks = 0;
    m_cut = 0;
    m_settledBlocks.clear();
}

QList<MarkdownBlock> IncrementalBlockParser::parse(const QString& text) {
    update(text);
    return m_settledBlocks + m_restBlocks;
}

void IncrementalBlockParser::update(const QString& receivedText) {
    if (!m_isStreaming) {
        updateText(receivedText, receivedText.size(), &receivedText);
        return;
    }
    // The same hold-back as the streaming parse of the whole text.
    const QString text = AssistantCopyMarkup::withoutPartialTagAtEnd(receivedText);
    updateText(text, text.size(), &receivedText);
}

void IncrementalBlockParser::update(const QString& source, qsizetype length) {
    if (m_isStreaming) {
        update(source.left(length));
        return;
    }
    updateText(source, std::clamp<qsizetype>(length, 0, source.size()), nullptr);
}

void IncrementalBlockParser::updateText(const QString& source, qsizetype length, const QString* received) {
    const QStringView text = QStringView(source).left(length);
    const QStringView last = QStringView(m_lastText).left(m_lastLength);
    if (m_haveLast && text == last)
        return;
    settleInSteps(source, length);
    parseFromCut(source, length, received);
}

bool IncrementalBlockParser::continuesSettled(QStringView text) const {
    if (text.size() <= m_cut)
        return false;
    // The steps of one update read the same text: nothing to compare.
    return text.data() == m_lastText.constData() || text.left(m_cut) == QStringView(m_lastText).left(m_cut);
}

void IncrementalBlockParser::settleInSteps(const QString& source, qsizetype length) {
    const QStringView text = QStringView(source).left(length);
    if (m_cut > 0 && !continuesSettled(text))
        dropSettled();
    if (text.size() - m_cut <= 2 * kStepCharacters)
        return;
    // The whole-text rules read the whole rest: such a text is parsed whole below.
    const QStringView rest = text.mid(m_cut);
    if (rest.contains(QLatin1Char('\r')) || rest.contains(QLatin1String("]:")))
        return;
    // Each step is a text the stream could have stopped at (it ends with a line), so that what it
    // settles is what one parse of the whole settles. A step that settles nothing (a block longer
    // than a step) leaves the rest to one parse, as before: stepping on would parse it again and
    // again.
    while (text.size() - m_cut > 2 * kStepCharacters) {
        const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), m_cut + kStepCharacters);
        if (lineEnd < 0 || lineEnd + 1 >= text.size())
            return;
        const qsizetype before = m_cut;
        parseFromCut(source, lineEnd + 1, nullptr);
        if (m_cut <= before)
            return;
    }
}

void IncrementalBlockParser::parseFromCut(const QString& source, qsizetype length, const QString* received) {
    const QStringView text = QStringView(source).left(length);
    // The settled part is read from the last text itself: a copy of it would cost as much as
    // the text is long every time the cut moves.
    if (m_cut > 0 && !continuesSettled(text))
        dropSettled();
    m_haveLast = true;
    m_lastText = source;
    m_lastLength = length;

    const QStringView rest = text.mid(m_cut);
    // Whole-text rules: escaped newlines are repaired only in a text without a
    // real newline; reference definitions resolve across blocks.
    if (rest.contains(QLatin1Char('\r')) || rest.contains(QLatin1String("]:")) ||
        (m_cut == 0 && !text.contains(QLatin1Char('\n')))) {
        dropSettled();
        m_restBlocks = MarkdownBlockParser::parseBlocks(received ? *received : source.left(length), m_isStreaming);
        return;
    }

    const QString normalized = MarkdownBlockParser::normalizeBulletGlyphs(rest.toString());
    QList<qsizetype> lineStarts{0};
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest[i] == QLatin1Char('\n'))
            lineStarts.append(i + 1);
    }
    const qsizetype completeLines = lineStarts.size() - 1;
    const auto lineAt = [&](qsizetype index) {
        const qsizetype begin = lineStarts[index];
        const qsizetype end = index + 1 < lineStarts.size() ? lineStarts[index + 1] - 1 : rest.size();
        return rest.mid(begin, end - begin);
    };

    QList<qsizetype> starts;
    const QList<AssistantCopyMarkup::Segment> segments = AssistantCopyMarkup::segments(normalized, &starts);
    QList<MarkdownBlock> restBlocks;
    qsizetype bestCut = 0;
    qsizetype blocksBeforeCut = 0;
    qsizetype counted = 0;    // position up to which newlines of `normalized` are counted
    qsizetype lineIndex = 0;  // newlines before `counted`
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const AssistantCopyMarkup::Segment& segment = segments[i];
        if (segment.isCopyBody) {
            const QString body = segment.text.trimmed();
            if (!body.isEmpty())
                restBlocks.append(MarkdownBlock::copyBody(body));
            continue;
        }
        for (; counted < starts[i]; ++counted) {
            if (normalized[counted] == QLatin1Char('\n'))
                ++lineIndex;
        }
        const bool continuation = m_cut > 0 && starts[i] == 0;
        const MarkdownBlockParser::detail::OrdinaryParse parsed = MarkdownBlockParser::detail::parseOrdinaryText(
            segment.text, m_isStreaming, !continuation, true, i + 1 == segments.size());
        for (qsizetype j = 1; j < parsed.starts.size(); ++j) {
            const MarkdownBlockParser::detail::NodeStart& start = parsed.starts[j];
            const qsizetype line = lineIndex + parsed.leadingNewlines + start.line - 1;
            // The node before must end on a known line before a blank one. A
            // table made from the end of a paragraph claims the paragraph's
            // first line while the rest of the paragraph, a node without a
            // position, stands before it: no clean boundary.
            if (start.column != 1 || start.previousEndLine < 1 || start.previousEndLine >= start.line - 1 || line < 1 ||
                line >= completeLines)
                continue;
            if (start.firstBlock == 0 && !continuation)
                continue;
            // The streaming repair reads the fences of the whole chunk: a cut must leave it reading
            // the rest as it reads it from the chunk's start.
            if (m_isStreaming &&
                (start.fenceLinesBefore < 0 || start.fenceLinesBefore % 2 != 0 || start.insideTrackedFence))
                continue;
            const QStringView first = lineAt(line);
            if (first.isEmpty() || first[0].isSpace() || first[0] == QLatin1Char('<') || !isBlankLine(lineAt(line - 1)))
                continue;
            bestCut = lineStarts[line];
            blocksBeforeCut = restBlocks.size() + start.firstBlock;
        }
        restBlocks.append(parsed.blocks);
    }

    if (settledBlockCount() == 0 && restBlocks.isEmpty() &&
        !(m_isStreaming && MarkdownBlockParser::detail::showsNothingYet(normalized)))
        restBlocks = MarkdownBlockParser::detail::fallbackBlocks(normalized);
    if (bestCut > 0) {
        m_settledBlocks.append(restBlocks.mid(0, blocksBeforeCut));
        restBlocks.remove(0, blocksBeforeCut);
        m_cut += bestCut;
    }
    m_restBlocks = restBlocks;
}
