#pragma once

#include "ScriptedHttpServer.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

// A fake model provider on a free loopback port that answers chats in one of the
// three dialects the local backend speaks, with a scripted reply:
//
//   FakeProvider provider(FakeProvider::Dialect::ChatCompletions);
//   provider.start();
//   provider.setScript({.reasoning = {"Let me ", "think"}, .text = {"Hel", "lo"}});
//   body["model_config"] = provider.modelConfig();   // provider key, key, base URL, model
//   ... provider.lastRequestJson()["messages"] ...
//
// Chats go to the dialect's path under baseUrl(); anything else gets a 404 in the
// provider's error style.
class FakeProvider : public QObject {
    Q_OBJECT

public:
    enum class Dialect {
        ChatCompletions,    // "{base}/chat/completions", base ".../v1"; provider key "openai"
        AnthropicMessages,  // "{base}/messages", base ".../v1"; provider key "claude"
        Ollama,             // "{base}/api/chat", NDJSON; provider key "ollama"
    };

    struct Script {
        QStringList reasoning;  // reasoning pieces, streamed before the text
        QStringList text;       // reply pieces
        int firstDelayMs = 0;   // before the first piece
        int pieceDelayMs = 0;   // before each later piece
        // Non-zero: answer with this HTTP status and a provider-style error body.
        int errorStatus = 0;
        QString errorMessage = QStringLiteral("fake provider error");
        // At least 0: close the connection after this many pieces, mid-stream.
        int dropAfterPieces = -1;
        // Accept the request and never answer.
        bool hang = false;
        // Chat completions: the delta member that carries reasoning ("reasoning_content" or "reasoning").
        QString reasoningField = QStringLiteral("reasoning_content");
        // Delays count from the response start, so a long stream keeps its pace.
        bool paced = false;
        // At least 0: after this many pieces, nothing more comes for pauseMs (the connection
        // stays open), then the rest.
        int pauseAfterPieces = -1;
        int pauseMs = 0;
        // A valid stream that never ends: the pieces of `text` over and over, without an end
        // marker, as fast as the client takes them, or one every `pieceDelayMs` when that is set.
        bool endless = false;
        // With `endless`: above 0, the connection closes after this many bytes of body (still
        // without an end marker), so that a client that takes it all does not fill the machine.
        qint64 endlessBytes = 0;
    };
    // A stream without end of `piece` (the text "tok " repeated to 64 bytes unless given), at full
    // speed or, with intervalMs above 0, one piece every intervalMs.
    static Script endlessStream(int intervalMs = 0, const QString& piece = {}, qint64 closeAfterBytes = 0);

    explicit FakeProvider(Dialect dialect, QObject* parent = nullptr);

    // Listens on a free loopback port.
    bool start();
    Dialect dialect() const { return m_dialect; }
    // The base URL to configure: "http://127.0.0.1:<port>/v1", or without "/v1" for Ollama.
    QString baseUrl() const;
    // "openai", "claude" or "ollama".
    QString providerKey() const;
    // A "model_config" object that points at this provider.
    QJsonObject modelConfig(const QString& apiKey = QStringLiteral("sk-test-key"),
                            const QString& model = QStringLiteral("test-model")) const;

    // Applies to every later request.
    void setScript(const Script& script) { m_script = script; }
    // The first delta after firstDelayMs, then one every intervalMs; count pieces of text.
    static Script paced(int firstDelayMs, int intervalMs, int count, const QString& piece = QStringLiteral("tok "));

    const QList<ScriptedHttpServer::Request>& requests() const { return m_server.requests(); }
    // The body of the last request, parsed.
    QJsonObject lastRequestJson() const;
    // Responses whose client went away before they were fully written (a cancelled request).
    int abandonedResponses() const { return m_server.abandonedResponses(); }
    // Responses that are over: fully written, or abandoned by their client.
    int endedResponses() const { return m_server.endedResponses(); }
    ScriptedHttpServer& server() { return m_server; }
    // Bytes of endless streams written so far.
    qint64 endlessBytesWritten() const { return m_server.sourceBytesWritten(); }
    // Pieces of text of endless streams handed to their connections so far.
    qint64 endlessPiecesWritten() const { return *m_endlessPieces; }
    // The first `count` pieces of text of the endless stream this provider sends, in order.
    QStringList endlessPieces(qint64 count) const;

private:
    ScriptedHttpServer::Response respond(const ScriptedHttpServer::Request& request) const;
    ScriptedHttpServer::Response endlessResponse() const;
    QByteArray errorBody(const QString& message) const;
    QByteArray pieceChunk(bool reasoning, const QString& piece) const;
    // The endless stream's distinct pieces, and how many of them at full speed go out together.
    QStringList endlessScriptPieces() const;
    int endlessBatchPieces() const;
    QList<QByteArray> openingChunks() const;
    QList<QByteArray> closingChunks() const;

    Dialect m_dialect;
    Script m_script;
    std::shared_ptr<qint64> m_endlessPieces = std::make_shared<qint64>(0);
    ScriptedHttpServer m_server;
};
