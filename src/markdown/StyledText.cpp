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
    for (const StyledTextRun& run : runs()) {
        const QString chunk = string().mid(run.start, run.length);
        cursor.insertText(chunk, run.style ? charFormat(*run.style, resolver, scheme) : QTextCharFormat());
    }
    // A paragraph takes the paragraph style found at its first character.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const qsizetype position = block.position();
        if (block.length() <= 1)
            continue;
        if (const std::optional<ConversationTextStyle> style = styleAt(position)) {
            QTextCursor blockCursor(block);
            blockCursor.setBlockFormat(blockFormat(style->paragraph));
        }
    }
    cursor.endEditBlock();
}
