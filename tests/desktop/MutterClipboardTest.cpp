// Copies in a native window of GNOME's compositor (mutter, headless, with Xwayland), as the
// clipboard monitor of an application on Xwayland meets them: mutter hands each copy to Xwayland
// at once, with the native window still in front and no copy gesture seen by X11. The hot key is
// what the application does on it: the monitor is told a copy may come with the panel, and the
// application's becoming active polls the clipboard. Run by mutter_session_test.sh inside the
// compositor's session: the keys come through mutter's RemoteDesktop interface, as a user's.
#include "MutterRemoteKeyboard.h"
#include "TestSupport.h"
#include "WidgetTestMain.h"
#include "desktop/ClipboardSelectionMonitor.h"
#include "platform/fakes/FakeActiveWindowSource.h"
#include "platform/fakes/FakeGlobalInputMonitor.h"
#include "platform/x11/X11Pasteboard.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using TestSupport::waitUntil;

namespace {

constexpr quint32 kCtrl = 29, kC = 46;

class MutterClipboardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            GTEST_SKIP() << "not inside a Wayland session (run by mutter_session_test.sh)";
        keyboard = new RemoteKeyboard;
        ASSERT_TRUE(keyboard->start()) << qPrintable(keyboard->error);
        copier = new QProcess;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        copier->setProcessEnvironment(environment);
        copier->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        copier->start(TestSupport::helperPath(QStringLiteral("wayland_copier")), {});
        ASSERT_TRUE(copier->waitForStarted(10000));
        // The compositor gives the new window the keys once its virtual keyboard is there.
        ASSERT_TRUE(waitForLine("active", 60000)) << "the native window never got the keys";
    }
    static void TearDownTestSuite() {
        if (copier) {
            copier->closeWriteChannel();
            if (!copier->waitForFinished(5000))
                copier->kill();
            copier->waitForFinished(5000);
        }
        delete copier;
        copier = nullptr;
        delete keyboard;
        keyboard = nullptr;
    }
    void SetUp() override {
        windows.current = std::nullopt;  // a native window in front: X11 sees none
        monitor = std::make_unique<ClipboardSelectionMonitor>(pasteboard, input, windows);
        monitor->setCopiesSeenOnActivation(true);
        monitor->start([this](const QString& text) { captured.append(text); });
    }

    static bool waitForLine(const QByteArray& line, int timeoutMs = 20000) {
        return waitUntil(
            [&] {
                while (copier->canReadLine()) {
                    if (copier->readLine().trimmed() == line)
                        return true;
                }
                return false;
            },
            timeoutMs);
    }
    // Copies in the native window by its keys, and waits until mutter has handed the copy to
    // Xwayland; the monitor's poll then sees the change, as its timer does, where `polled`.
    void copyInNativeWindow(const QByteArray& what, bool polled = true) {
        const qint64 before = pasteboard.changeCount();
        // The toolkit's own connection sees the change too before its clipboard is read: else it
        // could still offer the types of the copy before.
        int toolkitChanges = 0;
        const QMetaObject::Connection seen =
            QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, [&](QClipboard::Mode mode) {
                if (mode == QClipboard::Clipboard)
                    ++toolkitChanges;
            });
        copier->write(what + '\n');
        ASSERT_TRUE(waitForLine("pending")) << "the native window did not read " << what.constData();
        // The first keys of a new virtual keyboard can be lost on their way to the window; the
        // window copies once for the line, whatever keys come after.
        bool copied = false;
        for (int attempt = 0; attempt < 10 && !copied; ++attempt) {
            ASSERT_TRUE(keyboard->press({kCtrl, kC})) << qPrintable(keyboard->error);
            copied = waitForLine("copied", 2000);
        }
        ASSERT_TRUE(copied) << "the native window never copied " << what.constData();
        const bool handedOver =
            waitUntil([&] { return pasteboard.changeCount() != before && toolkitChanges > 0; }, 20000);
        QObject::disconnect(seen);
        ASSERT_TRUE(handedOver) << "mutter never handed the copy to Xwayland: " << what.constData();
        if (!polled)
            return;
        monitor->poll(false);
        waitForReadsAskedSoFar();
    }
    // The hot key over the native window, as the application handles it.
    void pressHotKey() {
        monitor->expectCopyOnActivation();
        monitor->poll(true);
        waitForReadsAskedSoFar();
    }
    // The monitor reads the clipboard off the GUI thread, on the pasteboard's one reading thread,
    // and its result comes back queued: a read asked for after it is answered after it.
    void waitForReadsAskedSoFar() {
        QObject receiver;
        bool answered = false;
        pasteboard.readText(&receiver, [&answered](const PasteboardTextRead&) { answered = true; });
        ASSERT_TRUE(waitUntil([&] { return answered; }, 10000)) << "the clipboard read never ended";
    }

    static inline RemoteKeyboard* keyboard = nullptr;
    static inline QProcess* copier = nullptr;
    X11Pasteboard pasteboard;
    FakeGlobalInputMonitor input;
    FakeActiveWindowSource windows;
    std::unique_ptr<ClipboardSelectionMonitor> monitor;
    QStringList captured;
};

TEST_F(MutterClipboardTest, ACopyJustBeforeTheHotKeyIsQuotedButNotOverASecretOrAPicture) {
    struct Case {
        const char* name;
        QList<QByteArray> copies;
        QStringList quoted;
    };
    const Case cases[] = {
        {"a text", {"text words copied in a native window"}, {QStringLiteral("words copied in a native window")}},
        {"a password after a text", {"text an older text", "secret hunter2"}, {}},
        {"a picture after a text", {"text another older text", "image"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        captured.clear();
        for (const QByteArray& copy : c.copies)
            ASSERT_NO_FATAL_FAILURE(copyInNativeWindow(copy));
        // Seen and passed over: no gesture of a copy reached X11.
        EXPECT_TRUE(captured.isEmpty()) << qPrintable(captured.join(u'|'));
        pressHotKey();
        EXPECT_EQ(captured, c.quoted) << "quoted: " << qPrintable(captured.join(u'|'));
        // The panel hides again; the native window has the keys.
        monitor->resetCaptureBaseline();
    }
}

// The panel hides and the native window has the keys at once, but the toolkit tells this
// application inactive a while later (Qt waits 400 ms for a focus of its own to come back): a copy
// made in that while, seen by the monitor's timer or not yet, is still the one the next key is for.
TEST_F(MutterClipboardTest, ACopyMadeBeforeTheToolkitToldTheFocusLostIsQuoted) {
    for (const bool polled : {true, false}) {
        SCOPED_TRACE(polled ? "seen by the timer before" : "not seen yet");
        captured.clear();
        const QByteArray words = polled ? "text copied as the panel went" : "text copied just after the panel went";
        ASSERT_NO_FATAL_FAILURE(copyInNativeWindow(words, polled));
        monitor->resetCaptureBaseline();
        pressHotKey();
        EXPECT_EQ(captured, QStringList{QString::fromUtf8(words.mid(5))})
            << "quoted: " << qPrintable(captured.join(u'|'));
        monitor->resetCaptureBaseline();
    }
}

TEST_F(MutterClipboardTest, ACopyMoreThanFiveSecondsBeforeTheHotKeyIsNotQuoted) {
    ASSERT_NO_FATAL_FAILURE(copyInNativeWindow("text copied a while ago"));
    QElapsedTimer sinceCopy;
    sinceCopy.start();
    // Nothing to wait for but the time itself.
    ASSERT_TRUE(waitUntil([&] { return sinceCopy.elapsed() > 5500; }, 10000));
    pressHotKey();
    EXPECT_TRUE(captured.isEmpty()) << qPrintable(captured.join(u'|'));
}

}  // namespace

int main(int argc, char** argv) {
    return TestSupport::runWidgetTests(argc, argv, QStringLiteral("zumvel-mutter-clipboard-tests"));
}
