// A reply's actions reached by keys alone, as a person types them (real key events through XTest,
// each key held some 100 ms), act on the reply the keys are on, and a screen reader says which
// reply that is: in the floating panel, Insert types that reply into the window the hot key was
// pressed over (read back from that window); in the main window's conversation, Copy puts it on
// the display's clipboard. Questions are typed in the composer; the walks start there.
#include "AtSpiReading.h"
#include "FocusWalk.h"
#include "PanelOnDisplayFixture.h"
#include "X11PeerClientProcess.h"
#include "config/ApplicationPalette.h"
#include "conversation_view/AssistantMessageView.h"
#include "conversation_view/FloatingPanelMessagesView.h"
#include "conversation_view/MessageBubble.h"
#include "desktop/ClipboardSelectionMonitor.h"
#include "desktop/FrontmostApplicationTracker.h"
#include "floating_panel/ComposerTextEditor.h"
#include "floating_panel/FloatingPanelComposerView.h"
#include "platform/fakes/FakeGlobalInputMonitor.h"
#include "platform/x11/X11KeystrokeInjector.h"
#include "platform/x11/X11Pasteboard.h"

#include <QAccessible>
#include <QApplication>
#include <QDBusConnection>
#include <QDir>

#include <iostream>
#include <memory>

using ConversationTest::spin;
using ConversationTest::waitUntil;

namespace {

// A walk from the composer to one of a reply's actions, and the press.
struct Walk {
    const char* name;
    QStringList keys;
    // Which reply it reaches: 0 the newest, 1 the one before it.
    int repliesBack;
};

// The reply's last action is Regenerate: Ctrl+Shift+Tab leaves the composer for it, Left walks back
// over Dislike, Like and Copy (and Insert, where the surface has it). Up goes from message to
// message, landing on a message's text, and Tab walks on to its first action.
const QStringList lastReplyInsert = {"ctrl+shift+Tab", "Left", "Left", "Left", "Left"};
const QStringList lastReplyCopy = {"ctrl+shift+Tab", "Left", "Left", "Left"};
const QStringList earlierReplysFirstAction = {"ctrl+shift+Tab", "Up", "Up", "Tab"};

class ReplyActionsByKeysTest : public PanelOnDisplayFixture {
protected:
    void SetUp() override {
        PanelOnDisplayFixture::SetUp();
        if (HasFatalFailure())
            return;
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no D-Bus session bus, so no accessibility bus to read through";
        if (const QString error = AtSpiReading::startAccessibilityBus(); !error.isEmpty())
            GTEST_SKIP() << "the accessibility bus cannot start: " << error.toStdString();
        ASSERT_TRUE(waitUntil([] { return QAccessible::isActive(); })) << "accessibility did not turn on";
        ASSERT_TRUE(xtest.isOpen());
    }
    void TearDown() override {
        ApplicationPalette::apply(ColorScheme::light);
        PanelOnDisplayFixture::TearDown();
    }

    // Insert types into the display's windows and the quote reads its clipboard, as in a run.
    FrontmostApplicationTracker& frontmost() override {
        makeDisplayTracker();
        return *displayTracker;
    }
    ClipboardSelectionMonitor& selectionMonitor() override {
        makeDisplayTracker();
        return *displayMonitor;
    }
    void makeDisplayTracker() {
        if (displayTracker)
            return;
        ActiveWindowSource& windows = *DesktopServices::shared().activeWindows;
        displayMonitor = std::make_unique<ClipboardSelectionMonitor>(pasteboard, input, windows);
        displayTracker = std::make_unique<FrontmostApplicationTracker>(
            windows, keystrokes, *displayMonitor,
            FrontmostApplicationTracker::Options{QCoreApplication::applicationPid(), QStringLiteral("zumvel")});
    }

    // Presses the chord as a person does: its modifiers, then the key, held some 100 ms, released
    // in turn.
    bool press(const QString& chord) {
        const QStringList keys = chord.split(QLatin1Char('+'));
        for (const QString& key : keys) {
            if (!xtest.holdKey(key, true))
                return false;
        }
        spin(100);
        for (auto it = keys.crbegin(); it != keys.crend(); ++it) {
            if (!xtest.holdKey(*it, false))
                return false;
        }
        return true;
    }
    static std::string focusText() { return FocusWalk::describe(QApplication::focusWidget()).toStdString(); }

    // Types the question into the surface's composer, which has the keys, sends it with Return and
    // waits for its reply.
    void ask(FloatingPanelView* surface, const QString& question, const QString& reply) {
        ComposerTextEditor* editor = surface->composer()->editor();
        ASSERT_TRUE(waitUntil([&] { return editor->hasFocus() && editor->window()->isActiveWindow(); }))
            << "the keys are on " << focusText();
        FakeProvider::Script script;
        script.text = {reply};
        provider.setScript(script);
        for (QChar c : question)
            ASSERT_TRUE(press(QString(c)));
        ASSERT_TRUE(waitUntil([&] { return state->questionInput() == question; }))
            << state->questionInput().toStdString();
        ASSERT_TRUE(press(QStringLiteral("Return")));
        ASSERT_TRUE(waitUntil(
            [&] {
                return state->pendingReplyIDs().isEmpty() && !state->messages().isEmpty() &&
                       state->messages().last().text == reply;
            },
            30000))
            << "no reply to " << question.toStdString();
    }

    // The reply whose row holds the keys, by its text; empty when the keys are on none.
    QString replyWithTheKeys(FloatingPanelView* surface) const {
        auto* list = surface->findChild<FloatingPanelMessagesView*>();
        for (const ChatMessage& message : state->messages()) {
            MessageBubble* bubble = list ? list->bubble(message.id) : nullptr;
            if (bubble && bubble->isAncestorOf(QApplication::focusWidget()))
                return message.text;
        }
        return {};
    }
    // What a reader says of the reply: its place among the replies shown and how it starts.
    QString placeOf(const QString& reply) const {
        QStringList replies;
        for (const ChatMessage& message : state->messages())
            if (message.role == ChatMessage::Role::assistant)
                replies << message.text;
        return LocalizationManager::shared()
            .localized(QStringLiteral("message.replyPlaceA11y"))
            .arg(replies.indexOf(reply) + 1)
            .arg(replies.size())
            .arg(reply);
    }

    // Walks from the composer as `walk` says, up to its press: the keys are on the action named
    // `action` of the reply `walk` reaches, marked, and a screen reader reads the action with that
    // reply's place. The reply the keys are on.
    QString walkTo(FloatingPanelView* surface, const Walk& walk, const QStringList& replies, const char* action,
                   const QString& windowName) {
        const QString expected = replies.at(replies.size() - 1 - walk.repliesBack);
        for (const QString& key : walk.keys)
            EXPECT_TRUE(press(key)) << key.toStdString();
        const auto onAction = [&] { return QApplication::focusWidget()->objectName() == QLatin1String(action); };
        EXPECT_TRUE(waitUntil([&] {
            return QApplication::focusWidget() && onAction() && !replyWithTheKeys(surface).isEmpty();
        })) << "the keys reached "
            << focusText();
        const QString focused = replyWithTheKeys(surface);
        EXPECT_EQ(focused, expected) << "the keys are on " << focusText();
        EXPECT_TRUE(waitUntil([&] {
            QWidget* now = QApplication::focusWidget();
            return now && KeyboardFocus::markShown(now);
        })) << "no focus mark on "
            << focusText();
        QString error;
        const std::optional<AtSpiReading::Focused> read = AtSpiReading::readFocused(windowName, &error);
        EXPECT_TRUE(read.has_value()) << error.toStdString();
        if (read) {
            const QWidget* now = QApplication::focusWidget();
            EXPECT_EQ(read->name, now ? now->accessibleName() : QString());
            EXPECT_TRUE(read->description.contains(placeOf(focused)))
                << "a reader hears \"" << read->name.toStdString() << "\", \"" << read->description.toStdString()
                << "\"; the keys are on \"" << focused.toStdString() << "\"";
        }
        return focused;
    }

    // Pictures of the focus mark on the action, in both schemes; the mark shows in each.
    void keepPictures(FloatingPanelWindow* window, const QString& name) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        const QString folder =
            QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots/conversation_view");
        QDir().mkpath(folder);
        for (ColorScheme scheme : {ColorScheme::dark, ColorScheme::light}) {
            ApplicationPalette::apply(scheme);
            delegate->setColorScheme(scheme);
            panelSurface->setColorScheme(scheme);
            ASSERT_TRUE(waitUntil([&] { return FocusWalk::paletteIsDark(focused) == (scheme == ColorScheme::dark); }));
            spin(50);
            const QImage image = window->grab().toImage();
            const QString problem = FocusWalk::markProblem(image, window, focused);
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
            image.save(QStringLiteral("%1/%2-%3.png")
                           .arg(folder, name, QLatin1String(scheme == ColorScheme::dark ? "dark" : "light")));
        }
        ASSERT_EQ(QApplication::focusWidget(), focused);
    }

    X11Pasteboard pasteboard;
    FakeGlobalInputMonitor input;
    X11KeystrokeInjector keystrokes;
    std::unique_ptr<ClipboardSelectionMonitor> displayMonitor;
    std::unique_ptr<FrontmostApplicationTracker> displayTracker;
};

}  // namespace

// Questions asked in turn, each walk pressed after each question: the action reached acts on the
// reply the keys are on, which is the newest after a question and the one before it after Up.
TEST_F(ReplyActionsByKeysTest, InsertAndCopyByKeysActOnTheReplyTheKeysAreOnAndAReaderSaysWhich) {
    launchWithBothSurfaces();
    ASSERT_FALSE(HasFatalFailure());
    home->setWindowTitle(QStringLiteral("home"));
    auto* panel = delegate->window();
    ASSERT_NE(panel, nullptr);
    X11PeerClientProcess peer;
    ASSERT_TRUE(peer.start());
    ActiveWindowSource& windows = *DesktopServices::shared().activeWindows;
    const auto peerInFront = [&] {
        const std::optional<ActiveWindow> front = windows.activeWindow();
        return front && front->windowId == peer.windowId();
    };

    const struct Surface {
        const char* name;
        bool panel;
        int questions;
        QList<Walk> walks;
    } surfaces[] = {
        {"the floating panel",
         true,
         3,
         {{"the newest reply's Insert", lastReplyInsert, 0},
          {"the reply before's Insert", earlierReplysFirstAction, 1}}},
        {"the main window",
         false,
         2,
         {{"the newest reply's Copy", lastReplyCopy, 0}, {"the reply before's Copy", earlierReplysFirstAction, 1}}},
    };
    QStringList replies;
    QStringList seen;
    bool pictured = false;
    for (const Surface& surface : surfaces) {
        SCOPED_TRACE(surface.name);
        FloatingPanelView* chat = surface.panel ? panelSurface : homeSurface;
        const QString windowName = surface.panel ? panel->accessibleName() : home->windowTitle();
        // The keys in the surface's composer: the panel by the hot key over the other window (a
        // press over the panel hides it), the main window activated.
        const auto toComposer = [&] {
            if (surface.panel) {
                ASSERT_TRUE(waitUntil([&] {
                    peer.command(QStringLiteral("activate"));
                    return waitUntil([&] { return peerInFront() && !panel->isActiveWindow(); }, 1000);
                })) << "the other window never came to front";
                for (int presses = 0; presses < 2 && !panel->isActiveWindow(); ++presses) {
                    pressHotKey();
                    waitUntil([&] { return panel->isActiveWindow(); }, 3000);
                }
                ASSERT_TRUE(panel->isActiveWindow()) << "the hot key brought no panel";
            } else {
                if (panel->isVisible())
                    pressHotKey();
                ASSERT_TRUE(waitUntil([&] {
                    if (!home->isActiveWindow())
                        windows.activateWindow(home->winId());
                    return waitUntil([&] { return home->isActiveWindow(); }, 500);
                }));
                chat->composer()->editor()->setFocus(Qt::OtherFocusReason);
            }
            ASSERT_TRUE(waitUntil([&] { return chat->composer()->editor()->hasFocus(); }))
                << "the keys are on " << focusText();
        };
        for (int question = 0; question < surface.questions; ++question) {
            const int number = int(replies.size()) + 1;
            replies << QStringLiteral("Reply%1 says the port is %2.").arg(number).arg(8080 + number);
            ASSERT_NO_FATAL_FAILURE(toComposer());
            ASSERT_NO_FATAL_FAILURE(ask(chat, QStringLiteral("q%1").arg(number), replies.last()));
            for (const Walk& walk : surface.walks) {
                if (walk.repliesBack >= replies.size())
                    continue;
                SCOPED_TRACE(
                    QStringLiteral("after question %1, %2").arg(number).arg(QLatin1String(walk.name)).toStdString());
                ASSERT_NO_FATAL_FAILURE(toComposer());
                const QString expected = replies.at(replies.size() - 1 - walk.repliesBack);
                if (surface.panel) {
                    peer.takeLines();
                    ASSERT_TRUE(peer.command(QStringLiteral("plain ")));
                }
                const QString focused =
                    walkTo(chat, walk, replies, surface.panel ? "backfillButton" : "copyButton", windowName);
                if (surface.panel && walk.repliesBack == 0 && number == 2 && !pictured) {
                    pictured = true;
                    ASSERT_NO_FATAL_FAILURE(keepPictures(panel, QStringLiteral("reply-insert-focus")));
                }
                const QString before = QStringLiteral("nothing copied yet");
                if (!surface.panel)
                    pasteboard.writePlainText(before);
                ASSERT_TRUE(press(QStringLiteral("space")));
                QString acted;
                if (surface.panel) {
                    // What the other window received: its line edit's text once Insert typed there.
                    EXPECT_TRUE(waitUntil(
                        [&] {
                            for (const QString& line : peer.takeLines())
                                if (line.startsWith(QStringLiteral("changed ")) && line.size() > 8)
                                    acted = line.mid(8);
                            return !acted.isEmpty();
                        },
                        10000))
                        << "Insert typed nothing into the other window";
                } else {
                    EXPECT_TRUE(waitUntil([&] { return pasteboard.plainText().value_or(before) != before; }))
                        << "Copy put nothing on the clipboard";
                    acted = pasteboard.plainText().value_or(QString());
                }
                seen << QStringLiteral("%1 after question %2: \"%3\"")
                            .arg(QLatin1String(walk.name))
                            .arg(number)
                            .arg(acted);
                EXPECT_EQ(acted, focused) << "the keys were on \"" << focused.toStdString() << "\"";
                EXPECT_EQ(acted, expected);
                // Keys that went astray into the composer are no part of the next question.
                state->setQuestionInput(QString());
            }
        }
    }
    std::cout << seen.join(QLatin1Char('\n')).toStdString() << std::endl;
}
