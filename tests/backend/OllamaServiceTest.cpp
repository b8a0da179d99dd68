/*
 * Tests OllamaService's detection of a local Ollama server and its model list. detect tries the
 * given base addresses in order and stops at the first one that answers GET /api/tags with a
 * readable list, even an empty one. Refused connections, HTTP errors and malformed URLs lead on to
 * the next address. An unreadable list gives the default DetectionResult. displayName and
 * sizeDescription are checked directly on hand-made inputs.
 */
#include "backend/OllamaService.h"

#include "ScriptedHttpServer.h"
#include "TestSupport.h"

#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

using Response = ScriptedHttpServer::Response;
using OllamaService::LocalModel;

// A loopback address where nothing listens: a port that was free a moment ago.
QString deadBaseURL() {
    // The system picks a free loopback port; once probe is destroyed on return nothing listens
    // there, unless another process takes it in the meantime.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
}

// The first model is complete, with a size past 4 GiB; the second has a name starting with a
// colon, a blank model field, zero size and an empty parameter size, so the fallbacks are
// exercised.
const QByteArray kTwoModels = R"({"models":[
  {"name":"llama3:8b","model":"llama3:8b","size":4661224676,"digest":"x",
   "details":{"parameter_size":"8.0B","quantization_level":"Q4_0","family":"llama"}},
  {"name":":qwen2","model":"  ","size":0,"details":{"parameter_size":"","quantization_level":"F16"}}]})";

TEST(OllamaServiceTest, FirstAddressFailingFallsThroughToTheSecond) {
    ScriptedHttpServer missing([](const auto&) { return Response::text(404, "not here"); });
    ScriptedHttpServer ollama([](const auto&) { return Response::json(200, kTwoModels); });
    ASSERT_TRUE(missing.listen());
    ASSERT_TRUE(ollama.listen());

    // Each kind of failing first address (a refused connection, an HTTP 404, a URL with a space in
    // its host) must lead on to the second.
    for (const QString& first : {deadBaseURL(), missing.baseUrl(), QStringLiteral("http://exa mple")}) {
        SCOPED_TRACE(first.toStdString());
        const auto result = await(OllamaService::detect({first, ollama.baseUrl()}));
        ASSERT_TRUE(result.isRunning);
        ASSERT_EQ(result.models.size(), 2);
        // The whole record compares equal field by field, including the 64-bit size, which does
        // not fit in 32 bits.
        EXPECT_EQ(result.models[0], (LocalModel{QStringLiteral("llama3:8b"), QStringLiteral("llama3"),
                                                QStringLiteral("llama3:8b"), QStringLiteral("8.0B"),
                                                QStringLiteral("Q4_0"), 4661224676}));
        // A blank "model" takes the trimmed name; a leading colon is skipped in the display name.
        EXPECT_EQ(result.models[1].modelID, QStringLiteral(":qwen2"));
        EXPECT_EQ(result.models[1].id, QStringLiteral(":qwen2"));
        EXPECT_EQ(result.models[1].name, QStringLiteral("qwen2"));
    }
    // Detection asks with GET for /api/tags.
    EXPECT_EQ(ollama.requests().last().target, QByteArray("/api/tags"));
    EXPECT_EQ(ollama.requests().last().method, QByteArray("GET"));
}

// A model missing details, a fractional size, models as an object instead of an array, and a body
// that is not JSON each give the default result, which is not running with no models.
TEST(OllamaServiceTest, UnreadableListsCountAsNotRunning) {
    const QByteArray bodies[] = {
        R"({"models":[{"name":"a","model":"a","size":1}]})",  // no details
        R"({"models":[{"name":"a","model":"a","size":1.5,"details":{"parameter_size":"","quantization_level":""}}]})",
        R"({"models":{}})",
        "not json",
    };
    for (const QByteArray& body : bodies) {
        ScriptedHttpServer server([&](const auto&) { return Response::json(200, body); });
        ASSERT_TRUE(server.listen());
        const auto result = await(OllamaService::detect({server.baseUrl()}));
        EXPECT_EQ(result, OllamaService::DetectionResult{}) << body.toStdString();
    }
    // Two dead addresses leave the result not running.
    EXPECT_FALSE(await(OllamaService::detect({deadBaseURL(), deadBaseURL()})).isRunning);
}

// An empty list still counts as a running server, so the second address is never asked.
TEST(OllamaServiceTest, AnEmptyListStillMeansRunningAndStopsTheSearch) {
    ScriptedHttpServer first([](const auto&) { return Response::json(200, R"({"models":[]})"); });
    ScriptedHttpServer second([](const auto&) { return Response::json(200, kTwoModels); });
    ASSERT_TRUE(first.listen());
    ASSERT_TRUE(second.listen());
    const auto result = await(OllamaService::detect({first.baseUrl(), second.baseUrl()}));
    EXPECT_TRUE(result.isRunning);
    EXPECT_TRUE(result.models.isEmpty());
    EXPECT_TRUE(second.requests().isEmpty());
}

TEST(OllamaServiceTest, DisplayNamesAndSizeLines) {
    // After trimming, the text before the first colon is the name; a leading colon gives the text
    // after it, all colons keeps the whole, and a blank name falls back to the second argument
    // ("model:1" gives "model").
    const std::pair<std::pair<const char*, const char*>, const char*> names[] = {
        {{"llama3:8b", "x"}, "llama3"}, {{"plain", "x"}, "plain"},   {{":tag", "x"}, "tag"},
        {{":::", "x"}, ":::"},          {{"  ", "model:1"}, "model"}, {{" a :b", "x"}, "a"},
    };
    for (const auto& [input, expected] : names)
        EXPECT_EQ(OllamaService::displayName(QString::fromUtf8(input.first), QString::fromUtf8(input.second)),
                  QString::fromUtf8(expected));

    // 1<<30 bytes shows as 1.0 GB and 3<<29 as 1.5 GB, so the figure is bytes over 2^30 to one
    // decimal; an empty parameter size or zero bytes drops that part of the line.
    const std::tuple<const char*, qint64, const char*> sizes[] = {
        {"8B", 1LL << 30, "模型大小：此模型为本地模型，大小为 8B，占用空间约 1.0 GB"},
        {"8B", 0, "模型大小：此模型为本地模型，大小为 8B"},
        {"", 3LL << 29, "模型大小：此模型为本地模型，占用空间约 1.5 GB"},
        {"", 0, "模型大小：此模型为本地模型"},
    };
    for (const auto& [parameterSize, bytes, expected] : sizes) {
        LocalModel model;
        model.parameterSize = QString::fromUtf8(parameterSize);
        model.sizeBytes = bytes;
        EXPECT_EQ(model.sizeDescription(), QString::fromUtf8(expected));
    }
}

}  // namespace
