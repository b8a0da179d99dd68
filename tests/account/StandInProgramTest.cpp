// The sign-in stand-ins as one program, as the application's run command starts them: the
// credentials file it writes loads, and both sign-ins succeed against it at once.
#include "AccountFixture.h"

#include <QProcess>

using ConversationTest::waitUntil;

namespace {

class StandInProgramTest : public AccountFixture {
protected:
    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            program.terminate();
            if (!program.waitForFinished(5000))
                program.kill();
            program.waitForFinished(5000);
        }
        AccountFixture::TearDown();
    }

    // Starts the program writing its credentials to `path`; what it printed until it was ready,
    // or empty when it did not start or get ready.
    QByteArray startStandIn(const QString& path) {
        program.start(TestSupport::helperPath("auth_stand_in"), {"--write-credentials", path});
        if (!program.waitForStarted(10000))
            return {};
        QByteArray output;
        if (!waitUntil(
                [&] {
                    output += program.readAllStandardOutput();
                    return output.contains("ready\n");
                },
                10000))
            return {};
        return output;
    }

    QProcess program;
};

TEST_F(StandInProgramTest, ApprovesGoogleAndAppleAtOnceWithTheCredentialsItWrites) {
    const QString path = dir.filePath("stand-in-credentials.plist");
    const QByteArray output = startStandIn(path);
    ASSERT_FALSE(output.isEmpty()) << "the program did not start or get ready";
    EXPECT_TRUE(output.startsWith("backend http://127.0.0.1:"));
    const auto loaded = AuthCredentials::loadFile(path);
    ASSERT_TRUE(loaded.hasValue()) << qPrintable(loaded.error());
    credentialsOverride = loaded.value();

    auth().signInWithGoogle();
    ASSERT_TRUE(waitSettled());
    ASSERT_EQ(auth().phase().kind(), AuthStore::Phase::Kind::signedIn)
        << qPrintable(auth().errorMessage().value_or(""));
    EXPECT_TRUE(auth().phase().user()->userid.startsWith("google-"));

    await(auth().logout());
    ASSERT_EQ(auth().phase(), AuthStore::Phase::signedOut());

    auth().startAppleSignIn();
    ASSERT_TRUE(waitSettled());
    ASSERT_EQ(auth().phase().kind(), AuthStore::Phase::Kind::signedIn)
        << qPrintable(auth().errorMessage().value_or(""));
    EXPECT_TRUE(auth().phase().user()->userid.startsWith("apple-user-"));
}

TEST_F(StandInProgramTest, RefreshRotatesTheTokens) {
    ASSERT_FALSE(startStandIn(dir.filePath("c.plist")).isEmpty()) << "the program did not start or get ready";
    credentialsOverride = AuthCredentials::loadFile(dir.filePath("c.plist")).value();
    auth().startAppleSignIn();
    ASSERT_TRUE(waitSettled());
    const std::optional<QString> issued = storedSecret(AuthStore::refreshTokenKey);
    ASSERT_TRUE(issued.has_value());

    // Next launch with an expired access token: the refresh gives a new pair.
    settings->setValue(AuthStore::snapshotKey, [&] {
        AuthSessionSnapshot snapshot = *auth().loadSessionSnapshot();
        snapshot.accessTokenExpiresAt = 0;
        return snapshot.encode();
    }());
    authStore.reset();
    auth().bootstrapIfNeeded();
    ASSERT_TRUE(waitSettled());
    ASSERT_EQ(auth().phase().kind(), AuthStore::Phase::Kind::signedIn)
        << qPrintable(auth().errorMessage().value_or(""));
    const std::optional<QString> rotated = storedSecret(AuthStore::refreshTokenKey);
    ASSERT_TRUE(rotated.has_value());
    EXPECT_NE(*rotated, *issued);
}

}  // namespace
