#include "SettingsModelTestSupport.h"
#include "ViewTestSupport.h"

#include "OpenClawTestGateway.h"
#include "TestSupport.h"
#include "settings/model/ChatTargetPicker.h"
#include "settings/model/ModelConfigSheetState.h"
#include "settings/model/ModelProviderCard.h"
#include "settings/model/ModelSettingsView.h"
#include "settings/model/OllamaProviderCard.h"
#include "settings/model/OneClickAssociateCTA.h"
#include "settings/model/OpenClawAgentCard.h"
#include "settings/model/SettingsSheet.h"
#include "ui_kit/HoverIconButton.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct ModelSettingsViewTest : ::testing::Test {
    SettingsModelFixture fixture;
    ModelSettingsEnvironment env = fixture.environment(closedPort());
    std::unique_ptr<ModelSettingsView> page;

    void SetUp() override {
        page = std::make_unique<ModelSettingsView>(*fixture.store, nullptr, fixture.localization, env);
        page->resize(1200, 900);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    // Configures a provider with the given presets switched on.
    void enable(const char* providerID, const QStringList& presets) {
        const ModelProvider provider = *fixture.store->provider(QString::fromUtf8(providerID));
        auto state = ModelConfigSheetState::fromStore(provider, *fixture.store);
        state.apiKey = QStringLiteral("key");
        for (const QString& id : presets)
            state.setPresetEnabled(id, true);
        state.save(*fixture.store);
    }
    void openPicker() {
        if (!page->picker()->isVisible())
            QTest::mouseClick(page->pickerButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->picker()->isVisible(); }));
    }
};

TEST_F(ModelSettingsViewTest, WidthsAndColumns) {
    struct Case {
        int width, content, columns;
    };
    for (const Case& c : {Case{600, 700, 2}, Case{951, 899, 2}, Case{952, 900, 3}, Case{1200, 1020, 3}}) {
        page->resize(c.width, 800);
        QApplication::processEvents();
        EXPECT_EQ(page->contentWidth(), c.content) << c.width;
        EXPECT_EQ(page->columnCount(), c.columns) << c.width;
    }
    EXPECT_NE(qobject_cast<OllamaProviderCard*>(page->card(QStringLiteral("ollama"))), nullptr);
    EXPECT_NE(qobject_cast<ModelProviderCard*>(page->card(QStringLiteral("custom_api"))), nullptr);
}

TEST_F(ModelSettingsViewTest, PickerHintRowsAndReordering) {
    // No targets: the hint only; the header still names the default selection.
    EXPECT_EQ(page->pickerButton()->text().section(QStringLiteral("  "), 0, 0), QStringLiteral("OpenClaw（本地）"));
    openPicker();
    EXPECT_TRUE(page->picker()->showsHintOnly());
    EXPECT_EQ(page->picker()->upButton(), nullptr);
    writeScreenshots(page->picker(), QStringLiteral("target-picker-empty"));
    page->model().setTargetPickerExpanded(false);

    enable("claude", {QStringLiteral("claude-opus-4-6")});
    enable("openai", {QStringLiteral("o3")});
    const QStringList order = fixture.store->availableChatTargetOrder();
    ASSERT_EQ(order.size(), 2);
    fixture.store->selectModelTarget(order.at(0));
    openPicker();
    EXPECT_FALSE(page->picker()->upButton()->isEnabled());  // first
    EXPECT_TRUE(page->picker()->downButton()->isEnabled());
    fixture.store->selectModelTarget(order.at(1));
    EXPECT_TRUE(page->picker()->upButton()->isEnabled());  // last
    EXPECT_FALSE(page->picker()->downButton()->isEnabled());

    // Up on the second: it becomes first, the picker stays open with the same row checked.
    ASSERT_TRUE(page->picker()->isVisible());
    page->picker()->upButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return fixture.store->availableChatTargetOrder().first() == order.at(1); }));
    EXPECT_TRUE(page->picker()->isVisible()) << page->model().isTargetPickerExpanded();
    EXPECT_EQ(page->picker()->checkedID(), order.at(1));

    // A row click selects and closes.
    QTest::mouseClick(page->picker()->row(order.at(0)), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fixture.store->selectedChatTargetID() == order.at(0); }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page->picker()->isVisible(); }));
    EXPECT_FALSE(page->model().isTargetPickerExpanded());

    // An absent selection or the only target enables neither button.
    page->model().selectChatTarget(QStringLiteral("openclaw"));
    EXPECT_EQ(fixture.store->selectedChatTargetID(), QStringLiteral("openclaw_local"));
    openPicker();
    EXPECT_FALSE(page->picker()->upButton()->isEnabled());
    EXPECT_FALSE(page->picker()->downButton()->isEnabled());
    page->model().setTargetPickerExpanded(false);
    page->resize(1200, 900);
    writeScreenshots(page.get(), QStringLiteral("model-page-models"));
    fixture.store->selectModelTarget(order.at(1));
    openPicker();
    writeScreenshots(page->picker(), QStringLiteral("target-picker"));
}

TEST_F(ModelSettingsViewTest, AgentsTabCardsAndSheets) {
    QTest::mouseClick(page->tabButton(ModelSettingsPageModel::ConfigTab::agents), Qt::LeftButton);
    auto* local = qobject_cast<OpenClawAgentCard*>(page->card(QStringLiteral("openclaw_local")));
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->callToAction(), nullptr);
    writeScreenshots(page.get(), QStringLiteral("model-page-agents"));

    QTest::mouseClick(local->card(), Qt::LeftButton, {}, QPoint(40, 100));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->openSheet() && page->openSheet()->isVisible(); }));
    EXPECT_EQ(page->model().editingAgent(), OpenClawAgent::builtInAgents().at(0));
    page->openSheet()->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->model().editingAgent(); }));

    ASSERT_TRUE(fixture.store->saveAgentConfig(QStringLiteral("openclaw_local"), QStringLiteral("127.0.0.1:18789"),
                                               true, std::nullopt, std::nullopt, std::nullopt, true));
    EXPECT_TRUE(local->inputs().isLinked);
    EXPECT_FALSE(page->model().canOfferOneClickLink(QStringLiteral("openclaw_local")));

    QTest::mouseClick(page->tabButton(ModelSettingsPageModel::ConfigTab::models), Qt::LeftButton);
    auto* openai = page->card(QStringLiteral("openai"));
    ASSERT_NE(openai, nullptr);
    QTest::mouseClick(openai, Qt::LeftButton, {}, QPoint(40, 100));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->openSheet() && page->openSheet()->isVisible(); }));
    EXPECT_EQ(page->openSheet()->objectName(), QStringLiteral("modelConfigSheet"));
    page->openSheet()->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->model().editingProvider(); }));
}

}  // namespace

namespace {

// A HOME whose OpenClaw configuration names the running gateway's port: the local card
// offers the one-click link, and a click stores the address without asking again.
TEST(ModelSettingsOneClickTest, CardLinksTheGatewayFoundAtHome) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    SettingsModelFixture fixture;
    fixture.writeHomeFile(QStringLiteral(".openclaw/openclaw.json"),
                          TestSupport::readFile(QDir(gateway->home).filePath(".openclaw/openclaw.json")));
    ModelSettingsView page(*fixture.store, nullptr, fixture.localization, fixture.environment(closedPort()));
    page.resize(1200, 700);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QTest::mouseClick(page.tabButton(ModelSettingsPageModel::ConfigTab::agents), Qt::LeftButton);
    auto* local = qobject_cast<OpenClawAgentCard*>(page.card(QStringLiteral("openclaw_local")));
    ASSERT_NE(local, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return local->callToAction() != nullptr; }, 30000));
    writeScreenshots(&page, QStringLiteral("model-page-agents-one-click"));
    QTest::mouseClick(local->callToAction(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return local->callToAction() == nullptr; }, 30000));
    EXPECT_FALSE(page.openSheet());
    EXPECT_EQ(fixture.store->agentConfig(QStringLiteral("openclaw_local")).gatewayAddress,
              QStringLiteral("ws://127.0.0.1:%1").arg(QUrl(gateway->url).port()));
    EXPECT_TRUE(local->inputs().isLinked);
    EXPECT_EQ(fixture.beeps, 0);
}

}  // namespace
