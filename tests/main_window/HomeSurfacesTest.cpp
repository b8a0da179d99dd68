// The chat surface as the application runs it: embedded in the main window's home page and
// detached in the floating panel at the same time, both over the one PanelState. A file dropped on
// the main window shows in both composers; the chat-target popover of either stays on the screen
// with its window at the screen's bottom edge.
#include "MainViewFixture.h"
#include "WidgetTestSupport.h"
#include "XTestDriver.h"
#include "chat/ChatPresentationStore.h"
#include "config/AppConfigStore.h"
#include "config/AppFont.h"
#include "conversation_view/AttachmentChip.h"
#include "floating_panel/ComposerControlButton.h"
#include "floating_panel/ComposerTargetMenu.h"
#include "floating_panel/FloatingPanelComposerView.h"
#include "floating_panel/FloatingPanelView.h"
#include "main_window/HomeDashboardView.h"

#include <QFontMetrics>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

using ConversationTest::spin;
using ConversationTest::waitUntil;
using namespace MainWindowTest;

namespace {

struct LanguageCase {
    AppLanguage language;
    const char* name;
    QString fileName;
    QString longTitle;
};
const LanguageCase languageCases[] = {
    {AppLanguage::zhHans, "zh-Hans", QStringLiteral("季度报告.txt"),
     QStringLiteral("企业知识库问答助手（长上下文版，适用于合同审阅与多语言翻译）")},
    {AppLanguage::en, "en", QStringLiteral("quarterly report.txt"),
     QStringLiteral("Enterprise knowledge base assistant (long context, for contract review and translation)")},
    {AppLanguage::ja, "ja", QStringLiteral("四半期レポート.txt"),
     QStringLiteral("社内ナレッジベース質問応答アシスタント（長文コンテキスト版・契約書レビュー対応）")},
};

class HomeSurfacesTest : public MainViewFixture {
protected:
    void TearDown() override {
        panel.reset();
        MainViewFixture::TearDown();
    }

    // The home page's surface in the main window, and the panel's surface built hidden beside it
    // as the application builds it at launch.
    void buildBoth() {
        MainAppView& main = makeView({1180, 760});
        home = qobject_cast<FloatingPanelView*>(main.homeDashboard()->chatSurface());
        ASSERT_NE(home, nullptr);
        FloatingPanelView::Stores stores{
            *state, *config, *openClaw, presentation, *operations, *localization, *desktop.accessibility, *settings};
        const auto configuration = FloatingPanelView::Configuration::detachedFloating();
        panel = std::make_unique<FloatingPanelView>(stores, configuration);
        panel->setWindowTitle(QStringLiteral("panel"));
        panel->resize(720, 560);
    }

    void showPanel() {
        presentation.setDetached(true);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }

    void closePanel() {
        panel->hide();
        presentation.setDetached(false);
        ASSERT_TRUE(waitUntil([&] { return home->isVisible(); }));
    }

    // Drops a file on the chat column as a drag from the file manager ends.
    void dropFile(FloatingPanelView& surface, const QString& path) {
        ASSERT_TRUE(TestSupport::dropFile(surface.chatColumn(), path));
    }

    // The file names of the chips a composer shows: chips on screen, wholly inside the row's
    // visible area, their file name (or its cut form) drawn by a visible label.
    static QStringList shownChips(FloatingPanelView& surface) {
        QStringList names;
        FloatingPanelComposerView* composer = surface.composer();
        auto* scroll = composer->findChild<QScrollArea*>(QStringLiteral("composerAttachmentsScroll"));
        if (!scroll || !scroll->isVisible())
            return names;
        QWidget* viewport = scroll->viewport();
        for (AttachmentChip* chip : composer->findChildren<AttachmentChip*>()) {
            if (!chip->isVisible())
                continue;
            const QRect inViewport(chip->mapTo(viewport, QPoint(0, 0)), chip->size());
            if (!viewport->rect().contains(inViewport))
                continue;
            const QString name = chip->inputs().attachment.fileName;
            for (QLabel* label : chip->findChildren<QLabel*>()) {
                // The name on one line, cut at its end where the chip is too narrow.
                const QString shown = label->text();
                const bool isName =
                    shown == name || (shown.endsWith(QChar(0x2026)) && name.startsWith(shown.chopped(1)));
                if (label->isVisible() && isName) {
                    names << name;
                    break;
                }
            }
        }
        return names;
    }

    // Adds a model target with a long title (a custom model of the provider) and selects it.
    void addLongTarget(const QString& title) {
        ProviderRuntimeConfig openai = config->runtimeConfig(*config->provider(QStringLiteral("openai")));
        CustomProviderModel model{CustomProviderModel::newInstanceID(), QStringLiteral("gpt-long"), title};
        openai.customModels = {model};
        openai.enabledCustomModelIDs = {model.instanceID};
        openai.enabledModelIDs = {QStringLiteral("o3"), QStringLiteral("gpt-5-mini")};
        config->saveProviderConfig(QStringLiteral("openai"), QStringLiteral("sk-test-key"), openai);
        config->selectModelTarget(kTarget);
    }

    // Moves a top-level window so that its frame ends at the bottom of the screen's available area.
    static void moveToBottomEdge(QWidget& window) {
        const QRect available = window.screen()->availableGeometry();
        const int frameExtra = window.frameGeometry().height() - window.height();
        window.move(available.left() + 40, available.bottom() + 1 - window.height() - frameExtra);
        ASSERT_TRUE(waitUntil([&] { return std::abs(window.frameGeometry().bottom() - available.bottom()) <= 2; }))
            << "frame " << window.frameGeometry().bottom() << " screen " << available.bottom();
        spin(50);
    }

    XTestDriver xtest;
    QPointer<FloatingPanelView> home;
    std::unique_ptr<FloatingPanelView> panel;
};

TEST_F(HomeSurfacesTest, AFileDroppedOnTheMainWindowShowsInBothComposersBeforeAndAfterThePanel) {
    buildBoth();
    for (const LanguageCase& c : languageCases) {
        SCOPED_TRACE(c.name);
        localization->setLanguage(c.language);
        state->setAttachments({});
        const QString path = dir.filePath(c.fileName);
        TestSupport::writeFile(path, "Q3");
        dropFile(*home, path);
        ASSERT_TRUE(waitUntil([&] { return state->attachments().size() == 1; }));
        // The main window's composer shows the chip and can send it.
        EXPECT_TRUE(waitUntil([&] { return shownChips(*home) == QStringList{c.fileName}; }))
            << shownChips(*home).join(", ").toStdString();
        EXPECT_TRUE(home->composer()->canSubmit());
        // The panel shows the same chip.
        showPanel();
        EXPECT_TRUE(waitUntil([&] { return shownChips(*panel) == QStringList{c.fileName}; }))
            << shownChips(*panel).join(", ").toStdString();
        // Back in the main window once the panel closes: still there.
        closePanel();
        EXPECT_TRUE(waitUntil([&] { return shownChips(*home) == QStringList{c.fileName}; }))
            << shownChips(*home).join(", ").toStdString();
    }
}

TEST_F(HomeSurfacesTest, TheTargetPopoverOpensAboveItsTriggerAtTheScreensBottomEdge) {
    ASSERT_TRUE(xtest.isOpen());
    for (const LanguageCase& c : languageCases) {
        SCOPED_TRACE(c.name);
        addLongTarget(c.longTitle);
        localization->setLanguage(c.language);
        buildBoth();
        const QList<ChatTargetItem> targets = config->availableChatTargets();
        ASSERT_GE(targets.size(), 3);
        showPanel();
        closePanel();  // both surfaces built and laid out; the main window's is shown
        for (const bool inPanel : {false, true}) {
            SCOPED_TRACE(inPanel ? "panel" : "main window");
            QWidget& top = inPanel ? static_cast<QWidget&>(*panel) : *window;
            FloatingPanelView& surface = inPanel ? *panel : *home;
            if (inPanel)
                showPanel();
            moveToBottomEdge(top);
            top.activateWindow();
            auto* trigger =
                surface.composer()->findChild<ComposerControlButton*>(QStringLiteral("composerTargetTrigger"));
            ASSERT_NE(trigger, nullptr);
            QTest::mouseClick(trigger, Qt::LeftButton);
            auto* menu = surface.composer()->findChild<ComposerTargetMenu*>(QStringLiteral("composerTargetMenu"));
            ASSERT_TRUE(menu && menu->isVisible());
            const QRect available = top.screen()->availableGeometry();
            const QRect triggerRect(trigger->mapToGlobal(QPoint(0, 0)), trigger->size());
            // Whole on the screen, 4 above the trigger: the screen ends right below it.
            EXPECT_TRUE(available.contains(menu->geometry())) << menu->geometry().bottom() << " " << available.bottom();
            EXPECT_EQ(menu->edge(), PopupPlacement::Edge::above);
            EXPECT_EQ(menu->geometry().bottom() + 1 + ComposerTargetMenu::gap, triggerRect.top());
            EXPECT_EQ(menu->geometry().left(), triggerRect.left());
            // Between 220 and 320 wide; titles wrap to two lines at most instead of widening it.
            EXPECT_GE(menu->width(), ComposerTargetMenu::minimumMenuWidth);
            EXPECT_LE(menu->width(), ComposerTargetMenu::maximumMenuWidth);
            const QList<ComposerControlButton*> rows = menu->rows();
            ASSERT_EQ(rows.size(), targets.size());
            for (int i = 0; i < rows.size(); ++i) {
                ComposerControlButton* row = rows[i];
                SCOPED_TRACE(targets[i].title.toStdString());
                EXPECT_TRUE(available.contains(QRect(row->mapToGlobal(QPoint(0, 0)), row->size())));
                const QStringList lines = row->labelLines(row->width());
                ASSERT_GE(lines.size(), 1);
                EXPECT_LE(lines.size(), 2);
                const QFontMetrics metrics(AppFont::systemFont(13));
                const bool oneLineFits = metrics.horizontalAdvance(targets[i].title) <= row->width() - 16;
                if (targets[i].title == c.longTitle) {
                    EXPECT_FALSE(oneLineFits);
                    EXPECT_EQ(lines.size(), 2);
                }
                // Each line fits between the paddings (and the checkmark of the selected row).
                for (const QString& line : lines)
                    EXPECT_LE(metrics.horizontalAdvance(line), row->width() - 16) << line.toStdString();
                // Padded 6 above and below the lines.
                EXPECT_GE(row->height(), 12 + metrics.height() * lines.size() - 2);
            }
            for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
                setScheme(scheme);
                panel->setColorScheme(scheme);
                spin(60);
                const QRect region = menu->geometry().united(
                    QRect(surface.composer()->mapToGlobal(QPoint(0, 0)), surface.composer()->size()));
                EXPECT_TRUE(saveScreenRegion(region.adjusted(-12, -12, 12, 0),
                                             QStringLiteral("target-popover-bottom-edge-%1-%2")
                                                 .arg(inPanel ? QStringLiteral("panel") : QStringLiteral("home"))
                                                 .arg(QLatin1String(c.name)),
                                             scheme));
            }
            setScheme(ColorScheme::light);
            panel->setColorScheme(ColorScheme::light);
            // The long title's row is in reach of the pointer: a real click chooses it.
            ComposerControlButton* longRow = nullptr;
            for (int i = 0; i < rows.size(); ++i)
                if (targets[i].title == c.longTitle)
                    longRow = rows[i];
            ASSERT_NE(longRow, nullptr);
            xtest.click(longRow->mapToGlobal(longRow->rect().center()));
            EXPECT_TRUE(waitUntil([&] { return !menu->isVisible(); }));
            EXPECT_EQ(config->chatTargetTitle(config->selectedChatTargetID()), c.longTitle);
            config->selectModelTarget(kTarget);
            if (inPanel)
                closePanel();
        }
    }
}

}  // namespace
