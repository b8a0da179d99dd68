// A whole question through the real pieces: BackendRuntime starts the real
// zumvel-backend, BackendClient streams through it, and a fake provider of each
// dialect answers.
#include "backend/BackendClient.h"
#include "backend/BackendRuntime.h"

#include "FakeProviders.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

using Dialect = FakeProvider::Dialect;

// Parameterised over the three provider dialects, so each test body runs once per dialect with its
// own fake provider but against the one shared backend.
class BackendEndToEndTest : public ::testing::TestWithParam<Dialect> {
protected:
    // Static so every test of every dialect shares one runtime and child; created in
    // SetUpTestSuite and released in TearDownTestSuite.
    static inline std::unique_ptr<BackendRuntime> runtime;

    // One backend for the whole suite, as in the application.
    static void SetUpTestSuite() {
        BackendRuntime::Options options;
        QProcessEnvironment environment;
        // Pointing this variable at the executable in the build tree makes the runtime start that
        // real backend instead of using a fallback address.
        environment.insert(
            QStringLiteral("ZUMVEL_BACKEND_EXECUTABLE"),
            QCoreApplication::applicationDirPath() + QStringLiteral("/backend/zumvel-backend/zumvel-backend"));
        options.environment = environment;
        options.candidatePorts = {0};  // the backend binds a port of the system's choosing
        runtime = std::make_unique<BackendRuntime>(options);
    }
    static void TearDownTestSuite() { runtime.reset(); }

    // Built for each test from the current parameter; SetUp must start it before ask reads its
    // model config.
    FakeProvider provider{GetParam()};
    // Each callback appends the whole text so far, so the last entry is the accumulated text and
    // the first is the earliest partial one.
    QStringList progress;
    QStringList reasoning;

    void SetUp() override { ASSERT_TRUE(provider.start()); }

    // Builds the client's model config from the fake provider's JSON, streams one question with a
    // quote and one earlier user turn through the shared runtime, and blocks until the reply or an
    // error.
    Expected<QString, BackendError> ask(const QString& question) {
        const QJsonObject config = provider.modelConfig();
        const BackendClient::ModelConfig modelConfig{
            config.value("provider").toString(), config.value("api_key").toString(),
            config.value("base_url").toString(), config.value("model").toString()};
        BackendClient client(3600);
        return await(client.streamChat(
            QUuid::createUuid(), question, QStringLiteral("quoted"),
            {{QStringLiteral("user"), QStringLiteral("earlier")}}, {}, modelConfig,
            [this](const BackendClient::StreamedText& piece) {
                // appliedTo is given the text accumulated so far (empty for the first piece) and
                // its result is kept as the new whole.
                progress.append(piece.appliedTo(progress.isEmpty() ? QString() : progress.last()));
            },
            [this](const BackendClient::StreamedText& piece) {
                reasoning.append(piece.appliedTo(reasoning.isEmpty() ? QString() : reasoning.last()));
            },
            runtime.get()));
    }
};

TEST_P(BackendEndToEndTest, StreamsTextAndReasoning) {
    FakeProvider::Script script;
    script.reasoning = {QStringLiteral("Let me "), QStringLiteral("think")};
    script.text = {QStringLiteral("Hel"), QStringLiteral("lo, "), QStringLiteral("世界")};
    provider.setScript(script);
    const auto reply = ask(QStringLiteral("hi"));
    ASSERT_TRUE(reply) << reply.error().description.toStdString();
    EXPECT_EQ(reply.value(), QStringLiteral("Hello, 世界"));
    ASSERT_FALSE(reasoning.isEmpty());
    EXPECT_EQ(reasoning.last(), QStringLiteral("Let me think"));
    ASSERT_FALSE(progress.isEmpty());
    // The first progress entry need only be a prefix of the reply; no particular split of the
    // pieces is required.
    EXPECT_TRUE(QStringLiteral("Hello, 世界").startsWith(progress.first()));
    // The question travelled with its quote and the earlier turn.
    const QByteArray sent = provider.requests().last().body;
    EXPECT_TRUE(sent.contains("earlier"));
    EXPECT_TRUE(sent.contains("quoted"));
    EXPECT_TRUE(sent.contains("hi"));
}

// An HTTP 429 from the provider must reach the caller as the error code with the provider's
// message in the description.
TEST_P(BackendEndToEndTest, ProviderErrorsReachTheCaller) {
    FakeProvider::Script script;
    script.errorStatus = 429;
    script.errorMessage = QStringLiteral("rate limited");
    provider.setScript(script);
    const auto reply = ask(QStringLiteral("hi"));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, 429);
    EXPECT_TRUE(reply.error().description.contains(QStringLiteral("rate limited")))
        << reply.error().description.toStdString();

    // Clearing the script removes the error status, so the second call reaches the streaming path
    // and is cut after two of its three pieces.
    script = {};
    script.text = {QStringLiteral("part"), QStringLiteral("ial"), QStringLiteral("never")};
    script.dropAfterPieces = 2;
    provider.setScript(script);
    const auto dropped = ask(QStringLiteral("again"));
    ASSERT_FALSE(dropped);  // a dropped provider stream is never a silent reply
}

// Names each instance after its dialect; the empty string after the switch only covers a value
// outside the three listed.
INSTANTIATE_TEST_SUITE_P(Dialects, BackendEndToEndTest,
                         ::testing::Values(Dialect::ChatCompletions, Dialect::AnthropicMessages, Dialect::Ollama),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Dialect::ChatCompletions:
                                     return std::string("ChatCompletions");
                                 case Dialect::AnthropicMessages:
                                     return std::string("AnthropicMessages");
                                 case Dialect::Ollama:
                                     return std::string("Ollama");
                             }
                             return std::string();
                         });

}  // namespace
