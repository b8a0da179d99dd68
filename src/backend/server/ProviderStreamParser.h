#pragma once

#include "backend/server/ProviderDialect.h"
#include "backend/server/ProviderEvent.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>

// Reads a provider's streamed response body as it arrives: server-sent events for
// chat completions and Anthropic Messages, one JSON object per line for Ollama.
// It turns them into reply pieces, reasoning pieces and errors, and notices whether
// the provider said that its reply is complete.
class ProviderStreamParser {
public:
    explicit ProviderStreamParser(ProviderDialect dialect);

    // Parses every complete line in the bytes (and those kept from earlier calls).
    QList<ProviderEvent> feed(const QByteArray& bytes);
    // The body has ended: parses what is left.
    QList<ProviderEvent> finish();
    // The provider marked the end of its reply ("[DONE]", a finish reason,
    // "message_stop", "done": true). A body that ends without it was cut short.
    bool isComplete() const { return m_complete; }

    // The longest line, and the largest event of joined data lines, that the parser holds while
    // it waits for their end: a provider's line carries one piece of the reply, so one past
    // this is not a reply stream. It gives an error then and reads nothing more.
    static constexpr qsizetype maxUnfinishedBytes = 16 * 1024 * 1024;

private:
    void handleLine(QByteArray line, QList<ProviderEvent>& out);
    void dispatchEvent(QList<ProviderEvent>& out);
    void handlePayload(const QByteArray& payload, QList<ProviderEvent>& out);
    void handleChatCompletion(const QJsonObject& object, QList<ProviderEvent>& out);
    void handleAnthropic(const QJsonObject& object, QList<ProviderEvent>& out);
    void handleOllama(const QJsonObject& object, QList<ProviderEvent>& out);

    ProviderDialect m_dialect;
    QByteArray m_pending;    // bytes after the last line break
    QByteArray m_eventName;  // server-sent events: the current event's name
    QByteArray m_data;       // and its data lines joined by "\n"
    bool m_hasData = false;
    bool m_complete = false;
    bool m_overrun = false;
};
