// The floating panel's history sidebar over a real store that cannot be read, or can be read but
// not written: it says so as the app's notices do (a title, the cause, the file on one line cut in
// the middle), in the interface language, inside the column at its narrowest and default widths.
#include "SessionStoreNoticeChecks.h"
#include "StoreFaults.h"
#include "SurfaceTestSupport.h"
#include "WindowFit.h"
#include "floating_panel/FloatingHistorySessionRow.h"
#include "floating_panel/FloatingHistorySidebarView.h"
#include "floating_panel/SessionStoreNoticeView.h"
#include "ui_kit/MiddleElidedText.h"
#include "ui_kit/VirtualRowList.h"

#include <QClipboard>
#include <QLabel>
#include <QTest>

using ConversationTest::waitUntil;
using SessionStoreNoticeChecks::expectNoticeLaidOut;
using SessionStoreNoticeChecks::rectIn;

namespace {

using State = ChatSessionStore::OpenStatus::State;

class HistoryStoreNoticeTest : public SurfaceFixture {
protected:
    QString databasePath() const {
        return dir.filePath(QStringLiteral("data/users/") + kUser + QStringLiteral("/chat_sessions.sqlite3"));
    }
    // Signs the user in again over their database as an earlier run left it, spoilt by the fault.
    void signInOver(std::optional<StoreFaults::Fault> fault) {
        store->switchUser(std::nullopt);
        StoreFaults::prepareUserDatabase(databasePath(), fault);
    }
    void signIn() {
        store->switchUser(kUser);
        state->reloadForCurrentUser();
    }
    void build() {
        sidebar = std::make_unique<FloatingHistorySidebarView>(*state, *localization);
        sidebar->setInputs({300, ColorScheme::light});
        sidebar->resize(312, 480);
        sidebar->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sidebar.get()));
    }
    void TearDown() override {
        sidebar.reset();
        SurfaceFixture::TearDown();
    }
    SessionStoreNoticeView& notice() const { return *sidebar->storeNotice(); }
    QWidget& column() const { return *sidebar->list()->parentWidget(); }
    void expectTexts(const QString& title, const QString& cause) const {
        EXPECT_EQ(notice().titleLabel()->text(), title);
        EXPECT_EQ(notice().causeLabel()->text(), cause);
        EXPECT_EQ(notice().placeLabel()->text(),
                  localization->localized(QStringLiteral("sidebar.historyPlace")).arg(databasePath()));
        EXPECT_EQ(notice().placeLabel()->copiedText(), databasePath());
    }

    // The sidebar at its narrowest and its default width, in the three languages and both
    // schemes: every text fits, nothing is cut but the file's line; pictures under <name>.
    void expectFitsEverywhere(const QString& name) {
        WindowFit::Screen screen;
        screen.name = name;
        screen.folder = QStringLiteral("floating_panel");
        screen.window = sidebar.get();
        const auto width = [this](double width) { return [this, width] { setWidth(width); }; };
        screen.sizes = {{QStringLiteral("smallest"), {232, 480}, width(220)},
                        {QStringLiteral("default"), {312, 480}, width(300)}};
        screen.localization = localization.get();
        screen.applyScheme = [this](ColorScheme scheme) { sidebar->setInputs({sidebar->inputs().width, scheme}); };
        screen.options.elided = {QStringLiteral("sessionStoreNoticePlace"),
                                 QStringLiteral("FloatingHistorySessionRow")};
        screen.pictureSize = QStringLiteral("smallest");
        screen.pictureChinese = true;
        const QList<WindowFit::Case> cases = WindowFit::run(screen);
        EXPECT_EQ(WindowFit::problemCount(cases), 0) << WindowFit::describe(cases).toStdString();
        for (const double width : {220.0, 300.0}) {
            for (const AppLanguage language : {AppLanguage::zhHans, AppLanguage::en, AppLanguage::ja}) {
                SCOPED_TRACE(
                    QStringLiteral("%1 wide, %2").arg(width).arg(AppLanguages::rawValue(language)).toStdString());
                localization->setLanguage(language);
                setWidth(width);
                ASSERT_TRUE(WindowFit::settle(sidebar.get()));
                expectNoticeLaidOut(notice(), column(), 12);
            }
        }
        localization->setLanguage(AppLanguage::zhHans);
        setWidth(300);
    }
    void setWidth(double width) {
        sidebar->setInputs({width, sidebar->inputs().colorScheme});
        sidebar->resize(int(width) + FloatingHistorySidebarView::resizeStripWidth, sidebar->height());
    }

    std::unique_ptr<FloatingHistorySidebarView> sidebar;
};

TEST_F(HistoryStoreNoticeTest, AnUnreadableHistorySaysSoInsteadOfNoConversations) {
    signInOver(StoreFaults::Fault::damagedPages);
    build();
    signIn();
    ASSERT_TRUE(waitUntil([&] { return notice().isVisible(); }));
    expectTexts(QStringLiteral("无法读取聊天记录"), QStringLiteral("该文件已损坏：其中的内容无法读取。"));
    EXPECT_FALSE(sidebar->emptyLabel()->isVisible());
    EXPECT_FALSE(sidebar->list()->isVisible());

    localization->setLanguage(AppLanguage::en);
    expectTexts(QStringLiteral("The chat history can't be read"),
                QStringLiteral("The file is damaged: its contents can't be read."));
    localization->setLanguage(AppLanguage::ja);
    expectTexts(QStringLiteral("チャット履歴を読み込めません"),
                QStringLiteral("ファイルが破損しています（内容を読み取れません）。"));
    localization->setLanguage(AppLanguage::zhHans);
    expectFitsEverywhere(QStringLiteral("history-store-unreadable"));

    // A click selects the file's line, and copying it copies the whole path.
    MiddleElidedText* place = notice().placeLabel();
    QApplication::clipboard()->clear();
    QTest::mouseClick(place, Qt::LeftButton);
    EXPECT_TRUE(place->isSelected());
    QTest::keySequence(place, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), databasePath());

    // Readable again after the next sign-in: the notice goes, the empty history says so.
    store->switchUser(std::nullopt);
    QDir(QFileInfo(databasePath()).absolutePath()).removeRecursively();
    signIn();
    ASSERT_TRUE(waitUntil([&] { return !notice().isVisible(); }));
    // The empty history's words follow its reading, which may still be under way.
    EXPECT_TRUE(waitUntil([&] { return sidebar->emptyLabel()->text() == QStringLiteral("暂无对话"); }))
        << sidebar->emptyLabel()->text().toStdString();
    EXPECT_TRUE(sidebar->emptyLabel()->isVisible());
}

TEST_F(HistoryStoreNoticeTest, AReadOnlyHistoryShowsItsSessionsAndThatChangesCannotBeSaved) {
    signInOver(std::nullopt);
    StoreFaults::ReadOnlyFolder readOnly(dir.filePath(QStringLiteral("data")));
    if (!readOnly.isReadOnly())
        GTEST_SKIP() << readOnly.reason().toStdString();
    build();
    signIn();
    ASSERT_TRUE(waitUntil([&] { return state->sessionHistory().size() == 14 && !sidebar->rowsInOrder().isEmpty(); }));
    ASSERT_EQ(state->sessionStoreStatus().state, State::openReadOnly);
    EXPECT_TRUE(notice().isVisible());
    expectTexts(QStringLiteral("无法保存对聊天记录的更改"), QStringLiteral("该文件或其所在文件夹为只读。"));
    EXPECT_TRUE(sidebar->list()->isVisible());
    EXPECT_EQ(sidebar->rowsInOrder().first()->inputs().title, QStringLiteral("session 13"));
    expectFitsEverywhere(QStringLiteral("history-store-read-only"));
    // The list starts below the notice.
    EXPECT_GE(sidebar->list()->geometry().top(), rectIn(&notice(), &column()).bottom());
    await(state->flushPendingSaves());
    state.reset();
}

}  // namespace
