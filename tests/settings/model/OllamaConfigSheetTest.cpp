/*
 * Runs the model-server config sheet through its detection states against a scripted HTTP server.
 * The server answers each request with whatever body holds at that moment. The open helper builds
 * a fresh sheet for each state from an environment whose base-URL list decides where detection
 * looks. Later steps check that Cancel stores nothing, that Save stores the switched-on model, and
 * that a reopened sheet keeps it.
 */
#include "SettingsModelTestSupport.h"
#include "ViewTestSupport.h"

#include "ScriptedHttpServer.h"
#include "settings/model/OllamaConfigSheet.h"
#include "settings/model/SchemeLabel.h"
#include "ui_kit/ToggleSwitch.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// This is a tag listing with two models. qwen3:4b comes second, which is why the save step expects
// the enabled model at index 1.
const QByteArray kTwoModels =
    R"({"models":[{"name":"llama3.1:8b","model":"llama3.1:8b","size":4920000000,"details":{"parameter_size":"8.0B","quantization_level":"Q4_K_M"}},)"
    R"({"name":"qwen3:4b","model":"qwen3:4b","size":2500000000,"details":{"parameter_size":"4.0B","quantization_level":"Q4_K_M"}}]})";

// The four states against a fake Ollama: never reached, no models, models; and the
// state before detection returns.
TEST(OllamaConfigSheetTest, FourStatesSwitchesAndSave) {
    SettingsModelFixture fixture;
    const ModelProvider ollama = *fixture.store->provider(QStringLiteral("ollama"));
    QByteArray body;
    // body is captured by reference, so reassigning it changes the replies of later sheets. Every
    // request must target /api/tags.
    ScriptedHttpServer server([&](const ScriptedHttpServer::Request& request) {
        EXPECT_EQ(request.target, QByteArray("/api/tags"));
        return ScriptedHttpServer::Response::json(200, body);
    });
    ASSERT_TRUE(server.listen());
    QStringList opened;
    const auto open = [&](QStringList urls) {
        ModelSettingsEnvironment env = fixture.environment(closedPort());
        env.ollamaBaseURLs = std::move(urls);
        // Opened pages are recorded, not actually opened, so the link click can be checked.
        env.openWebPage = [&](const QString& url) { opened.append(url); };
        auto sheet = std::make_unique<OllamaConfigSheet>(ollama, *fixture.store, fixture.localization, env);
        sheet->resize(680, 560);
        return sheet;
    };

    // With no base URLs to try, detection never ends, and Save stays disabled.
    auto detecting = open({});
    EXPECT_EQ(detecting->status(), OllamaSheetModel::Status::detecting);
    EXPECT_FALSE(detecting->saveButton()->isEnabled());
    writeScreenshots(detecting.get(), QStringLiteral("ollama-detecting"));

    // Nothing listens on this port, so detection ends in the not-running state with a warning
    // label and a link to an https page.
    auto notRunning = open({QStringLiteral("http://127.0.0.1:%1").arg(closedPort())});
    notRunning->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return notRunning->detection().has_value(); }, 15000));
    EXPECT_EQ(notRunning->statusLabel()->text(),
              fixture.localization.localized(QStringLiteral("ollama.status.notRunning")));
    EXPECT_EQ(notRunning->statusLabel()->role(), SchemeLabel::Role::warning);
    EXPECT_FALSE(notRunning->saveButton()->isEnabled());
    ASSERT_NE(notRunning->websiteLink(), nullptr);
    QTest::mouseClick(notRunning->websiteLink(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.first().startsWith(QStringLiteral("https://")));
    writeScreenshots(notRunning.get(), QStringLiteral("ollama-not-running"));

    body = R"({"models":[]})";
    auto empty = open({server.baseUrl()});
    empty->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return empty->detection().has_value(); }, 15000));
    EXPECT_EQ(empty->status(), OllamaSheetModel::Status::noModels);
    EXPECT_FALSE(empty->saveButton()->isEnabled());
    EXPECT_NE(empty->findChild<QLabel*>(QStringLiteral("pullCommand")), nullptr);
    writeScreenshots(empty.get(), QStringLiteral("ollama-no-models"));

    body = kTwoModels;
    auto running = open({server.baseUrl()});
    running->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return running->detection().has_value(); }, 15000));
    EXPECT_EQ(running->status(), OllamaSheetModel::Status::running);
    EXPECT_EQ(running->statusLabel()->role(), SchemeLabel::Role::green);
    ASSERT_NE(running->modelSwitch(QStringLiteral("qwen3:4b")), nullptr);
    EXPECT_FALSE(running->modelSwitch(QStringLiteral("qwen3:4b"))->isChecked());
    QTest::mouseClick(running->modelSwitch(QStringLiteral("qwen3:4b")), Qt::LeftButton);
    writeScreenshots(running.get(), QStringLiteral("ollama-running"));
    QTest::mouseClick(running->cancelButton(), Qt::LeftButton);
    // Switching a model on and then cancelling leaves the stored custom models empty.
    EXPECT_TRUE(fixture.store->runtimeConfig(ollama).customModels.isEmpty());  // Cancel writes nothing

    auto again = open({server.baseUrl()});
    again->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return again->detection().has_value(); }, 15000));
    QTest::mouseClick(again->modelSwitch(QStringLiteral("qwen3:4b")), Qt::LeftButton);
    QTest::mouseClick(again->saveButton(), Qt::LeftButton);
    const ProviderRuntimeConfig stored = fixture.store->runtimeConfig(ollama);
    // Both detected models are stored, but only the one switched on is enabled. The provider is
    // enabled too, and its API key is stored as a fixed value.
    ASSERT_EQ(stored.customModels.size(), 2);
    EXPECT_EQ(stored.enabledCustomModelIDs, QStringList{stored.customModels.at(1).instanceID});
    EXPECT_TRUE(stored.isEnabled);
    EXPECT_EQ(fixture.store->providerAPIKeys().value(ollama.id), QStringLiteral("ollama"));

    // Reopened, the model switched on before starts on and keeps its instance id.
    auto reopened = open({server.baseUrl()});
    reopened->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reopened->detection().has_value(); }, 15000));
    EXPECT_TRUE(reopened->modelSwitch(QStringLiteral("qwen3:4b"))->isChecked());
    QTest::mouseClick(reopened->saveButton(), Qt::LeftButton);
    // Saving again without changes keeps the same models, including their instance ids.
    EXPECT_EQ(fixture.store->runtimeConfig(ollama).customModels, stored.customModels);
}

}  // namespace
