#include "markdown/StreamingTextAccumulator.h"

#include "markdown/MarkdownBlockParser.h"

namespace {

bool isHorizontalSpace(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QStringView trimmedHorizontal(QStringView line) {
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && isHorizontalSpace(line[begin]))
        ++begin;
    while (end > begin && isHorizontalSpace(line[end - 1]))
        --end;
    return line.mid(begin, end - begin);
}

// "^<marker>\s+\S" after the marker has been matched at `from`.
bool spaceThenText(QStringView t, qsizetype from) {
    qsizetype i = from;
    while (i < t.size() && t[i].isSpace())
        ++i;
    return i > from && i < t.size();
}

}  // namespace

bool StreamingTextAccumulator::isSafeSplitLine(QStringView line) {
    const QStringView t = trimmedHorizontal(line);
    if (t.isEmpty() || t.startsWith(QLatin1Char('#')) || t.startsWith(QLatin1Char('>')))
        return true;
    if (t == QLatin1String("---") || t == QLatin1String("***") || t == QLatin1String("___"))
        return true;
    if (t[0] == QLatin1Char('-') || t[0] == QLatin1Char('*') || t[0] == QLatin1Char('+'))
        return spaceThenText(t, 1);
    qsizetype digits = 0;
    while (digits < t.size() && t[digits].isDigit())
        ++digits;
    if (digits > 0 && digits < t.size() && t[digits] == QLatin1Char('.'))
        return spaceThenText(t, digits + 1);
    return false;
}

void StreamingTextAccumulator::SplitScan::advance(QStringView text) {
    while (true) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), scanned);
        if (end < 0)
            return;  // the last line is still arriving
        const QStringView line = text.mid(scanned, end - scanned);
        const QStringView t = trimmedHorizontal(line);
        if (t.startsWith(QLatin1String("```")) || t.startsWith(QLatin1String("~~~"))) {
            inFence = !inFence;
            if (!inFence)
                split = end + 1;
        } else if (!inFence && (line.trimmed().isEmpty() || isSafeSplitLine(line))) {
            split = end + 1;
        }
        scanned = end + 1;
    }
}

std::pair<QString, QString> StreamingTextAccumulator::splitStableAndTail(const QString& text) {
    SplitScan scan;
    scan.advance(text);
    if (scan.split == 0)
        return {QString(), text};
    return {text.left(scan.split - 1), text.mid(scan.split)};
}

QList<AssistantDisplaySegment> StreamingTextAccumulator::mergeStableAndTailSegments(
    const QList<AssistantDisplaySegment>& stable, const QList<AssistantDisplaySegment>& tail) {
    if (stable.isEmpty())
        return tail;
    if (tail.isEmpty())
        return stable;
    const AssistantDisplaySegment& last = stable.last();
    const AssistantDisplaySegment& first = tail.first();
    if (last.kind != AssistantDisplaySegment::Kind::regular || first.kind != AssistantDisplaySegment::Kind::regular)
        return stable + tail;
    QList<AssistantDisplaySegment> result = stable.mid(0, stable.size() - 1);
    AssistantDisplaySegment merged;
    merged.id = last.id + QLatin1String("-merged-") + first.id;
    merged.kind = AssistantDisplaySegment::Kind::regular;
    merged.blocks = last.blocks + first.blocks;
    result.append(merged);
    result.append(tail.mid(1));
    return result;
}

void StreamingTextAccumulator::clearParts() {
    m_stableText.clear();
    m_tailText.clear();
    m_stableSegments.clear();
    m_tailSegments.clear();
    m_segments.clear();
    m_scan = SplitScan();
    m_stableParser.reset();
}

void StreamingTextAccumulator::update(const QString& rawText, bool isStreaming) {
    if (!isStreaming) {
        clearParts();
        m_sourceText.clear();
        return;
    }
    const QString text = MarkdownBlockParser::normalizedLineEnds(rawText);
    if (text.isEmpty()) {
        clearParts();
        return;
    }
    if (text == m_sourceText)
        return;
    // The scan carries over only when the new text continues the old one.
    if (!text.startsWith(m_sourceText) || m_sourceText.isEmpty())
        m_scan = SplitScan();
    m_sourceText = text;
    m_scan.advance(text);

    const qsizetype stableLength = m_scan.split == 0 ? 0 : m_scan.split - 1;
    const QStringView stable = QStringView(text).left(stableLength);
    if (stable != m_stableText) {
        m_stableText = stable.toString();
        m_stableSegments = AssistantDisplaySegment::segments(m_stableParser.parse(m_stableText));
    }
    const QStringView tail = QStringView(text).mid(m_scan.split);
    if (tail != m_tailText) {
        m_tailText = tail.toString();
        m_tailSegments =
            AssistantDisplaySegment::segments(MarkdownBlockParser::parse(m_tailText, true), QStringLiteral("tail-"));
    }
    m_segments = mergeStableAndTailSegments(m_stableSegments, m_tailSegments);
}
