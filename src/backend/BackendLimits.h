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

}  // namespace BackendLimits
