#pragma once

#include "AtSpiReading.h"
#include "ConversationPanelFixture.h"
#include "ScreenReader.h"
#include "TestSupport.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>

// The floating panel's fixture on the test session's accessibility bus, with the toolkit's
// accessibility on, for the tests that read the application as a screen reader does: through
// Orca (started by the test when it wants it) or by counting what reaches the bus.
class ScreenReaderFixture : public ConversationPanelFixture {
protected:
    // Whether every test of the fixture needs Orca: they skip where it cannot start.
    explicit ScreenReaderFixture(bool needsOrca = true) : m_needsOrca(needsOrca) {}

    void SetUp() override {
        ConversationPanelFixture::SetUp();
        if (HasFatalFailure())
            return;
        if (m_needsOrca) {
            if (const QString why = ScreenReader::cannotStart(); !why.isEmpty())
                GTEST_SKIP() << why.toStdString();
        }
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no D-Bus session bus, so no accessibility bus to read through";
        if (const QString error = AtSpiReading::startAccessibilityBus(); !error.isEmpty())
            GTEST_SKIP() << "the accessibility bus cannot start: " << error.toStdString();
        ASSERT_TRUE(ConversationTest::waitUntil([] { return QAccessible::isActive(); }))
            << "accessibility did not turn on";
    }

    void TearDown() override {
        orca.stop();
        ConversationPanelFixture::TearDown();
    }

    // Keeps what Orca said beside the screenshots of the subsystem (`name`.txt), and its whole
    // debug output (`name`-<test>-debug.out) when the test failed; nothing when Orca never started.
    void keepTranscript(const QString& subsystem, const QString& name) {
        if (orca.processId() <= 0)
            return;
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots/") + subsystem;
        QDir().mkpath(folder);
        TestSupport::writeFile(folder + QLatin1Char('/') + name + QStringLiteral(".txt"),
                               orca.transcript().join(QLatin1Char('\n')).toUtf8());
        if (HasFailure())
            TestSupport::writeFile(
                folder + QLatin1Char('/') + name + QLatin1Char('-') +
                    QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                    QStringLiteral("-debug.out"),
                orca.debugLog());
    }

    ScreenReader orca;

private:
    bool m_needsOrca;
};
