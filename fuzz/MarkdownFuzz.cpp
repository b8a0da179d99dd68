// Reply text is whatever the model sends. Parsing and streaming segmentation
// never crash or hang on it; the incremental parser agrees with a whole parse
// at every prefix it sees; segment ids stay unique within a reply.
#include "markdown/AssistantDisplaySegment.h"
#include "markdown/AssistantSegmentChooser.h"
#include "markdown/IncrementalBlockParser.h"
#include "markdown/MarkdownBlockParser.h"

#include "MarkdownFuzzApplication.h"

#include <QSet>

#include <cstdint>
#include <cstdlib>

namespace {

void requireUniqueIds(const QList<AssistantDisplaySegment>& segments) {
    QSet<QString> ids;
    for (const AssistantDisplaySegment& segment : segments)
        ids.insert(segment.id);
    if (ids.size() != segments.size())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    for (const bool streaming : {false, true}) {
        IncrementalBlockParser incremental(streaming);
        const qsizetype step = std::max<qsizetype>(1, text.size() / 12);
        for (qsizetype end = step;; end += step) {
            const QString prefix = text.left(std::min(end, text.size()));
            if (incremental.parse(prefix) != MarkdownBlockParser::parseBlocks(prefix, streaming))
                std::abort();
            if (end >= text.size())
                break;
        }
    }

    AssistantSegmentChooser chooser;
    for (qsizetype end = 7; end < text.size() + 7; end += 7)
        requireUniqueIds(chooser.assistantSegments(text.left(std::min(end, text.size())), true));
    requireUniqueIds(chooser.assistantSegments(text, false));
    return 0;
}
