// The main window's screens hold their texts: the launching and login screens, and the main view
// with the home page (the chat surface with a conversation), the operation page and the model
// page with its three sheets, at the smallest window (with the sidebar at its narrowest and its
// widest) in zh-Hans, en and ja and both schemes. Each run writes its table of cases beside the
// screenshots.
#include "MainViewFixture.h"
#include "WidgetTestSupport.h"
#include "WindowFit.h"
#include "config/ModelProvider.h"
#include "config/OpenClawAgent.h"
#include "main_window/AuthGateView.h"
#include "main_window/MainSidebarColumn.h"
#include "main_window/MainSidebarNavigationRow.h"
#include "main_window/MainSidebarResizeColumn.h"
#include "settings/model/ChatTopBarCircleButton.h"
#include "settings/model/ModelSettingsView.h"
#include "settings/model/SettingsSheet.h"
#include "ui_kit/DelayedTooltip.h"
#include "ui_kit/HoverIconButton.h"
#include "ui_kit/SidebarResizeHandle.h"

#include <QLabel>
#include <QMouseEvent>
#include <QTest>

using ConversationTest::waitUntil;
using namespace MainWindowTest;

namespace {

const QString kFolder = QStringLiteral("main_window");

class MainWindowFitTest : public MainViewFixture {
protected:
    void TearDown() override {
        gate.reset();
        MainViewFixture::TearDown();
    }

    // The main window as the application has it: the sign-in gate over the real main view.
    AuthGateView& showGate() {
        gate = std::make_unique<AuthGateView>(AuthGateView::Services{auth(), AuthGateView::makeMainAppView(services()),
                                                                     [](const QUrl&) {}, [](QWidget*) {}});
        EXPECT_TRUE(showWindow(*gate, {980, 640}));
        return *gate;
    }

    MainAppView* mainView() const { return gate ? qobject_cast<MainAppView*>(gate->currentScreen()) : nullptr; }

    // Drags the sidebar's edge until the sidebar is `width` wide.
    void setSidebarWidth(double width) {
        MainAppView* main = mainView();
        if (!main || main->sidebarWidth() == width)
            return;
        SidebarResizeHandle* handle = main->resizeColumn()->handle();
        const QPointF start = handle->mapToGlobal(QPointF(6, 200));
        const QPointF end = start + QPointF(width - main->sidebarWidth(), 0);
        auto send = [&](QEvent::Type type, const QPointF& global, Qt::MouseButtons buttons) {
            QMouseEvent event(type, handle->mapFromGlobal(global), global, Qt::LeftButton, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(handle, &event);
        };
        send(QEvent::MouseButtonPress, start, Qt::LeftButton);
        send(QEvent::MouseMove, end, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, end, Qt::NoButton);
        EXPECT_EQ(main->sidebarWidth(), width);
    }

    // The smallest window with the narrowest and the widest sidebar.
    QList<WindowFit::Size> mainSizes() {
        return {{QStringLiteral("smallest, sidebar 280"), {980, 640}, [this] { setSidebarWidth(280); }},
                {QStringLiteral("smallest, sidebar 480"), {980, 640}, [this] { setSidebarWidth(480); }}};
    }

    WindowFit::Screen screen(const QString& name) {
        WindowFit::Screen s;
        s.name = name;
        s.folder = kFolder;
        s.window = gate.get();
        s.localization = localization.get();
        s.applyScheme = [this](ColorScheme scheme) { gate->setColorScheme(scheme); };
        // Session titles are cut after their second line by design.
        s.options.elided = {QStringLiteral("MainSidebarSessionRow")};
        return s;
    }

    void signIn() {
        storeSession(kUser, 3600, true, QStringLiteral("refresh-1"));
        showGate();
        ASSERT_TRUE(waitUntil([&] { return mainView() != nullptr; }, 20000));
    }

    std::unique_ptr<AuthGateView> gate;
};

TEST_F(MainWindowFitTest, TheLaunchingAndLoginScreensHoldTheirTexts) {
    // A restore whose renewal never answers keeps the launching screen up.
    const auto session = backend.issueSession(kUser);
    storeSession(kUser, -10, true, session.refreshToken);
    AuthBackendStandIn::Reply hang;
    hang.hang = true;
    backend.script("api/auth/refresh", hang);
    showGate();
    ASSERT_EQ(gate->screen(), AuthGateView::Screen::launching);
    WindowFit::Screen launching = screen(QStringLiteral("launching"));
    launching.sizes = {{QStringLiteral("smallest"), {1, 1}}, {QStringLiteral("default"), {980, 640}}};
    QList<WindowFit::Case> cases = WindowFit::run(launching);
    ASSERT_EQ(gate->screen(), AuthGateView::Screen::launching);

    // Signed out: the login screen, at its own minimum and at the window's first size.
    auth().logout();
    ASSERT_TRUE(waitUntil([&] { return gate->screen() == AuthGateView::Screen::login; }, 20000));
    WindowFit::Screen login = screen(QStringLiteral("login"));
    login.sizes = {{QStringLiteral("smallest"), {1, 1}}, {QStringLiteral("default"), {980, 640}}};
    login.pictureSize = QStringLiteral("default");
    cases += WindowFit::run(login);
    EXPECT_EQ(WindowFit::problemCount(cases), 0) << WindowFit::describe(cases).toStdString();
    EXPECT_EQ(cases.size(), 2 * 2 * 3 * 2);
}

TEST_F(MainWindowFitTest, TheHomeAndOperationPagesHoldTheirTexts) {
    signIn();
    MainAppView* main = mainView();
    ASSERT_NE(main, nullptr);
    // A conversation on the home page, and older sessions in the history.
    sendAndWait(*state, QStringLiteral("What does the settings window show at its smallest size?"));
    addSession(QStringLiteral("Planning the quarterly release notes for the desktop assistant"), 5);
    addSession(QStringLiteral("日本語の長いセッションタイトルがサイドバーでどのように折り返されるか"), 8);
    addSession(QStringLiteral("整理会议纪要"), 12);

    WindowFit::Screen home = screen(QStringLiteral("main-home"));
    home.sizes = mainSizes();
    home.prepare = [this] { mainView()->setSelectionID(QStringLiteral("home")); };
    home.pictureSize = QStringLiteral("smallest, sidebar 280");
    QList<WindowFit::Case> cases = WindowFit::run(home);

    WindowFit::Screen operation = screen(QStringLiteral("main-operation"));
    operation.sizes = mainSizes();
    operation.prepare = [this] { mainView()->setSelectionID(QStringLiteral("operation")); };
    operation.pictureSize = QStringLiteral("smallest, sidebar 280");
    cases += WindowFit::run(operation);
    EXPECT_EQ(WindowFit::problemCount(cases), 0) << WindowFit::describe(cases).toStdString();
}

// With no conversation yet the history shows its text padded like the first row would be: 28 from
// the sidebar's edge (the list's 16 and the text's own 12) and 16 below the navigation.
TEST_F(MainWindowFitTest, TheEmptyHistoryKeepsItsPadding) {
    signIn();
    MainAppView* main = mainView();
    ASSERT_NE(main, nullptr);
    auto* empty = main->sidebar()->findChild<QLabel*>(QStringLiteral("sidebarNoHistory"));
    ASSERT_NE(empty, nullptr);
    ASSERT_TRUE(waitUntil([&] { return empty->isVisible(); }));

    WindowFit::Screen history = screen(QStringLiteral("main-empty-history"));
    history.sizes = mainSizes();
    history.prepare = [this] { mainView()->setSelectionID(QStringLiteral("home")); };
    history.pictureSize = QStringLiteral("smallest, sidebar 280");
    history.pictureChinese = true;
    const QList<WindowFit::Case> cases = WindowFit::run(history);
    EXPECT_EQ(WindowFit::problemCount(cases), 0) << WindowFit::describe(cases).toStdString();

    for (AppLanguage language : {AppLanguage::zhHans, AppLanguage::en, AppLanguage::ja}) {
        SCOPED_TRACE(AppLanguages::rawValue(language).toStdString());
        localization->setLanguage(language);
        ASSERT_TRUE(WindowFit::settle(gate.get()));
        // Where the label draws its text, by the label's own alignment inside its contents.
        const QRect contents = empty->contentsRect();
        const QRect text = QFontMetrics(empty->font())
                               .boundingRect(contents, int(empty->alignment()), empty->text())
                               .translated(empty->mapTo(main->sidebar(), QPoint(0, 0)));
        const QWidget* navigationEnd = main->sidebar()->navigationRow(MainSidebarItems::all().last());
        const int navigationBottom = navigationEnd->mapTo(main->sidebar(), QPoint(0, navigationEnd->height())).y();
        EXPECT_EQ(text.left(), 16 + 12);
        EXPECT_EQ(text.top(), navigationBottom + 14 + 8 + 8);
    }
    localization->setLanguage(AppLanguage::zhHans);
}

TEST_F(MainWindowFitTest, TheTopBarsHelpStaysInsideTheWindow) {
    signIn();
    MainAppView* main = mainView();
    ASSERT_NE(main, nullptr);
    for (AppLanguage language : {AppLanguage::en, AppLanguage::ja}) {
        localization->setLanguage(language);
        for (bool detached : {false, true}) {
            SCOPED_TRACE(AppLanguages::rawValue(language).toStdString() + (detached ? " detached" : ""));
            presentation.setDetached(detached);
            HoverIconButton* button = main->detachButton();
            ASSERT_TRUE(waitUntil([&] {
                return button->helpText() ==
                       localization->localized(detached ? "topbar.returnToMain" : "topbar.detachToFloat");
            }));
            TestSupport::enter(button);
            ASSERT_TRUE(waitUntil([&] { return button->tooltip()->isShown(); }));
            DelayedTooltipBubble* bubble = button->tooltip()->bubble();
            ASSERT_NE(bubble, nullptr);
            // The button sits 16 from the window's right edge; its help ends inside the window.
            EXPECT_TRUE(gate->rect().contains(bubble->geometry()));
            EXPECT_GT(bubble->bubbleRect().top(), button->mapTo(gate.get(), QPoint(0, button->height())).y());
            TestSupport::leave(button);
        }
    }
    presentation.setDetached(false);
}

TEST_F(MainWindowFitTest, TheModelPageAndItsSheetsHoldTheirTexts) {
    signIn();
    ASSERT_NE(mainView(), nullptr);
    auto modelPage = [this]() -> ModelSettingsView* {
        MainAppView* main = mainView();
        return main ? qobject_cast<ModelSettingsView*>(main->currentPage()) : nullptr;
    };
    WindowFit::Screen page = screen(QStringLiteral("main-model"));
    page.sizes = mainSizes();
    page.prepare = [this] { mainView()->setSelectionID(QStringLiteral("model")); };
    QList<WindowFit::Case> cases = WindowFit::run(page);

    // Each sheet opened anew in each language, over the smallest window.
    struct Sheet {
        QString name;
        std::function<void(ModelSettingsPageModel&)> present;
    };
    const Sheet sheets[] = {
        {QStringLiteral("sheet-custom-api"),
         [this](ModelSettingsPageModel& model) {
             model.presentProviderSheet(*config->provider(QStringLiteral("custom_api")));
         }},
        {QStringLiteral("sheet-claude"),
         [this](ModelSettingsPageModel& model) {
             model.presentProviderSheet(*config->provider(QStringLiteral("claude")));
         }},
        {QStringLiteral("sheet-ollama"), [](ModelSettingsPageModel& model) { model.presentOllamaSheet(); }},
        {QStringLiteral("sheet-openclaw"),
         [](ModelSettingsPageModel& model) { model.presentAgentSheet(OpenClawAgent::builtInAgents().first()); }},
    };
    for (const Sheet& sheet : sheets) {
        WindowFit::Screen s = screen(sheet.name);
        s.sizes = {{QStringLiteral("smallest"), {980, 640}}};
        // Cancel and Save in view at the sheet's opening height.
        s.options.inView = {QStringLiteral("cancel"), QStringLiteral("save")};
        s.pictureSize = QStringLiteral("smallest");
        s.prepare = [&, this] {
            mainView()->setSelectionID(QStringLiteral("model"));
            ModelSettingsView* view = modelPage();
            if (!view)
                return;
            if (SettingsSheet* open = view->openSheet()) {
                open->reject();
                waitUntil([&] { return view->openSheet() == nullptr; }, 3000);
            }
            sheet.present(view->model());
            waitUntil([&] { return view->openSheet() && view->openSheet()->isVisible(); }, 3000);
        };
        s.subject = [&]() -> QWidget* {
            ModelSettingsView* view = modelPage();
            return view ? view->openSheet() : nullptr;
        };
        cases += WindowFit::run(s);
        if (ModelSettingsView* view = modelPage(); view && view->openSheet())
            view->openSheet()->reject();
    }
    EXPECT_EQ(WindowFit::problemCount(cases), 0) << WindowFit::describe(cases).toStdString();
}

}  // namespace
