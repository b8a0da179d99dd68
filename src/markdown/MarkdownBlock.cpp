/*
 * Builds MarkdownBlock values, each factory setting the kind and only that kind's fields. It
 * writes a block, or a list of blocks, as canonical text: the kind's name with its fields, each
 * text quoted by appendQuoted and each list of texts by appendList, so the form can key a cache.
 */
#include "markdown/MarkdownBlock.h"

namespace {

// Escapes a backslash and a double quote with a backslash, so a quote inside the text cannot end
// it early: a"b becomes "a\"b".
void appendQuoted(QString& out, const QString& text) {
    out.append(QLatin1Char('"'));
    for (QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            out.append(QLatin1Char('\\'));
            out.append(c);
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            out.append(QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16));
        } else {
            out.append(c);
        }
    }
    out.append(QLatin1Char('"'));
}

// Items are separated by a comma and a space; an empty list gives [].
void appendList(QString& out, const QStringList& texts) {
    out.append(QLatin1Char('['));
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out.append(QLatin1String(", "));
        appendQuoted(out, texts[i]);
    }
    out.append(QLatin1Char(']'));
}

const char* alignmentName(MarkdownTableColumnAlignment alignment) {
    switch (alignment) {
        case MarkdownTableColumnAlignment::left:
            return "left";
        case MarkdownTableColumnAlignment::center:
            return "center";
        case MarkdownTableColumnAlignment::right:
            return "right";
    }
    // Reached only for a value outside the three enumerators, which reads as left.
    return "left";
}

}  // namespace

MarkdownBlock MarkdownBlock::heading(int level, const QString& text) {
    MarkdownBlock block;
    block.kind = Kind::heading;
    block.level = level;
    block.text = text;
    return block;
}

MarkdownBlock MarkdownBlock::paragraph(const QString& text) {
    MarkdownBlock block;
    block.kind = Kind::paragraph;
    block.text = text;
    return block;
}

MarkdownBlock MarkdownBlock::unorderedList(const QStringList& items) {
    MarkdownBlock block;
    block.kind = Kind::unorderedList;
    block.items = items;
    return block;
}

MarkdownBlock MarkdownBlock::orderedList(int start, const QStringList& items) {
    MarkdownBlock block;
    block.kind = Kind::orderedList;
    block.start = start;
    block.items = items;
    return block;
}

MarkdownBlock MarkdownBlock::makeTable(const MarkdownTableData& table) {
    MarkdownBlock block;
    block.kind = Kind::table;
    block.table = table;
    return block;
}

// The language is stored as given; an empty string is not turned into an absent one.
MarkdownBlock MarkdownBlock::code(const std::optional<QString>& language, const QString& content) {
    MarkdownBlock block;
    block.kind = Kind::code;
    block.language = language;
    block.text = content;
    return block;
}

MarkdownBlock MarkdownBlock::copyBody(const QString& text) {
    MarkdownBlock block;
    block.kind = Kind::copyBody;
    block.text = text;
    return block;
}

MarkdownBlock MarkdownBlock::quote(const QString& text) {
    MarkdownBlock block;
    block.kind = Kind::quote;
    block.text = text;
    return block;
}

MarkdownBlock MarkdownBlock::divider() {
    MarkdownBlock block;
    block.kind = Kind::divider;
    return block;
}

QString MarkdownBlock::canonicalText() const {
    QString out;
    // Leaves room for the text and the kind's name; escapes and other fields may grow the string
    // past it.
    out.reserve(text.size() + 16);
    switch (kind) {
        case Kind::heading:
            // heading(2, "Hi") gives heading(level: 2, text: "Hi").
            out.append(QStringLiteral("heading(level: %1, text: ").arg(level));
            appendQuoted(out, text);
            break;
        case Kind::paragraph:
            out.append(QLatin1String("paragraph("));
            appendQuoted(out, text);
            break;
        case Kind::unorderedList:
            out.append(QLatin1String("unorderedList("));
            appendList(out, items);
            break;
        case Kind::orderedList:
            out.append(QStringLiteral("orderedList(start: %1, items: ").arg(start));
            appendList(out, items);
            break;
        case Kind::table: {
            // A one-column table gives table(headers: ["A"], rows: [["1"]], alignments: [left]).
            out.append(QLatin1String("table(headers: "));
            appendList(out, table.headers);
            out.append(QLatin1String(", rows: ["));
            for (qsizetype i = 0; i < table.rows.size(); ++i) {
                if (i > 0)
                    out.append(QLatin1String(", "));
                appendList(out, table.rows[i]);
            }
            out.append(QLatin1String("], alignments: ["));
            for (qsizetype i = 0; i < table.alignments.size(); ++i) {
                if (i > 0)
                    out.append(QLatin1String(", "));
                out.append(QLatin1String(alignmentName(table.alignments[i])));
            }
            out.append(QLatin1Char(']'));
            break;
        }
        case Kind::code:
            out.append(QLatin1String("code(language: "));
            // An absent language is written as nil without quotes, while an empty one is written
            // as "", so the two forms stay distinct.
            if (language)
                appendQuoted(out, *language);
            else
                out.append(QLatin1String("nil"));
            out.append(QLatin1String(", content: "));
            appendQuoted(out, text);
            break;
        case Kind::copyBody:
            out.append(QLatin1String("copyBody("));
            appendQuoted(out, text);
            break;
        case Kind::quote:
            out.append(QLatin1String("quote("));
            appendQuoted(out, text);
            break;
        case Kind::divider:
            // A divider has no fields, so it returns before the closing parenthesis that the other
            // kinds share.
            out.append(QLatin1String("divider"));
            return out;
    }
    out.append(QLatin1Char(')'));
    return out;
}

QString MarkdownBlock::canonicalText(const QList<MarkdownBlock>& blocks) {
    // The forms are joined by a comma and a space; no blocks gives [].
    QString out = QStringLiteral("[");
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        if (i > 0)
            out.append(QLatin1String(", "));
        out.append(blocks[i].canonicalText());
    }
    out.append(QLatin1Char(']'));
    return out;
}
