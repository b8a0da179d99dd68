/*
 * Hashes a table cell's cache key over all of its fields.
 */
#include "conversation_view/NativeMarkdownTableViewModel.h"

#include <QHash>

#include <cmath>

int NativeCellCacheKey::fontSizeKey(qreal fontSize) {
    return int(std::lround(fontSize * 100));
}

size_t qHash(const NativeCellCacheKey& key, size_t seed) {
    // Bits 0 to 2 hold the header, error and streaming flags, and the alignment starts at bit 3.
    const int flags =
        (key.isHeader ? 1 : 0) | (key.isError ? 2 : 0) | (key.isStreaming ? 4 : 0) | (int(key.alignment) << 3);
    return qHashMulti(seed, key.rowID, key.column, key.text, key.fontSize, flags);
}
