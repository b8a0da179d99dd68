// The conversation of the main window by keys alone (real key events through XTest), over the real
// backend and a fake provider: the message list is one Tab stop with the arrows between messages,
// a reply's actions are reached and pressed from the composer, a long session keeps the composer
// and the sidebar a few keys apart, and the focused message shows one mark clear of its text.
#include "AccessibleReading.h"
#include "FocusMarkProbe.h"
#include "MainViewFixture.h"
#include "XTestDriver.h"
#include "conversation_view/AssistantActionButton.h"
#include "conversation_view/AssistantMessageView.h"
#include "conversation_view/FloatingPanelMessagesView.h"
#include "conversation_view/MessageBubble.h"
#include "conversation_view/UserMessageBubbleView.h"
#include "main_window/MainSidebarColumn.h"
#include "main_window/MainSidebarSessionRow.h"
#include "markdown/selection/ConversationSelectableTextView.h"
#include "ui_kit/KeyboardFocus.h"

#include <QAccessible>
#include <QApplication>
#include <QScrollArea>

#include <algorithm>

using ConversationTest::spin;
using ConversationTest::waitUntil;

namespace {

// Counts the paint events of a widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* target) : m_target(target) { target->installEventFilter(this); }
    ~PaintCounter() override {
        if (m_target)
            m_target->removeEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::Paint;
        return false;
    }

private:
    QPointer<QWidget> m_target;
};

class ConversationKeysTest : public MainViewFixture {
protected:
    XTestDriver xtest;

    // Stores a session of `count` messages, questions and replies in turn, and opens it; the
    // messages shown.
    QList<ChatMessage> openSession(MainAppView& main, int count) {
        const QUuid id = QUuid::createUuid();
        QList<ChatMessage> messages;
        for (int i = 0; i < count; ++i) {
            ChatMessage message;
            message.id = QUuid::createUuid();
            message.role = i % 2 == 0 ? ChatMessage::Role::user : ChatMessage::Role::assistant;
            message.text = i % 2 == 0 ? QStringLiteral("Question %1: how is the port set?").arg(i)
                                      : QStringLiteral("Answer %1. Open the file, then check the port.").arg(i);
            message.sortIndex = i;
            messages.append(message);
        }
        const QDateTime now = QDateTime::currentDateTimeUtc();
        EXPECT_TRUE(await(store->saveSessionAsync(id, QStringLiteral("Ports"), now, now, messages)));
        await(state->loadSessionHistory());
        main.setSelectionID("session:" + id.toString(QUuid::WithoutBraces));
        // A long session shows its latest page; older ones come as the list scrolls up.
        EXPECT_TRUE(waitUntil([&] {
            return state->activeSessionID() == id && !state->isLoadingSession() && !state->messages().isEmpty() &&
                   state->messages().last().id == messages.last().id;
        }));
        EXPECT_TRUE(waitUntil([&] { return list() && list()->bubble(messages.last().id); }));
        return state->messages();
    }

    FloatingPanelMessagesView* list() const {
        for (auto* found : window->findChildren<FloatingPanelMessagesView*>()) {
            if (found->isVisible())
                return found;
        }
        return nullptr;
    }

    static bool inEditor() {
        const QWidget* focused = QApplication::focusWidget();
        return focused && focused->objectName() == QStringLiteral("composerTextEditor");
    }

    // Activates the window and waits for the keyboard in the composer.
    void startInComposer() {
        ASSERT_TRUE(xtest.isOpen());
        window->activateWindow();
        ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow() && inEditor(); }));
    }

    // Sends a key and waits until the focus moved (through the list's stop on to a message,
    // which it hands on to on the next turn). "tab" is Tab, or Ctrl+Tab out of the composer's
    // editor, where Tab types.
    bool step(const QString& key) {
        QWidget* before = QApplication::focusWidget();
        const QString chord = key == u"tab" ? (inEditor() ? QStringLiteral("ctrl+Tab") : QStringLiteral("Tab")) : key;
        if (!xtest.key(chord) || !waitUntil([&] { return QApplication::focusWidget() != before; }))
            return false;
        waitUntil(
            [&] {
                const QWidget* focused = QApplication::focusWidget();
                return !focused || focused->objectName() != QStringLiteral("messageScrollViewport");
            },
            1000);
        return true;
    }

    // Presses `key` until `reached` holds, at most `limit` times; how many it took, or -1.
    int keysUntil(const QString& key, int limit, const std::function<bool()>& reached) {
        for (int count = 0; count <= limit; ++count) {
            if (reached())
                return count;
            if (count < limit && !step(key))
                return -1;
        }
        return -1;
    }

    // The message the keyboard is on: the row whose bubble holds the focus.
    std::optional<int> focusedMessage(const QList<ChatMessage>& messages) const {
        QWidget* focused = QApplication::focusWidget();
        for (int i = 0; i < messages.size(); ++i) {
            MessageBubble* bubble = list()->bubble(messages.at(i).id);
            if (bubble && focused && (bubble == focused || bubble->isAncestorOf(focused)))
                return i;
        }
        return std::nullopt;
    }
};

// Retry and copy by keys alone: from the composer Shift+Tab lands on the reply, Tab walks its
// actions; Return on Regenerate brings a new reply and leaves the keyboard on it, and Space on
// Copy puts the reply's text on the clipboard.
TEST_F(ConversationKeysTest, RetryAndCopyAReplyFromTheComposer) {
    FakeProvider::Script script;
    script.text = {QStringLiteral("First answer.")};
    provider.setScript(script);
    makeView();
    startInComposer();
    for (const char* key : {"h", "i", "Return"})
        ASSERT_TRUE(xtest.key(QString::fromLatin1(key)));
    ASSERT_TRUE(waitUntil(
        [&] {
            return state->messages().size() == 2 && state->pendingReplyIDs().isEmpty() &&
                   state->messages().last().text == QStringLiteral("First answer.");
        },
        30000));
    const QUuid replyID = state->messages().last().id;
    ASSERT_TRUE(waitUntil([&] {
        MessageBubble* bubble = list()->bubble(replyID);
        return bubble && bubble->assistantView() && bubble->assistantView()->actionRow();
    }));
    const auto action = [&](const char* name) -> QWidget* {
        MessageBubble* bubble = list()->bubble(state->messages().last().id);
        return bubble && bubble->assistantView() ? bubble->assistantView()->actionButton(QString::fromLatin1(name))
                                                 : nullptr;
    };

    // Into the list backwards: the last message's last action, back through its parts to its
    // text, and out to what comes before the list. Tab from there retraces the walk exactly:
    // the text, Copy, Like, Dislike, Regenerate, and on to the composer.
    QList<QWidget*> backward;
    QWidget* beforeList = nullptr;
    for (int count = 0; count < 8 && !beforeList; ++count) {
        ASSERT_TRUE(step(QStringLiteral("shift+Tab"))) << count;
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        if (list()->isAncestorOf(focused))
            backward << focused;
        else
            beforeList = focused;
    }
    ASSERT_NE(beforeList, nullptr) << "Shift+Tab stays in the list";
    ASSERT_EQ(backward.size(), 5);
    EXPECT_EQ(backward.first(), action("regenerateButton"));
    EXPECT_NE(qobject_cast<ConversationSelectableTextView*>(backward.last()), nullptr);
    EXPECT_TRUE(list()->bubble(replyID)->isAncestorOf(backward.last()));
    QList<QWidget*> forward;
    for (int count = 0; count < 8 && !inEditor(); ++count) {
        ASSERT_TRUE(step(QStringLiteral("tab"))) << count;
        if (!inEditor())
            forward << QApplication::focusWidget();
    }
    ASSERT_TRUE(inEditor());
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward);
    // Shift+Tab from the composer: the last action again.
    ASSERT_TRUE(step(QStringLiteral("shift+Tab")));
    ASSERT_TRUE(action("regenerateButton")->hasFocus());
    // Left and Right go along the actions and stay in the message at its end.
    ASSERT_TRUE(step(QStringLiteral("Left")));
    EXPECT_TRUE(action("dislikeButton")->hasFocus());
    ASSERT_TRUE(step(QStringLiteral("Right")));
    ASSERT_TRUE(xtest.key(QStringLiteral("Right")));
    spin(100);  // a Right that left the message would have moved the focus by now
    ASSERT_TRUE(action("regenerateButton")->hasFocus());

    script.text = {QStringLiteral("Second answer.")};
    provider.setScript(script);
    ASSERT_TRUE(xtest.key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil(
        [&] {
            return state->pendingReplyIDs().isEmpty() &&
                   state->messages().last().text == QStringLiteral("Second answer.");
        },
        30000));
    ASSERT_TRUE(waitUntil([&] { return action("copyButton") != nullptr; }));
    // The keyboard stayed on the reply.
    ASSERT_TRUE(waitUntil([&] {
        MessageBubble* bubble = list()->bubble(state->messages().last().id);
        return bubble && bubble->isAncestorOf(QApplication::focusWidget());
    })) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");

    ASSERT_GE(keysUntil(QStringLiteral("Tab"), 4, [&] { return action("copyButton")->hasFocus(); }), 0);
    desktop.pasteboard.text.reset();
    ASSERT_TRUE(xtest.key(QStringLiteral("space")));
    ASSERT_TRUE(waitUntil([&] { return desktop.pasteboard.text == QStringLiteral("Second answer."); }));
    // On from the reply's last action: the composer.
    ASSERT_GE(keysUntil(QStringLiteral("Tab"), 4, [&] { return inEditor(); }), 0);

    // A click is what it was: on an action it acts and leaves the keyboard in the composer; on
    // the reply's text it takes the focus, with no mark.
    QWidget* like = action("likeButton");
    xtest.click(like->mapToGlobal(like->rect().center()));
    ASSERT_TRUE(
        waitUntil([&] { return state->messages().last().feedback == ChatMessage::AssistantFeedback::upvoted; }));
    EXPECT_TRUE(inEditor());
    auto* text = list()->bubble(state->messages().last().id)->findChild<ConversationSelectableTextView*>();
    ASSERT_NE(text, nullptr);
    xtest.click(text->mapToGlobal(QPoint(4, text->height() / 2)));
    ASSERT_TRUE(waitUntil([&] { return text->hasFocus(); }));
    EXPECT_FALSE(KeyboardFocus::markShown(text));
    EXPECT_EQ(probeFocusMark(window->grab().toImage(), KeyboardFocus::markColor(text)).pixels, 0);
}

// A new chat's list has no message and is no stop: Shift+Tab from the composer goes past it and
// Tab comes straight back. Once a message shows, the list is a stop again.
TEST_F(ConversationKeysTest, AnEmptyListIsNoTabStopUntilAMessageShows) {
    FakeProvider::Script script;
    script.text = {QStringLiteral("An answer.")};
    provider.setScript(script);
    makeView();
    startInComposer();
    ASSERT_TRUE(state->messages().isEmpty());
    ASSERT_NE(list(), nullptr);
    const auto inList = [&] {
        QWidget* focused = QApplication::focusWidget();
        return focused && list()->isAncestorOf(focused);
    };
    ASSERT_TRUE(step(QStringLiteral("shift+Tab")));
    QWidget* beforeList = QApplication::focusWidget();
    EXPECT_FALSE(inList()) << (beforeList ? beforeList->objectName().toStdString() : "nothing");
    EXPECT_FALSE(inEditor());
    ASSERT_TRUE(step(QStringLiteral("Tab")));
    EXPECT_TRUE(inEditor());

    for (const char* key : {"h", "i", "Return"})
        ASSERT_TRUE(xtest.key(QString::fromLatin1(key)));
    ASSERT_TRUE(waitUntil([&] { return state->messages().size() == 2 && state->pendingReplyIDs().isEmpty(); }, 30000));
    ASSERT_TRUE(waitUntil([&] { return list()->bubble(state->messages().last().id) != nullptr; }));
    ASSERT_TRUE(inEditor());
    ASSERT_TRUE(step(QStringLiteral("shift+Tab")));
    EXPECT_TRUE(list()->bubble(state->messages().last().id)->isAncestorOf(QApplication::focusWidget()));
    // And from before the list, Tab lands in it.
    ASSERT_GE(keysUntil(QStringLiteral("shift+Tab"), 8, [&] { return !inList(); }), 1);
    EXPECT_EQ(QApplication::focusWidget(), beforeList);
    ASSERT_TRUE(step(QStringLiteral("Tab")));
    EXPECT_TRUE(inList());
}

// A session of 40 messages: the composer and the sidebar's active row stay a few keys apart
// (Shift+Tab there, Tab back), and the arrows go from message to message, Home and End to the
// first and the last, each brought into view.
TEST_F(ConversationKeysTest, ALongSessionKeepsTheSidebarAFewKeysFromTheComposer) {
    MainAppView& main = makeView();
    const QList<ChatMessage> messages = openSession(main, 40);
    ASSERT_FALSE(HasFailure());
    startInComposer();
    const QUuid session = *state->activeSessionID();
    const auto onActiveRow = [&] {
        QWidget* row = main.sidebar()->sessionRow(session);
        return row && row->hasFocus();
    };

    // Either way round the window, the same few keys however long the session: back past the
    // list (one message's parts), the header's and the sidebar's buttons to the history, then into it; on
    // from the composer's buttons round to the sidebar; and on from the session past the list
    // (one message's parts) to the composer.
    QWidget* history = main.sidebar()->findChild<QWidget*>(QStringLiteral("sidebarSessionList"));
    ASSERT_NE(history, nullptr);
    const auto inHistory = [&] {
        QWidget* focused = QApplication::focusWidget();
        return focused && (focused == history || history->isAncestorOf(focused));
    };
    const auto intoRow = [&](int keys) {
        if (keys >= 0 && !onActiveRow() && step(QStringLiteral("Tab")))
            ++keys;
        return onActiveRow() ? keys : -1;
    };
    const int back = intoRow(keysUntil(QStringLiteral("shift+Tab"), 12, inHistory));
    EXPECT_GE(back, 1);
    EXPECT_LE(back, 13) << "Shift+Tab from the composer to the active session";
    const int toComposer = keysUntil(QStringLiteral("tab"), 20, [&] { return inEditor(); });
    EXPECT_GE(toComposer, 1);
    EXPECT_LE(toComposer, 13) << "Tab from the active session to the composer";
    const int on = intoRow(keysUntil(QStringLiteral("tab"), 20, inHistory));
    EXPECT_GE(on, 1);
    EXPECT_LE(on, 12) << "Tab from the composer round to the active session";
    ASSERT_TRUE(onActiveRow());
    ASSERT_GE(keysUntil(QStringLiteral("tab"), 20, [&] { return inEditor(); }), 1);

    // Into the list: the last message.
    const int last = int(messages.size()) - 1;
    ASSERT_GE(last, 20);
    ASSERT_TRUE(step(QStringLiteral("shift+Tab")));
    ASSERT_EQ(focusedMessage(messages), last);
    const auto shownWhole = [&](int index) {
        const auto rect = list()->bubbleRectInViewport(messages.at(index).id);
        return rect && rect->top() >= 0 && rect->bottom() <= list()->scrollArea()->viewport()->height();
    };
    struct Move {
        const char* key;
        int to;
    };
    // A screen reader is told which message is current: the focus is on the message's text,
    // which reads as that text.
    const auto readFocus = [] {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
        return node && node->state().focused ? AccessibleReading::readOf(node) : QString();
    };
    for (const Move& move :
         {Move{"Up", last - 1}, Move{"Up", last - 2}, Move{"Home", 0}, Move{"Down", 1}, Move{"End", last}}) {
        ASSERT_TRUE(step(QString::fromLatin1(move.key))) << move.key;
        ASSERT_TRUE(waitUntil([&] { return focusedMessage(messages) == move.to; })) << move.key;
        EXPECT_TRUE(waitUntil([&] { return shownWhole(move.to); }))
            << move.key << ": the message at " << [&] {
                   const auto rect = list()->bubbleRectInViewport(messages.at(move.to).id);
                   return rect ? QStringLiteral("%1..%2").arg(rect->top()).arg(rect->bottom()).toStdString()
                               : std::string("nowhere");
               }() << " in a viewport " << list()->scrollArea()->viewport()->height() << " high";
        EXPECT_EQ(readFocus(), messages.at(move.to).text) << move.key;
    }
    // Out and back in: the list remembers the message.
    ASSERT_TRUE(step(QStringLiteral("Up")));
    ASSERT_TRUE(waitUntil([&] { return focusedMessage(messages) == last - 1; }));
    ASSERT_GE(keysUntil(QStringLiteral("Tab"), 8, [&] { return inEditor(); }), 1);
    ASSERT_TRUE(step(QStringLiteral("shift+Tab")));
    EXPECT_EQ(focusedMessage(messages), last - 1);
}

// The focused message shows exactly one mark, around its text with room to spare: no mark pixel
// over the text and not one pixel of the text moved, in both schemes (screenshots).
TEST_F(ConversationKeysTest, TheFocusedMessageShowsOneMarkClearOfItsText) {
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const char* name = scheme == ColorScheme::light ? "light" : "dark";
        MainAppView& main = makeView();
        setScheme(scheme);
        const QList<ChatMessage> messages = openSession(main, 4);
        ASSERT_EQ(messages.size(), 4) << name;
        startInComposer();
        FloatingPanelMessagesView* shown = list();
        ASSERT_NE(shown, nullptr);
        const auto textOf = [&](int index) {
            MessageBubble* bubble = shown->bubble(messages.at(index).id);
            return bubble ? bubble->findChild<ConversationSelectableTextView*>() : nullptr;
        };
        // Four short messages fit the list: nothing scrolls once they are laid out.
        ASSERT_TRUE(waitUntil([&] { return textOf(3) && textOf(2) && shown->scrollOffset() == 0; }));
        const QImage before = window->grab().toImage();

        struct Stop {
            const char* key;
            int message;
            const char* screenshot;
        };
        // In by Shift+Tab, on the reply's last part; then the arrows go to each message's text.
        ASSERT_TRUE(step(QStringLiteral("shift+Tab"))) << name;
        ASSERT_TRUE(waitUntil([&] { return focusedMessage(messages) == 3; })) << name;
        for (const Stop& stop :
             {Stop{"Up", 2, "conversation-focus-question"}, Stop{"Down", 3, "conversation-focus-reply"}}) {
            ASSERT_TRUE(step(QString::fromLatin1(stop.key))) << name << " " << stop.key;
            ConversationSelectableTextView* text = textOf(stop.message);
            ASSERT_TRUE(waitUntil([&] { return text->hasFocus(); })) << name << " " << stop.key;
            const QRect textRect(text->mapTo(window.get(), QPoint()), text->size());
            const int outset = FloatingPanelMessagesView::textMarkOutset;
            // The mark follows on the next paint: a ring at least once around the text.
            QImage image;
            FocusMarkProbe mark;
            EXPECT_TRUE(waitUntil([&] {
                image = window->grab().toImage();
                mark = probeFocusMark(image, KeyboardFocus::markColor(text));
                return mark.pixels > 2 * (textRect.width() + textRect.height());
            })) << name
                << " " << stop.key << ": " << mark.pixels << " marked pixels";
            MainWindowTest::saveScreenshot(*window, QString::fromLatin1(stop.screenshot), scheme);
            // One mark, around the text.
            EXPECT_TRUE(textRect.adjusted(-outset, -outset, outset, outset).contains(mark.bounds))
                << name << " " << stop.key;
            // Clear of the text, and the text where it was before the mark.
            int changed = 0;
            for (int y = textRect.top(); y <= textRect.bottom(); ++y) {
                for (int x = textRect.left(); x <= textRect.right(); ++x)
                    changed += image.pixel(x, y) != before.pixel(x, y);
            }
            EXPECT_EQ(changed, 0) << name << " " << stop.key;
            // Once drawn, the mark and its text rest: no repaint feeds the next.
            PaintCounter paints(text);
            spin(300);
            EXPECT_LE(paints.count, 2) << name << " " << stop.key;
        }
    }
}

}  // namespace
