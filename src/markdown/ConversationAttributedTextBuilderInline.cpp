// Inline Markdown and link detection of ConversationAttributedTextBuilder.
#include "markdown/ConversationAttributedTextBuilder.h"

#include "markdown/CmarkDocument.h"
#include "markdown/StyledTextBuilder.h"

#include <QRegularExpression>
#include <QUrl>

#include <cmark-gfm.h>

extern "C" {
extern cmark_node_type CMARK_NODE_STRIKETHROUGH;
}

namespace ConversationAttributedTextBuilder {

namespace {

// The style inherited down the cmark tree: each container node copies it and changes one trait,
// and attributes() turns it into the style of a run.
struct InlineState {
    ConversationFont font;
    ConversationColor color;
    ConversationParagraphStyle paragraph;
    QString link;  // trimmed; empty: none
    bool strikethrough = false;

    ConversationTextStyle attributes() const {
        ConversationTextStyle style;
        style.font = font;
        style.color = color;
        style.paragraph = paragraph;
        style.strikethrough = strikethrough;
        // A link overrides the inherited colour with the link role and adds an underline, whatever
        // colour or emphasis the surrounding text had.
        if (!link.isEmpty()) {
            style.color = ConversationColor::of(ConversationColorRole::link);
            style.underline = true;
            style.link = link;
        }
        return style;
    }
};

// cmark gives null for a node without a literal; that becomes an empty string, which the callers
// append as nothing.
QString literal(cmark_node* node) {
    const char* text = cmark_node_get_literal(node);
    return text ? QString::fromUtf8(text) : QString();
}

// Leaf nodes append their text with the style they inherit, while containers change a copy of it
// and recurse, so a style reaches only the node's own descendants.
void renderInline(cmark_node* node, StyledTextBuilder& out, const InlineState& state) {
    const cmark_node_type type = cmark_node_get_type(node);
    InlineState inner = state;
    switch (type) {
        case CMARK_NODE_TEXT:
            out.append(literal(node), state.attributes());
            return;
        case CMARK_NODE_SOFTBREAK:
            out.append(QStringLiteral(" "), state.attributes());
            return;
        case CMARK_NODE_LINEBREAK:
            out.append(QStringLiteral("\n"), state.attributes());
            return;
        case CMARK_NODE_CODE:
            // Code is one point smaller than its surroundings but never below 12: at 15 it gets
            // 14, and at 12 it stays at 12.
            inner.font = ConversationFont::monospace(std::max(state.font.pointSize - 1, 12.0));
            out.append(literal(node), inner.attributes());
            return;
        case CMARK_NODE_STRONG:
            inner.font = state.font.bold();
            break;
        case CMARK_NODE_EMPH:
            inner.font = state.font.italicized();
            break;
        case CMARK_NODE_LINK: {
            const char* url = cmark_node_get_url(node);
            const QString target = url ? QString::fromUtf8(url).trimmed() : QString();
            // A URL that is empty or only white space makes no link; the children keep any link
            // they inherited.
            if (!target.isEmpty())
                inner.link = target;
            break;
        }
        default:
            // The strikethrough type comes from a cmark-gfm extension as a variable rather than a
            // constant, so it cannot be a case label and is compared here instead.
            if (type == CMARK_NODE_STRIKETHROUGH)
                inner.strikethrough = true;
            break;
    }
    cmark_node* child = cmark_node_first_child(node);
    // A node without children, such as a code or HTML block, appends its own literal with the
    // inherited style.
    if (!child) {
        QString text = literal(node);
        // A block of raw HTML keeps the line break that ends its last line; drawn as text it would
        // show, and copy, as an empty line after the block.
        if (type == CMARK_NODE_HTML_BLOCK) {
            // For example "<div>\n" becomes "<div>", and "\r\n" endings are removed as well.
            while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
                text.chop(1);
        }
        if (!text.isEmpty())
            out.append(text, state.attributes());
        return;
    }
    for (; child; child = cmark_node_next(child))
        renderInline(child, out, inner);
}

// Addresses with a scheme; stands in for the desktop's link detector. Ends
// before white space, quotes, angle brackets and full-width punctuation.
const QRegularExpression& schemeAddress() {
    // Function-local statics compile each pattern once; the language makes their first
    // initialisation thread-safe.
    static const QRegularExpression pattern(
        QStringLiteral("(?i)\\b(?:https?|ftp)://[^\\s<>\"'\\x{3000}-\\x{303F}\\x{FF01}-\\x{FF60}]+"));
    return pattern;
}

// A bare domain name, letters only in its last label, with an optional path.
const QRegularExpression& bareDomain() {
    static const QRegularExpression pattern(QStringLiteral("(?i)\\b((?:[a-z0-9-]+\\.)+[a-z]{2,})(/[^\\s]*)?\\b"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// Trailing punctuation is not part of an address, nor is a closing bracket
// without its opening one.
qsizetype trimmedAddressLength(QStringView match) {
    qsizetype length = match.size();
    while (length > 0) {
        const QChar last = match[length - 1];
        if (QStringView(u".,;:!?").contains(last)) {
            --length;
            continue;
        }
        const auto unbalanced = [&](QChar open, QChar close) {
            const QStringView kept = match.left(length);
            return last == close && kept.count(open) < kept.count(close);
        };
        if (unbalanced(QLatin1Char('('), QLatin1Char(')')) || unbalanced(QLatin1Char('['), QLatin1Char(']'))) {
            --length;
            continue;
        }
        break;
    }
    return length;
}

}  // namespace

// Copies the runs, then links scheme addresses before bare domains, so a domain inside an address
// that is already linked is left as it is.
StyledText detectingLinks(const StyledText& text) {
    StyledTextBuilder copy;
    copy.append(text);
    const QString string = text.string();
    if (string.isEmpty())
        return copy.build();
    for (auto it = schemeAddress().globalMatch(string); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const qsizetype length = trimmedAddressLength(match.capturedView());
        const QUrl url(match.capturedView().left(length).toString(), QUrl::StrictMode);
        // An address is linked only when, after trimming, it parses strictly and has a host;
        // anything else stays plain text.
        if (length == 0 || !url.isValid() || url.host().isEmpty())
            continue;
        // A position that already has a link, such as one from a Markdown link, keeps it and its
        // target.
        if (copy.hasLinkAt(match.capturedStart()))
            continue;
        copy.addLink(match.capturedStart(), length, url.toString());
    }
    for (auto it = bareDomain().globalMatch(string); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedStart() < 0 || copy.hasLinkAt(match.capturedStart()))
            continue;
        const QUrl url(QStringLiteral("https://") + match.captured(), QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty())
            continue;
        copy.addLink(match.capturedStart(), match.capturedLength(), url.toString());
    }
    return copy.build();
}

StyledText inlineMarkdownText(const QString& text, const ConversationFont& font, ConversationColor color,
                              qreal lineSpacing, qreal paragraphSpacing, qreal firstLineHeadIndent, qreal headIndent) {
    InlineState base;
    base.font = font;
    base.color = color;
    base.paragraph = {lineSpacing, paragraphSpacing, firstLineHeadIndent, headIndent};
    const ConversationTextStyle baseAttributes = base.attributes();
    const auto wholeText = [&] {
        StyledTextBuilder builder;
        builder.append(text, baseAttributes);
        return builder.build();
    };
    if (text.isEmpty())
        return StyledText();
    const CmarkDocument document(text.toUtf8());
    cmark_node* first = cmark_node_first_child(document.root());
    // A document without nodes is shown as the raw text in the base style, without link detection.
    if (!first)
        return wholeText();
    StyledTextBuilder builder;
    for (cmark_node* node = first; node; node = cmark_node_next(node)) {
        // Top-level blocks are joined by a blank line: "a\n\nb" gives two paragraphs and renders
        // as "a\n\nb".
        if (node != first)
            builder.append(QStringLiteral("\n\n"), baseAttributes);
        renderInline(node, builder, base);
    }
    // When the nodes yield no text, the raw text is shown instead, so that no input disappears.
    if (builder.isEmpty())
        return detectingLinks(wholeText());
    return detectingLinks(builder.build());
}

}  // namespace ConversationAttributedTextBuilder
