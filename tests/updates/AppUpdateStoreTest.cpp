/*
 * Tests the update store in two ways. Static version helpers are checked directly. Feed checks run
 * against local HTTP servers through the fixture's makeStore, serveFeed, await and shared
 * settings. The tests watch availability, the latest release, toasts and two settings keys: the
 * cached release and the last-check time. A check may write these keys only on success, so many
 * cases seed a sentinel value first and read it back afterwards.
 */
#include "TestSupport.h"
#include "UpdateTestSupport.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

using Availability = AppUpdateStore::Availability;

TEST(AppUpdateVersionTest, ComponentsAndComparison) {
    // Every run of ASCII digits becomes one component, so the rc number is a fourth component.
    // Text with no digits gives an empty list.
    EXPECT_EQ(AppUpdateStore::versionComponents(QStringLiteral("1.0.0-rc1")), (QList<qint64>{1, 0, 0, 1}));
    EXPECT_EQ(AppUpdateStore::versionComponents(QStringLiteral("beta")), QList<qint64>{});
    // The Arabic-Indic digit, the run too large for qint64 and ½ are all dropped, which leaves
    // only 2 and 7.
    EXPECT_EQ(AppUpdateStore::versionComponents(QStringLiteral("v2 (٣) 99999999999999999999 ½ 7")),
              (QList<qint64>{2, 7}));
    struct Case {
        const char* lhs;
        const char* rhs;
        int expected;
    };
    // Missing trailing components count as zero, so "1.2" equals "1.2.0" and an empty list equals
    // "0.0". Components compare as numbers, so 10 beats 9. "1.0.0-rc1" ranks above "1.0.0" because
    // its fourth component is 1 against an implied 0.
    const Case cases[] = {{"1.2", "1.2.0", 0},    {"1.0.0-rc1", "1.0.0", 1}, {"abc", "0", 0},
                          {"1.2.10", "1.2.9", 1}, {"1.9", "1.10", -1},       {"", "0.0", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(
            AppUpdateStore::compareVersionComponents(AppUpdateStore::versionComponents(QString::fromLatin1(c.lhs)),
                                                     AppUpdateStore::versionComponents(QString::fromLatin1(c.rhs))),
            c.expected)
            << c.lhs << " vs " << c.rhs;
    }
    // Running build 42, version 1.2.9: the build decides first.
    EXPECT_TRUE(AppUpdateStore::isNewer("42", "1.2.10", "42", "1.2.9"));
    // Arguments are the candidate's build and version, then the running build and version. Build
    // 41 loses to 42 even with version 9.0.
    EXPECT_FALSE(AppUpdateStore::isNewer("41", "9.0", "42", "1.2.9"));
    // A higher build wins even though version 1.0 is below 1.2.9.
    EXPECT_TRUE(AppUpdateStore::isNewer("43", "1.0", "42", "1.2.9"));
    // An identical build and version is not newer.
    EXPECT_FALSE(AppUpdateStore::isNewer("42", "1.2.9", "42", "1.2.9"));
    // Missing values compare as "0" and "0.0.0".
    const UpdateConfiguration empty{QStringLiteral("  "), QString(), {}, {}, {}};
    EXPECT_EQ(empty.currentVersion(), "0.0.0");
    EXPECT_EQ(empty.currentBuild(), "0");
}

using AppUpdateStoreTest = UpdateStoreFixture;

TEST_F(AppUpdateStoreTest, FailedChecks) {
    QJsonObject noNotes = QJsonDocument::fromJson(UpdateReleaseServer::feedJson("43", "1.3.0")).object();
    noNotes.remove("notes_markdown");
    QJsonObject nullTitle = QJsonDocument::fromJson(UpdateReleaseServer::feedJson("43", "1.3.0")).object();
    nullTitle.insert("title", QJsonValue::Null);
    QJsonObject stringMandatory = QJsonDocument::fromJson(UpdateReleaseServer::feedJson("43", "1.3.0")).object();
    stringMandatory.insert("mandatory", "false");
    // A 304, 404 or 500 fails even when the body is a valid feed. A 200 fails when one field is
    // missing or has the wrong type.
    const std::pair<int, QByteArray> failures[] = {
        {304, UpdateReleaseServer::feedJson("43", "1.3.0")},
        {404, UpdateReleaseServer::feedJson("43", "1.3.0")},
        {500, UpdateReleaseServer::feedJson("43", "1.3.0")},
        {200, QJsonDocument(noNotes).toJson()},
        {200, QJsonDocument(nullTitle).toJson()},
        {200, QJsonDocument(stringMandatory).toJson()},
    };
    for (const auto& [status, body] : failures) {
        for (const bool userInitiated : {false, true}) {
            // Cleared each round so the check below proves that this failed check wrote no time.
            settings->remove(AppUpdateStore::lastCheckedAtKey);
            AppUpdateStore& s = makeStore();
            serveFeed(status, body);
            await(s.checkForUpdates(userInitiated));
            EXPECT_EQ(s.availability(), Availability::failed(QStringLiteral("检查更新失败"))) << status;
            // Both kinds of check end in the same failed state, but only a user-initiated check
            // raises a toast.
            EXPECT_EQ(s.toastMessage().has_value(), userInitiated) << status;
            if (userInitiated) {
                EXPECT_EQ(*s.toastMessage(), QStringLiteral("检查更新失败，请稍后重试"));
            }
            EXPECT_FALSE(settings->contains(AppUpdateStore::lastCheckedAtKey)) << status;
        }
    }
}

// A feed that never ends, announces more than its limit, or drips a byte a second past its
// deadline ends as a failed check soon after its limit, holding no more than that in memory and
// keeping nothing of it.
TEST_F(AppUpdateStoreTest, OverlongFeedFailsAtItsLimitWithBoundedMemory) {
    // Only the drip case uses this deadline; the two endless hosts run under the store's own
    // limits.
    constexpr int deadlineMs = 1500;
    const std::unique_ptr<ThreadedHttpServer> host = endlessHost();
    UpdateReleaseServer::Script drip{200, UpdateReleaseServer::feedJson("44", "1.4.0")};
    drip.dripMs = 1000;
    server.serve(QStringLiteral("/drip.json"), drip);
    struct Case {
        const char* name;
        QString feed;
        std::optional<int> deadline;  // the production one when unset
    };
    const Case cases[] = {
        {"endless_chunked_body", host->url(QStringLiteral("/endless")), std::nullopt},
        {"content_length_100_GiB", host->url(QStringLiteral("/announced")), std::nullopt},
        {"a_byte_a_second", server.url(QStringLiteral("/drip.json")), deadlineMs},
    };
    for (const Case& c : cases) {
        for (const bool knownRelease : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (knownRelease ? ", a release known" : ", none known"));
            // Each round starts without a cached release, so the known-release rounds cache it
            // afresh.
            settings->remove(AppUpdateStore::cachedReleaseKey);
            // The normal feed is restored first so the known-release setup below can succeed
            // before the feed is switched to the hostile one.
            settings->setValue(AppUpdateStore::updateFeedURLKey, server.url(QStringLiteral("/latest.json")));
            AppUpdateStore& s = makeStore();
            if (knownRelease) {
                serveFeed(200, UpdateReleaseServer::feedJson("43", "1.3.0"));
                await(s.checkForUpdates(false));
                ASSERT_TRUE(s.hasAvailableUpdate());
            }
            // A sentinel time: it must still read 1.5 after the failed check.
            settings->setValue(AppUpdateStore::lastCheckedAtKey, 1.5);
            // Read after the optional successful check, so it holds that check's cache (or
            // nothing) for the comparison at the end.
            const QVariant cached = settings->value(AppUpdateStore::cachedReleaseKey);
            if (c.deadline)
                s.setFeedDeadlineMs(*c.deadline);
            settings->setValue(AppUpdateStore::updateFeedURLKey, c.feed);

            ResidentGrowth memory;
            ASSERT_TRUE(memory.valid());
            QElapsedTimer clock;
            clock.start();
            // A round with no known release is user-initiated and so expects a toast. A round with
            // a known release runs in the background and expects none.
            const bool userInitiated = !knownRelease;
            // Not awaited, so that the clock and memory measurement cover the whole check while
            // the event loop runs in waitUntil.
            s.checkForUpdates(userInitiated);  // runs on; its outcome lands in the store
            // For the endless hosts the limit is 0, so the bounds below become "at least 0 ms" and
            // "under 3 s".
            const int limitMs = c.deadline.value_or(0);
            const bool ended =
                TestSupport::waitUntil([&] { return s.availability() != Availability::checking(); }, limitMs + 5000);
            const qint64 elapsed = clock.elapsed();
            const qint64 growth = memory.stop();
            RecordProperty(std::string("memory_growth_bytes_") + c.name + (knownRelease ? "_known" : ""),
                           std::to_string(growth));
            ASSERT_TRUE(ended) << "still checking after " << elapsed << " ms, memory grew by " << growth;
            // For the drip feed, at least 1350 ms: the check must not give up well before its
            // deadline.
            EXPECT_GE(elapsed, limitMs * 9 / 10);
            EXPECT_LT(elapsed, limitMs + 3000);  // about a second, with room for a loaded machine
            if (!TestSupport::addressSanitized) {
                // The 20 MiB bound on resident growth is asserted only in builds without address
                // sanitizing.
                EXPECT_LT(growth, 20 * 1024 * 1024);
            }

            // With a release known, the failed check leaves it offered and, being a background
            // check, raises no toast.
            if (knownRelease) {
                EXPECT_EQ(s.availability(), Availability::available());
                ASSERT_TRUE(s.latestRelease());
                EXPECT_EQ(s.latestRelease()->build, "43");
                EXPECT_FALSE(s.toastMessage());
            } else {
                EXPECT_EQ(s.availability(), Availability::failed(QStringLiteral("检查更新失败")));
                EXPECT_FALSE(s.latestRelease());
                EXPECT_EQ(s.toastMessage(), QStringLiteral("检查更新失败，请稍后重试"));
            }
            // Neither the cache nor the last-check time may keep anything from the overlong feed.
            EXPECT_EQ(settings->value(AppUpdateStore::cachedReleaseKey), cached);
            EXPECT_EQ(settings->value(AppUpdateStore::lastCheckedAtKey).toDouble(), 1.5);
        }
    }
}

TEST_F(AppUpdateStoreTest, CheckOutcomesAndCache) {
    AppUpdateStore& s = makeStore();
    QSignalSpy badge(&s, &AppUpdateStore::hasAvailableUpdateChanged);
    // A newer release: available, cached, last-check time written.
    serveFeed(200, UpdateReleaseServer::feedJson("43", "1.3.0"));
    await(s.checkForUpdates(false));
    EXPECT_EQ(s.availability(), Availability::available());
    ASSERT_TRUE(s.latestRelease());
    EXPECT_EQ(s.latestRelease()->version, "1.3.0");
    EXPECT_TRUE(s.hasAvailableUpdate());
    EXPECT_EQ(AppUpdateRelease::decode(settings->value(AppUpdateStore::cachedReleaseKey).toByteArray()),
              s.latestRelease());
    const double checkedAt = settings->value(AppUpdateStore::lastCheckedAtKey).toDouble();
    // The time is stored as seconds since the epoch in a double, so it is compared to now within a
    // minute.
    EXPECT_NEAR(checkedAt, QDateTime::currentMSecsSinceEpoch() / 1000.0, 60);

    // A failure with a known release keeps it offered, the cache and the time as they were.
    settings->setValue(AppUpdateStore::lastCheckedAtKey, 1.5);
    serveFeed(500, "");
    // A user-initiated failure while a release is known keeps availability "available" but still
    // raises the toast.
    await(s.checkForUpdates(true));
    EXPECT_EQ(s.availability(), Availability::available());
    EXPECT_TRUE(s.hasAvailableUpdate());
    EXPECT_TRUE(settings->contains(AppUpdateStore::cachedReleaseKey));
    EXPECT_EQ(settings->value(AppUpdateStore::lastCheckedAtKey).toDouble(), 1.5);
    EXPECT_EQ(s.toastMessage(), QStringLiteral("检查更新失败，请稍后重试"));

    // The cached release comes back at creation.
    AppUpdateStore& reopened = makeStore();
    EXPECT_EQ(reopened.availability(), Availability::available());
    EXPECT_EQ(reopened.latestRelease()->build, "43");

    // Not newer: up to date, cache removed, badge gone.
    serveFeed(200, UpdateReleaseServer::feedJson("42", "1.2.9"));
    // Created only now, so the count covers just the check below: the badge turns off exactly
    // once.
    QSignalSpy reopenedBadge(&reopened, &AppUpdateStore::hasAvailableUpdateChanged);
    await(reopened.checkForUpdates(false));
    EXPECT_EQ(reopened.availability(), Availability::upToDate());
    EXPECT_FALSE(reopened.latestRelease());
    EXPECT_FALSE(reopened.hasAvailableUpdate());
    EXPECT_EQ(reopenedBadge.count(), 1);
    EXPECT_FALSE(settings->contains(AppUpdateStore::cachedReleaseKey));
    // An up-to-date result counts as a successful check and overwrites the 1.5 sentinel.
    EXPECT_NE(settings->value(AppUpdateStore::lastCheckedAtKey).toDouble(), 1.5);
    EXPECT_FALSE(reopened.toastMessage());
}

TEST_F(AppUpdateStoreTest, CachedReleaseNoLongerNewerStaysStored) {
    AppUpdateRelease old = *AppUpdateRelease::decode(UpdateReleaseServer::feedJson("42", "1.2.9"));
    // A cached release that the running build makes not newer: the store leaves it unoffered and
    // stays unknown, but does not delete it.
    settings->setValue(AppUpdateStore::cachedReleaseKey, old.encode());
    AppUpdateStore& s = makeStore();
    EXPECT_EQ(s.availability(), Availability::unknown());
    EXPECT_FALSE(s.latestRelease());
    EXPECT_TRUE(settings->contains(AppUpdateStore::cachedReleaseKey));
    // A cached value that fails strict decoding is also ignored at creation.
    settings->setValue(AppUpdateStore::cachedReleaseKey, QByteArray("{\"version\":\"9\"}"));
    EXPECT_EQ(makeStore().availability(), Availability::unknown());
}

TEST_F(AppUpdateStoreTest, FeedAddress) {
    const QString feed = server.url(QStringLiteral("/latest.json"));
    UpdateConfiguration withBuiltIn = configuration();
    withBuiltIn.feedUrl = QStringLiteral("https://updates.example/latest.json");
    struct Case {
        QVariant overrideValue;
        QString builtIn;
        std::optional<QString> expected;
    };
    // Rules traced from these cases. An override is trimmed and used if it is https, or http to a
    // loopback host. A blank, malformed, ftp or non-loopback http override falls back to the
    // built-in address. With no override, the built-in address is held to the same rules, so an
    // empty one or a non-loopback http one gives nothing.
    const Case cases[] = {
        {QString(QStringLiteral("  ") + feed + QStringLiteral("\n")), QString(), feed},
        {QStringLiteral("https://mirror.example/latest.json"), QString(),
         QStringLiteral("https://mirror.example/latest.json")},
        {QStringLiteral("ftp://mirror.example/latest.json"), withBuiltIn.feedUrl, withBuiltIn.feedUrl},
        {QStringLiteral("http://mirror.example/latest.json"), withBuiltIn.feedUrl, withBuiltIn.feedUrl},
        {QStringLiteral("http://[::1]:9/latest.json"), QString(), QStringLiteral("http://[::1]:9/latest.json")},
        {QStringLiteral("   "), withBuiltIn.feedUrl, withBuiltIn.feedUrl},
        {QStringLiteral("http://bad host/%%"), withBuiltIn.feedUrl, withBuiltIn.feedUrl},
        {QVariant(), QString(), std::nullopt},
        {QVariant(), QStringLiteral("http://updates.example/latest.json"), std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.overrideValue.isValid())
            settings->setValue(AppUpdateStore::updateFeedURLKey, c.overrideValue);
        else
            settings->remove(AppUpdateStore::updateFeedURLKey);
        UpdateConfiguration config = configuration();
        config.feedUrl = c.builtIn;
        // A fresh store for each case, so each resolution sees only that case's setting and
        // configuration.
        const std::optional<QUrl> url = makeStore(config).resolveFeedURL();
        EXPECT_EQ(url ? std::optional<QString>(url->toString()) : std::nullopt, c.expected)
            << c.overrideValue.toString().toStdString();
    }
    // No usable address at all: the check fails.
    settings->remove(AppUpdateStore::updateFeedURLKey);
    AppUpdateStore& s = makeStore();
    await(s.checkForUpdates(false));
    EXPECT_EQ(s.availability(), Availability::failed(QStringLiteral("检查更新失败")));
    // An override with spaces is used trimmed.
    settings->setValue(AppUpdateStore::updateFeedURLKey, QString(QStringLiteral(" ") + feed + QStringLiteral(" \n")));
    serveFeed(200, UpdateReleaseServer::feedJson("43", "1.3.0"));
    // The same store picks up the override set after it was created, so the address is resolved at
    // each check.
    await(s.checkForUpdates(false));
    EXPECT_EQ(s.availability(), Availability::available());
}

TEST_F(AppUpdateStoreTest, ToastReplacedAndGone2400msAfterLatest) {
    AppUpdateStore& s = makeStore();
    QElapsedTimer clock;
    clock.start();
    s.showToast(QStringLiteral("一"));
    // The second toast 1 s later, from a timer: timers fire in the order they are due, so it comes
    // before the first one's end however late a loaded machine runs them.
    qint64 secondAt = -1;
    // Each showToast replaces the message and restarts the 2400 ms lifetime, so the first toast's
    // end must not clear the second.
    QTimer::singleShot(1000, Qt::PreciseTimer, &s, [&] {
        EXPECT_EQ(s.toastMessage(), QStringLiteral("一"));
        s.showToast(QStringLiteral("二"));
        secondAt = clock.elapsed();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return secondAt >= 0; }, 10000));
    EXPECT_EQ(s.toastMessage(), QStringLiteral("二"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.toastMessage(); }, 10000));
    // The first toast would have ended about 1400 ms after the second began; lasting 2400 ms past
    // the second shows that the timer was restarted.
    EXPECT_GE(clock.elapsed() - secondAt, 2400);
    EXPECT_LT(clock.elapsed() - secondAt, 5000);  // generous: a loaded machine runs timers late
}

TEST_F(AppUpdateStoreTest, PresentDialogChecksOnlyWithoutKnownUpdate) {
    AppUpdateStore& s = makeStore();
    serveFeed(500, "");
    s.presentUpdateDialog();
    EXPECT_TRUE(s.isDialogPresented());
    // With no update known, presenting the dialog starts a check at once, and that check is
    // treated as user-initiated: its failure raises a toast.
    EXPECT_EQ(s.availability(), Availability::checking());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return s.availability() == Availability::failed(QStringLiteral("检查更新失败")); }, 10000));
    EXPECT_EQ(s.toastMessage(), QStringLiteral("检查更新失败，请稍后重试"));
    EXPECT_EQ(server.requestCount(QStringLiteral("/latest.json")), 1);

    serveFeed(200, UpdateReleaseServer::feedJson("43", "1.3.0"));
    await(s.checkForUpdates(false));
    // Closed first so that presenting again is a fresh presentation.
    s.setDialogPresented(false);
    s.presentUpdateDialog();
    EXPECT_TRUE(s.isDialogPresented());
    EXPECT_EQ(s.availability(), Availability::available());
    // Gives any unwanted request time to arrive. The count stays at 2 (the first presentation and
    // the explicit check), so a known update stops the dialog from checking again.
    QTest::qWait(100);
    EXPECT_EQ(server.requestCount(QStringLiteral("/latest.json")), 2);
}

}  // namespace
