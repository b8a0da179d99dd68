/*
 * Equality compares all six stored fields, the raw data bytes included, as one short-circuiting
 * chain.
 */
#include "chat/ChatAttachment.h"

bool operator==(const ChatAttachment& a, const ChatAttachment& b) {
    return a.id == b.id && a.kind == b.kind && a.fileName == b.fileName && a.mimeType == b.mimeType &&
           a.data == b.data && a.typeDescription == b.typeDescription;
}
