// The floating panel's history sidebar over a real store that cannot be read, or can be read
// but not written: it says so, with the cause and the file's place, in the interface language.
#include "StoreFaults.h"
#include "SurfaceTestSupport.h"
#include "floating_panel/FloatingHistorySessionRow.h"
#include "floating_panel/FloatingHistorySidebarView.h"
#include "ui_kit/VirtualRowList.h"

#include <QLabel>
#include <QTest>

using ConversationTest::waitUntil;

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
    // The notice as read, without the places where a long path may wrap.
    QString noticeText() const { return sidebar->storeNoticeLabel()->text().remove(QChar(0x200B)); }
    // Every line of the notice shows inside the column, once the layout has caught up.
    void expectNoticeFits() const {
        QLabel* notice = sidebar->storeNoticeLabel();
        EXPECT_TRUE(waitUntil([&] { return notice->height() >= notice->heightForWidth(notice->width()); }))
            << notice->height() << " < " << notice->heightForWidth(notice->width());
        EXPECT_LE(notice->geometry().right(), 300);
    }
    void screenshots(const QString& name) {
        for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            sidebar->setInputs({300, scheme});
            QApplication::processEvents();
            EXPECT_TRUE(sidebar->grab().save(SurfaceTest::screenshotPath(name, scheme)));
        }
        sidebar->setInputs({300, ColorScheme::light});
    }

    std::unique_ptr<FloatingHistorySidebarView> sidebar;
};

TEST_F(HistoryStoreNoticeTest, AnUnreadableHistorySaysSoInsteadOfNoConversations) {
    signInOver(StoreFaults::Fault::garbage);
    build();
    signIn();
    ASSERT_TRUE(waitUntil([&] { return sidebar->storeNoticeLabel()->isVisible(); }));
    EXPECT_EQ(noticeText(), QStringLiteral("无法读取聊天记录\n该文件不是聊天记录数据库。\n文件：") + databasePath());
    EXPECT_FALSE(sidebar->emptyLabel()->isVisible());
    EXPECT_FALSE(sidebar->list()->isVisible());
    expectNoticeFits();
    screenshots(QStringLiteral("history-store-unreadable-zh-Hans"));

    localization->setLanguage(AppLanguage::en);
    EXPECT_EQ(noticeText(), QStringLiteral("The chat history can't be read\nThe file is not a chat history "
                                           "database.\nFile: ") +
                                databasePath());
    expectNoticeFits();
    screenshots(QStringLiteral("history-store-unreadable-en"));

    // Readable again after the next sign-in: the notice goes, the empty history says so.
    store->switchUser(std::nullopt);
    QDir(QFileInfo(databasePath()).absolutePath()).removeRecursively();
    signIn();
    ASSERT_TRUE(waitUntil([&] { return !sidebar->storeNoticeLabel()->isVisible(); }));
    EXPECT_TRUE(sidebar->emptyLabel()->isVisible());
    EXPECT_EQ(sidebar->emptyLabel()->text(), QStringLiteral("No conversations yet"));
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
    EXPECT_TRUE(sidebar->storeNoticeLabel()->isVisible());
    EXPECT_EQ(noticeText(),
              QStringLiteral("无法保存对聊天记录的更改\n该文件或其所在文件夹为只读。\n文件：") + databasePath());
    EXPECT_TRUE(sidebar->list()->isVisible());
    EXPECT_EQ(sidebar->rowsInOrder().first()->inputs().title, QStringLiteral("session 13"));
    expectNoticeFits();
    // The list starts below the notice.
    EXPECT_GE(sidebar->list()->geometry().top(), sidebar->storeNoticeLabel()->geometry().bottom());
    screenshots(QStringLiteral("history-store-read-only-zh-Hans"));
    localization->setLanguage(AppLanguage::en);
    EXPECT_EQ(noticeText(), QStringLiteral("Changes to the chat history can't be saved\nThe file or its folder is "
                                           "read-only.\nFile: ") +
                                databasePath());
    expectNoticeFits();
    screenshots(QStringLiteral("history-store-read-only-en"));
    await(state->flushPendingSaves());
    state.reset();
}

}  // namespace
