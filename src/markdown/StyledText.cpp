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
    for (const StyledTextRun& run : runs()) {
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

void StyledText::writeOver(QTextDocument& document, const ConversationColorResolver& resolver, ColorScheme scheme,
                           const StyledText& shown) const {
    if (isSharedWith(shown))
        return;
    // The first difference: after the runs both have alike, and within the characters before.
    const QList<StyledTextRun>& next = runs();
    const QList<StyledTextRun>& old = shown.runs();
    const qsizetype common = std::min(next.size(), old.size());
    qsizetype sameRuns = 0;
    while (sameRuns < common && next.at(sameRuns) == old.at(sameRuns))
        ++sameRuns;
    qsizetype differ = sameRuns == 0 ? 0 : next.at(sameRuns - 1).start + next.at(sameRuns - 1).length;
    const QStringView nextText = string();
    const QStringView oldText = shown.string();
    differ = std::min({differ, nextText.size(), oldText.size()});
    if (nextText.left(differ) != oldText.left(differ))
        differ = std::mismatch(nextText.begin(), nextText.begin() + differ, oldText.begin()).first - nextText.begin();
    if (differ == nextText.size() && differ == oldText.size() && sameRuns == next.size() && sameRuns == old.size())
        return;
    // The tab stops follow the first styled run, and the first paragraph keeps what an empty
    // document gave it: a change there is written whole.
    const auto styled = [](const StyledTextRun& run) { return run.style.has_value(); };
    const qsizetype firstStyled = std::find_if(next.begin(), next.end(), styled) - next.begin();
    const qsizetype firstStyledShown = std::find_if(old.begin(), old.end(), styled) - old.begin();
    const QTextBlock block = document.findBlock(int(differ));
    if (!block.isValid() || block.position() == 0 || firstStyled >= sameRuns || firstStyledShown >= sameRuns) {
        writeTo(document, resolver, scheme);
        return;
    }
    // From the start of the paragraph of the first difference to the end, written again.
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    cursor.setPosition(block.position());
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // The paragraphs made next take this one's format, as they take an empty document's.
    cursor.setBlockFormat(QTextBlockFormat());
    writeFrom(cursor, block.position(), resolver, scheme);
    cursor.endEditBlock();
}
