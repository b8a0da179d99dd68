// Every reply the application reads over HTTP is read to a limit: a peer that sends without end
// (a wrong port, a broken proxy, a hostile local server) makes the request fail as its caller
// already reports failures, after a bounded number of bytes, instead of filling the memory.
// Whole replies are bounded in size; the two streams bound the line (or event) they are still
// reading. Over the real readers and the real backend executable, with the peer on loopback.
#include "AccountFixture.h"
#include "ScriptedHttpServer.h"
#include "backend/BackendClient.h"
#include "backend/BackendRuntime.h"
#include "backend/OllamaService.h"
#include "config/LocalizationManager.h"

#include <QProcessEnvironment>

#include <functional>
#include <iostream>

using ConversationTest::waitUntil;

namespace {

// Far more than any reader takes, and yet an end, so that a reader without a limit finishes too
// (after holding all of it).
constexpr qint64 kBodyBytes = 1024LL * 1024 * 1024;
// Every limit with the network buffers on top stays below this.
constexpr qint64 kMostBytesTaken = 128LL * 1024 * 1024;
constexpr qint64 kPiece = 64 * 1024;

// The bytes of a huge body from an offset: one line without end, or short data lines that never
// close their event.
QByteArray endlessLine(qint64 offset) {
    return offset == 0 ? QByteArray("data: ") + QByteArray(kPiece, 'x') : QByteArray(kPiece, 'x');
}
QByteArray endlessEvent(qint64) {
    return QByteArray("data: x\n").repeated(int(kPiece / 8));
}
QByteArray endlessJson(qint64 offset) {
    return offset == 0 ? QByteArray("{\"markdown\":\"") + QByteArray(kPiece, 'x') : QByteArray(kPiece, 'x');
}

// A client that takes a run record from the test.
class ResponsesClient : public OpenClawClient {
public:
    using OpenClawClient::OpenClawClient;
    using OpenClawClient::setActiveChat;
};

class ReplyLimitTest : public AccountFixture {
protected:
    // What one reader came to: whether it reported a failure, and the failure's text.
    struct Outcome {
        bool failed = false;
        QString text;
    };

    struct Case {
        const char* name;
        QByteArray contentType;
        std::function<QByteArray(qint64)> body;
        std::function<Outcome()> read;
        // The sign-in screens' text of the failure, in the interface language, when it has one.
        const char* textKey = nullptr;
    };

    BackendClient client{60};
    ScriptedHttpServer peer;
    QString base;
};

TEST_F(ReplyLimitTest, EveryReaderGivesUpOnAnEndlessBodyAtItsLimit) {
    ASSERT_TRUE(peer.listen());
    base = peer.baseUrl();

    // The client's stream and its plain fallback against a "backend" at the peer.
    QProcessEnvironment external;
    external.insert(QStringLiteral("ZUMVEL_BACKEND_URL"), base + QStringLiteral("/chat"));
    BackendRuntime::Options options;
    options.environment = external;
    BackendRuntime externalBackend(options);
    const auto streamThrough = [&](BackendRuntime& backend, std::optional<BackendClient::ModelConfig> model) {
        const auto result =
            await(client.streamChat(std::nullopt, QStringLiteral("q"), std::nullopt, {}, {}, model, {}, {}, &backend));
        return Outcome{!result, result ? QString() : result.error().description};
    };
    // The real backend executable, whose provider is the peer.
    const BackendClient::ModelConfig peerProvider{QStringLiteral("openai"), QStringLiteral("sk-peer"),
                                                  base + QStringLiteral("/v1"), QStringLiteral("m")};

    const QList<Case> cases = {
        {"backend plain reply", "application/json", endlessJson,
         [&] {
             const auto result = await(client.sendChat({QByteArrayLiteral("{}")}, {QUrl(base + "/chat"), "t"}));
             return Outcome{!result, result ? QString() : result.error().description};
         }},
        {"backend stream, one line", "text/event-stream", endlessLine,
         [&] { return streamThrough(externalBackend, std::nullopt); }},
        {"backend stream, one event", "text/event-stream", endlessEvent,
         [&] { return streamThrough(externalBackend, std::nullopt); }},
        {"backend health probe", "application/json", endlessJson,
         [&] {
             return Outcome{!await(BackendRuntime::checkHealth(QUrl(base))), {}};
         }},
        {"Ollama model list", "application/json", endlessJson,
         [&] {
             return Outcome{!await(OllamaService::detect({base})).isRunning, {}};
         }},
        {"auth backend", "application/json", endlessJson,
         [&] {
             baseUrlOverride = base + QStringLiteral("/");
             const auto result = await(auth().sendAuthRequest(QStringLiteral("api/auth/refresh"), {}));
             baseUrlOverride.clear();
             return Outcome{!result, result ? QString() : AuthStore::authErrorMessage(result.error())};
         },
         "login.replyTooLarge"},
        {"Google token exchange", "application/json", endlessJson,
         [&] {
             AuthCredentials pointed = credentials();
             pointed.googleTokenURL = QUrl(base + QStringLiteral("/token"));
             credentialsOverride = pointed;
             auth().signInWithGoogle();
             EXPECT_TRUE(waitSettled(60000));
             credentialsOverride.reset();
             const QString error = auth().errorMessage().value_or(QString());
             return Outcome{auth().phase().kind() != AuthStore::Phase::Kind::signedIn && !error.isEmpty(), error};
         },
         "login.googleReplyTooLarge"},
        {"OpenClaw responses endpoint", "application/json", endlessJson,
         [&] {
             OpenClawClient::Options clientOptions;
             clientOptions.homeDirectory = dir.filePath(QStringLiteral("home"));
             clientOptions.secrets = &secrets;
             clientOptions.settings = settings.get();
             ResponsesClient agent(clientOptions);
             EXPECT_TRUE(agent.setActiveGateway(QStringLiteral("127.0.0.1:%1").arg(peer.port()),
                                                QJsonObject{{"gateway", QJsonObject()}}, std::nullopt));
             QStringList errors;
             OpenClawClient::ActiveChat chat;
             chat.runId = QStringLiteral("run-1");
             chat.viaResponsesEndpoint = true;
             chat.onError = [&errors](const QString& text) { errors.append(text); };
             agent.setActiveChat(chat);
             await(agent.sendResponsesRequest(QStringLiteral("q"), {}, QStringLiteral("run-1")));
             return Outcome{!errors.isEmpty(), errors.join(u'\n')};
         }},
        {"provider stream into the backend, one line", "text/event-stream", endlessLine,
         [&] { return streamThrough(*runtime, peerProvider); }},
        {"provider stream into the backend, one event", "text/event-stream", endlessEvent,
         [&] { return streamThrough(*runtime, peerProvider); }},
    };
    // The sign-in failures are said in the interface language, as the others are.
    LocalizationManager& texts = LocalizationManager::shared();
    struct LanguageGuard {
        LocalizationManager& texts;
        AppLanguage before = texts.language();
        ~LanguageGuard() { texts.setLanguage(before); }
    } guard{texts};
    texts.setLanguage(AppLanguage::ja);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes handed to each connection of this case (a reader may ask more than once).
        auto produced = std::make_shared<QList<qint64>>();
        peer.setHandler([produced, type = c.contentType, body = c.body](const ScriptedHttpServer::Request&) {
            ScriptedHttpServer::Response response;
            response.headers = {{"Content-Type", type}};
            response.chunked = true;  // no length announced: the reader has to count
            const qsizetype index = produced->size();
            produced->append(0);
            response.source = [produced, index, body](qint64 offset) {
                (*produced)[index] = offset;
                return offset < kBodyBytes ? body(offset) : QByteArray();
            };
            return response;
        });
        const Outcome outcome = c.read();
        EXPECT_TRUE(outcome.failed) << qPrintable(outcome.text);
        if (c.textKey) {
            EXPECT_TRUE(outcome.text.startsWith(texts.localized(QLatin1String(c.textKey)))) << qPrintable(outcome.text);
        }
        ASSERT_FALSE(produced->isEmpty());
        for (qint64 bytes : *produced)
            EXPECT_LT(bytes, kMostBytesTaken);
        std::cout << c.name << ": " << produced->size() << " requests, KiB " << produced->first() / 1024 << " "
                  << produced->last() / 1024 << "; " << qPrintable(outcome.text) << '\n';
    }
}

}  // namespace
