// The cached entry points of ConversationAttributedTextBuilder.
#include "markdown/ConversationAttributedTextBuilder.h"

#include "markdown/EvictingCache.h"
#include "markdown/MarkdownBlockParser.h"
#include "markdown/StyledTextBuilder.h"

#include <QLocale>

#include <cmath>

namespace ConversationAttributedTextBuilder {

namespace {

struct Memo {
    QString key;
    StyledText text;
};

struct Caches {
    EvictingCache<StyledText> text{200};
    EvictingCache<StyledText> group{300};
    EvictingCache<StyledText> block{300};
    // Streaming memos: the GUI thread alone uses them.
    Memo textMemo;
    Memo groupMemo;
    Memo copyBodyMemo;
};

Caches& caches() {
    static Caches instance;
    return instance;
}

ConversationColor bodyColor(bool isError) {
    return ConversationColor::of(isError ? ConversationColorRole::errorText : ConversationColorRole::primaryText);
}

QString keyPrefix(const char* prefix, bool isError, qreal fontSize) {
    return QLatin1String(prefix) + fontSizeText(fontSize) + QLatin1Char('|') +
           (isError ? QLatin1String("true") : QLatin1String("false")) + QLatin1Char('|');
}

template <class Render>
StyledText cached(EvictingCache<StyledText>& cache, Memo& memo, const QString& key, bool isStreaming, Render render) {
    if (isStreaming) {
        if (key == memo.key)
            return memo.text;
    } else if (std::optional<StyledText> hit = cache.value(key)) {
        return *hit;
    }
    const StyledText result = render();
    if (isStreaming) {
        memo.key = key;
        memo.text = result;
    } else {
        cache.insert(key, result);
    }
    return result;
}

}  // namespace

QString fontSizeText(qreal fontSize) {
    QString text = QString::number(fontSize, 'g', QLocale::FloatingPointShortest);
    if (std::isfinite(fontSize) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text.append(QLatin1String(".0"));
    return text;
}

QString textCacheKey(const QString& markdown, bool isError, qreal fontSize) {
    return keyPrefix("text|", isError, fontSize) + markdown;
}

QString groupCacheKey(const QList<MarkdownBlock>& blocks, bool isError, qreal fontSize) {
    return keyPrefix("group|", isError, fontSize) + MarkdownBlock::canonicalText(blocks);
}

QString blockCacheKey(const MarkdownBlock& block, bool isError, qreal fontSize) {
    return keyPrefix("block|", isError, fontSize) + block.canonicalText();
}

StyledText attributedTextForMarkdown(const QString& markdown, bool isError, bool isStreaming, qreal fontSize) {
    Caches& c = caches();
    return cached(c.text, c.textMemo, textCacheKey(markdown, isError, fontSize), isStreaming, [&] {
        const QList<MarkdownBlock> blocks = MarkdownBlockParser::parse(markdown, isStreaming);
        if (!blocks.isEmpty())
            return renderBlocks(blocks, bodyColor(isError), fontSize);
        return styledPlainText(markdown, bodyColor(isError), fontSize);
    });
}

StyledText attributedTextForBlocks(const QList<MarkdownBlock>& blocks, bool isError, bool isStreaming, qreal fontSize) {
    Caches& c = caches();
    return cached(c.group, c.groupMemo, groupCacheKey(blocks, isError, fontSize), isStreaming,
                  [&] { return renderBlocks(blocks, bodyColor(isError), fontSize); });
}

StyledText attributedTextForCopyBody(const QString& copyBody, bool isError, bool isStreaming, qreal fontSize) {
    Caches& c = caches();
    const MarkdownBlock block = MarkdownBlock::copyBody(copyBody);
    return cached(c.block, c.copyBodyMemo, blockCacheKey(block, isError, fontSize), isStreaming,
                  [&] { return renderBlock(block, bodyColor(isError), fontSize); });
}

}  // namespace ConversationAttributedTextBuilder
