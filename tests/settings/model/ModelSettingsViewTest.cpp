/*
 * Drives a ModelSettingsView on screen against the fixture's store and checks its layout, the
 * chat-target picker, the tabs, what a screen reader is told, and the sheets its cards open. The
 * fixture builds and exposes the page before each test. Tests then change the store, either
 * through enable or through the store's own calls, and use qWaitFor to wait until the page shows
 * the change. openPicker only clicks when the picker is hidden, so it can be called whether or not
 * the picker is already open. A separate test needs a running gateway and checks the one-click
 * link on the local agent card.
 */
#include "FileSizeLimit.h"
#include "SettingsModelTestSupport.h"
#include "ViewTestSupport.h"

#include "AccessibleReading.h"
#include "OpenClawTestGateway.h"
#include "TestSupport.h"
#include "settings/model/ChatTargetPicker.h"
#include "settings/model/ChatTargetPickerButton.h"
#include "settings/model/LineLimitedLabel.h"
#include "settings/model/ModelConfigSheet.h"
#include "settings/model/ModelConfigSheetState.h"
#include "settings/model/ModelProviderCard.h"
#include "settings/model/ModelSettingsView.h"
#include "settings/model/OllamaProviderCard.h"
#include "settings/model/OneClickAssociateCTA.h"
#include "settings/model/OpenClawAgentCard.h"
#include "settings/model/SettingsCardButton.h"
#include "settings/model/SettingsPalette.h"
#include "settings/model/SettingsSheet.h"
#include "ui_kit/HoverIconButton.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct ModelSettingsViewTest : ::testing::Test {
    SettingsModelFixture fixture;
    // Members are initialised in declaration order, so env must stay below fixture, which it reads
    // from.
    ModelSettingsEnvironment env = fixture.environment(closedPort());
    std::unique_ptr<ModelSettingsView> page;

    void SetUp() override {
        // Resizing before show makes the first layout happen at 1200x900. The exposure wait
        // ensures that clicks and grabs reach a real window.
        page = std::make_unique<ModelSettingsView>(*fixture.store, nullptr, fixture.localization, env);
        page->resize(1200, 900);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    // Configures a provider with the given presets switched on.
    void enable(const char* providerID, const QStringList& presets) {
        // The provider is dereferenced unchecked, so every id passed to enable must exist in the
        // store. A non-empty API key goes in with the presets, and save writes the whole state
        // back in one step.
        const ModelProvider provider = *fixture.store->provider(QString::fromUtf8(providerID));
        auto state = ModelConfigSheetState::fromStore(provider, *fixture.store);
        state.apiKey = QStringLiteral("key");
        for (const QString& id : presets)
            state.setPresetEnabled(id, true);
        state.save(*fixture.store);
    }
    void openPicker() {
        // Clicking only when hidden keeps the call repeatable. The wait then asserts that the
        // picker ends up visible whichever way it started.
        if (!page->picker()->isVisible())
            QTest::mouseClick(page->pickerButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->picker()->isVisible(); }));
    }
};

// A provider configured while the settings file cannot be written stays configured, and the page
// says it is not on disk until it has been written.
TEST_F(ModelSettingsViewTest, AConfigurationThatCannotBeWrittenIsShownUntilItIsWritten) {
    // Larger than the limit below, so that every rewrite of the file runs into it.
    ASSERT_TRUE(fixture.settings.setValue(QStringLiteral("padding"), QString(8192, u'x')));
    // The notice is found by object name and must be hidden before any failed write.
    auto* notice = page->findChild<QLabel*>(QStringLiteral("settingsWriteNotice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isVisibleTo(page.get()));
    {
        // The padding written above is 8192 characters, so every rewrite of the file exceeds this
        // 4096 limit. The save inside this block therefore fails on disk.
        FileSizeLimit full(4096);
        ASSERT_TRUE(full.applied());
        enable("openai", {QStringLiteral("o3")});
        // The limit is lifted inside the block, before the store tries again, so only the save
        // above meets it.
        full.lift();
    }
    // The failed write does not undo the configuration: the store still reports o3 as enabled.
    EXPECT_TRUE(fixture.store->runtimeConfig(*fixture.store->provider(QStringLiteral("openai")))
                    .enabledModelIDs.contains(QStringLiteral("o3")));
    // The notice appears asynchronously and must carry the localized write-failure text, not just
    // any text.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return notice->isVisibleTo(page.get()) &&
               notice->text() == fixture.localization.localized(QStringLiteral("settings.writeFailed"));
    }));
    // Once the limit is gone, a flush succeeds and the notice hides again.
    EXPECT_TRUE(fixture.settings.flush());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notice->isVisibleTo(page.get()); }));
}

TEST_F(ModelSettingsViewTest, WidthsAndColumns) {
    struct Case {
        int width, content, columns;
    };
    // Each case is a page width with the expected content width and column count. The 951/952 pair
    // sits on both sides of the switch from two to three columns, where the content width goes
    // from 899 to 900. At 600 the content (700) is wider than the page.
    for (const Case& c : {Case{600, 700, 2}, Case{951, 899, 2}, Case{952, 900, 3}, Case{1200, 1020, 3}}) {
        page->resize(c.width, 800);
        // The resize is processed before reading the widths, so the layout has caught up.
        QApplication::processEvents();
        EXPECT_EQ(page->contentWidth(), c.content) << c.width;
        EXPECT_EQ(page->columnCount(), c.columns) << c.width;
    }
    // The ollama entry gets its own card class; custom_api uses the generic provider card.
    EXPECT_NE(qobject_cast<OllamaProviderCard*>(page->card(QStringLiteral("ollama"))), nullptr);
    EXPECT_NE(qobject_cast<ModelProviderCard*>(page->card(QStringLiteral("custom_api"))), nullptr);
}

// Without targets the picker holds only its hint, padded 16 on every side: as high as the hint's
// lines need at the picker's width and no higher, opened in either scheme or switched while open.
TEST_F(ModelSettingsViewTest, TheEmptyPickerIsAsHighAsItsHintInBothSchemes) {
    // One height is collected per measurement. The last check requires them all to be equal.
    QList<int> heights;
    const auto measure = [&](const char* when) {
        SCOPED_TRACE(when);
        ChatTargetPicker* picker = page->picker();
        auto* hint = picker->findChild<QLabel*>(QStringLiteral("noTargetsHint"));
        ASSERT_NE(hint, nullptr);
        // This is the hint's wrapped text at the picker's width minus 16 on each side. The height
        // of 10000 leaves the height effectively unbounded.
        const QRect text = QFontMetrics(hint->font())
                               .boundingRect(QRect(0, 0, picker->width() - 32, 10000),
                                             int(Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap), hint->text());
        // For example, text 40 high gives an expected picker height of 16 + 40 + 16 = 72.
        EXPECT_TRUE(QTest::qWaitFor([&] { return picker->height() == 16 + text.height() + 16; }, 2000))
            << "the picker is " << picker->height() << " high for " << text.height() << " of text";
        // The text inside the padding.
        const QRect drawn =
            QFontMetrics(hint->font())
                .boundingRect(hint->contentsRect(), int(hint->alignment() | Qt::TextWordWrap), hint->text())
                .translated(hint->mapTo(picker, QPoint(0, 0)));
        EXPECT_GE(drawn.left(), 16);
        EXPECT_GE(drawn.top(), 16);
        heights << picker->height();
    };
    openPicker();
    ASSERT_TRUE(page->picker()->showsHintOnly());
    measure("opened in the light scheme");
    ColorSchemeAware::apply(page.get(), ColorScheme::dark);
    measure("switched to the dark scheme while open");
    // The picker is closed through the model rather than by a click, so it can be reopened cleanly
    // in the dark scheme.
    page->model().setTargetPickerExpanded(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->picker()->isVisible(); }));
    openPicker();
    measure("opened in the dark scheme");
    ColorSchemeAware::apply(page.get(), ColorScheme::light);
    // Every height equals the first when the count of the first value equals the list size.
    EXPECT_EQ(heights.count(heights.value(0)), heights.size());
}

TEST_F(ModelSettingsViewTest, PickerHintRowsAndReordering) {
    // No targets: the hint only; the header still names the default selection.
    EXPECT_EQ(page->pickerButton()->text(), QStringLiteral("OpenClaw（本地）"));
    openPicker();
    EXPECT_TRUE(page->picker()->showsHintOnly());
    // In the hint-only state the reordering buttons do not exist at all.
    EXPECT_EQ(page->picker()->upButton(), nullptr);
    writeScreenshots(page->picker(), QStringLiteral("target-picker-empty"));
    page->model().setTargetPickerExpanded(false);

    enable("claude", {QStringLiteral("claude-opus-4-6")});
    enable("openai", {QStringLiteral("o3")});
    const QStringList order = fixture.store->availableChatTargetOrder();
    // Exactly two targets are expected, one per enabled provider, so "first" and "last" below are
    // unambiguous.
    ASSERT_EQ(order.size(), 2);
    // With the first target selected, it cannot move up but can move down.
    fixture.store->selectModelTarget(order.at(0));
    openPicker();
    EXPECT_FALSE(page->picker()->upButton()->isEnabled());  // first
    EXPECT_TRUE(page->picker()->downButton()->isEnabled());
    // Selecting in the store while the picker is open updates the buttons without reopening it.
    fixture.store->selectModelTarget(order.at(1));
    EXPECT_TRUE(page->picker()->upButton()->isEnabled());  // last
    EXPECT_FALSE(page->picker()->downButton()->isEnabled());

    // Up on the second: it becomes first, the picker stays open with the same row checked.
    ASSERT_TRUE(page->picker()->isVisible());
    page->picker()->upButton()->click();
    // The wait is needed because the reorder reaches the store asynchronously.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fixture.store->availableChatTargetOrder().first() == order.at(1); }));
    EXPECT_TRUE(page->picker()->isVisible()) << page->model().isTargetPickerExpanded();
    EXPECT_EQ(page->picker()->checkedID(), order.at(1));

    // A row click selects and closes.
    QTest::mouseClick(page->picker()->row(order.at(0)), Qt::LeftButton);
    // Clicking a row selects that target and also collapses the picker.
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
    // The page is resized back to its default size so the screenshot matches the other page
    // screenshots.
    page->resize(1200, 900);
    writeScreenshots(page.get(), QStringLiteral("model-page-models"));
    fixture.store->selectModelTarget(order.at(1));
    openPicker();
    writeScreenshots(page->picker(), QStringLiteral("target-picker"));
}

// The Models and Agents tabs read as page tabs; the open one says it is selected.
TEST_F(ModelSettingsViewTest, TheOpenTabSaysSoToAScreenReader) {
    using ConfigTab = ModelSettingsPageModel::ConfigTab;
    // Both tab buttons are fetched once and reused across the clicks below.
    QWidget* models = page->tabButton(ConfigTab::models);
    QWidget* agents = page->tabButton(ConfigTab::agents);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(models)->role(), QAccessible::PageTab);
    // Returning to agents after models checks that the selected state also moves back, not just
    // forward. After each click, the only name reported as current is the clicked tab's text.
    for (QWidget* open : {agents, models, agents}) {
        QTest::mouseClick(open, Qt::LeftButton);
        EXPECT_EQ(AccessibleReading::currentNames({models, agents}),
                  QStringList{static_cast<QPushButton*>(open)->text()});
    }
}

// The picker reads as its target and is described by its label; every model row's trash reads
// the same and is described by the model it deletes.
TEST_F(ModelSettingsViewTest, ThePickerAndEachTrashSayWhatTheyAreAbout) {
    // The picker button must have a non-empty name and be described by the localized "currently
    // using" label.
    QAccessibleInterface* picker = QAccessible::queryAccessibleInterface(page->pickerButton());
    ASSERT_NE(picker, nullptr);
    EXPECT_FALSE(picker->text(QAccessible::Name).isEmpty());
    EXPECT_EQ(picker->text(QAccessible::Description),
              fixture.localization.localized(QStringLiteral("model.currentlyUsing")));

    const ModelProvider provider = *fixture.store->provider(QStringLiteral("openai"));
    // A sheet built on its own, without the page, is enough to reach its rows.
    ModelConfigSheet sheet(provider, *fixture.store, fixture.localization);
    const QString deleteText = fixture.localization.localized(QStringLiteral("modelConfig.deleteModel"));
    QStringList described;
    for (const ProviderModelPreset& preset : sheet.state().visiblePresets()) {
        QWidget* row = sheet.row(preset.id);
        ASSERT_NE(row, nullptr) << preset.id.toStdString();
        // The trash is found by its help text. If several buttons match, the last one wins.
        HoverIconButton* trash = nullptr;
        for (HoverIconButton* button : row->findChildren<HoverIconButton*>())
            if (button->helpText() == deleteText)
                trash = button;
        ASSERT_NE(trash, nullptr) << preset.id.toStdString();
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(trash);
        // Every trash reads the same delete name, and its description is the preset's display
        // name.
        EXPECT_EQ(read->text(QAccessible::Name), deleteText);
        EXPECT_EQ(read->text(QAccessible::Description), preset.displayName);
        described << read->text(QAccessible::Description);
    }
    // At least two rows are needed for the uniqueness check below to mean anything.
    EXPECT_GE(described.size(), 2);
    described.removeDuplicates();
    // No description was removed as a duplicate, so every trash names a different model.
    EXPECT_EQ(described.size(), sheet.state().visiblePresets().size());
}

TEST_F(ModelSettingsViewTest, AgentsTabCardsAndSheets) {
    QTest::mouseClick(page->tabButton(ModelSettingsPageModel::ConfigTab::agents), Qt::LeftButton);
    auto* local = qobject_cast<OpenClawAgentCard*>(page->card(QStringLiteral("openclaw_local")));
    ASSERT_NE(local, nullptr);
    // Nothing listens on the environment's port, so the local card offers no call to action.
    EXPECT_EQ(local->callToAction(), nullptr);
    writeScreenshots(page.get(), QStringLiteral("model-page-agents"));

    // The click point (40, 100) lies inside the card's body rather than on an edge.
    QTest::mouseClick(local->card(), Qt::LeftButton, {}, QPoint(40, 100));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->openSheet() && page->openSheet()->isVisible(); }));
    // Opening the card's sheet makes the first built-in agent the one being edited. Rejecting the
    // sheet clears it.
    EXPECT_EQ(page->model().editingAgent(), OpenClawAgent::builtInAgents().at(0));
    page->openSheet()->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->model().editingAgent(); }));

    // Saving a config for the local agent marks the card as linked and withdraws the one-click
    // offer.
    ASSERT_TRUE(fixture.store->saveAgentConfig(QStringLiteral("openclaw_local"), QStringLiteral("127.0.0.1:18789"),
                                               true, std::nullopt, std::nullopt, std::nullopt, true));
    EXPECT_TRUE(local->inputs().isLinked);
    EXPECT_FALSE(page->model().canOfferOneClickLink(QStringLiteral("openclaw_local")));

    QTest::mouseClick(page->tabButton(ModelSettingsPageModel::ConfigTab::models), Qt::LeftButton);
    auto* openai = page->card(QStringLiteral("openai"));
    ASSERT_NE(openai, nullptr);
    // A provider card click opens the model configuration sheet, identified by object name.
    // Rejecting it clears the provider being edited.
    QTest::mouseClick(openai, Qt::LeftButton, {}, QPoint(40, 100));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->openSheet() && page->openSheet()->isVisible(); }));
    EXPECT_EQ(page->openSheet()->objectName(), QStringLiteral("modelConfigSheet"));
    page->openSheet()->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->model().editingProvider(); }));
}

// The page at the smallest width the main window leaves it (sidebar at its widest) and at its
// default width, in the three languages: the column narrows with the page, every card lies inside
// it with room for its texts, no text is cut.
TEST_F(ModelSettingsViewTest, TheColumnNarrowsWithThePageAndHoldsItsTexts) {
    enable("claude", {QStringLiteral("claude-opus-4-6")});
    for (const AppLanguage language : {AppLanguage::zhHans, AppLanguage::en, AppLanguage::ja}) {
        fixture.localization.setLanguage(language);
        const QString lang = AppLanguages::rawValue(language);
        // These two sizes are the narrowest and the default page sizes named above, tried on both
        // tabs in each language.
        for (const QSize size : {QSize(488, 580), QSize(700, 640)}) {
            page->resize(size);
            for (const auto tab :
                 {ModelSettingsPageModel::ConfigTab::models, ModelSettingsPageModel::ConfigTab::agents}) {
                QTest::mouseClick(page->tabButton(tab), Qt::LeftButton);
                // Waiting for the size before settling ensures the layout is checked at the
                // requested size.
                ASSERT_TRUE(QTest::qWaitFor([&] { return page->size() == size; }));
                ASSERT_TRUE(WindowFit::settle(page.get()));
                const std::string where =
                    QStringLiteral("%1 %2x%3 %4")
                        .arg(lang)
                        .arg(size.width())
                        .arg(size.height())
                        .arg(tab == ModelSettingsPageModel::ConfigTab::models ? "models" : "agents")
                        .toStdString();
                const QRect pageRect = page->rect();
                const QRect frame = rectIn(page->frame(), page.get());
                EXPECT_GE(frame.left(), 0) << where;
                EXPECT_LE(frame.right(), pageRect.right()) << where;
                // The frame may be narrower than contentWidth but never wider.
                EXPECT_LE(page->frame()->width(), page->contentWidth()) << where;
                const QRect header = rectIn(page->headerCard(), page.get());
                EXPECT_LE(header.right(), pageRect.right()) << where;
                // 24 between the two tabs' labels, give or take the buttons' small insets.
                const auto labelLeft = [](QAbstractButton* tab) {
                    return tab->x() + (tab->width() - QFontMetrics(tab->font()).horizontalAdvance(tab->text())) / 2;
                };
                const auto labelRight = [](QAbstractButton* tab) {
                    return tab->x() + (tab->width() + QFontMetrics(tab->font()).horizontalAdvance(tab->text())) / 2;
                };
                auto* modelsTab = page->tabButton(ModelSettingsPageModel::ConfigTab::models);
                auto* agentsTab = page->tabButton(ModelSettingsPageModel::ConfigTab::agents);
                // The allowance beyond 24 covers the buttons' insets and the rounding of the two
                // halvings.
                EXPECT_LE(labelLeft(agentsTab) - labelRight(modelsTab), 24 + 8 + 1) << where;
                // Cards are recognised by "Card." in their object name. Hidden ones, such as those
                // on the other tab, are skipped.
                for (QWidget* card : page->findChildren<QWidget*>()) {
                    if (!card->objectName().contains(QStringLiteral("Card.")) || !card->isVisible())
                        continue;
                    const QRect rect = rectIn(card, page.get());
                    EXPECT_GE(rect.left(), frame.left()) << where << " " << card->objectName().toStdString();
                    EXPECT_LE(rect.right(), frame.right()) << where << " " << card->objectName().toStdString();
                    // A card narrower than its minimum size hint would not have room for its
                    // texts.
                    EXPECT_GE(card->width(), card->minimumSizeHint().width())
                        << where << " " << card->objectName().toStdString();
                }
                EXPECT_TRUE(QTest::qWaitFor([&] { return fitProblems(page.get()).isEmpty(); }))
                    << where << ": " << fitProblems(page.get()).join(", ").toStdString();
                // All screenshots are taken for English and Japanese, but only the narrow one for
                // zhHans. The zhHans names carry no language suffix. For example, English at 700
                // on models gives "model-page-models-" plus the language value.
                if (language != AppLanguage::zhHans || size.width() == 488) {
                    const QString name =
                        QStringLiteral("model-page-%1%2")
                            .arg(tab == ModelSettingsPageModel::ConfigTab::models ? "models" : "agents",
                                 size.width() == 488 ? "-narrow" : "");
                    writeScreenshots(page.get(), language == AppLanguage::zhHans ? name : name + "-" + lang);
                }
            }
        }
    }
}

// A long title of the chosen target wraps to two lines and keeps its chevron beside it, inside
// the header card.
TEST_F(ModelSettingsViewTest, ALongTargetTitleTakesTwoLinesThenTheChevron) {
    const ModelProvider custom = *fixture.store->provider(QStringLiteral("custom_api"));
    auto state = ModelConfigSheetState::fromStore(custom, *fixture.store);
    state.apiKey = QStringLiteral("key");
    // The base URL uses a reserved .invalid domain, so it can never resolve.
    state.baseURL = QStringLiteral("https://models.example.invalid/v1");
    state.addCustomModel(QStringLiteral("A custom model with a rather long descriptive name, as teams name their "
                                        "fine-tuned deployments for the reviews of the quarter and the year"),
                         QStringLiteral("custom-long"));
    state.save(*fixture.store);
    // The test waits for the title below rather than assuming the custom target is first. A long
    // title at either width must fit in exactly two lines.
    fixture.store->selectModelTarget(fixture.store->availableChatTargetOrder().first());
    QAbstractButton* button = page->pickerButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->text().startsWith(QStringLiteral("A custom model")); }))
        << button->text().toStdString();
    for (const int width : {488, 700}) {
        page->resize(width, 640);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->width() == width; }));
        ASSERT_TRUE(WindowFit::settle(page.get()));
        auto* chevron = page->findChild<QWidget*>(QStringLiteral("pickerChevron"));
        auto* title = page->findChild<LineLimitedLabel*>(QStringLiteral("pickerTitle"));
        ASSERT_NE(chevron, nullptr);
        ASSERT_NE(title, nullptr);
        const QRect header = rectIn(page->headerCard(), page.get());
        const QRect buttonRect = rectIn(button, page.get());
        const QRect chevronRect = rectIn(chevron, page.get());
        const QRect titleRect = rectIn(title, page.get());
        EXPECT_TRUE(header.contains(buttonRect)) << width;
        EXPECT_TRUE(chevron->isVisible());
        EXPECT_TRUE(header.contains(chevronRect)) << width;
        // The chevron starts at or after the title's right edge, so it sits beside the title and
        // does not overlap it.
        EXPECT_GE(chevronRect.left(), titleRect.right()) << width;
        EXPECT_EQ(title->displayedLines(title->contentsRect().width()).size(), 2) << width;
        // A label shorter than its height for its width would clip the second line.
        EXPECT_GE(title->height(), title->heightForWidth(title->width())) << width;
        writeScreenshots(page->headerCard(), QStringLiteral("model-page-long-title-%1").arg(width));
    }
}

// The agent card's shadow falls below the card as the provider card's does, not cut at the
// card's edge; and its title's second line keeps the height its glyphs take.
TEST_F(ModelSettingsViewTest, AgentCardsCastTheCardShadowAndShowTwoTitleLines) {
    page->resize(1200, 900);
    // The scheme is applied, the page is grabbed, and the pixel 7 below the card's bottom centre
    // is read, where a shadow would fall.
    const auto below = [&](QWidget* card, ColorScheme scheme) {
        ColorSchemeAware::apply(page.get(), scheme);
        QApplication::processEvents();
        const QImage image = page->grab().toImage();
        const QRect rect = rectIn(card, page.get());
        return image.pixelColor(rect.center().x(), rect.bottom() + 7);
    };
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        QTest::mouseClick(page->tabButton(ModelSettingsPageModel::ConfigTab::models), Qt::LeftButton);
        const QColor underProvider = below(page->card(QStringLiteral("claude")), scheme);
        QTest::mouseClick(page->tabButton(ModelSettingsPageModel::ConfigTab::agents), Qt::LeftButton);
        const QColor underAgent = below(page->card(QStringLiteral("openclaw_local")), scheme);
        // Over the light pane the opaque card casts a visible shadow; the dark card is nearly clear.
        if (scheme == ColorScheme::light) {
            // In the light scheme, the provider card's shadow must be more than 1 darker than the
            // pane background.
            EXPECT_LT(underProvider.lightness(), SettingsPalette::paneBackground().light.lightness() - 1);
        }
        // Whatever the scheme, the agent card's shadow matches the provider card's to within 2.
        EXPECT_TRUE(closeTo(underAgent, underProvider, 2))
            << underAgent.name().toStdString() << " vs " << underProvider.name().toStdString();
    }
    // The light scheme is restored before the standalone card below is built.
    ColorSchemeAware::apply(page.get(), ColorScheme::light);

    // A standalone card with no-op callbacks lets widths be tried without the page's layout.
    OpenClawAgentCard card(
        fixture.localization, [] {}, [] {});
    card.setInputs({OpenClawAgent::builtInAgents().at(0), false, false, false});
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    auto* title = card.card()->findChild<QLabel*>(QStringLiteral("cardTitle"));
    ASSERT_NE(title, nullptr);
    const int lineSpacing = QFontMetrics(title->font()).lineSpacing();
    int wrapped = 0;
    // The card is narrowed from 420 to 160 in steps of 4, which is 66 widths, and resized to its
    // height for each width.
    for (int width = 420; width >= 160; width -= 4) {
        card.resize(width, std::max(card.minimumHeight(), card.heightForWidth(width)));
        QApplication::processEvents();
        // Widths where the title needs less than 1.5 line spacings are one-line titles and are
        // skipped. For example, a line spacing of 20 gives a threshold of 30.
        if (title->heightForWidth(title->width()) < lineSpacing * 3 / 2)
            continue;
        ++wrapped;
        EXPECT_GE(title->height(), title->heightForWidth(title->width())) << width;
        if (auto* limited = qobject_cast<LineLimitedLabel*>(title)) {
            EXPECT_LE(limited->displayedLines(limited->contentsRect().width()).size(), 2) << width;
        }
    }
    // At least one width must have wrapped the title, or the checks above never ran.
    EXPECT_GT(wrapped, 0);
}

}  // namespace

namespace {

// A HOME whose OpenClaw configuration names the running gateway's port: the local card
// offers the one-click link, and a click stores the address without asking again.
TEST(ModelSettingsOneClickTest, CardLinksTheGatewayFoundAtHome) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    SettingsModelFixture fixture;
    // The fixture's home receives the gateway's own configuration file, so the card finds the
    // gateway from there rather than from the environment.
    fixture.writeHomeFile(QStringLiteral(".openclaw/openclaw.json"),
                          TestSupport::readFile(QDir(gateway->home).filePath(".openclaw/openclaw.json")));
    ModelSettingsView page(*fixture.store, nullptr, fixture.localization, fixture.environment(closedPort()));
    page.resize(1200, 700);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QTest::mouseClick(page.tabButton(ModelSettingsPageModel::ConfigTab::agents), Qt::LeftButton);
    auto* local = qobject_cast<OpenClawAgentCard*>(page.card(QStringLiteral("openclaw_local")));
    ASSERT_NE(local, nullptr);
    // Finding the gateway is allowed up to 30 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return local->callToAction() != nullptr; }, 30000));
    writeScreenshots(&page, QStringLiteral("model-page-agents-one-click"));
    // The link is stored without opening a sheet, and the call to action disappears once the card
    // is linked.
    QTest::mouseClick(local->callToAction(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return local->callToAction() == nullptr; }, 30000));
    EXPECT_FALSE(page.openSheet());
    EXPECT_EQ(fixture.store->agentConfig(QStringLiteral("openclaw_local")).gatewayAddress,
              QStringLiteral("ws://127.0.0.1:%1").arg(QUrl(gateway->url).port()));
    EXPECT_TRUE(local->inputs().isLinked);
    // The whole one-click flow must not beep.
    EXPECT_EQ(fixture.beeps, 0);
}

}  // namespace
