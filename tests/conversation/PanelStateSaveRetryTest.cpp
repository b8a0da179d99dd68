// Saves that fail because the disk takes no more: the session stays unsaved, is written again on
// a back-off once writes succeed, and never comes back after a delete or into another user's
// database.
#include "ConversationFixture.h"
#include "WriteFault.h"

#include <QSignalSpy>

using ConversationTest::waitUntil;

namespace {

const QString kSaveFailed = QStringLiteral("会话保存失败：");

class PanelStateSaveRetryTest : public ConversationFixture, public ::testing::WithParamInterface<WriteFault::Kind> {
protected:
    void SetUp() override {
        // The user's database lies on the tmpfs, which must be there before the store opens it.
        const QString cannot = fault.prepare(GetParam(), dir.filePath(QStringLiteral("data/users")));
        if (!cannot.isEmpty())
            GTEST_SKIP() << qPrintable(cannot);
        ConversationFixture::SetUp();
        if (HasFatalFailure())
            return;
        FakeProvider::Script reply;
        reply.text = {QStringLiteral("磁盘满时的"), QStringLiteral("回答")};
        provider.setScript(reply);
        // The backend runs before the writes fail: it is no part of the fault.
        runtime->startIfNeeded();
        ASSERT_TRUE(waitUntil([&] { return !runtime->isStarting() && runtime->managedProcess(); }, 30000));
        QObject::connect(state.get(), &PanelState::composerTransientBannerTextChanged, [this] {
            if (state->composerTransientBannerText().value_or(QString()).startsWith(kSaveFailed))
                saveBanners << *state->composerTransientBannerText();
        });
    }
    void TearDown() override {
        fault.heal();
        ConversationFixture::TearDown();
    }

    // Sends while writes fail, and waits for the failed save's banner.
    QUuid chatWhileWritesFail() {
        fault.fail();
        sendAndWait(*state, QStringLiteral("磁盘满时的问题"));
        const QUuid sessionID = *state->activeSessionID();
        EXPECT_TRUE(waitUntil([&] { return state->isUnsaved(sessionID) && !state->hasPendingPersist(sessionID); }));
        return sessionID;
    }

    WriteFault fault;
    QStringList saveBanners;
};

TEST_P(PanelStateSaveRetryTest, AFailedSaveIsWrittenAgainOnABackOffWithOneBanner) {
    QSignalSpy writes(state.get(), &PanelState::persistWritesDrained);
    const QUuid sessionID = chatWhileWritesFail();
    ASSERT_TRUE(state->isUnsaved(sessionID));
    ASSERT_EQ(saveBanners.size(), 1) << qPrintable(saveBanners.join(u'|'));
    // A retry while writes still fail changes nothing and tells nothing new.
    const qsizetype before = writes.size();
    ASSERT_TRUE(waitUntil([&] { return writes.size() > before; }, 10000)) << "no retry";
    EXPECT_TRUE(state->isUnsaved(sessionID));
    EXPECT_TRUE(storedMessages(sessionID).isEmpty());
    // Nor once the banner has gone.
    ASSERT_TRUE(waitUntil([&] { return !state->composerTransientBannerText().has_value(); }, 10000));
    const qsizetype cleared = writes.size();
    ASSERT_TRUE(waitUntil([&] { return writes.size() > cleared; }, 20000)) << "no retry";
    EXPECT_FALSE(state->composerTransientBannerText().has_value());
    EXPECT_EQ(saveBanners.size(), 1) << qPrintable(saveBanners.join(u'|'));

    fault.heal();
    // The mark goes once the write's result is back, which may come after a read sees the rows.
    ASSERT_TRUE(waitUntil([&] { return storedMessages(sessionID).size() == 2 && !state->isUnsaved(sessionID); }, 20000))
        << "never written again";
    EXPECT_EQ(saveBanners.size(), 1) << qPrintable(saveBanners.join(u'|'));

    // A restart finds the whole chat.
    state.reset();
    reopenStore();
    state = makeState();
    ASSERT_TRUE(waitUntil([&] { return state->activeSessionID() == sessionID && !state->isLoadingSession(); }));
    ASSERT_EQ(state->messages().size(), 2);
    EXPECT_EQ(state->messages()[0].text, QStringLiteral("磁盘满时的问题"));
    EXPECT_EQ(state->messages()[1].text, QStringLiteral("磁盘满时的回答"));
}

TEST_P(PanelStateSaveRetryTest, ARetryNeverWritesADeletedSessionOrIntoAnotherUsersDatabase) {
    // Deleted while unsaved: the flush that tries every unsaved session writes nothing.
    const QUuid deleted = chatWhileWritesFail();
    state->deleteSession(deleted);
    ASSERT_TRUE(waitUntil([&] { return state->sessionHistory().isEmpty(); }));
    fault.heal();
    await(state->flushPendingSaves());
    EXPECT_TRUE(storedSummaries().isEmpty());

    // Unsaved when another user signs in: the sign-in's flush still fails, the stores switch, and
    // nothing of the first user's reaches the second user's database.
    const QUuid other = chatWhileWritesFail();
    await(state->flushPendingSaves());
    EXPECT_TRUE(state->isUnsaved(other));
    fault.heal();  // the second user's database can be made
    store->switchUser(QStringLiteral("user-2"));
    state->reloadForCurrentUser();
    EXPECT_FALSE(state->isUnsaved(other));
    await(state->flushPendingSaves());
    EXPECT_TRUE(storedSummaries().isEmpty());
    EXPECT_TRUE(storedMessages(other).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Faults, PanelStateSaveRetryTest,
                         ::testing::Values(WriteFault::Kind::fileSizeLimit, WriteFault::Kind::fullFilesystem),
                         [](const auto& info) { return std::string(WriteFault::name(info.param)); });

}  // namespace
