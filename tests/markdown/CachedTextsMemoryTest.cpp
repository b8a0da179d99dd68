// The process-wide caches of parsed and styled texts keep what they hold within a budget of
// bytes: long texts (tens of kilobytes, under the length that is not kept at all) fill them up to
// it, not up to their count of entries, which held tens of megabytes long after the chats that
// showed them were left.
#include "markdown/AssistantMessageRenderCache.h"
#include "markdown/ConversationAttributedTextBuilder.h"
#include "markdown/MarkdownBlockParser.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include <malloc.h>

namespace {

// The heap in use: what the allocator has handed out and not had back.
qint64 heapInUse() {
    const struct mallinfo2 heap = mallinfo2();
    return qint64(heap.uordblks + heap.hblkhd);
}

// One paragraph of about `characters` characters, its number at the start to tell it apart.
QString longParagraph(int number, qsizetype characters) {
    QString text = QStringLiteral("Paragraph %1: ").arg(number);
    while (text.size() < characters)
        text += QStringLiteral("the text goes on, one more clause after another, ");
    return text;
}

TEST(CachedTextsMemory, LongTextsFillEachCacheOnlyUpToItsBudgetOfBytes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
#endif
    namespace Builder = ConversationAttributedTextBuilder;
    const struct {
        const char* name;
        std::function<void(const QString&)> fill;
    } cases[] = {
        {"parsed text", [](const QString& text) { MarkdownBlockParser::parse(text, false); }},
        {"a reply's blocks and segments",
         [](const QString& text) { AssistantMessageRenderCache::displaySegments(text); }},
        {"a whole reply styled", [](const QString& text) { Builder::attributedTextForMarkdown(text, false, false, 16); }},
        {"a segment styled",
         [](const QString& text) {
             Builder::attributedTextForBlocks({MarkdownBlock::paragraph(text)}, false, false, 16);
         }},
        {"a copy body styled", [](const QString& text) { Builder::attributedTextForCopyBody(text, false, false, 16); }},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 before = heapInUse();
        // 200 texts of 50,000 characters: 20 MB as keys alone, and as much again as values.
        for (int i = 0; i < 200; ++i)
            c.fill(longParagraph(++number, 50000));
        const qint64 kept = heapInUse() - before;
        std::cout << c.name << ": " << kept / 1024 << " KiB kept" << std::endl;
        // Each of the caches filled keeps at most 2 MiB, with what it keeps them in.
        EXPECT_LT(kept, 12 * 1024 * 1024) << "kept " << kept / 1024 << " KiB";
    }
}

}  // namespace
