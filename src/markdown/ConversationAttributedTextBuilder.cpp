/*
 * Turns parsed Markdown blocks into StyledText for the bubbles, each block kind through its own
 * style, with every font size, spacing and indent derived from the size s. appendBlocks is the
 * core: it joins blocks with one or two newlines chosen by the kinds of each neighbouring pair. It
 * takes each rendered block from a process-wide evicting cache keyed by the block's canonical
 * text, colour and size, so a growing group renders only its new blocks. It also adds to an atomic
 * tally of appended blocks. Tables become monospace box-drawing text whose columns are measured in
 * space widths, and list items may split into a bold label and the rest at a colon.
 */
#include "markdown/ConversationAttributedTextBuilder.h"

#include "markdown/CachedBytes.h"
#include "markdown/EvictingCache.h"
#include "markdown/StyledTextBuilder.h"

#include <QFontMetricsF>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>

namespace ConversationAttributedTextBuilder {

namespace {

constexpr ConversationColor secondaryColor{ConversationColorRole::secondaryText, false};
constexpr ConversationColor headingColor{ConversationColorRole::strongText, true};
constexpr ConversationColor dividerColor{ConversationColorRole::divider, false};
constexpr ConversationColor codeBackground{ConversationColorRole::codeBackground, false};

ConversationColor bodyColor(bool isError) {
    return ConversationColor::of(isError ? ConversationColorRole::errorText : ConversationColorRole::primaryText);
}

// Both spacings grow with s but never fall below 7 points: at s = 14, 0.46·14 = 6.44 and 0.42·14 =
// 5.88 both become 7; at s = 20 they are 9.2 and 8.4.
ConversationParagraphStyle bodyParagraph(qreal s) {
    return {std::max(0.46 * s, 7.0), std::max(0.42 * s, 7.0), 0, 0};
}

ConversationTextStyle style(const ConversationFont& font, ConversationColor color,
                            const ConversationParagraphStyle& paragraph) {
    ConversationTextStyle result;
    result.font = font;
    result.color = color;
    result.paragraph = paragraph;
    return result;
}

StyledText oneRun(const QString& text, const ConversationTextStyle& runStyle) {
    StyledTextBuilder builder;
    builder.append(text, runStyle);
    return builder.build();
}

StyledText inlineBody(const QString& text, const ConversationFont& font, ConversationColor color,
                      const ConversationParagraphStyle& p) {
    return inlineMarkdownText(text, font, color, p.lineSpacing, p.paragraphSpacing, p.firstLineHeadIndent,
                              p.headIndent);
}

// The size is the larger of a per-level floor and s plus a per-level step: a level-1 heading is 23
// points at s = 16 and 27 at s = 20. Levels 4 and up use 17 and 1. The colour is the fixed heading
// colour, whatever the block's colour.
StyledText headingText(int level, const QString& text, qreal s) {
    qreal base = 17;
    qreal step = 1;
    switch (level) {
        case 1:
            base = 23;
            step = 7;
            break;
        case 2:
            base = 20;
            step = 4;
            break;
        case 3:
            base = 18;
            step = 2;
            break;
        default:
            break;
    }
    const ConversationFont font = ConversationFont::system(std::max(base, s + step), QFont::DemiBold);
    return inlineBody(text, font, headingColor, {std::max(0.34 * s, 6.0), std::max(0.56 * s, 9.0), 0, 0});
}

// A non-blank language is put, uppercased, on its own first line of the same run, so it shares the
// code's font and background. The monospace font is two points under s, with 12 points as its
// floor.
StyledText codeBlockText(const std::optional<QString>& language, const QString& content, ConversationColor color,
                         qreal s) {
    QString text = content;
    if (language && !language->trimmed().isEmpty())
        text = language->toUpper() + QLatin1Char('\n') + content;
    ConversationTextStyle runStyle = style(ConversationFont::monospace(std::max(s - 2, 12.0)), color,
                                           {std::max(0.34 * (s - 2), 4.0), std::max(0.28 * (s - 2), 5.0), 0, 0});
    runStyle.background = codeBackground;
    return oneRun(text, runStyle);
}

// The bar is written into the text of every line, empty lines included, before inline Markdown is
// read. Quotes always take the secondary colour.
StyledText quoteText(const QString& text, qreal s) {
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line.prepend(QStringLiteral("│ "));
    return inlineBody(lines.join(QLatin1Char('\n')), ConversationFont::system(s), secondaryColor, bodyParagraph(s));
}

// Sixteen box-drawing dashes in one run; s only sets the font and the spacing.
StyledText dividerText(qreal s) {
    return oneRun(QString(16, QChar(0x2500)), style(ConversationFont::system(s), dividerColor,
                                                    {std::max(0.46 * s, 7.0), std::max(0.28 * s, 5.0), 0, 0}));
}

// The checks run in order, so the earlier ones win. After a heading there is 1 newline, so
// heading→heading is 1. Before a heading there are 2 (paragraph→heading). After a divider there is
// 1. A list that follows a list of its own kind takes 1, and an unordered list followed by an
// ordered one takes 2.
int separatorNewlines(MarkdownBlock::Kind previous, MarkdownBlock::Kind current) {
    using Kind = MarkdownBlock::Kind;
    if (previous == Kind::heading)
        return 1;
    if (current == Kind::heading)
        return 2;
    if (previous == Kind::divider)
        return 1;
    if (current == Kind::unorderedList)
        return previous == Kind::unorderedList ? 1 : 2;
    if (current == Kind::orderedList)
        return previous == Kind::orderedList ? 1 : 2;
    if (current == Kind::divider)
        return 1;
    return 2;
}

// Counts user-perceived characters, so an emoji built of several code points counts once against
// the label limit.
qsizetype graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// Rendered blocks, kept so that a group which grows by a block (a streaming
// reply) renders only its new blocks. Keyed like the builder's caches.
EvictingCache<StyledText>& renderedBlocks() {
    // Holds 1000 entries, each weighed by its text and runs; the function-local static is built
    // once, even when first reached from several threads.
    static EvictingCache<StyledText> cache(1000, CachedBytes::ofStyledText);
    return cache;
}

// Relaxed ordering is enough because the value is only a running tally read by appendedBlockCount.
std::atomic<qint64>& appendedBlocks() {
    static std::atomic<qint64> count{0};
    return count;
}

// The emphasized flag adds an "e", so a role drawn plain and the same role drawn emphasized never
// share a cached block.
QString colorKey(ConversationColor color) {
    return QString::number(static_cast<int>(color.role)) + (color.emphasized ? QLatin1String("e") : QLatin1String(""));
}

}  // namespace

std::optional<std::pair<QString, QString>> listLeadIn(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // A full-width colon is taken even when an ASCII colon comes before it; both are one character
    // long, so colonLength stays 1.
    qsizetype colon = trimmed.indexOf(QChar(0xFF1A));
    qsizetype colonLength = 1;
    if (colon < 0) {
        // An ASCII colon counts only when white space follows it, so that
        // addresses ("https://a.com") and times ("10:30") stay whole.
        for (qsizetype i = trimmed.indexOf(QLatin1Char(':')); i >= 0; i = trimmed.indexOf(QLatin1Char(':'), i + 1)) {
            if (i + 1 < trimmed.size() && trimmed[i + 1].isSpace()) {
                colon = i;
                break;
            }
        }
    }
    if (colon < 0)
        return std::nullopt;
    const QString label = trimmed.left(colon).trimmed();
    const QString rest = trimmed.mid(colon + colonLength).trimmed();
    // The grapheme count, the costliest check, runs only after both parts are known to be
    // non-empty. For example, "Note: see 10:30" gives ("Note", "see 10:30"), while "10:30 start"
    // gives none.
    if (label.isEmpty() || rest.isEmpty() || graphemeCount(label) > 18)
        return std::nullopt;
    if (label.contains(QChar(0xFF0C)) || label.contains(QChar(0x3002)) || label.contains(QChar(0xFF1B)))
        return std::nullopt;
    return std::make_pair(label, rest);
}

// The (?s) flag lets a bold span cross line breaks, and the contains checks skip each regex when
// no marker is there. For example, "**Step 1**: run" becomes "Step 1: run".
QString strippingBoldMarkers(const QString& text) {
    static const QRegularExpression stars(QStringLiteral("(?s)\\*\\*([^*]+)\\*\\*"));
    static const QRegularExpression underscores(QStringLiteral("(?s)__([^_]+)__"));
    QString result = text;
    if (result.contains(QLatin1String("**")))
        result.replace(stars, QStringLiteral("\\1"));
    if (result.contains(QLatin1String("__")))
        result.replace(underscores, QStringLiteral("\\1"));
    return result.trimmed();
}

// Ordered lists get a wider hanging indent for their numbers: at s = 16 it is 24.8 points against
// 20.48 for bullets. Numbers are computed in qint64, so start + i cannot overflow int.
StyledText listText(const QStringList& items, bool ordered, int start, ConversationColor color, qreal s) {
    const qreal head = ordered ? std::max(1.55 * s, 24.0) : std::max(1.28 * s, 18.0);
    const ConversationParagraphStyle paragraph{std::max(0.4 * s, 7.0), std::max(0.34 * s, 6.0), 0, head};
    const ConversationTextStyle marker = style(ConversationFont::system(s), color, paragraph);
    const ConversationTextStyle leadIn =
        style(ConversationFont::system(s, QFont::DemiBold), color.emphasizing(), paragraph);
    StyledTextBuilder builder;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            builder.append(QStringLiteral("\n"), std::nullopt);
        builder.append(ordered ? QStringLiteral("%1. ").arg(static_cast<qint64>(start) + i) : QStringLiteral("• "),
                       marker);
        // The lead-in is looked for in the text without bold markers. When one is found, both
        // parts come from that stripped text, and the label is redrawn demi-bold with a full-width
        // colon. Otherwise the item is drawn from its original text, markers included.
        if (const auto lead = listLeadIn(strippingBoldMarkers(items[i]))) {
            builder.append(lead->first + QChar(0xFF1A), leadIn);
            builder.append(QStringLiteral(" "), marker);
            builder.append(inlineBody(lead->second, ConversationFont::system(s), color, paragraph));
        } else {
            builder.append(inlineBody(items[i], ConversationFont::system(s), color, paragraph));
        }
    }
    return builder.build();
}

// The measured width is divided by the width of a space and rounded up: 37.5 over 5 gives 7.5,
// which becomes 8. The space width is floored at 1 so the division stays finite.
int textColumns(const QString& text, const QFont& font) {
    if (text.isEmpty())
        return 1;
    const QFontMetricsF metrics(font);
    const qreal space = std::max(metrics.horizontalAdvance(QLatin1Char(' ')), 1.0);
    return std::max(1, static_cast<int>(std::ceil(metrics.horizontalAdvance(text) / space)));
}

// Each column takes its width plus two dashes, one for the space of padding on each side of a
// cell. With widths {3, 5} the line is the left corner, 5 dashes, the junction, 7 dashes and the
// right corner.
QString tableRule(QChar left, QChar junction, QChar right, const QList<int>& widths) {
    QString line(left);
    for (qsizetype i = 0; i < widths.size(); ++i) {
        if (i > 0)
            line.append(junction);
        line.append(QString(widths[i] + 2, QChar(0x2500)));
    }
    line.append(right);
    return line;
}

StyledText textTable(const QStringList& headers, const QList<QStringList>& rows, ConversationColor color, qreal s) {
    const ConversationFont tableFont = ConversationFont::monospace(std::max(s - 2, 11.0));
    const QFont font = tableFont.toFont();
    // The column count is the most of the header's cells and any row's cells, and at least 1.
    // Shorter rows are padded with empty cells so that every index up to it is valid.
    qsizetype columns = std::max<qsizetype>(headers.size(), 1);
    for (const QStringList& row : rows)
        columns = std::max(columns, row.size());
    const auto filled = [columns](QStringList cells) {
        while (cells.size() < columns)
            cells.append(QString());
        return cells;
    };
    const QStringList header = filled(headers);
    QList<QStringList> body;
    for (const QStringList& row : rows)
        body.append(filled(row));

    QList<QList<int>> cellWidths;
    QList<int> widths(columns, 1);
    // Row 0 of cellWidths is the header and body row i is row i + 1; every column starts at width
    // 1.
    for (const QStringList& row : QList<QStringList>{header} + body) {
        QList<int> rowWidths;
        for (qsizetype j = 0; j < columns; ++j) {
            rowWidths.append(textColumns(row[j], font));
            widths[j] = std::max(widths[j], rowWidths.last());
        }
        cellWidths.append(rowWidths);
    }
    const auto contentLine = [&](const QStringList& cells, const QList<int>& measured) {
        QString line(QChar(0x2502));
        for (qsizetype j = 0; j < columns; ++j) {
            if (j > 0)
                line.append(QChar(0x2502));
            line.append(QLatin1Char(' '));
            line.append(cells[j]);
            // An empty cell counts as one column wide but draws nothing, so it
            // takes the whole column width in spaces to keep the lines aligned.
            const int drawn = cells[j].isEmpty() ? 0 : measured[j];
            line.append(QString(std::max(0, widths[j] - drawn), QLatin1Char(' ')));
            line.append(QLatin1Char(' '));
        }
        line.append(QChar(0x2502));
        return line;
    };
    QStringList lines;
    lines.append(tableRule(QChar(0x250C), QChar(0x252C), QChar(0x2510), widths));
    lines.append(contentLine(header, cellWidths[0]));
    // With no body rows the header sits between the top and bottom rules, with no middle rule.
    if (!body.isEmpty()) {
        lines.append(tableRule(QChar(0x251C), QChar(0x253C), QChar(0x2524), widths));
        for (qsizetype i = 0; i < body.size(); ++i)
            lines.append(contentLine(body[i], cellWidths[i + 1]));
    }
    lines.append(tableRule(QChar(0x2514), QChar(0x2534), QChar(0x2518), widths));
    ConversationTextStyle runStyle = style(tableFont, color, {std::max(0.22 * s, 3.0), std::max(0.24 * s, 5.0), 0, 0});
    runStyle.background = codeBackground;
    return oneRun(lines.join(QLatin1Char('\n')), runStyle);
}

StyledText renderBlock(const MarkdownBlock& block, ConversationColor color, qreal s) {
    switch (block.kind) {
        case MarkdownBlock::Kind::heading:
            return headingText(block.level, block.text, s);
        case MarkdownBlock::Kind::paragraph:
            return inlineBody(block.text, ConversationFont::system(s), color, bodyParagraph(s));
        case MarkdownBlock::Kind::unorderedList:
            return listText(block.items, false, 1, color, s);
        case MarkdownBlock::Kind::orderedList:
            return listText(block.items, true, block.start, color, s);
        case MarkdownBlock::Kind::table:
            return textTable(block.table.headers, block.table.rows, color, s);
        case MarkdownBlock::Kind::code:
            return codeBlockText(block.language, block.text, color, s);
        case MarkdownBlock::Kind::copyBody:
            // A copy body is one plain run with no inline Markdown.
            return oneRun(block.text, style(ConversationFont::system(s), color, bodyParagraph(s)));
        case MarkdownBlock::Kind::quote:
            return quoteText(block.text, s);
        case MarkdownBlock::Kind::divider:
            return dividerText(s);
    }
    // Reached only for a kind outside the enumeration, which gives empty text.
    return StyledText();
}

// The separator before block i is chosen from blocks[i - 1] even when i equals from, so a builder
// that holds the earlier blocks continues exactly as a whole render would. Each entry of ends is
// the builder's string length just after its block.
void appendBlocks(StyledTextBuilder& builder, const QList<MarkdownBlock>& blocks, qsizetype from,
                  ConversationColor color, qreal s, QList<qsizetype>* ends) {
    // Keys end in "|<role number>[e]|<size>", e.g. "|…|16.0", so one block drawn at two sizes or
    // in two colours is cached twice.
    const QString suffix = QLatin1Char('|') + colorKey(color) + QLatin1Char('|') + fontSizeText(s);
    for (qsizetype i = from; i < blocks.size(); ++i) {
        if (i > 0)
            builder.append(QString(separatorNewlines(blocks[i - 1].kind, blocks[i].kind), QLatin1Char('\n')),
                           std::nullopt);
        const QString key = blocks[i].canonicalText() + suffix;
        std::optional<StyledText> rendered = renderedBlocks().value(key);
        if (!rendered) {
            rendered = renderBlock(blocks[i], color, s);
            renderedBlocks().insert(key, *rendered);
        }
        builder.append(*rendered);
        if (ends)
            ends->append(builder.string().size());
    }
    // Only blocks from `from` on are counted; a `from` past the end counts zero.
    appendedBlocks().fetch_add(blocks.size() - std::min(from, blocks.size()), std::memory_order_relaxed);
}

StyledText renderBlocks(const QList<MarkdownBlock>& blocks, ConversationColor color, qreal s) {
    StyledTextBuilder builder;
    appendBlocks(builder, blocks, 0, color, s);
    return builder.build();
}

qint64 appendedBlockCount() {
    return appendedBlocks().load(std::memory_order_relaxed);
}

StyledText styledPlainText(const QString& text, ConversationColor color, qreal s) {
    return oneRun(text, style(ConversationFont::system(s), color, bodyParagraph(s)));
}

StyledText plainText(const QString& text, qreal s) {
    return styledPlainText(text, bodyColor(false), s);
}

StyledText secondaryText(const QString& text, qreal s) {
    return styledPlainText(text, secondaryColor, s);
}

// Reasoning text is one secondary-coloured run with spacing tighter than the body's and no inline
// Markdown.
StyledText reasoningText(const QString& text, qreal s) {
    return oneRun(text, style(ConversationFont::system(s), secondaryColor,
                              {std::max(0.38 * s, 6.0), std::max(0.3 * s, 5.0), 0, 0}));
}

// Uses the code-block font and spacing but no background, with the error colour when isError is
// set.
StyledText codeText(const QString& content, bool isError, qreal s) {
    return oneRun(content, style(ConversationFont::monospace(std::max(s - 2, 12.0)), bodyColor(isError),
                                 {std::max(0.34 * (s - 2), 4.0), std::max(0.28 * (s - 2), 5.0), 0, 0}));
}

// Gives n font line heights plus n - 1 body gaps of max(0.46·s, 7), rounded up. At s = 16, with a
// line height of 19, three lines give 7.36·2 + 57 = 71.72, which rounds up to 72.
qreal textHeight(int lineCount, qreal s) {
    if (lineCount < 1)
        return DBL_MAX;
    const QFontMetricsF metrics(ConversationFont::system(s).toFont());
    const qreal line = metrics.ascent() + metrics.descent() + metrics.leading();
    return std::ceil(std::max(0.46 * s, 7.0) * (lineCount - 1) + line * lineCount);
}

}  // namespace ConversationAttributedTextBuilder
