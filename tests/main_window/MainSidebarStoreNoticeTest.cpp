// The main window's sidebar over a real store that cannot be read, or can be read but not
// written: it says so above the history, with the cause and the file's place, in the interface
// language.
#include "MainViewFixture.h"
#include "StoreFaults.h"
#include "config/AppLanguage.h"
#include "main_window/MainSidebarColumn.h"
#include "main_window/MainSidebarSessionRow.h"
#include "ui_kit/HoverIconButton.h"
#include "ui_kit/VirtualRowList.h"

#include <QApplication>
#include <QLabel>

using ConversationTest::spin;
using ConversationTest::waitUntil;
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
    QString noticeText(MainSidebarColumn& sidebar) const {
        return sidebar.storeNoticeLabel()->text().remove(QChar(0x200B));
    }
    // Every line of the notice shows inside the sidebar, above its foot, once the layout has
    // caught up.
    void expectNoticeFits(MainSidebarColumn& sidebar) const {
        QLabel* notice = sidebar.storeNoticeLabel();
        EXPECT_TRUE(waitUntil([&] { return notice->height() >= notice->heightForWidth(notice->width()); }))
            << notice->height() << " < " << notice->heightForWidth(notice->width());
        const QRect shown(notice->mapTo(&sidebar, QPoint(0, 0)), notice->size());
        EXPECT_LE(shown.right(), sidebar.width());
        EXPECT_LE(shown.bottom(), sidebar.settingsButton()->mapTo(&sidebar, QPoint(0, 0)).y());
    }
    void screenshots(const QString& name) {
        for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            setScheme(scheme);
            spin(50);
            EXPECT_TRUE(saveScreenshot(*window, name, scheme));
        }
        setScheme(ColorScheme::light);
    }
};

TEST_F(MainSidebarStoreNoticeTest, AnUnreadableHistorySaysSoInsteadOfNoConversations) {
    prepare(StoreFaults::Fault::folder);
    MainAppView& main = makeView();
    MainSidebarColumn& sidebar = *main.sidebar();
    signIn();
    ASSERT_TRUE(waitUntil([&] { return sidebar.storeNoticeLabel()->isVisible(); }));
    EXPECT_EQ(noticeText(sidebar),
              QStringLiteral("无法读取聊天记录\n该位置是一个文件夹或其他非文件项。\n文件：") + databasePath());
    EXPECT_FALSE(sidebar.emptyHistoryLabel()->isVisible());
    EXPECT_FALSE(sidebar.sessionList()->isVisible());
    expectNoticeFits(sidebar);
    screenshots(QStringLiteral("history-store-unreadable-zh-Hans"));

    localization->setLanguage(AppLanguage::en);
    ASSERT_TRUE(waitUntil([&] { return noticeText(sidebar).startsWith(QStringLiteral("The chat history")); }));
    EXPECT_EQ(noticeText(sidebar), QStringLiteral("The chat history can't be read\nA folder or another item that is "
                                                  "not a file is in its place.\nFile: ") +
                                       databasePath());
    expectNoticeFits(sidebar);
    screenshots(QStringLiteral("history-store-unreadable-en"));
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
    EXPECT_TRUE(sidebar.storeNoticeLabel()->isVisible());
    EXPECT_EQ(noticeText(sidebar),
              QStringLiteral("无法保存对聊天记录的更改\n该文件或其所在文件夹为只读。\n文件：") + databasePath());
    EXPECT_TRUE(sidebar.sessionList()->isVisible());
    EXPECT_FALSE(sidebar.emptyHistoryLabel()->isVisible());
    expectNoticeFits(sidebar);
    // The history takes the height below the notice.
    EXPECT_GE(sidebar.sessionList()->y(),
              sidebar.storeNoticeLabel()->mapTo(&sidebar, QPoint(0, 0)).y() + sidebar.storeNoticeLabel()->height());
    EXPECT_GT(sidebar.sessionList()->height(), 200);
    screenshots(QStringLiteral("history-store-read-only-zh-Hans"));
    localization->setLanguage(AppLanguage::en);
    ASSERT_TRUE(waitUntil([&] { return noticeText(sidebar).startsWith(QStringLiteral("Changes")); }));
    expectNoticeFits(sidebar);
    screenshots(QStringLiteral("history-store-read-only-en"));
    window.reset();
    await(state->flushPendingSaves());
    state.reset();
}

}  // namespace
