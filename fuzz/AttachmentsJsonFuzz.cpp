// Stored attachment descriptions come from a database file that may be damaged.
// Decoding never crashes, and whatever decodes survives a re-encode unchanged.
#include "chat/ChatSessionStore.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString json = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<ChatAttachment> decoded = ChatSessionStore::decodeAttachments(json);
    if (ChatSessionStore::decodeAttachments(ChatSessionStore::encodeAttachments(decoded)) != decoded)
        std::abort();
    return 0;
}
