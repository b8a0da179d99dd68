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

void StyledText::writeTo(QTextDocument& document, const ConversationColorResolver& resolver, ColorScheme scheme) const {
    document.clear();
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    // A tab advances to the next multiple of four spaces of the text's (first) font, as the
    // bubbles count a tab when they measure a line, not to Qt's 80-pixel stops.
    for (const StyledTextRun& run : runs()) {
        if (run.style) {
            option.setTabStopDistance(
                QFontMetricsF(run.style->font.toFont()).horizontalAdvance(QStringLiteral("    ")));
            break;
        }
    }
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

StyledText::Alike StyledText::alikeStart(const StyledText& other) const {
    const QList<StyledTextRun>& mine = runs();
    const QList<StyledTextRun>& theirs = other.runs();
    const qsizetype common = std::min(mine.size(), theirs.size());
    // What a text kept of the one it was cut from is known alike without a look.
    const auto cutFrom = [](const Data& data, const std::shared_ptr<const Data>& from) {
        return !data.origin.expired() && !data.origin.owner_before(from) && !from.owner_before(data.origin);
    };
    Alike known;
    if (cutFrom(*m_data, other.m_data))
        known = {m_data->originRuns, m_data->originCharacters};
    else if (cutFrom(*other.m_data, m_data))
        known = {other.m_data->originRuns, other.m_data->originCharacters};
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

qsizetype StyledText::writeOver(QTextDocument& document, const ConversationColorResolver& resolver,
                                ColorScheme scheme, const StyledText& shown) const {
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
