// Another local user floods the sign-in's redirect listener while the browser comes back: the
// redirect must still be answered within 2 s, and the sign-in completes.
#include "AccountFixture.h"
#include "LoopbackFlood.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <sys/resource.h>

#include <iostream>

using ConversationTest::waitUntil;

namespace {

// Sets this process's soft limit on open files for the life of the object.
class SoftOpenFileLimit {
public:
    explicit SoftOpenFileLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        const rlimit lowered{soft, m_saved.rlim_max};
        m_applied = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~SoftOpenFileLimit() { setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool applied() const { return m_applied; }

private:
    rlimit m_saved{};
    bool m_applied = false;
};

class GoogleSignInFloodTest : public AccountFixture, public ::testing::WithParamInterface<FloodScenario> {};

// The flood holds its connections (reopening each one the listener closes) while this process
// runs under the desktop's soft limit of 1,024 open files, which it keeps here (the application
// raises it at start). Once the flood is in full swing the browser comes back with the redirect:
// it is answered within 2 s, the sign-in completes, and the answered listener takes no more
// connections.
TEST_P(GoogleSignInFloodTest, TheRedirectIsAnsweredInTime) {
    const FloodScenario& f = GetParam();
    const SoftOpenFileLimit desktopLimit(1024);
    ASSERT_TRUE(desktopLimit.applied());
    browser.follow = false;
    auth().signInWithGoogle();
    ASSERT_TRUE(waitUntil([&] { return !browser.opened.isEmpty(); }));
    const QUrl redirect(QUrlQuery(browser.opened.first()).queryItemValue("redirect_uri", QUrl::FullyDecoded));
    const quint16 port = quint16(redirect.port());

    LoopbackFlood flood;
    ASSERT_TRUE(flood.start(f.kind, port, f.count, true, std::chrono::seconds(120)));
    ASSERT_TRUE(waitUntil([&] { return flood.connected() >= f.count && flood.closedByServer() >= f.count / 2; }, 60000))
        << flood.connected() << " connected, " << flood.closedByServer() << " closed by the listener";
    QElapsedTimer clock;
    clock.start();
    browser.visit(browser.opened.first());
    const bool answered = waitUntil([&] { return browser.lastStatus != 0; }, 10000);
    const qint64 redirectMs = clock.elapsed();
    ASSERT_TRUE(waitSettled(30000));
    const qint64 signedInMs = clock.elapsed();
    std::cout << f.name << " flood of " << f.count << ": the redirect was answered after " << redirectMs
              << " ms, signed in after " << signedInMs << " ms; the flood made " << flood.connected()
              << " connections, the listener closed " << flood.closedByServer() << "\n";
    ASSERT_TRUE(answered);
    EXPECT_EQ(browser.lastStatus, 200);
    EXPECT_LT(redirectMs, 2000);
    ASSERT_EQ(auth().phase().kind(), AuthStore::Phase::Kind::signedIn)
        << qPrintable(auth().errorMessage().value_or(""));
    EXPECT_EQ(google.acceptedTokenRequests(), 1);

    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(late.waitForConnected(3000));
    EXPECT_EQ(late.error(), QAbstractSocket::ConnectionRefusedError);
}

INSTANTIATE_TEST_SUITE_P(Floods, GoogleSignInFloodTest, ::testing::ValuesIn(kFloodScenarios), TestSupport::CaseName());

}  // namespace
