#include "markdown/StyledText.h"

#include "markdown/ConversationColorResolver.h"

#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

QTextCharFormat charFormat(const ConversationTextStyle& style, const ConversationColorResolver& resolver,
                           ColorScheme scheme) {
    QTextCharFormat format;
    format.setFont(style.font.toFont(), QTextCharFormat::FontPropertiesAll);
    format.setForeground(resolver.resolve(style.color, scheme));
    if (style.background)
        format.setBackground(resolver.resolve(*style.background, scheme));
    format.setFontUnderline(style.underline);
    format.setFontStrikeOut(style.strikethrough);
    if (!style.link.isEmpty()) {
        format.setAnchor(true);
        format.setAnchorHref(style.link);
    }
    return format;
}

QTextBlockFormat blockFormat(const ConversationParagraphStyle& paragraph) {
    QTextBlockFormat format;
    format.setAlignment(paragraph.alignment);
    format.setLineHeight(paragraph.lineSpacing, QTextBlockFormat::LineDistanceHeight);
    format.setBottomMargin(paragraph.paragraphSpacing);
    format.setLeftMargin(paragraph.headIndent);
    format.setTextIndent(paragraph.firstLineHeadIndent - paragraph.headIndent);
    return format;
}

}  // namespace

StyledText::StyledText() {
    static const std::shared_ptr<const Data> empty = std::make_shared<const Data>();
    m_data = empty;
}

std::optional<ConversationTextStyle> StyledText::styleAt(qsizetype position) const {
    const QList<StyledTextRun>& all = runs();
    const auto it = std::upper_bound(all.begin(), all.end(), position,
                                     [](qsizetype p, const StyledTextRun& run) { return p < run.start; });
    if (it == all.begin())
        return std::nullopt;
    const StyledTextRun& run = *(it - 1);
    if (position >= run.start + run.length)
        return std::nullopt;
    return run.style;
}

StyledText StyledText::mid(qsizetype from, qsizetype to) const {
    from = std::clamp<qsizetype>(from, 0, string().size());
    to = std::clamp<qsizetype>(to, from, string().size());
    if (from == 0 && to == string().size())
        return *this;
    auto data = std::make_shared<Data>();
    data->string = string().mid(from, to - from);
    const QList<StyledTextRun>& all = runs();
    auto first = std::upper_bound(all.begin(), all.end(), from,
                                  [](qsizetype p, const StyledTextRun& run) { return p < run.start; });
    if (first != all.begin())
        --first;
    for (auto it = first; it != all.end() && it->start < to; ++it) {
        const qsizetype start = std::max(it->start, from);
        const qsizetype end = std::min(it->start + it->length, to);
        if (end > start)
            data->runs.append({start - from, end - start, it->style});
    }
    return StyledText(std::move(data));
}

std::optional<qreal> StyledText::tabStopDistance() const {
    for (const StyledTextRun& run : runs()) {
        if (run.style)
            return QFontMetricsF(run.style->font.toFont()).horizontalAdvance(QStringLiteral("    "));
    }
    return std::nullopt;
}

void StyledText::writeTo(QTextDocument& document, const ConversationColorResolver& resolver, ColorScheme scheme) const {
    document.clear();
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    // A tab advances to the next multiple of four spaces of the text's (first) font, as the
    // bubbles count a tab when they measure a line, not to Qt's 80-pixel stops.
    if (const std::optional<qreal> tabStop = tabStopDistance())
        option.setTabStopDistance(*tabStop);
    document.setDefaultTextOption(option);
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    writeFrom(cursor, 0, resolver, scheme);
    cursor.endEditBlock();
}

void StyledText::writeFrom(QTextCursor& cursor, qsizetype from, const ConversationColorResolver& resolver,
                           ColorScheme scheme) const {
    // From the run that holds `from`: the runs before it are in the document already.
    const QList<StyledTextRun>& all = runs();
    auto first = std::upper_bound(all.begin(), all.end(), from,
                                  [](qsizetype p, const StyledTextRun& run) { return p < run.start; });
    if (first != all.begin())
        --first;
    for (auto it = first; it != all.end(); ++it) {
        const StyledTextRun& run = *it;
        const qsizetype end = run.start + run.length;
        if (end <= from)
            continue;
        const qsizetype start = std::max(run.start, from);
        const QString chunk = string().mid(start, end - start);
        cursor.insertText(chunk, run.style ? charFormat(*run.style, resolver, scheme) : QTextCharFormat());
    }
    // A paragraph takes the paragraph style found at its first character.
    QTextDocument& document = *cursor.document();
    for (QTextBlock block = document.findBlock(int(from)); block.isValid(); block = block.next()) {
        const qsizetype position = block.position();
        if (block.length() <= 1)
            continue;
        if (const std::optional<ConversationTextStyle> style = styleAt(position)) {
            QTextCursor blockCursor(block);
            blockCursor.setBlockFormat(blockFormat(style->paragraph));
        }
    }
}

StyledText::Alike StyledText::knownAlike(const StyledText& other) const {
    // What a text kept of the one it was cut from is known alike without a look.
    const auto cutFrom = [](const Data& data, const std::shared_ptr<const Data>& from) {
        return !data.origin.expired() && !data.origin.owner_before(from) && !from.owner_before(data.origin);
    };
    if (cutFrom(*m_data, other.m_data))
        return {m_data->originRuns, m_data->originCharacters};
    if (cutFrom(*other.m_data, m_data))
        return {other.m_data->originRuns, other.m_data->originCharacters};
    return {};
}

StyledText::Alike StyledText::alikeStart(const StyledText& other) const {
    const QList<StyledTextRun>& mine = runs();
    const QList<StyledTextRun>& theirs = other.runs();
    const qsizetype common = std::min(mine.size(), theirs.size());
    const Alike known = knownAlike(other);
    qsizetype sameRuns = std::min(known.runs, common);
    while (sameRuns < common && mine.at(sameRuns) == theirs.at(sameRuns))
        ++sameRuns;
    const QStringView a = string();
    const QStringView b = other.string();
    qsizetype end = sameRuns == 0 ? 0 : mine.at(sameRuns - 1).start + mine.at(sameRuns - 1).length;
    end = std::min({end, a.size(), b.size()});
    const qsizetype from = std::min(known.characters, end);
    if (a.sliced(from, end - from) == b.sliced(from, end - from))
        return {sameRuns, end};
    return {sameRuns, std::mismatch(a.begin() + from, a.begin() + end, b.begin() + from).first - a.begin()};
}

qsizetype StyledText::firstDifference(const StyledText& other) const {
    if (isSharedWith(other))
        return string().size();
    const QList<StyledTextRun>& mine = runs();
    const QList<StyledTextRun>& theirs = other.runs();
    const Alike alike = alikeStart(other);
    const qsizetype common = std::min(mine.size(), theirs.size());
    const qsizetype shorter = std::min(string().size(), other.string().size());
    // The styles agree up to the end of the runs both have alike, and on through the next run
    // when it only grew or shrank (a streamed piece lengthens the last run).
    qsizetype styled = alike.runs == 0 ? 0 : mine.at(alike.runs - 1).start + mine.at(alike.runs - 1).length;
    if (alike.runs < common) {
        const StyledTextRun& a = mine.at(alike.runs);
        const StyledTextRun& b = theirs.at(alike.runs);
        if (a.start == b.start && a.style == b.style)
            styled = a.start + std::min(a.length, b.length);
    } else if (mine.size() == theirs.size()) {
        styled = shorter;
    }
    styled = std::min(styled, shorter);
    const qsizetype from = std::min(std::max(alike.characters, knownAlike(other).characters), styled);
    const QStringView a = QStringView(string()).mid(from, styled - from);
    const QStringView b = QStringView(other.string()).mid(from, styled - from);
    if (a == b)
        return styled;
    return from + (std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin());
}

qsizetype StyledText::writeOver(QTextDocument& document, const ConversationColorResolver& resolver, ColorScheme scheme,
                                const StyledText& shown) const {
    if (isSharedWith(shown))
        return string().size();
    // The first difference: after the runs both have alike, and within the characters before.
    const QList<StyledTextRun>& next = runs();
    const QList<StyledTextRun>& old = shown.runs();
    const Alike alike = alikeStart(shown);
    const qsizetype sameRuns = alike.runs;
    const qsizetype differ = alike.characters;
    if (differ == string().size() && differ == shown.string().size() && sameRuns == next.size() &&
        sameRuns == old.size())
        return string().size();
    // The tab stops follow the first styled run, and the first paragraph keeps what an empty
    // document gave it: a change there is written whole.
    const auto styled = [](const StyledTextRun& run) { return run.style.has_value(); };
    const qsizetype firstStyled = std::find_if(next.begin(), next.end(), styled) - next.begin();
    const qsizetype firstStyledShown = std::find_if(old.begin(), old.end(), styled) - old.begin();
    const QTextBlock block = document.findBlock(int(differ));
    // Only the position outlives the removal below: removing a paragraph's end merges it into the
    // next one, whose handle lives on, and the removed paragraph's handle names nothing after it.
    const int from = block.isValid() ? block.position() : 0;
    if (from == 0 || firstStyled >= sameRuns || firstStyledShown >= sameRuns) {
        writeTo(document, resolver, scheme);
        return 0;
    }
    // From the start of the paragraph of the first difference to the end, written again.
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    cursor.setPosition(from);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // The paragraphs made next take this one's format, as they take an empty document's.
    cursor.setBlockFormat(QTextBlockFormat());
    writeFrom(cursor, from, resolver, scheme);
    cursor.endEditBlock();
    return from;
}
