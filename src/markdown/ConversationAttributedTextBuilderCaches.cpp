// The cached entry points of ConversationAttributedTextBuilder.
#include "markdown/ConversationAttributedTextBuilder.h"

#include "markdown/CachedBytes.h"
#include "markdown/EvictingCache.h"
#include "markdown/MarkdownBlockParser.h"
#include "markdown/StyledTextBuilder.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace ConversationAttributedTextBuilder {

namespace {

struct Memo {
    QString key;
    StyledText text;
};

// The streaming memo of segments. A key names the blocks, the error flag and the size: equal
// ones make an equal key, so the memo keeps them instead, with where each block's text ends.
struct GroupMemo {
    bool valid = false;
    bool isError = false;
    qreal fontSize = 0;
    QList<MarkdownBlock> blocks;
    QList<qsizetype> ends;
    StyledText text;
};

struct Caches {
    EvictingCache<StyledText> text{200, CachedBytes::ofStyledText};
    EvictingCache<StyledText> group{300, CachedBytes::ofStyledText};
    EvictingCache<StyledText> block{300, CachedBytes::ofStyledText};
};

Caches& caches() {
    static Caches instance;
    return instance;
}

// Streaming memos, one set per thread: the GUI thread's and a reply preparer's each their own.
struct Memos {
    Memo text;
    GroupMemo group;
    Memo copyBody;
};

Memos& memos() {
    thread_local Memos instance;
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
StyledText fromCache(EvictingCache<StyledText>& cache, const QString& key, Render render) {
    if (std::optional<StyledText> hit = cache.value(key))
        return *hit;
    const StyledText result = render();
    cache.insert(key, result);
    return result;
}

template <class Render>
StyledText cached(EvictingCache<StyledText>& cache, Memo& memo, const QString& key, bool isStreaming, Render render) {
    if (!isStreaming)
        return fromCache(cache, key, render);
    if (key != memo.key) {
        memo.text = render();
        memo.key = key;
    }
    return memo.text;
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
    return cached(c.text, memos().text, textCacheKey(markdown, isError, fontSize), isStreaming, [&] {
        const QList<MarkdownBlock> blocks = MarkdownBlockParser::parse(markdown, isStreaming);
        if (!blocks.isEmpty())
            return renderBlocks(blocks, bodyColor(isError), fontSize);
        return styledPlainText(markdown, bodyColor(isError), fontSize);
    });
}

namespace {

// A streaming segment grows at its end: the blocks it starts with as the memo's did keep their
// text from the memo's as it was, and only the blocks after them are put in again, so that a
// piece costs the blocks it changed, not the segment.
StyledText streamedGroup(GroupMemo& memo, const QList<MarkdownBlock>& blocks, bool isError, qreal fontSize) {
    qsizetype same = 0;
    if (memo.valid && memo.isError == isError && memo.fontSize == fontSize) {
        const qsizetype common = std::min(blocks.size(), memo.blocks.size());
        while (same < common && blocks.at(same) == memo.blocks.at(same))
            ++same;
        if (same == blocks.size() && same == memo.blocks.size())
            return memo.text;
    }
    StyledTextBuilder builder = same == 0 ? StyledTextBuilder() : StyledTextBuilder(memo.text, memo.ends.at(same - 1));
    QList<qsizetype> ends = memo.ends.mid(0, same);
    appendBlocks(builder, blocks, same, bodyColor(isError), fontSize, &ends);
    memo = {true, isError, fontSize, blocks, ends, builder.build()};
    return memo.text;
}

}  // namespace

StyledText attributedTextForBlocks(const QList<MarkdownBlock>& blocks, bool isError, bool isStreaming, qreal fontSize) {
    Caches& c = caches();
    if (isStreaming)
        return streamedGroup(memos().group, blocks, isError, fontSize);
    return fromCache(c.group, groupCacheKey(blocks, isError, fontSize),
                     [&] { return renderBlocks(blocks, bodyColor(isError), fontSize); });
}

StyledText attributedTextForCopyBody(const QString& copyBody, bool isError, bool isStreaming, qreal fontSize) {
    Caches& c = caches();
    const MarkdownBlock block = MarkdownBlock::copyBody(copyBody);
    return cached(c.block, memos().copyBody, blockCacheKey(block, isError, fontSize), isStreaming,
                  [&] { return renderBlock(block, bodyColor(isError), fontSize); });
}

void forgetStreamingMemos() {
    memos() = {};
}

}  // namespace ConversationAttributedTextBuilder
