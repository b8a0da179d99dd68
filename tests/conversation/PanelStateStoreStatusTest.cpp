// What the chat surface's state says about the session store after a user switch: a database
// that cannot be read, with its cause and place, and one that can be read but not written.
#include "ConversationFixture.h"
#include "StoreFaults.h"

#include <QDir>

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
    for (const Fault fault : {Fault::garbage, Fault::truncated, Fault::emptyBesideLog, Fault::folder}) {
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
