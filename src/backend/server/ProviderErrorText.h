#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

// The texts the backend passes on when a model provider fails. A user reads them as they
// stand, so they carry the provider's own error message when it sent one in any of the three
// dialects' shapes, and for an error status always the status and what to check; never a web
// page, never longer than `maxLength` characters as a reader counts them (grapheme clusters, as
// the conversation counts its texts), and never cut inside one.
namespace ProviderErrorText {

inline constexpr qsizetype maxLength = 300;

// The message of an error response body: {"error": {"message": …}} (chat completions and
// Anthropic Messages), {"error": "…"} (Ollama), {"message": …} or {"detail": …}, also as the
// one element of an array. Empty when there is none.
QString messageFromBody(const QByteArray& body);
// The message inside an error value of a stream: an object's "message", or the string itself.
QString messageFromValue(const QJsonValue& error);
// The text for a response with an error status: the status with its reason phrase, the
// provider's message when there is one, and for 404, 401 and 403 what to check in the model
// configuration.
QString forHttpStatus(int status, const QString& providerReasonPhrase, const QByteArray& body);
// White space folded to single spaces, cut to `maxLength` characters.
QString clip(const QString& text);
// Whether the text is (the start of) markup, such as an HTML error page.
bool looksLikeMarkup(const QString& text);

}  // namespace ProviderErrorText
