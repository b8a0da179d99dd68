// The main window's sidebar over a real store that cannot be read, or can be read but not
// written: it says so above the history as the app's notices do (a title, the cause, the file on
// one line cut in the middle), in the interface language, inside the sidebar at the window's
// smallest and default sizes.
#include "MainViewFixture.h"
#include "SessionStoreNoticeChecks.h"
#include "StoreFaults.h"
#include "WindowFit.h"
#include "config/AppLanguage.h"
#include "main_window/MainSidebarColumn.h"
#include "main_window/MainSidebarResizeColumn.h"
#include "main_window/MainSidebarSessionRow.h"
#include "ui_kit/HoverIconButton.h"
#include "ui_kit/SidebarResizeHandle.h"
#include "ui_kit/VirtualRowList.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

using ConversationTest::waitUntil;
using SessionStoreNoticeChecks::expectNoticeLaidOut;
using SessionStoreNoticeChecks::rectIn;
using namespace MainWindowTest;

namespace {

using State = ChatSessionStore::OpenStatus::State;

class MainSidebarStoreNoticeTest : public MainViewFixture {
protected:
    QString databasePath() const {
        return dir.filePath(QStringLiteral("data/users/") + kUser + QStringLiteral("/chat_sessions.sqlite3"));
    }
    void prepare(std::optional<StoreFaults::Fault> fault) {
        store->switchUser(std::nullopt);
        StoreFaults::prepareUserDatabase(databasePath(), fault);
    }
    void signIn() {
        store->switchUser(kUser);
        state->reloadForCurrentUser();
    }
    SessionStoreNoticeView& notice(MainSidebarColumn& sidebar) const { return *sidebar.storeNotice(); }
    void expectTexts(MainSidebarColumn& sidebar, const QString& title, const QString& cause) const {
        EXPECT_EQ(notice(sidebar).titleLabel()->text(), title);
        EXPECT_EQ(notice(sidebar).causeLabel()->text(), cause);
        EXPECT_EQ(notice(sidebar).placeLabel()->text(),
                  localization->localized(QStringLiteral("sidebar.historyPlace")).arg(databasePath()));
        EXPECT_EQ(notice(sidebar).placeLabel()->copiedText(), databasePath());
    }
    // Drags the sidebar's edge until the sidebar is `width` wide.
    void setSidebarWidth(double width) {
        if (!view || view->sidebarWidth() == width)
            return;
        SidebarResizeHandle* handle = view->resizeColumn()->handle();
        const QPointF start = handle->mapToGlobal(QPointF(6, 200));
        const QPointF end = start + QPointF(width - view->sidebarWidth(), 0);
        const auto send = [&](QEvent::Type type, const QPointF& global, Qt::MouseButtons buttons) {
            QMouseEvent event(type, handle->mapFromGlobal(global), global, Qt::LeftButton, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(handle, &event);
        };
        send(QEvent::MouseButtonPress, start, Qt::LeftButton);
        send(QEvent::MouseMove, end, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, end, Qt::NoButton);
        EXPECT_EQ(view->sidebarWidth(), width);
    }

    // The window at its smallest size with the narrowest sidebar and at its default size, in the
    // three languages and both schemes: every text fits, nothing is cut but the file's line and
    // session titles; pictures under <name>.
    void expectFitsEverywhere(const QString& name) {
        WindowFit::Screen screen;
        screen.name = name;
        screen.folder = QStringLiteral("main_window");
        screen.window = window.get();
        // The sidebar: a long question's bubble on the home page is cut by design.
        screen.subject = [this]() -> QWidget* { return view->sidebar(); };
        screen.sizes = {
            {QStringLiteral("smallest"),
             {MainAppView::minimumWidth, MainAppView::minimumHeight},
             [this] { setSidebarWidth(MainAppView::minimumSidebarWidth); }},
            {QStringLiteral("default"), {1180, 760}, [this] { setSidebarWidth(MainAppView::initialSidebarWidth); }}};
        screen.localization = localization.get();
        screen.applyScheme = [this](ColorScheme scheme) { setScheme(scheme); };
        screen.options.elided = {QStringLiteral("sessionStoreNoticePlace"), QStringLiteral("MainSidebarSessionRow")};
        screen.pictureSize = QStringLiteral("smallest");
        screen.pictureChinese = true;
        const QList<WindowFit::Case> cases = WindowFit::run(screen);
        EXPECT_EQ(WindowFit::problemCount(cases), 0) << WindowFit::describe(cases).toStdString();

        MainSidebarColumn& sidebar = *view->sidebar();
        const QList<std::pair<QSize, double>> sizes = {
            {{MainAppView::minimumWidth, MainAppView::minimumHeight}, MainAppView::minimumSidebarWidth},
            {{1180, 760}, MainAppView::initialSidebarWidth}};
        for (const auto& [size, width] : sizes) {
            window->resize(size);
            setSidebarWidth(width);
            for (const AppLanguage language : {AppLanguage::zhHans, AppLanguage::en, AppLanguage::ja}) {
                SCOPED_TRACE(
                    QStringLiteral("%1 wide, %2").arg(width).arg(AppLanguages::rawValue(language)).toStdString());
                localization->setLanguage(language);
                ASSERT_TRUE(WindowFit::settle(window.get()));
                // 28 from the sidebar's edges, as the history's rows and its empty text.
                expectNoticeLaidOut(notice(sidebar), sidebar, 16 + 12);
                // Above the sidebar's foot.
                EXPECT_LE(rectIn(&notice(sidebar), &sidebar).bottom(), rectIn(sidebar.settingsButton(), &sidebar).y());
            }
        }
        localization->setLanguage(AppLanguage::zhHans);
    }
};

TEST_F(MainSidebarStoreNoticeTest, AnUnreadableHistorySaysSoInsteadOfNoConversations) {
    prepare(StoreFaults::Fault::damagedPages);
    MainAppView& main = makeView();
    MainSidebarColumn& sidebar = *main.sidebar();
    signIn();
    ASSERT_TRUE(waitUntil([&] { return notice(sidebar).isVisible(); }));
    expectTexts(sidebar, QStringLiteral("无法读取聊天记录"), QStringLiteral("该文件已损坏：其中的内容无法读取。"));
    EXPECT_FALSE(sidebar.emptyHistoryLabel()->isVisible());
    EXPECT_FALSE(sidebar.sessionList()->isVisible());
    localization->setLanguage(AppLanguage::en);
    ASSERT_TRUE(waitUntil([&] { return notice(sidebar).titleLabel()->text().startsWith(u"The chat history"); }));
    expectTexts(sidebar, QStringLiteral("The chat history can't be read"),
                QStringLiteral("The file is damaged: its contents can't be read."));
    localization->setLanguage(AppLanguage::zhHans);
    expectFitsEverywhere(QStringLiteral("history-store-unreadable"));
}

TEST_F(MainSidebarStoreNoticeTest, AReadOnlyHistoryShowsItsSessionsAndThatChangesCannotBeSaved) {
    prepare(std::nullopt);
    StoreFaults::ReadOnlyFolder readOnly(dir.filePath(QStringLiteral("data")));
    if (!readOnly.isReadOnly())
        GTEST_SKIP() << readOnly.reason().toStdString();
    MainAppView& main = makeView();
    MainSidebarColumn& sidebar = *main.sidebar();
    signIn();
    ASSERT_TRUE(waitUntil([&] { return state->sessionHistory().size() == 14 && !sidebar.sessionRows().isEmpty(); }));
    ASSERT_EQ(state->sessionStoreStatus().state, State::openReadOnly);
    EXPECT_TRUE(notice(sidebar).isVisible());
    expectTexts(sidebar, QStringLiteral("无法保存对聊天记录的更改"), QStringLiteral("该文件或其所在文件夹为只读。"));
    EXPECT_TRUE(sidebar.sessionList()->isVisible());
    EXPECT_FALSE(sidebar.emptyHistoryLabel()->isVisible());
    expectFitsEverywhere(QStringLiteral("history-store-read-only"));
    // The history takes the height below the notice.
    EXPECT_GE(sidebar.sessionList()->y(), rectIn(&notice(sidebar), &sidebar).bottom());
    EXPECT_GT(sidebar.sessionList()->height(), 150);
    window.reset();
    await(state->flushPendingSaves());
    state.reset();
}

}  // namespace
