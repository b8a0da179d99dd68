// KWin's word on the native window in front, against a stand-in for KWin's scripting interface on a
// private bus that runs each script as KWin would: it reads the script's file when started and
// makes the D-Bus call the script makes, with a window of its own. (KWin itself: the Plasma session
// tests.)
#include "PrivateSessionBus.h"
#include "TestSupport.h"
#include "platform/desktops/KWinNativeWindowSource.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace {

using TestSupport::waitUntil;

class KWinScripting : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.kwin.Scripting")

public:
    explicit KWinScripting(QDBusConnection connection) : m_connection(std::move(connection)) {}

    // Every script file loaded, and those that were gone when their script started.
    QStringList loaded;
    QStringList unreadable;

public Q_SLOTS:
    Q_SCRIPTABLE int loadScript(const QString& fileName, const QString&) {
        loaded << fileName;
        m_waiting << fileName;
        return int(loaded.size());
    }
    Q_SCRIPTABLE void start() {
        // The call the script makes: callDBus(service, path, interface, method, token, ...).
        static const QRegularExpression call(
            QStringLiteral("callDBus\\(\"([^\"]*)\", \"([^\"]*)\", \"([^\"]*)\", \"([^\"]*)\", \"([^\"]*)\""));
        for (const QString& fileName : std::exchange(m_waiting, {})) {
            QFile file(fileName);
            const QRegularExpressionMatch made = file.open(QIODevice::ReadOnly)
                                                     ? call.match(QString::fromUtf8(file.readAll()))
                                                     : QRegularExpressionMatch();
            if (!made.hasMatch()) {
                unreadable << fileName;
                continue;
            }
            QDBusMessage message =
                QDBusMessage::createMethodCall(made.captured(1), made.captured(2), made.captured(3), made.captured(4));
            message << made.captured(5) << QStringLiteral("{a-window}") << QStringLiteral("kate")
                    << QStringLiteral("4242");
            m_connection.send(message);
        }
    }
    Q_SCRIPTABLE bool unloadScript(const QString&) { return true; }

private:
    QDBusConnection m_connection;
    QStringList m_waiting;
};

}  // namespace

// The application ends without tearing its objects down, so a script's file left until the
// source's end would stay behind: each is gone once KWin has run its script, while the source
// still follows the focus and answers.
TEST(KWinNativeWindowSourceTest, NoScriptFileOutlivesItsRun) {
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection kwinConnection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("kwin"));
    KWinScripting scripting(kwinConnection);
    ASSERT_TRUE(kwinConnection.registerObject(QStringLiteral("/Scripting"), &scripting,
                                              QDBusConnection::ExportScriptableSlots));
    ASSERT_TRUE(kwinConnection.registerService(QStringLiteral("org.kde.KWin")));
    QDBusConnection appConnection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("application"));
    const auto disconnect = qScopeGuard([] {
        QDBusConnection::disconnectFromBus(QStringLiteral("application"));
        QDBusConnection::disconnectFromBus(QStringLiteral("kwin"));
    });

    KWinNativeWindowSource source(appConnection);
    ASSERT_TRUE(waitUntil([&] { return !source.recentlyActive().empty(); }, 10000))
        << "the focus script's word never came";
    std::optional<std::optional<NativeWindow>> answer;
    source.queryActiveWindow([&](const std::optional<NativeWindow>& window) { answer = window; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 10000)) << "never answered";
    ASSERT_TRUE(answer->has_value()) << "the window in front was not told";
    EXPECT_EQ((*answer)->applicationClass, QStringLiteral("kate"));

    ASSERT_EQ(scripting.loaded.size(), 2);
    EXPECT_TRUE(scripting.unreadable.isEmpty())
        << "gone before KWin ran it: " << scripting.unreadable.join(u' ').toStdString();
    for (const QString& fileName : scripting.loaded)
        EXPECT_FALSE(QFile::exists(fileName)) << "left behind: " << fileName.toStdString();
}

#include "KWinNativeWindowSourceTest.moc"
