#include "markdown/StreamingTextAccumulator.h"

#include "markdown/AssistantCopyMarkup.h"
#include "markdown/MarkdownBlockParser.h"

#include <algorithm>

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

bool isListItemLine(QStringView t) {
    if (t.isEmpty())
        return false;
    if (t[0] == QLatin1Char('-') || t[0] == QLatin1Char('*') || t[0] == QLatin1Char('+'))
        return spaceThenText(t, 1);
    qsizetype digits = 0;
    while (digits < t.size() && t[digits].isDigit())
        ++digits;
    return digits > 0 && digits < t.size() && t[digits] == QLatin1Char('.') && spaceThenText(t, digits + 1);
}

bool isFenceLine(QStringView t) {
    return t.startsWith(QLatin1String("```")) || t.startsWith(QLatin1String("~~~"));
}

bool hasCopyTag(QStringView line) {
    return line.contains(QLatin1Char('<')) && (line.contains(AssistantCopyMarkup::openingTag, Qt::CaseInsensitive) ||
                                               line.contains(AssistantCopyMarkup::closingTag, Qt::CaseInsensitive));
}

}  // namespace

bool StreamingTextAccumulator::isSafeSplitLine(QStringView line) {
    const QStringView t = trimmedHorizontal(line);
    if (t.isEmpty() || t.startsWith(QLatin1Char('#')) || t.startsWith(QLatin1Char('>')))
        return true;
    if (t == QLatin1String("---") || t == QLatin1String("***") || t == QLatin1String("___"))
        return true;
    return isListItemLine(t);
}

// Reads the copy tags of one line in the order the copy markup reader finds
// them; true when the line leaves no copy block open and holds nothing after
// its last tag.
bool StreamingTextAccumulator::SplitScan::readCopyTags(QStringView line) {
    qsizetype at = 0;
    qsizetype afterLastTag = 0;
    while (true) {
        const QLatin1StringView tag = inCopy ? AssistantCopyMarkup::closingTag : AssistantCopyMarkup::openingTag;
        const qsizetype found = line.indexOf(tag, at, Qt::CaseInsensitive);
        if (found < 0)
            break;
        inCopy = !inCopy;
        at = afterLastTag = found + tag.size();
    }
    // A closing tag outside a copy block is dropped from the text.
    const qsizetype stray = line.lastIndexOf(AssistantCopyMarkup::closingTag, -1, Qt::CaseInsensitive);
    if (stray >= 0)
        afterLastTag = std::max(afterLastTag, stray + AssistantCopyMarkup::closingTag.size());
    return !inCopy && line.mid(afterLastTag).trimmed().isEmpty();
}

// Settles a held split point by the line that follows it.
void StreamingTextAccumulator::SplitScan::resolveHold(QStringView line, bool startsBlock) {
    const bool blank = line.trimmed().isEmpty();
    const bool indented = !blank && isHorizontalSpace(line[0]);
    bool confirmed = false;
    switch (hold) {
        case Hold::none:
            return;
        case Hold::quote:
            // Any text line may continue the quote, lazily or after ">".
            confirmed = blank;
            break;
        case Hold::item:
            // An indented line continues the item; so does plain text (lazily). A
            // blank line decides nothing: the blank line's own hold takes over.
            confirmed = !blank && !indented && startsBlock;
            break;
        case Hold::blank:
            // After a blank line only an indented line continues what came before
            // (an item, or an indented code block that would lose its indent).
            confirmed = !blank && !indented;
            break;
    }
    if (confirmed)
        split = held;
    hold = Hold::none;
}

void StreamingTextAccumulator::SplitScan::holdAt(qsizetype position, Hold kind) {
    hold = kind;
    held = position;
}

void StreamingTextAccumulator::SplitScan::advance(QStringView text) {
    while (true) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), scanned);
        if (end < 0)
            return;  // the last line is still arriving
        const QStringView line = text.mid(scanned, end - scanned);
        scanned = end + 1;
        const QStringView t = trimmedHorizontal(line);
        const bool blank = line.trimmed().isEmpty();
        const bool indented = !blank && isHorizontalSpace(line[0]);

        // Copy tags cut the text before any Markdown is read: nothing inside a
        // copy block is a split point, and a block closing on its own line is one.
        if (inCopy || hasCopyTag(line)) {
            if (!inCopy)
                resolveHold(line, false);
            hold = Hold::none;
            inFence = false;
            inList = false;
            previousBlank = false;
            if (readCopyTags(line))
                split = end + 1;
            continue;
        }
        if (isFenceLine(t)) {
            if (!inFence) {
                resolveHold(line, true);
                if (!indented)
                    inList = false;  // a fence at the margin is no part of an item
            }
            inFence = !inFence;
            if (!inFence) {
                if (inList)
                    holdAt(end + 1, Hold::item);
                else
                    split = end + 1;
            }
            previousBlank = false;
            continue;
        }
        if (inFence)
            continue;
        const bool safe = blank || isSafeSplitLine(line);
        resolveHold(line, safe);
        if (isListItemLine(t))
            inList = true;
        else if (!blank && !indented && (previousBlank || safe))
            inList = false;  // a block at the margin ends the list
        previousBlank = blank;
        if (blank)
            holdAt(end + 1, Hold::blank);
        else if (inList && safe)
            holdAt(end + 1, Hold::item);
        else if (t.startsWith(QLatin1Char('>')))
            holdAt(end + 1, Hold::quote);
        else if (safe)
            split = end + 1;
    }
}

qsizetype StreamingTextAccumulator::SplitScan::tailStart(QStringView text) const {
    // The line still arriving can confirm a held split point already when what
    // it has shown cannot change with more characters: its first character
    // after a blank line; a new item, heading, quote or fence after an item.
    if (hold == Hold::none || scanned >= text.size())
        return split;
    const QStringView arriving = text.mid(scanned);
    if (arriving.trimmed().isEmpty() || isHorizontalSpace(arriving[0]))
        return split;
    if (hold == Hold::blank)
        return held;
    const QStringView t = trimmedHorizontal(arriving);
    const bool startsBlock =
        isListItemLine(t) || t.startsWith(QLatin1Char('#')) || t.startsWith(QLatin1Char('>')) || isFenceLine(t);
    return hold == Hold::item && startsBlock ? held : split;
}

std::pair<QString, QString> StreamingTextAccumulator::splitStableAndTail(const QString& text) {
    SplitScan scan;
    scan.advance(text);
    const qsizetype tailStart = scan.tailStart(text);
    if (tailStart == 0)
        return {QString(), text};
    return {text.left(tailStart - 1), text.mid(tailStart)};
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
    m_stableSource.clear();
    m_stableLength = 0;
    m_tailText.clear();
    m_tailSegments.clear();
    m_segments.restart();
    m_scan = SplitScan();
    m_stable.reset();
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
    // One comparison of what was received before tells whether the new text continues it; then
    // the scan carries over, and the stable part, a prefix of both, is unchanged when its length is.
    const bool continues = !m_sourceText.isEmpty() && text.size() >= m_sourceText.size() &&
                           QStringView(text).left(m_sourceText.size()) == QStringView(m_sourceText);
    if (continues && text.size() == m_sourceText.size())
        return;
    if (!continues)
        m_scan = SplitScan();
    m_sourceText = text;
    m_scan.advance(text);
    const qsizetype tailStart = m_scan.tailStart(text);

    const qsizetype stableLength = tailStart == 0 ? 0 : tailStart - 1;
    const QStringView stable = QStringView(text).left(stableLength);
    if (continues ? stableLength != m_stableLength
                  : stable != QStringView(m_stableSource).left(m_stableLength)) {
        // Kept as the received text and a length: a copy of the stable part at every update
        // would cost what the reply holds.
        m_stableSource = text;
        m_stableLength = stableLength;
        m_stable.update(m_stableSource, m_stableLength);
    }
    const QStringView tail = QStringView(text).mid(tailStart);
    if (tail != m_tailText) {
        m_tailText = tail.toString();
        m_tailSegments =
            AssistantDisplaySegment::segments(MarkdownBlockParser::parse(m_tailText, true), QStringLiteral("tail-"));
    }
    // The stable part's closed segments end with a special one, never fused with the tail: only
    // its open ones are.
    if (m_stable.restarts() != m_segmentsStableRestarts) {
        m_segments.restart();
        m_segmentsStableClosed = 0;
        m_segmentsStableRestarts = m_stable.restarts();
    }
    m_segments.beginUpdate();
    m_segments.appendSettled(m_stable.closedSegments(), m_segmentsStableClosed);
    m_segmentsStableClosed = m_stable.closedSegments().size();
    m_segments.appendUnsettled(mergeStableAndTailSegments(m_stable.openSegments(), m_tailSegments));
}

std::optional<QList<AssistantDisplaySegment>> StreamingTextAccumulator::finishedSegments(const QString& text) {
    if (m_sourceText.isEmpty())
        return std::nullopt;
    // The stable part's segmenter parses as the finished parse does; it starts over by itself
    // when the text does not continue what it parsed.
    m_stable.update(MarkdownBlockParser::normalizedLineEnds(text));
    QList<AssistantDisplaySegment> segments = m_stable.closedSegments();
    segments.append(m_stable.openSegments());
    clearParts();
    m_sourceText.clear();
    return segments;
}
