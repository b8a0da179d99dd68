// The floating panel holds its texts: the window with its title row and the chat surface, with
// and without the history sidebar, at its minimum and its default frame, in zh-Hans, en and ja
// and both schemes; the title row's help stays inside the panel.
#include "AppDelegateTestSupport.h"

#include "WidgetTestSupport.h"
#include "WindowFit.h"
#include "app/FloatingPanelFrame.h"
#include "app/FloatingPanelWindow.h"
#include "config/LocalizationManager.h"
#include "floating_panel/FloatingPanelView.h"
#include "ui_kit/DelayedTooltip.h"
#include "ui_kit/HoverIconButton.h"

#include <QGuiApplication>
#include <QScreen>

using ConversationTest::waitUntil;

namespace {

class FloatingPanelFitTest : public AppDelegateFixture {
protected:
    void SetUp() override {
        AppDelegateFixture::SetUp();
        signedIn = true;
        // The language lambda offers only zh-Hans, so the fit runs start from that language before
        // the screen's localization cycles through the others.
        localization = std::make_unique<LocalizationManager>(*settings, [] { return QStringList{"zh-Hans"}; });
        // The panel's chat surface as the application makes it.
        delegate->setSurfaceFactory([this](QWidget* parent) -> QWidget* {
            FloatingPanelView::Stores stores{
                *state,   *config, *openClaw, presentation, *operations, *localization, *desktop.accessibility,
                *settings};
            const auto configuration = FloatingPanelView::Configuration::detachedFloating();
            auto* surface = new FloatingPanelView(stores, configuration, parent);
            surface->setObjectName(QStringLiteral("floatingChatSurface"));
            // Held as QPointer, so a surface destroyed with its window reads as null in
            // applyScheme instead of dangling.
            surfaces.append(surface);
            return surface;
        });
    }

    // Detaching the presentation is what shows the panel; the checks use EXPECT, so a missing
    // panel comes back as null for the caller's ASSERT to stop on.
    FloatingPanelWindow* showPanel() {
        launch();
        presentation.setDetached(true);
        FloatingPanelWindow* panel = delegate->window();
        EXPECT_TRUE(panel != nullptr);
        EXPECT_TRUE(waitUntil([&] { return panel && panel->isVisible(); }));
        return panel;
    }

    // The delegate's scheme alone does not reach the surfaces, so each live surface is set as
    // well.
    void applyScheme(ColorScheme scheme) {
        delegate->setColorScheme(scheme);
        for (FloatingPanelView* surface : std::as_const(surfaces)) {
            if (surface)
                surface->setColorScheme(scheme);
        }
    }

    std::unique_ptr<LocalizationManager> localization;
    QList<QPointer<FloatingPanelView>> surfaces;
};

// The conversation is filled with a long question and three sessions whose titles are long Latin,
// Japanese and Chinese strings, so any text that can overflow has one to overflow with.
TEST_F(FloatingPanelFitTest, ThePanelHoldsItsTextsWithAndWithoutItsSidebar) {
    FloatingPanelWindow* panel = showPanel();
    ASSERT_NE(panel, nullptr);
    sendAndWait(*state, QStringLiteral("Summarise the notes from the planning meeting in three bullet points"));
    for (int i = 0; i < 3; ++i) {
        // Sessions dated 10, 20 and 30 minutes back (i = 0 gives -600 s), so each gets a distinct
        // time in the history.
        const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(-600 * (i + 1));
        state->upsertSessionSummary(
            QUuid::createUuid(),
            QStringList{QStringLiteral("Release notes for the desktop assistant, second draft"),
                        QStringLiteral("日本語の長いセッションタイトルの折り返し"), QStringLiteral("整理会议纪要")}[i],
            when, when);
    }
    // Taken from the same screen the panel is shown on; on a 1280x1024 area the default frame is
    // 630x819.2, and toSize rounds it to 630x819.
    const QSize standard =
        FloatingPanelFrame::defaultFrame(QGuiApplication::primaryScreen()->availableGeometry()).size().toSize();
    QList<WindowFit::Case> cases;
    // One screen description per sidebar state, each checked at both the minimum and the default
    // size, so four layouts in all per language and scheme.
    for (bool sidebar : {false, true}) {
        WindowFit::Screen screen;
        screen.name = sidebar ? QStringLiteral("floating-panel-sidebar") : QStringLiteral("floating-panel");
        screen.folder = QStringLiteral("app");
        screen.window = panel;
        screen.sizes = {{QStringLiteral("smallest"), FloatingPanelFrame::minimumSize.toSize()},
                        {QStringLiteral("default"), standard}};
        screen.localization = localization.get();
        screen.applyScheme = [this](ColorScheme scheme) { applyScheme(scheme); };
        // Runs before each measurement, so the sidebar is set again after any change of size,
        // language or scheme.
        screen.prepare = [this, sidebar] { state->setFloatingHistorySidebarVisible(sidebar); };
        // Session titles in the history are cut after their second line by design.
        screen.options.elided = {QStringLiteral("FloatingHistorySessionRow")};
        screen.pictureSize = QStringLiteral("smallest");
        cases += WindowFit::run(screen);
    }
    // Puts the sidebar back to hidden, so the shared state does not carry the last case's open
    // sidebar past the test.
    state->setFloatingHistorySidebarVisible(false);
    EXPECT_EQ(WindowFit::problemCount(cases), 0) << WindowFit::describe(cases).toStdString();
}

TEST_F(FloatingPanelFitTest, TheTitleRowsHelpStaysInsideThePanel) {
    FloatingPanelWindow* panel = showPanel();
    ASSERT_NE(panel, nullptr);
    localization->setLanguage(AppLanguage::en);
    // The sidebar and new-session buttons at the panel's left edge.
    for (HoverIconButton* button : {panel->sidebarButton(), panel->newSessionButton()}) {
        SCOPED_TRACE(button->objectName().toStdString());
        TestSupport::enter(button);
        // The tooltip shows only after a delay, so the bubble is read only once it reports being
        // shown.
        ASSERT_TRUE(waitUntil([&] { return button->tooltip()->isShown(); }));
        DelayedTooltipBubble* bubble = button->tooltip()->bubble();
        ASSERT_NE(bubble, nullptr);
        EXPECT_TRUE(panel->rect().contains(bubble->geometry()));
        // Moving off the button hides its tooltip before the next button is hovered, so each
        // bubble is measured on its own.
        TestSupport::leave(button);
    }
}

}  // namespace
