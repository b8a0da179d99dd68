#pragma once

#include <QtGlobal>

// Limits the application and the local backend agree on.
namespace BackendLimits {

// The largest chat request body: the question, up to ten earlier turns and the attachments
// as base64. One imported file may hold 100 MiB (134 MiB as base64), so this takes several
// of the largest attachments with room to spare. The backend refuses a larger announcement
// with 413 before it reads a byte of the body; the client refuses to send one.
inline constexpr qint64 maxChatBodyBytes = 512LL * 1024 * 1024;

// The largest reply the client reads from the backend, whole (the plain chat reply) or as one
// line of the event stream (an event carries at most the whole reply so far): a model's longest
// replies are a few megabytes of JSON even with every character escaped. Past it the reply is
// not one of the backend's.
inline constexpr qint64 maxReplyBytes = 64LL * 1024 * 1024;

// The longest reply the backend passes on: its text and reasoning together, in UTF-8 bytes. The
// longest outputs models allow today are about 128k tokens, which is 0.5 to 1 MB of text (a token
// is three to four characters of English, or one or two CJK characters of three bytes each); four
// times the most of that is left for what comes next, and it still bounds what the backend, the
// window and the session store hold. A provider that goes on past it (one that never ends a
// well-formed stream) has its call ended, and the reply ends with the "error" event below, after
// what was passed on, which the application keeps.
inline constexpr qint64 maxReplyTextBytes = 4LL * 1024 * 1024;

// The status of the "error" event that ends a reply at maxReplyTextBytes. Not an HTTP status, so
// that no provider's own error can be taken for it: the application tells the user in their
// language why the reply stopped.
inline constexpr int replyTooLongStatus = -3;

}  // namespace BackendLimits
