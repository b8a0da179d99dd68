#include "BareXDisplay.h"
#include "FakePortalPeer.h"
#include "TestSupport.h"
#include "platform/core/SettingsStore.h"
#include "platform/portal/PortalKeystrokeInjector.h"
#include "platform/wayland/WaylandKeymap.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <X11/Xlib.h>

#include <cstring>
#include <memory>
#include <optional>

namespace {

using TestSupport::waitUntil;

// The injector on a bus of the test's own, with a RemoteDesktop portal of the given kind (or none).
class RemoteDesktop : public FakePortalPeer {
public:
    explicit RemoteDesktop(const char* desktop, PortalKeystrokeInjector::Timing timing = {})
        : FakePortalPeer(QStringLiteral("remote-desktop"), desktop),
          injector(std::make_unique<PortalKeystrokeInjector>(connection(), timing)) {}
    // One paste, waited for until the injector says how it went.
    std::optional<bool> paste() {
        std::optional<bool> sent;
        injector->postPasteAsync([&sent](bool result) { sent = result; });
        waitUntil([&] { return sent.has_value(); }, 15000);
        return sent;
    }
    // The keys the portal handled, in its order.
    QByteArray keys() {
        QByteArray keys;
        for (const QByteArray& line : said().split('\n'))
            if (line.startsWith("key "))
                keys += line + '\n';
        return keys;
    }

    std::unique_ptr<PortalKeystrokeInjector> injector;
};

constexpr const char* pasteKeys = "key 29 1\nkey 47 1\nkey 47 0\nkey 29 0\n";

TEST(PortalKeystrokeInjectorTest, AGrantedKeyboardSessionTypesControlVAndIsKeptForTheNextPaste) {
    RemoteDesktop desktop("grant");
    ASSERT_TRUE(desktop.isReady());
    EXPECT_FALSE(desktop.injector->postPaste()) << "no session yet";
    ASSERT_EQ(desktop.paste(), std::optional<bool>(true));
    ASSERT_TRUE(waitUntil([&] { return desktop.said().endsWith(pasteKeys); }, 10000)) << desktop.said().constData();
    EXPECT_TRUE(desktop.said().startsWith("called CreateSession zumvel_keys_1\ncalled SelectDevices\ncalled Start\n"))
        << desktop.said().constData();

    ASSERT_EQ(desktop.paste(), std::optional<bool>(true));
    ASSERT_TRUE(waitUntil([&] { return desktop.said().endsWith(QByteArray(pasteKeys) + pasteKeys); }, 10000))
        << desktop.said().constData();
    EXPECT_EQ(desktop.said().count("called Start"), 1) << "one session for both pastes";
}

TEST(PortalKeystrokeInjectorTest, ARefusedOrMissingPortalSendsNoKeysAndSaysSo) {
    for (const char* kind : {"refuse", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(kind ? kind : "no portal");
        RemoteDesktop desktop(kind);
        ASSERT_TRUE(desktop.isReady());
        EXPECT_EQ(desktop.paste(), std::optional<bool>(false));
        EXPECT_FALSE(desktop.said().contains("key ")) << desktop.said().constData();
        EXPECT_FALSE(desktop.injector->postPaste());
    }
}

// A terminal's paste keys: each key pressed in order and let go in the reverse order.
TEST(PortalKeystrokeInjectorTest, ATerminalsPasteChordIsTypedWholeInOrder) {
    RemoteDesktop desktop("grant");
    ASSERT_TRUE(desktop.isReady());
    std::optional<bool> sent;
    desktop.injector->postPasteKeysAsync(PasteKeys{PasteKeys::Chord::controlShiftV},
                                         [&sent](bool result) { sent = result; });
    ASSERT_TRUE(waitUntil([&] { return sent.has_value(); }, 15000));
    EXPECT_EQ(sent, std::optional<bool>(true));
    constexpr const char* controlShiftV = "key 29 1\nkey 42 1\nkey 47 1\nkey 47 0\nkey 42 0\nkey 29 0\n";
    ASSERT_TRUE(waitUntil([&] { return desktop.said().endsWith(controlShiftV); }, 10000)) << desktop.said().constData();
}

TEST(PortalKeystrokeInjectorTest, PastesAskedWhileTheSessionStartsAreTypedOneAfterTheOther) {
    RemoteDesktop desktop("grant");
    ASSERT_TRUE(desktop.isReady());
    QList<bool> sent;
    for (int i = 0; i < 3; ++i)
        desktop.injector->postPasteAsync([&sent](bool result) { sent.append(result); });
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 3; }, 15000)) << desktop.said().constData();
    EXPECT_EQ(sent, QList<bool>({true, true, true}));
    // The portal lets a key sent before the one before was answered overtake it: keys of two
    // pastes sent side by side would come out of order, a V without its Control.
    ASSERT_TRUE(waitUntil([&] { return desktop.keys().size() >= 3 * qsizetype(std::strlen(pasteKeys)); }, 10000));
    EXPECT_EQ(desktop.keys(), QByteArray(pasteKeys) + pasteKeys + pasteKeys);
    EXPECT_EQ(desktop.said().count("called Start"), 1);
}

TEST(PortalKeystrokeInjectorTest, AStartLeftUnansweredFailsAtItsDeadlineAndTheNextPasteAsksAgain) {
    RemoteDesktop desktop("mute-once", {std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)});
    ASSERT_TRUE(desktop.isReady());
    // A second Insert meanwhile waits for the same answer, and learns the outcome with the first.
    std::optional<bool> second;
    std::optional<bool> first;
    desktop.injector->postPasteAsync([&first](bool result) { first = result; });
    desktop.injector->postPasteAsync([&second](bool result) { second = result; });
    ASSERT_TRUE(waitUntil([&] { return first && second; }, 15000)) << desktop.said().constData();
    EXPECT_EQ(first, std::optional<bool>(false));
    EXPECT_EQ(second, std::optional<bool>(false));
    EXPECT_TRUE(desktop.keys().isEmpty());

    ASSERT_EQ(desktop.paste(), std::optional<bool>(true)) << desktop.said().constData();
    ASSERT_TRUE(waitUntil([&] { return desktop.keys() == pasteKeys; }, 10000)) << desktop.said().constData();
    EXPECT_EQ(desktop.said().count("called CreateSession"), 2) << "a new session after the unanswered one";
}

// The portal refuses the keys of a session: the session given up on is closed, and the paste goes
// through a new session under a handle of its own (the portal refuses a new session under the
// handle of one still open).
TEST(PortalKeystrokeInjectorTest, ASessionWhoseKeysFailIsClosedAndTheNextHasAHandleOfItsOwn) {
    RemoteDesktop desktop("refuse-first-keys");
    ASSERT_TRUE(desktop.isReady());
    ASSERT_EQ(desktop.paste(), std::optional<bool>(true)) << desktop.said().constData();
    ASSERT_TRUE(waitUntil([&] { return desktop.keys() == pasteKeys; }, 10000)) << desktop.said().constData();
    ASSERT_TRUE(waitUntil([&] { return desktop.said().contains("closed zumvel_keys_1\n"); }, 10000))
        << "the failed session was left open: " << desktop.said().constData();
    EXPECT_TRUE(desktop.said().contains("called CreateSession zumvel_keys_2\n")) << desktop.said().constData();
    EXPECT_EQ(desktop.said().count("called CreateSession"), 2) << desktop.said().constData();
}

// A user who takes 15 s over the desktop's dialog (longer than a portal takes to answer the other
// requests by itself): the paste waits for the answer, with the injector's own deadlines.
TEST(PortalKeystrokeInjectorTest, AStartTheUserAnswersSlowlyIsWaitedFor) {
    RemoteDesktop desktop("slow-user");
    ASSERT_TRUE(desktop.isReady());
    std::optional<bool> sent;
    desktop.injector->postPasteAsync([&sent](bool result) { sent = result; });
    ASSERT_TRUE(waitUntil([&] { return sent.has_value(); }, 40000)) << desktop.said().constData();
    EXPECT_EQ(sent, std::optional<bool>(true)) << desktop.said().constData();
    EXPECT_TRUE(waitUntil([&] { return desktop.keys() == pasteKeys; }, 10000)) << desktop.said().constData();
}

// The portal's process ends (a crash, an upgrade) and the bus starts another: the session it held
// is gone with it, and a request awaited from it will never be answered.
TEST(PortalKeystrokeInjectorTest, APortalStartedAnewGetsANewSession) {
    const struct {
        const char* name;
        const char* before;
        bool pastedBefore;
    } cases[] = {
        {"between two pastes", "grant", true},
        {"while Start is awaited", "mute", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteDesktop desktop(c.before);  // the standard deadlines: far longer than the waits here
        ASSERT_TRUE(desktop.isReady());
        std::optional<bool> sent;
        desktop.injector->postPasteAsync([&sent](bool result) { sent = result; });
        if (c.pastedBefore) {
            ASSERT_TRUE(waitUntil([&] { return sent.has_value(); }, 15000));
            ASSERT_EQ(sent, std::optional<bool>(true));
            ASSERT_TRUE(waitUntil([&] { return desktop.keys() == pasteKeys; }, 10000));
        } else {
            ASSERT_TRUE(waitUntil([&] { return desktop.said().contains("called Start"); }, 10000));
        }
        ASSERT_TRUE(desktop.restart("grant"));
        if (!c.pastedBefore) {
            ASSERT_TRUE(waitUntil([&] { return sent.has_value(); }, 5000)) << "the paste waits for a portal gone";
            EXPECT_EQ(sent, std::optional<bool>(false));
        }
        const qsizetype sessionsBefore = desktop.said().count("called CreateSession");
        ASSERT_EQ(desktop.paste(), std::optional<bool>(true)) << desktop.said().constData();
        EXPECT_EQ(desktop.said().count("called CreateSession"), sessionsBefore + 1) << desktop.said().constData();
        ASSERT_TRUE(waitUntil([&] { return desktop.said().endsWith(pasteKeys); }, 10000)) << desktop.said().constData();
    }
}

// The desktop's backend behind the portal ends while the portal runs on: the portal still takes
// the keys of the session the backend held and drops them. The session is given up as the backend
// ends, and a paste is either typed in a new session or told as not sent, never told as sent while
// its keys went nowhere; the next paste is typed.
TEST(PortalKeystrokeInjectorTest, APasteAfterTheDesktopsPortalBackendEndedIsTypedOrToldUnsent) {
    for (const char* ending : {"backend-restart", "backend-end"}) {
        SCOPED_TRACE(ending);
        RemoteDesktop desktop("grant");
        ASSERT_TRUE(desktop.isReady());
        ASSERT_EQ(desktop.paste(), std::optional<bool>(true));
        ASSERT_TRUE(waitUntil([&] { return desktop.keys() == pasteKeys; }, 10000));
        desktop.tell(ending);
        const std::optional<bool> first = desktop.paste();
        ASSERT_TRUE(first.has_value());
        if (*first) {
            EXPECT_FALSE(desktop.said().contains("dropped key")) << "keys that went nowhere were told as sent";
        }
        ASSERT_EQ(desktop.paste(), std::optional<bool>(true)) << desktop.said().constData();
        EXPECT_EQ(desktop.said().count("called CreateSession"), 2) << desktop.said().constData();
        const QByteArray typed = QByteArray(pasteKeys).repeated(*first ? 3 : 2);
        ASSERT_TRUE(waitUntil([&] { return desktop.keys() == typed; }, 10000)) << desktop.said().constData();
    }
}

// The restarted backend refuses the keyboard session, fails it or leaves it unanswered while it
// comes up: that paste alone is told as not sent (its reply stays on the clipboard), and the next
// one is typed in a session of its own, since nothing of a refusal outlives its paste.
TEST(PortalKeystrokeInjectorTest, ASessionTheRestartedBackendRefusesFailsOnlyItsPaste) {
    for (const char* sessions : {"sessions refuse 1", "sessions error 1", "sessions mute 1"}) {
        SCOPED_TRACE(sessions);
        RemoteDesktop desktop("grant", {std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)});
        ASSERT_TRUE(desktop.isReady());
        ASSERT_EQ(desktop.paste(), std::optional<bool>(true));
        ASSERT_TRUE(waitUntil([&] { return desktop.keys() == pasteKeys; }, 10000));
        desktop.tell(sessions);
        desktop.tell("backend-restart");
        ASSERT_TRUE(waitUntil([&] { return desktop.said().contains("closed zumvel_keys_1\n"); }, 10000))
            << "the session of the backend that ended was kept: " << desktop.said().constData();
        EXPECT_EQ(desktop.paste(), std::optional<bool>(false)) << desktop.said().constData();
        ASSERT_EQ(desktop.paste(), std::optional<bool>(true)) << desktop.said().constData();
        EXPECT_EQ(desktop.said().count("called CreateSession"), 3) << desktop.said().constData();
        ASSERT_TRUE(waitUntil([&] { return desktop.keys() == QByteArray(pasteKeys).repeated(2); }, 10000))
            << desktop.said().constData();
    }
}

// The user's answer is kept across starts: each start of the application (an injector of its own,
// the same settings) hands the desktop the token the start before was given, and is not asked again.
TEST(PortalKeystrokeInjectorTest, APermissionGrantedOnceIsKeptForTheNextStarts) {
    RemoteDesktop desktop("persist");
    ASSERT_TRUE(desktop.isReady());
    desktop.injector.reset();
    QTemporaryDir dir;
    SettingsStore settings(dir.filePath(QStringLiteral("settings.json")));
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE(start);
        desktop.injector = std::make_unique<PortalKeystrokeInjector>(desktop.connection(), &settings,
                                                                     PortalKeystrokeInjector::Timing());
        ASSERT_EQ(desktop.paste(), std::optional<bool>(true)) << desktop.said().constData();
        ASSERT_TRUE(waitUntil([&] { return desktop.keys().count(pasteKeys) == start; }, 10000))
            << desktop.said().constData();
        EXPECT_EQ(desktop.said().count("asked\n"), 1) << desktop.said().constData();
        EXPECT_EQ(settings.value(PortalKeystrokeInjector::restoreTokenKey).toString(), QString::number(start))
            << "the token of this start replaces the one before";
        desktop.injector.reset();
    }
}

// While Start is awaited the desktop may show its dialog; the injector says so, and says when it
// is over, however it ended: granted, declined, or with the portal ("mute" never answers, and
// ends).
TEST(PortalKeystrokeInjectorTest, ItSaysWhileTheDesktopMayBeAskingTheUser) {
    for (const auto& [kind, sent] : {std::pair{"grant", true}, std::pair{"refuse", false}, std::pair{"mute", false}}) {
        SCOPED_TRACE(kind);
        RemoteDesktop desktop(kind);
        ASSERT_TRUE(desktop.isReady());
        QList<bool> asking;
        desktop.injector->watchAskingUser(desktop.injector.get(), [&](bool now) { asking.append(now); });
        std::optional<bool> result;
        desktop.injector->postPasteAsync([&result](bool r) { result = r; });
        if (std::strcmp(kind, "mute") == 0) {
            ASSERT_TRUE(waitUntil([&] { return desktop.injector->isAskingUser(); }, 15000));
            desktop.end();
        }
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 15000));
        EXPECT_EQ(result, std::optional<bool>(sent));
        EXPECT_FALSE(desktop.injector->isAskingUser());
        EXPECT_EQ(asking, QList<bool>({true, false}));
    }
}

// The portal's keyboard types a key code as the compositor's keymap has it with the layout in
// force, which the portal cannot change for the keys: the chord's keys are that layout's own
// (Dvorak has V where US has the period, and the US V's place types K there). Where the layout in
// force has no V (Russian beside US), the first layout's V goes only to a window that takes a
// shortcut's letter from there (a GTK or Qt editor); a terminal would read the Russian letter (0x16
// or an escape sequence), and gets no keys, as nothing does where the first layout has no V either
// (Russian alone, or before US as GNOME puts it). The keymaps are those of real layouts, as
// setxkbmap makes them on a display of the test's own and xkbcomp writes them out.
TEST(PortalKeystrokeInjectorTest, ThePasteKeysAreThoseOfTheLayoutInForce) {
    constexpr const char* dvorakKeys = "key 29 1\nkey 52 1\nkey 52 0\nkey 29 0\n";
    const struct {
        const char* layout;
        QStringList setxkbmap;
        uint inForce;
        bool takesFirstLayoutsV;
        const char* typed;  // none sent: empty
    } cases[] = {
        {"us", {QStringLiteral("us")}, 0, false, pasteKeys},
        {"de", {QStringLiteral("de")}, 0, false, pasteKeys},
        {"fr", {QStringLiteral("fr")}, 0, false, pasteKeys},
        {"us dvorak",
         {QStringLiteral("us"), QStringLiteral("-variant"), QStringLiteral("dvorak")},
         0,
         false,
         dvorakKeys},
        {"us,us dvorak, Dvorak in force",
         {QStringLiteral("us,us"), QStringLiteral("-variant"), QStringLiteral(",dvorak")},
         1,
         false,
         dvorakKeys},
        {"us,ru, US in force", {QStringLiteral("us,ru")}, 0, false, pasteKeys},
        {"us,ru, Russian in force, an editor", {QStringLiteral("us,ru")}, 1, true, pasteKeys},
        {"us,ru, Russian in force, a terminal", {QStringLiteral("us,ru")}, 1, false, ""},
        {"ru, an editor", {QStringLiteral("ru")}, 0, true, ""},
        {"ru,us, Russian in force, an editor", {QStringLiteral("ru,us")}, 0, true, ""},
    };
    BareXDisplay server;
    ASSERT_FALSE(server.name().isEmpty());
    // Held open for the test: the server resets, and takes its first layout back, when its last
    // client leaves.
    Display* display = XOpenDisplay(server.name().constData());
    ASSERT_NE(display, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        ASSERT_EQ(QProcess::execute(QStringLiteral("setxkbmap"),
                                    QStringList{QStringLiteral("-display"), QString::fromLatin1(server.name()),
                                                QStringLiteral("-layout")} +
                                        c.setxkbmap),
                  0);
        QProcess dump;
        dump.start(QStringLiteral("xkbcomp"),
                   {QStringLiteral("-xkb"), QString::fromLatin1(server.name()), QStringLiteral("-")});
        ASSERT_TRUE(dump.waitForFinished(10000));
        const QByteArray keymap = dump.readAllStandardOutput();
        ASSERT_TRUE(keymap.contains("xkb_symbols"));
        RemoteDesktop desktop("grant");
        ASSERT_TRUE(desktop.isReady());
        desktop.injector->setLayoutKeycode([&](PasteKeys::Key key, bool takesFirstLayoutsV) {
            return WaylandKeymap::inputEventCode(keymap, key, c.inForce, takesFirstLayoutsV);
        });
        std::optional<bool> sent;
        desktop.injector->postPasteKeysAsync(PasteKeys{PasteKeys::Chord::controlV, false, c.takesFirstLayoutsV},
                                             [&sent](bool result) { sent = result; });
        ASSERT_TRUE(waitUntil([&] { return sent.has_value(); }, 15000));
        ASSERT_EQ(*sent, *c.typed != 0) << desktop.said().constData();
        if (*sent)
            EXPECT_TRUE(waitUntil([&] { return desktop.keys() == c.typed; }, 10000)) << desktop.said().constData();
        else
            EXPECT_FALSE(waitUntil([&] { return !desktop.keys().isEmpty(); }, 500)) << desktop.said().constData();
    }
    XCloseDisplay(display);
}

}  // namespace
