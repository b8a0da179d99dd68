/*
 * Splits reply text at the copy tags. segments() moves a cursor from each opening tag to the
 * closing tag after it, and copyBlockOpenAfter() follows the same open/close alternation one line
 * at a time. withoutPartialTagAtEnd() trims a tag that is cut off at the end of streamed text.
 */
#include "markdown/AssistantCopyMarkup.h"

#include <algorithm>

namespace AssistantCopyMarkup {

QString removingExactTags(QString text) {
    // Without a '<' no tag can be present, so the string comes back untouched.
    if (!text.contains(QLatin1Char('<')))
        return text;
    text.remove(openingTag, Qt::CaseSensitive);
    text.remove(closingTag, Qt::CaseSensitive);
    return text;
}

QString withoutPartialTagAtEnd(const QString& text) {
    // Only the last few characters can hold such a piece.
    const qsizetype from = std::max<qsizetype>(0, text.size() - closingTag.size() + 1);
    // The window is the last closingTag.size() - 1 characters, the longest a partial tag can be.
    // For "abc</zum" the '<' at 3 gives the piece "</zum", which begins the closing tag, so "abc"
    // is returned.
    const qsizetype found = QStringView(text).mid(from).lastIndexOf(QLatin1Char('<'));
    if (found < 0)
        return text;
    const qsizetype open = from + found;
    const QStringView piece = QStringView(text).mid(open);
    const auto begins = [&piece](QLatin1StringView tag) {
        // A piece as long as the tag is a whole tag rather than a partial one, so it stays.
        return piece.size() < tag.size() && tag.startsWith(piece, Qt::CaseInsensitive);
    };
    if (begins(openingTag) || begins(closingTag))
        return text.left(open);
    return text;
}

bool copyBlockOpenAfter(QStringView line, bool open) {
    if (!open && !line.contains(QLatin1Char('<')))
        return open;
    // Searches for the closing tag while open and for the opening tag while closed, flipping at
    // each match. From closed, "<zumvel_copy>a</zumvel_copy><zumvel_copy>" ends open.
    for (qsizetype at = 0;;) {
        const QLatin1StringView tag = open ? closingTag : openingTag;
        const qsizetype found = line.indexOf(tag, at, Qt::CaseInsensitive);
        if (found < 0)
            return open;
        open = !open;
        at = found + tag.size();
    }
}

QList<Segment> segments(const QString& text) {
    return segments(text, nullptr);
}

QList<Segment> segments(const QString& text, QList<qsizetype>* starts) {
    QList<Segment> result;
    const auto add = [&](const QString& segmentText, bool isCopyBody, qsizetype start) {
        result.append({segmentText, isCopyBody});
        if (starts)
            starts->append(start);
    };
    if (text.isEmpty())
        return result;
    qsizetype cursor = 0;
    while (cursor < text.size()) {
        const qsizetype open = text.indexOf(openingTag, cursor, Qt::CaseInsensitive);
        if (open < 0)
            break;
        // Exactly spelled stray tags are stripped from the ordinary chunk, and a chunk that ends
        // up empty is dropped.
        const QString before = removingExactTags(text.mid(cursor, open - cursor));
        if (!before.isEmpty())
            add(before, false, cursor);
        // Starts are taken before trimming. In "Hi <zumvel_copy> x </zumvel_copy>!" the body "x"
        // gets start 16, just behind the 13-character opening tag, and "!" gets 33.
        const qsizetype bodyStart = open + openingTag.size();
        const qsizetype close = text.indexOf(closingTag, bodyStart, Qt::CaseInsensitive);
        if (close < 0) {
            const QString body = text.mid(bodyStart).trimmed();
            if (!body.isEmpty())
                add(body, true, bodyStart);
            return result;
        }
        const QString body = text.mid(bodyStart, close - bodyStart).trimmed();
        if (!body.isEmpty())
            add(body, true, bodyStart);
        cursor = close + closingTag.size();
    }
    if (cursor < text.size()) {
        const QString rest = removingExactTags(text.mid(cursor));
        if (!rest.isEmpty())
            add(rest, false, cursor);
    }
    return result;
}

}  // namespace AssistantCopyMarkup
