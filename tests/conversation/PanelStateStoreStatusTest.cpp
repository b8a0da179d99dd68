// What the chat surface's state says about the session store after a user switch: a database
// that cannot be read, with its cause and place, and one that can be read but not written.
#include "ConversationFixture.h"
#include "StoreFaults.h"
#include "config/LocalizationManager.h"

#include <QDir>

#include <iostream>

using ConversationTest::waitUntil;

namespace {

using State = ChatSessionStore::OpenStatus::State;
using Cause = ChatSessionStore::OpenStatus::Cause;
using StoreFaults::Fault;

class PanelStateStoreStatusTest : public ConversationFixture {
protected:
    QString userFolder() const { return dir.filePath(QStringLiteral("data/users/") + kUser); }
    QString databasePath() const { return userFolder() + QStringLiteral("/chat_sessions.sqlite3"); }

    // The user's database as an earlier run left it, spoilt by the fault if there is one.
    void prepare(std::optional<Fault> fault) {
        store->switchUser(std::nullopt);
        StoreFaults::prepareUserDatabase(databasePath(), fault);
    }
    // A sign-in: the store switches to the user, then the state reloads.
    void signIn() {
        store->switchUser(kUser);
        state->reloadForCurrentUser();
    }
};

TEST_F(PanelStateStoreStatusTest, AnUnreadableDatabaseIsReportedWithItsCauseAndPlace) {
    for (const Fault fault : {Fault::garbage, Fault::truncated, Fault::emptyBesideLog, Fault::folder,
                              Fault::damagedPages, Fault::damagedMessages, Fault::damagedMessagesRollback}) {
        SCOPED_TRACE(StoreFaults::faultName(fault));
        prepare(fault);
        signIn();
        ASSERT_TRUE(waitUntil([&] { return state->sessionStoreStatus().state == State::openFailed; }));
        EXPECT_EQ(state->sessionStoreStatus().cause, StoreFaults::causeOf(fault));
        EXPECT_EQ(state->sessionStoreStatus().path, databasePath());
        EXPECT_TRUE(state->sessionHistory().isEmpty());

        // A readable database again: the report goes.
        store->switchUser(std::nullopt);
        QDir(userFolder()).removeRecursively();
        QFile::remove(databasePath());
        signIn();
        ASSERT_TRUE(waitUntil([&] { return state->sessionStoreStatus().state == State::open; }));
        EXPECT_EQ(state->sessionStoreStatus().cause, Cause::none);
    }
}

// A send while the history cannot be read, or only read, says why its chat is not saved: after
// the usual words, the cause the history lists give, in the interface language, not SQLite's
// English. Signed out, it keeps its words.
TEST_F(PanelStateStoreStatusTest, ASendWhileTheHistoryCannotBeReadSaysWhyItIsNotSaved) {
    const QString failed = QStringLiteral("会话保存失败：");
    LocalizationManager texts(*settings, [] { return QStringList{}; });
    QStringList banners;
    const auto startState = [&] {
        state.reset();
        state = std::make_unique<PanelState>(PanelState::Services{*store, *config, *openClaw, *operations, *settings,
                                                                  *runtime, tunnels, *desktop.tracker, desktop.monitor,
                                                                  *desktop.accessibility, &texts});
        QObject::connect(state.get(), &PanelState::composerTransientBannerTextChanged, [&] {
            if (state->composerTransientBannerText().value_or(QString()).startsWith(failed))
                banners << *state->composerTransientBannerText();
        });
    };
    const auto expectEachLanguageSaysIt = [&](const QString& causeKey) {
        for (const AppLanguage language : {AppLanguage::zhHans, AppLanguage::en, AppLanguage::ja}) {
            SCOPED_TRACE(AppLanguages::rawValue(language).toStdString());
            texts.setLanguage(language);
            banners.clear();
            state->startNewSession();
            sendAndWait(*state, QStringLiteral("a question the history cannot keep"));
            ASSERT_TRUE(waitUntil([&] { return !banners.isEmpty(); }));
            EXPECT_EQ(banners.first(), failed + texts.localized(causeKey));
        }
    };
    {
        SCOPED_TRACE("read-only");
        prepare(std::nullopt);
        StoreFaults::ReadOnlyFolder readOnly(dir.filePath(QStringLiteral("data")));
        if (readOnly.isReadOnly()) {
            store->switchUser(kUser);
            startState();
            ASSERT_TRUE(waitUntil([&] { return state->sessionStoreStatus().cause == Cause::readOnly; }));
            expectEachLanguageSaysIt(QStringLiteral("sidebar.historyCause.readOnly"));
            state.reset();
            store->switchUser(std::nullopt);
        } else {
            std::cout << "read-only part left out: " << readOnly.reason().toStdString() << '\n';
        }
    }
    texts.setLanguage(AppLanguage::zhHans);
    prepare(Fault::damagedPages);
    store->switchUser(kUser);
    startState();
    ASSERT_TRUE(waitUntil([&] { return state->sessionStoreStatus().cause == Cause::damaged; }));
    expectEachLanguageSaysIt(QStringLiteral("sidebar.historyCause.damaged"));

    store->switchUser(std::nullopt);
    state->reloadForCurrentUser();
    banners.clear();
    sendAndWait(*state, QStringLiteral("a question without a user"));
    ASSERT_TRUE(waitUntil([&] { return !banners.isEmpty(); }));
    EXPECT_EQ(banners.first(), failed + QStringLiteral("会话写入语句无效"));
    state.reset();
}

TEST_F(PanelStateStoreStatusTest, AReadOnlyDatabaseShowsItsSessionsAndSaysChangesCannotBeSaved) {
    prepare(std::nullopt);
    StoreFaults::ReadOnlyFolder readOnly(dir.filePath(QStringLiteral("data")));
    if (!readOnly.isReadOnly())
        GTEST_SKIP() << readOnly.reason().toStdString();
    signIn();
    ASSERT_TRUE(waitUntil([&] { return state->sessionHistory().size() == 14; }));
    EXPECT_EQ(state->sessionStoreStatus().state, State::openReadOnly);
    EXPECT_EQ(state->sessionStoreStatus().cause, Cause::readOnly);
    EXPECT_EQ(state->sessionStoreStatus().path, databasePath());
    EXPECT_EQ(state->sessionHistory().first().title, QStringLiteral("session 13"));
    ASSERT_TRUE(waitUntil([&] { return !state->isLoadingSession() && !state->messages().isEmpty(); }));
    state.reset();
}

}  // namespace
