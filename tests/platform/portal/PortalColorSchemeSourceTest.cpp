/*
 * Runs PortalColorSchemeSource on a private bus, first with no portal, where it reports no
 * preference and signals nothing, then against a helper process serving the portal, which starts
 * at the value for dark. Each value written to the helper's input is published and acknowledged
 * with a line, after which the source's preference and its count of changes are checked.
 */
#include "PrivateSessionBus.h"
#include "TestSupport.h"
#include "platform/portal/PortalColorSchemeSource.h"

#include <QDBusConnection>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using Preference = ColorSchemeSource::Preference;

TEST(PortalColorSchemeSourceTest, ReadsAndFollowsThePortal) {
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isRunning());
    const QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("portal-test"));
    ASSERT_TRUE(connection.isConnected());

    // No portal on the bus: no preference.
    {
        PortalColorSchemeSource source(connection);
        QSignalSpy changes(&source, &ColorSchemeSource::preferenceChanged);
        // Gives any stray signal 300 ms to come before counting none.
        changes.wait(300);
        EXPECT_EQ(source.preference(), Preference::noPreference);
        EXPECT_EQ(changes.count(), 0);
    }

    QProcess portal;
    portal.setProcessEnvironment(bus.environment());
    portal.start(TestSupport::helperPath(QStringLiteral("platform_test_peer")),
                 {QStringLiteral("portal"), QStringLiteral("1")});
    ASSERT_TRUE(portal.waitForReadyRead(10000));
    ASSERT_EQ(portal.readLine().trimmed(), QByteArray("ready"));

    PortalColorSchemeSource source(connection);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return source.preference() == Preference::dark; }, 10000));

    QSignalSpy changes(&source, &ColorSchemeSource::preferenceChanged);
    Preference last = Preference::dark;
    int expectedChanges = 0;
    // 7 is no value the portal defines and reads as no preference; coming after 0, it changes
    // nothing and must publish nothing.
    for (const auto& [value, expected] :
         {std::pair{"2\n", Preference::light}, std::pair{"0\n", Preference::noPreference},
          std::pair{"7\n", Preference::noPreference}, std::pair{"1\n", Preference::dark}}) {
        SCOPED_TRACE(value);
        portal.write(value);
        ASSERT_TRUE(portal.waitForReadyRead(10000));
        // Drops the helper's acknowledgement, so the next wait is for the next one.
        portal.readLine();
        if (expected != last) {
            ASSERT_TRUE(changes.wait(10000));
            ++expectedChanges;
        } else {
            changes.wait(200);  // an unchanged value publishes nothing
        }
        EXPECT_EQ(source.preference(), expected);
        EXPECT_EQ(changes.count(), expectedChanges);
        last = expected;
    }
    portal.closeWriteChannel();
    portal.waitForFinished(5000);
}

}  // namespace
