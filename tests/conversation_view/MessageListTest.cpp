// The message list on a real PanelState over the real session store and the real local backend
// against a fake provider: the scrolling rules, read back from the widgets.
#include "AccessibleReading.h"
#include "ConversationFixture.h"
#include "FocusMarkProbe.h"
#include "FocusWalk.h"
#include "TextDocumentComparison.h"
#include "ViewTestSupport.h"
#include "XTestDriver.h"
#include "backend/BackendLimits.h"
#include "config/ApplicationPalette.h"
#include "config/LocalizationManager.h"
#include "conversation_view/AdaptiveAssistantNativeTableContent.h"
#include "conversation_view/AssistantActionButton.h"
#include "conversation_view/AssistantMessageView.h"
#include "conversation_view/AssistantNativeTableBlockCard.h"
#include "conversation_view/AssistantSpecialBlockCard.h"
#include "conversation_view/AttachmentChip.h"
#include "conversation_view/FloatingPanelMessagesView.h"
#include "conversation_view/MessageBubble.h"
#include "conversation_view/MessageListMetrics.h"
#include "conversation_view/NativeMarkdownTableCellView.h"
#include "conversation_view/NativeMarkdownTableView.h"
#include "conversation_view/OverlayScrollerConfigurator.h"
#include "conversation_view/SessionLoadingPlaceholder.h"
#include "conversation_view/UserMessageBubbleView.h"
#include "markdown/MarkdownBlockParser.h"
#include "markdown/selection/ConversationSelectableTextView.h"
#include "platform/DesktopServices.h"
#include "platform/Pasteboard.h"
#include "ui_kit/FocusMarkOverlay.h"
#include "ui_kit/KeyboardFocus.h"

#include <QApplication>

#include <QAbstractButton>
#include <QAccessible>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <functional>
#include <iostream>
#include <memory>

#include <malloc.h>
#include <random>

using ConversationTest::spin;
using ConversationTest::waitUntil;

namespace {

// Counts the show and hide events of a widget and of everything inside it.
class ShowHideCounter : public QObject {
public:
    explicit ShowHideCounter(QWidget* target) : m_target(target) { qApp->installEventFilter(this); }
    ~ShowHideCounter() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && (widget == m_target || m_target->isAncestorOf(widget)))
                ++count;
        }
        return false;
    }

private:
    QWidget* m_target;
};

// Kibibytes of one of this process's memory figures in /proc/self/status ("VmRSS:", "VmHWM:").
qint64 statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Kibibytes of this process's resident memory at its peak since the last resetPeakResident().
qint64 peakResidentKiB() {
    return statusKiB("VmHWM:");
}

bool resetPeakResident() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// Small tables one after another (two rows each, numbered), at least `characters` long: a reply
// of tens of thousands of parts.
QString manySmallTables(qsizetype characters) {
    QString text;
    for (int n = 1; text.size() < characters; ++n) {
        text += QStringLiteral(
                    "| Key | Value | Note |\n|---|---|---|\n| port %1 | 8080 | default |\n"
                    "| host %1 | localhost | local |\n\n")
                    .arg(n);
    }
    return text;
}

// Kibibytes of this process's resident memory.
qint64 residentKiB() {
    return statusKiB("VmRSS:");
}

}  // namespace

TEST(MessageListMetricsTest, BottomSpacer) {
    struct Case {
        double viewport;
        double content;
        std::optional<double> anchorMinY;
        double spacer;
    };
    const Case cases[] = {
        {600, 300, {}, 0},      {600, 420, {}, 0},       {600, 480, {}, 60},
        {600, 600, {}, 180},    {600, 1400, {}, 180},    {0, 600, {}, 0},
        {600, 700, 600.0, 482}, {600, 1400, 600.0, 180}, {600, 500, 600.0, 582},  // the anchor below the content's end
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(MessageListMetrics::bottomSpacerHeight(c.viewport, c.content, c.anchorMinY), c.spacer)
            << c.viewport << " " << c.content;
    EXPECT_EQ(MessageListMetrics::effectiveViewportHeight(500, 640), 640);
    EXPECT_EQ(MessageListMetrics::effectiveViewportHeight(700, 640), 700);
}

TEST(MessageListMetricsTest, CentredMessageTakesTheEarlierOnATie) {
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
    EXPECT_EQ(MessageListMetrics::centeredMessage({{a, 250}, {b, 350}, {c, 500}}, 600), a);
    EXPECT_EQ(MessageListMetrics::centeredMessage({{a, 100}, {b, 320}}, 600), b);
    EXPECT_EQ(MessageListMetrics::centeredMessage({}, 600), std::nullopt);
    EXPECT_EQ(MessageListMetrics::questionAnchorID(QUuid("{0f8fad5b-d9cb-469f-a165-70867728950e}")),
              QStringLiteral("floating-panel-question-anchor-0F8FAD5B-D9CB-469F-A165-70867728950E"));
}

class MessageListTest : public ConversationFixture {
protected:
    // A question sent in the open session, its reply about to stream in.
    PanelState::SendContext commitSend(const QString& question) {
        PanelState::SendContext context;
        context.sessionID = *state->activeSessionID();
        context.requestQuestion = context.displayQuestion = question;
        context.userMessageID = QUuid::createUuid();
        context.assistantID = QUuid::createUuid();
        state->commitSend(context);
        return context;
    }
    QUuid storeSession(int count, const QString& title, const QDateTime& updatedAt) {
        const QUuid id = QUuid::createUuid();
        QList<ChatMessage> messages;
        for (int i = 0; i < count; ++i) {
            ChatMessage message;
            message.id = QUuid::createUuid();
            message.role = i % 2 == 0 ? ChatMessage::Role::user : ChatMessage::Role::assistant;
            message.text =
                i % 2 == 0 ? QStringLiteral("第 %1 个问题：怎样配置服务？").arg(i)
                           : QStringLiteral("第 %1 个回答。\n\n先打开配置文件，再检查端口。\n\n- 端口：8080\n- 线程：4")
                                 .arg(i);
            message.sortIndex = i;
            messages.append(message);
        }
        EXPECT_TRUE(await(store->saveSessionAsync(id, title, updatedAt, updatedAt, messages)));
        return id;
    }

    // A chat kept whole with one reply of one paragraph as long as a reply may be (4 MiB: a model
    // that looped, quit during the reveal), the newest: the text, and the reply as stored.
    std::pair<QString, ChatMessage> storeAReplyOfOneParagraphAsLongAsTheLimit() {
        QString paragraph;
        const QString piece = QStringLiteral("The story goes on and on, one more sentence after another. ");
        while (paragraph.size() < 4192000)
            paragraph += piece;
        paragraph += QStringLiteral("The last words.");
        return storeAReplyCutAtTheLimit(paragraph);
    }

    // One table of short rows as long as a reply may be: some 130,000 rows.
    std::pair<QString, ChatMessage> storeAReplyOfOneTableAsLongAsTheLimit() {
        QString table = QStringLiteral("| Step | Setting | Default |\n|---|---|---|\n");
        for (int n = 1; table.size() < 4150000; ++n)
            table += QStringLiteral("| %1 | port of the service | 8080 |\n").arg(n);
        table += QStringLiteral("| last | the last row | end |");
        return storeAReplyCutAtTheLimit(table);
    }

    // A reply kept with the line of a reply cut at the size limit, after a question, in a chat of
    // its own (the newest, `sessionID`).
    std::pair<QString, ChatMessage> storeAReplyCutAtTheLimit(const QString& text,
                                                             const QUuid& sessionID = QUuid::createUuid()) {
        ChatMessage question;
        question.id = QUuid::createUuid();
        question.role = ChatMessage::Role::user;
        question.text = QStringLiteral("讲一个很长的故事");
        ChatMessage reply;
        reply.id = QUuid::createUuid();
        reply.role = ChatMessage::Role::assistant;
        reply.text = text;
        reply.warningText = LocalizationManager(*settings)
                                .localized(QStringLiteral("message.replyTooLong"))
                                .arg(BackendLimits::maxReplyTextBytes / (1024 * 1024));
        reply.sortIndex = 1;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        EXPECT_TRUE(await(store->saveSessionAsync(sessionID, QStringLiteral("故事"), now, now, {question, reply})));
        return {text, reply};
    }

    // A chat of its own, the newest, whose reply is `units` small tables, each followed by a code
    // block of `codeLines` lines: a card for each, twice as many parts as units. The reply's id.
    QUuid storeAReplyOfManyParts(int units, int codeLines) {
        ChatMessage question;
        question.id = QUuid::createUuid();
        question.role = ChatMessage::Role::user;
        question.text = QStringLiteral("列出所有的服务");
        ChatMessage reply;
        reply.id = QUuid::createUuid();
        reply.role = ChatMessage::Role::assistant;
        for (int n = 1; n <= units; ++n) {
            reply.text += QStringLiteral("| Key | Value |\n|---|---|\n| port | %1 |\n\n```sh\n").arg(n);
            for (int line = 0; line < codeLines; ++line)
                reply.text += QStringLiteral("service start --port %1 --log /var/log/service-%1.log\n").arg(n);
            reply.text += QStringLiteral("```\n\n");
        }
        reply.sortIndex = 1;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        EXPECT_TRUE(await(
            store->saveSessionAsync(QUuid::createUuid(), QStringLiteral("服务"), now, now, {question, reply})));
        return reply.id;
    }

    // The fake provider streams `text` as its next reply in pieces of 4,000 characters, at full speed.
    void scriptInPieces(const QString& text) {
        FakeProvider::Script script;
        for (qsizetype at = 0; at < text.size(); at += 4000)
            script.text.append(text.mid(at, 4000));
        provider.setScript(script);
    }

    // Sends `question` in the open chat and waits until its reply has all come: the reply's id, or
    // a null id, with a failure, when nothing was sent or the reply did not end.
    QUuid sendAndWaitForTheEnd(const QString& question) {
        state->setQuestionInput(question);
        state->sendTapped();
        if (state->pendingReplyIDs().isEmpty()) {
            ADD_FAILURE() << "nothing was sent";
            return {};
        }
        const QUuid replyID = state->pendingReplyIDs().first();
        if (!waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 180000)) {
            ADD_FAILURE() << "the reply did not end";
            return {};
        }
        return replyID;
    }

    // The next start with the stored chats: a new state with its list up while the newest chat is
    // read, that chat to be shown at its end.
    std::unique_ptr<FloatingPanelMessagesView> startAgainAtTheEnd();

    // A stored chat opened afresh, its list made: the resident memory before, once its reply is
    // as `ready` tells (and a second more), and at the peak in between.
    struct OpenedMemory {
        qint64 before = 0;
        qint64 shown = 0;
        qint64 peak = 0;
    };
    OpenedMemory openAfresh(const QUuid& replyID, const std::function<bool(AssistantMessageView*)>& ready,
                            std::unique_ptr<FloatingPanelMessagesView>& list) {
        state.reset();
        malloc_trim(0);
        OpenedMemory memory;
        EXPECT_TRUE(resetPeakResident());
        memory.before = residentKiB();
        state = makeState();
        list = makeList(true);
        EXPECT_TRUE(waitUntil(
            [&] {
                MessageBubble* bubble = list->bubble(replyID);
                return bubble && ready(bubble->assistantView());
            },
            60000));
        spin(1000);
        memory.shown = residentKiB();
        memory.peak = peakResidentKiB();
        std::cout << "resident memory: " << memory.before / 1024 << " MiB before, " << memory.shown / 1024
                  << " MiB shown, " << memory.peak / 1024 << " MiB at the peak\n";
        return memory;
    }

    std::unique_ptr<FloatingPanelMessagesView> makeList(bool handles, int height = 600) {
        auto list = std::make_unique<FloatingPanelMessagesView>(*state);
        list->resize(640, height);
        list->setInputs({600, 20, 0, true, handles, ColorScheme::light});
        list->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(list.get()));
        return list;
    }

    // The list in a window above a text field, as in the panel, whose rows are built after its
    // composer: the list's one stop comes right before the field.
    struct ListAboveField {
        std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
        FloatingPanelMessagesView* list = nullptr;
        QLineEdit* field = nullptr;
    };
    ListAboveField makeListAboveField() {
        ListAboveField made;
        auto* layout = new QVBoxLayout(made.window.get());
        made.list = new FloatingPanelMessagesView(*state, made.window.get());
        made.list->setInputs({600, 20, 0, true, true, ColorScheme::light});
        made.field = new QLineEdit(made.window.get());
        layout->addWidget(made.list, 1);
        layout->addWidget(made.field);
        auto* stop = made.list->findChild<QScrollArea*>(QStringLiteral("messageScrollViewport"));
        EXPECT_NE(stop, nullptr);
        QWidget::setTabOrder(stop, made.field);
        made.window->resize(640, 600);
        made.window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(made.window.get()));
        return made;
    }
    // The window active, the keyboard in the field.
    static void focusField(const ListAboveField& shown) {
        shown.window->activateWindow();
        ASSERT_TRUE(waitUntil([&] { return shown.window->isActiveWindow(); }));
        shown.field->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(waitUntil([&] { return shown.field->hasFocus(); }));
    }

    // Runs until the list has carried out its scroll requests: their steps' timers, the last due
    // `lastStepMs` after the request, have fired (timers fire in the order they are due, however
    // late a loaded machine runs them), and no scroll animation runs any more.
    static void settle(FloatingPanelMessagesView& list, int lastStepMs) {
        spin(lastStepMs + 50);
        ASSERT_TRUE(waitUntil([&] {
            for (const QVariantAnimation* animation : list.findChildren<QVariantAnimation*>()) {
                if (animation->state() == QAbstractAnimation::Running)
                    return false;
            }
            return true;
        }));
    }

    void restart() {
        state.reset();
        state = makeState();
        ASSERT_TRUE(waitUntil([&] { return state->activeSessionID() && !state->isLoadingSession(); }));
    }
};

TEST_F(MessageListTest, EmptyListShowsOnlyItsBackground) {
    auto list = makeList(true);
    EXPECT_FALSE(list->showsOlderMessagesIndicator());
    EXPECT_FALSE(list->showsLoadingPlaceholder());
    EXPECT_EQ(list->bottomSpacerHeight(), 0);
    EXPECT_EQ(list->totalContentHeight(), 57);  // top padding and the marker
    EXPECT_EQ(list->builtRowCount(), 0);
}

TEST_F(MessageListTest, ARealSendBringsTheQuestionNearTheTop) {
    storeSession(12, QStringLiteral("会话"), QDateTime::currentDateTimeUtc());
    restart();
    auto list = makeList(true);
    auto other = makeList(false);
    FakeProvider::Script script;
    script.text = {QStringLiteral("好的，"), QStringLiteral("这是回答。")};
    script.firstDelayMs = 1500;
    provider.setScript(script);
    state->setQuestionInput(QStringLiteral("新的问题"));
    state->sendTapped();
    const QUuid questionID = state->messages().at(state->messages().size() - 2).id;
    EXPECT_EQ(state->scrollToNewQuestionID(), std::nullopt);  // consumed by the handling list
    EXPECT_EQ(list->activeQuestionAnchorMessageID(), questionID);
    EXPECT_EQ(other->activeQuestionAnchorMessageID(), std::nullopt);
    settle(*list, FloatingPanelMessagesView::questionAnchorRepeatMs);
    // 3 % of the 600-pt viewport below its top, with the spacer reserving the room.
    EXPECT_NEAR(*list->questionAnchorYInViewport(questionID), 18, 1);
    EXPECT_GT(list->bottomSpacerHeight(), 400);
    // The reply streams into the reserved space while the list stays still.
    const int offset = list->scrollOffset();
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 30000));
    spin(50);
    EXPECT_EQ(list->scrollOffset(), offset);
}

// A fast reply read to its end at once: the list's bar dragged to the end while the list still
// brings the new question near the top is where the list stays. Its settling steps give way.
TEST_F(MessageListTest, ADragOfTheBarToTheEndWhileANewQuestionSettlesStays) {
    storeSession(12, QStringLiteral("会话"), QDateTime::currentDateTimeUtc());
    restart();
    auto list = makeList(true);
    FakeProvider::Script script;
    for (int i = 0; i < 30; ++i)
        script.text << QStringLiteral("第 %1 段：回答很快就全部到了，读的人直接拖到最后。\n\n").arg(i + 1);
    provider.setScript(script);
    state->setQuestionInput(QStringLiteral("新的问题"));
    state->sendTapped();
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }));
    QScrollBar* inner = list->scrollArea()->verticalScrollBar();
    OverlayScrollBar* bar = OverlayScrollerConfigurator::overlayBar(list->scrollArea());
    ASSERT_TRUE(bar && bar->isVisible());
    // Pressed on the handle, moved past the bar's end, let go.
    const QPoint grab = bar->handleRect().center().toPoint();
    const QPoint end(grab.x(), bar->height() + 40);
    QTest::mousePress(bar, Qt::LeftButton, {}, grab);
    QTest::mouseMove(bar, end);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, end);
    ASSERT_EQ(inner->value(), inner->maximum());
    const int dragged = inner->value();
    settle(*list, FloatingPanelMessagesView::questionAnchorRepeatMs +
                      FloatingPanelMessagesView::questionAnchorRepeatAnimationMs);
    EXPECT_EQ(list->scrollOffset(), dragged);
    EXPECT_EQ(inner->value(), inner->maximum());
}

TEST_F(MessageListTest, OpenedSessionEndsAtItsBottomAndPrependKeepsTheFirstMessage) {
    const QUuid longSession = storeSession(45, QStringLiteral("长会话"), QDateTime::currentDateTimeUtc().addSecs(-60));
    storeSession(2, QStringLiteral("短会话"), QDateTime::currentDateTimeUtc());
    restart();
    auto list = makeList(true);
    state->selectSession(longSession);
    ASSERT_TRUE(waitUntil([&] { return state->messages().size() == 30; }));
    settle(*list, FloatingPanelMessagesView::restoredBottomDelaysMs[1]);
    const QUuid last = state->messages().last().id;
    const QRectF lastRect = *list->bubbleRectInViewport(last);
    EXPECT_NEAR(lastRect.bottom(), list->scrollViewportHeight(), 1);
    EXPECT_TRUE(list->showsOlderMessagesIndicator());
    EXPECT_LT(list->builtRowCount(), 30);  // rows far above the viewport are not built

    // Scrolling up to the indicator reveals the older page; the old first message stays on top.
    const QUuid first = state->messages().first().id;
    list->scrollArea()->verticalScrollBar()->setValue(0);
    ASSERT_TRUE(waitUntil([&] { return state->messages().size() == 45; }));
    ASSERT_TRUE(waitUntil([&] { return !state->scrollToAnchorAfterPrepend(); }));
    EXPECT_TRUE(waitUntil([&] {
        const auto rect = list->bubbleRectInViewport(first);
        return rect && std::abs(rect->top()) <= 1;
    }));
    EXPECT_NEAR(list->bubbleRectInViewport(first)->top(), 0, 1);
    ASSERT_TRUE(waitUntil([&] { return !list->showsOlderMessagesIndicator(); }));
}

TEST_F(MessageListTest, TakeoverCentresTheCentredMessage) {
    storeSession(30, QStringLiteral("会话"), QDateTime::currentDateTimeUtc());
    restart();
    auto first = makeList(true);
    auto second = makeList(false);
    // The request of the opening is still set from before the lists existed; a new one counts.
    state->setScrollToRestoredBottomID(std::nullopt);
    state->setScrollToRestoredBottomID(state->messages().last().id);
    settle(*first, FloatingPanelMessagesView::restoredBottomDelaysMs[1]);
    EXPECT_NEAR(first->bubbleRectInViewport(state->messages().last().id)->bottom(), 600, 1);
    first->scrollArea()->verticalScrollBar()->setValue(first->scrollOffset() - 700);
    const std::optional<QUuid> centred = state->visibleCenterMessageID();
    ASSERT_TRUE(centred);
    // The centred message is the bubble nearest the middle of the handling list's viewport.
    const QRectF rect = *first->bubbleRectInViewport(*centred);
    for (const VisibleMessageAnchor& anchor : first->visibleMessageAnchors())
        EXPECT_GE(std::abs(anchor.centerY - 300), std::abs(rect.center().y() - 300) - 0.5);

    const int before = second->scrollOffset();
    first->setInputs({600, 20, 0, true, false, ColorScheme::light});
    second->setInputs({600, 20, 0, true, true, ColorScheme::light});
    // Not before 0.08 s: looked at by a timer due at 0.04 s, which fires before the takeover's
    // however late a loaded machine runs them.
    std::optional<int> offsetAt40;
    QTimer::singleShot(40, Qt::PreciseTimer, second.get(), [&] { offsetAt40 = second->scrollOffset(); });
    ASSERT_TRUE(waitUntil([&] { return offsetAt40.has_value(); }));
    EXPECT_EQ(*offsetAt40, before);
    EXPECT_TRUE(waitUntil([&] {
        const auto rect = second->bubbleRectInViewport(*centred);
        return rect && std::abs(rect->center().y() - 300) <= 1;
    }));
    EXPECT_NEAR(second->bubbleRectInViewport(*centred)->center().y(), 300, 1);
    // true → false does nothing.
    const int now = first->scrollOffset();
    spin(200);
    EXPECT_EQ(first->scrollOffset(), now);
}

TEST_F(MessageListTest, RequestsStayForTheListThatHandlesThem) {
    storeSession(6, QStringLiteral("会话"), QDateTime::currentDateTimeUtc());
    restart();
    auto list = makeList(false);
    const QUuid last = state->messages().last().id;
    state->setScrollToRestoredBottomID(last);
    spin(50);
    EXPECT_EQ(state->scrollToRestoredBottomID(), last);
    // Taking over does not act on a request already set; its next change is acted on.
    list->setInputs({600, 20, 0, true, true, ColorScheme::light});
    spin(50);
    EXPECT_EQ(state->scrollToRestoredBottomID(), last);
    state->setScrollToRestoredBottomID(std::nullopt);
    state->setScrollToRestoredBottomID(last);
    EXPECT_EQ(state->scrollToRestoredBottomID(), std::nullopt);
}

TEST_F(MessageListTest, LoadingSessionShowsThePlaceholderUntilMessagesArrive) {
    const QUuid older = storeSession(8, QStringLiteral("旧会话"), QDateTime::currentDateTimeUtc().addSecs(-60));
    storeSession(2, QStringLiteral("新会话"), QDateTime::currentDateTimeUtc());
    restart();
    auto list = makeList(true);
    state->startNewSession();
    ASSERT_TRUE(state->messages().isEmpty());
    auto* placeholder = list->findChild<SessionLoadingPlaceholder*>(QStringLiteral("loadingPlaceholder"));
    ASSERT_NE(placeholder, nullptr);
    const auto drawn = [&] { return placeholder->isVisible() && placeholder->inputs().active; };
    EXPECT_FALSE(drawn());
    bool sawPlaceholder = false;
    QObject::connect(state.get(), &PanelState::isLoadingSessionChanged, list.get(), [&] {
        if (state->isLoadingSession())
            sawPlaceholder = list->showsLoadingPlaceholder() && drawn() && placeholder->isSpinning();
    });
    // Showing or hiding a widget in a window under the pointer waits for the display server
    // (the toolkit asks where the pointer is): the placeholder is switched, never shown.
    ShowHideCounter counter(placeholder);
    state->selectSession(older);
    ASSERT_TRUE(waitUntil([&] { return !state->isLoadingSession(); }));
    EXPECT_TRUE(sawPlaceholder);
    EXPECT_FALSE(list->showsLoadingPlaceholder());
    EXPECT_FALSE(drawn());
    EXPECT_FALSE(placeholder->isSpinning());
    EXPECT_EQ(counter.count, 0);
}

TEST_F(MessageListTest, BubbleActionsReachTheConversation) {
    FakeProvider::Script script;
    script.text = {QStringLiteral("这是第一次回答。")};
    provider.setScript(script);
    auto list = makeList(true);
    sendAndWait(*state, QStringLiteral("你好"));
    const QUuid replyID = state->messages().last().id;
    ASSERT_TRUE(waitUntil([&] {
        MessageBubble* shown = list->bubble(replyID);
        return shown && shown->assistantView() && shown->assistantView()->actionRow();
    }));
    MessageBubble* bubble = list->bubble(replyID);
    ASSERT_NE(bubble, nullptr);
    AssistantMessageView* view = bubble->assistantView();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->actionRow(), nullptr);

    QTest::mouseClick(view->actionButton(QStringLiteral("likeButton")), Qt::LeftButton);
    ASSERT_TRUE(
        waitUntil([&] { return state->messages().last().feedback == ChatMessage::AssistantFeedback::upvoted; }));
    EXPECT_TRUE(list->bubble(replyID)->assistantView()->actionButton(QStringLiteral("likeButton"))->inputs().isActive);
    // Like again sends upvoted again; the conversation takes the mark back.
    QTest::mouseClick(view->actionButton(QStringLiteral("likeButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return state->messages().last().feedback == ChatMessage::AssistantFeedback::none; }));

    QTest::mouseClick(view->actionButton(QStringLiteral("copyButton")), Qt::LeftButton);
    EXPECT_EQ(desktop.pasteboard.text, QStringLiteral("这是第一次回答。"));

    script.text = {QStringLiteral("这是重新生成的回答。")};
    provider.setScript(script);
    QTest::mouseClick(view->actionButton(QStringLiteral("regenerateButton")), Qt::LeftButton);
    ASSERT_TRUE(
        waitUntil([&] { return state->messages().last().text == QStringLiteral("这是重新生成的回答。"); }, 30000));
}

// The keys alone, on a stored reply with a code block and a table: Tab walks the reply's parts
// and stops on its text, which then shows the focus mark; Ctrl+A, Shift with the arrows and Ctrl+C select and copy it;
// Tab goes on to each card's copy button, marked too, and Return or Space copies the card.
TEST_F(MessageListTest, KeysAloneSelectAndCopyAReplyAndItsCode) {
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    const auto [question, reply] = storeExchange(QStringLiteral("启动"), QStringLiteral("怎样启动服务？"),
                                                 QStringLiteral("先安装依赖，再启动服务。\n\n```bash\nnpm install\nnpm "
                                                                "start\n```\n\n| 名称 | 值 |\n| --- | --- |\n| 端口 | "
                                                                "8080 "
                                                                "|\n\n完成。"));
    ASSERT_FALSE(HasFailure());
    auto list = makeList(true, 640);
    const QString intro = QStringLiteral("先安装依赖，再启动服务。");
    ConversationSelectableTextView* text = nullptr;
    AssistantSpecialBlockCard* card = nullptr;
    AssistantNativeTableBlockCard* table = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        MessageBubble* bubble = list->bubble(reply.id);
        if (!bubble || !bubble->assistantView())
            return false;
        for (auto* view : bubble->assistantView()->findChildren<ConversationSelectableTextView*>()) {
            if (view->string() == intro)
                text = view;
        }
        card = bubble->assistantView()->findChild<AssistantSpecialBlockCard*>();
        table = bubble->assistantView()->findChild<AssistantNativeTableBlockCard*>();
        return text && card && table && card->copyButton()->isVisible() && table->copyButton()->isVisible();
    }));
    list->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return list->isActiveWindow(); }));

    // At least one Tab, so that a key, not the window's activation, shows the mark.
    const auto tabTo = [&](QWidget* target) {
        for (int step = 0; step < 16 && (step == 0 || QApplication::focusWidget() != target); ++step) {
            QWidget* before = QApplication::focusWidget();
            if (!xtest.key(QStringLiteral("Tab")) || !waitUntil([&] { return QApplication::focusWidget() != before; }))
                return false;
        }
        return QApplication::focusWidget() == target;
    };
    const auto expectMarkOn = [&](QWidget* target, const QString& screenshot) {
        const QImage image = list->grab().toImage();
        image.save(ViewTestSupport::screenshotPath(screenshot, ColorScheme::light));
        const FocusMarkProbe mark = probeFocusMark(image, KeyboardFocus::markColor(target));
        EXPECT_GT(mark.pixels, 40) << target->metaObject()->className();
        // Around the control; a text's mark keeps clear of the text.
        const int outset =
            qobject_cast<ConversationSelectableTextView*>(target) ? FloatingPanelMessagesView::textMarkOutset : 0;
        EXPECT_TRUE(QRect(target->mapTo(list.get(), QPoint()), target->size())
                        .adjusted(-outset, -outset, outset, outset)
                        .contains(mark.bounds))
            << target->metaObject()->className();
    };
    Pasteboard& clipboard = *DesktopServices::shared().pasteboard;

    ASSERT_TRUE(tabTo(text));
    expectMarkOn(text, QStringLiteral("message-list-focus-reply-text"));
    // A text's mark is drawn by the shared overlay, clear of the text.
    const QList<FocusMarkOverlay*> overlays = list->findChildren<FocusMarkOverlay*>();
    ASSERT_EQ(overlays.size(), 1);
    EXPECT_EQ(overlays.first()->target(), text);
    const qsizetype length = intro.size();
    ASSERT_TRUE(xtest.key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(waitUntil([&] { return text->selectedRange() == ConversationSelectableTextView::Range{0, length}; }));
    ASSERT_TRUE(xtest.key(QStringLiteral("ctrl+c")));
    ASSERT_TRUE(waitUntil([&] { return clipboard.plainText() == intro; }));
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(xtest.key(QStringLiteral("shift+Left")));
    ASSERT_TRUE(waitUntil([&] {
        return text->selectedRange() == ConversationSelectableTextView::Range{0, length - 2};
    }));
    ASSERT_TRUE(xtest.key(QStringLiteral("ctrl+c")));
    ASSERT_TRUE(waitUntil([&] { return clipboard.plainText() == intro.left(length - 2); }));
    ASSERT_TRUE(xtest.key(QStringLiteral("shift+Home")));
    ASSERT_TRUE(waitUntil([&] { return text->selectedRange() == ConversationSelectableTextView::Range{0, 0}; }));
    ASSERT_TRUE(xtest.key(QStringLiteral("shift+End")));
    ASSERT_TRUE(waitUntil([&] { return text->selectedRange() == ConversationSelectableTextView::Range{0, length}; }));

    // The cards' copy buttons, in reading order: the code's, then the table's.
    const struct {
        AssistantActionButton* copy;
        QString copied;
        QString screenshot;
    } cards[] = {
        {card->copyButton(), QStringLiteral("npm install\nnpm start"), QStringLiteral("message-list-focus-code-copy")},
        {table->copyButton(), table->inputs().table.markdownText(), QStringLiteral("message-list-focus-table-copy")},
    };
    for (const auto& c : cards) {
        ASSERT_TRUE(tabTo(c.copy)) << c.screenshot.toStdString();
        expectMarkOn(c.copy, c.screenshot);
        for (const char* press : {"Return", "space"}) {
            desktop.pasteboard.text.reset();
            ASSERT_TRUE(xtest.key(QString::fromLatin1(press)));
            ASSERT_TRUE(waitUntil([&] { return desktop.pasteboard.text == c.copied; }))
                << c.screenshot.toStdString() << " " << press;
        }
    }
    EXPECT_TRUE(cards[1].copied.contains(QStringLiteral("8080")));
}

// A reply with a wide table (`rows` rows of six columns) between two paragraphs and twelve more
// after it, shown in a list `height` high; the table's card once it is built and wider than the
// list.
struct WideTableReply {
    std::unique_ptr<FloatingPanelMessagesView> list;
    AssistantNativeTableBlockCard* table = nullptr;
};

class WideTableListTest : public MessageListTest {
protected:
    WideTableReply showWideTable(int rows, int height) {
        QString reply = QStringLiteral("各城市的数据如下。\n\n");
        reply += QStringLiteral("| 城市 | 人口 | 面积 | 简介 | 气候 | 美食 |\n|---|---|---|---|---|---|\n");
        for (int row = 1; row <= rows; ++row)
            reply += QStringLiteral(
                         "| 第%1城 | %1000 万人口 | %1 千平方公里 | 一座历史悠久的城市 | 温带季风气候 | 各种小吃 |\n")
                         .arg(row);
        reply += QStringLiteral("\n以上数据仅供参考。\n\n");
        for (int i = 0; i < 12; ++i)
            reply += QStringLiteral("补充说明第 %1 段：数据来自公开资料，可能有出入。\n\n").arg(i + 1);
        const auto [question, answer] = storeExchange(QStringLiteral("城市"), QStringLiteral("列出城市数据"), reply);
        WideTableReply shown;
        if (HasFailure())
            return shown;
        shown.list = makeList(true, height);
        EXPECT_TRUE(waitUntil([&, id = answer.id] {
            MessageBubble* bubble = shown.list->bubble(id);
            shown.table = bubble && bubble->assistantView()
                              ? bubble->assistantView()->findChild<AssistantNativeTableBlockCard*>()
                              : nullptr;
            return shown.table && shown.table->isVisible() &&
                   shown.table->content()->horizontalScrollBar()->maximum() > 0;
        }));
        return shown;
    }

    // Scrolls the list so that the table's top lies `fromTop` pixels under the viewport's top
    // (negative: above it); false when the list cannot scroll that far.
    static bool placeTable(const WideTableReply& shown, int fromTop) {
        QScrollArea* scroll = shown.list->scrollArea();
        const int tableTop = shown.table->content()->mapTo(scroll->widget(), QPoint()).y();
        scroll->verticalScrollBar()->setValue(tableTop - fromTop);
        return scroll->verticalScrollBar()->value() == tableTop - fromTop;
    }
};

// A reply's wide table under the pointer in the list, turned by the real wheel (XTest buttons), in
// its middle and over its sideways bar: the vertical wheel scrolls the list, always, and the table
// stays; Shift with the wheel and the horizontal wheel move the table sideways, and the list stays.
TEST_F(WideTableListTest, TheRealWheelScrollsTheListAndShiftOrTheSidewaysWheelMovesTheTable) {
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    const WideTableReply shown = showWideTable(4, 420);
    ASSERT_TRUE(shown.table);
    FloatingPanelMessagesView* list = shown.list.get();
    QScrollBar* sideways = shown.table->content()->horizontalScrollBar();
    QScrollBar* listBar = list->scrollArea()->verticalScrollBar();
    list->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return list->isActiveWindow(); }));
    QWidget* area = shown.table->content()->viewport();
    // The table in the middle of the list, with room for the list to scroll either way.
    const int middle = (list->scrollArea()->viewport()->height() - area->height()) / 2;
    ASSERT_TRUE(waitUntil([&] { return placeTable(shown, middle) && listBar->value() > 0; }));
    EXPECT_TRUE(shown.table->content()->sidewaysBar()->isVisible());

    struct Turn {
        const char* what;
        int start;  // the table's position before: 0, its middle or its end
        bool overBar;
        int button;
        bool shift;
        int table;  // -1 left, 1 right, 0 stays
        int list;   // -1 up, 1 down, 0 stays
    };
    const int half = sideways->maximum() / 2;
    const int end = sideways->maximum();
    const Turn turns[] = {
        {"down at the start", 0, false, 5, false, 0, 1},
        {"down in the middle", half, false, 5, false, 0, 1},
        {"up in the middle", half, false, 4, false, 0, -1},
        {"up at the end", end, false, 4, false, 0, -1},
        {"shift+down from the start", 0, false, 5, true, 1, 0},
        {"shift+up from the end", end, false, 4, true, -1, 0},
        {"right from the start", 0, false, 7, false, 1, 0},
        {"left from the end", end, false, 6, false, -1, 0},
        {"down over the bar at the start", 0, true, 5, false, 0, 1},
        {"down over the bar in the middle", half, true, 5, false, 0, 1},
        {"up over the bar in the middle", half, true, 4, false, 0, -1},
        {"up over the bar at the end", end, true, 4, false, 0, -1},
        {"shift+down over the bar", 0, true, 5, true, 1, 0},
        {"right over the bar", 0, true, 7, false, 1, 0},
    };
    OverlayScrollBar* bar = shown.table->content()->sidewaysBar();
    for (const Turn& t : turns) {
        SCOPED_TRACE(t.what);
        ASSERT_TRUE(waitUntil([&] { return placeTable(shown, middle); }));
        sideways->setValue(t.start);
        const int tableBefore = sideways->value();
        const int listBefore = listBar->value();
        ASSERT_TRUE(bar->isVisible());
        const QPoint over = t.overBar ? bar->mapToGlobal(bar->rect().center())
                                      : area->mapToGlobal(QPoint(area->width() / 2, area->height() / 2));
        ASSERT_TRUE(list->rect().contains(list->mapFromGlobal(over)));
        if (t.overBar) {
            ASSERT_EQ(QApplication::widgetAt(over), bar);
        }
        xtest.moveTo(over);
        if (t.shift) {
            ASSERT_TRUE(xtest.holdKey(QStringLiteral("shift"), true));
        }
        xtest.click(over, t.button);
        if (t.shift) {
            ASSERT_TRUE(xtest.holdKey(QStringLiteral("shift"), false));
        }
        const auto moved = [](int now, int before, int way) { return way > 0 ? now > before : now < before; };
        if (t.table != 0) {
            EXPECT_TRUE(waitUntil([&] { return moved(sideways->value(), tableBefore, t.table); }))
                << "the table did not move";
        }
        if (t.list != 0) {
            EXPECT_TRUE(waitUntil([&] { return moved(listBar->value(), listBefore, t.list); }))
                << "the list did not scroll";
        }
        // Whatever was to move has moved; what stays has had the turn's time to move too.
        if (t.table == 0) {
            EXPECT_EQ(sideways->value(), tableBefore) << "the table moved";
        }
        if (t.list == 0) {
            EXPECT_EQ(listBar->value(), listBefore) << "the list scrolled";
        }
    }
}

// A table taller than the list shows its sideways bar wherever the list stands over it: at the
// bottom of the list's view while the table's last row lies below it, over the table's bottom
// edge once that is in sight.
TEST_F(WideTableListTest, ATableTallerThanTheViewShowsItsBarWhereverAnyOfItIsSeen) {
    const WideTableReply shown = showWideTable(40, 420);
    ASSERT_TRUE(shown.table);
    AdaptiveAssistantNativeTableContent* content = shown.table->content();
    OverlayScrollBar* bar = content->sidewaysBar();
    QWidget* view = shown.list->scrollArea()->viewport();
    ASSERT_GT(content->height(), 2 * view->height());
    const auto barInView = [&] { return QRect(bar->mapTo(view, QPoint()), bar->size()); };
    struct Place {
        const char* what;
        int fromTop;  // where the table's top lies under the view's top
        bool overTableBottom;
    };
    const Place places[] = {
        {"its first screen", 40, false},
        {"its middle", -content->height() / 2, false},
        {"its last rows", view->height() - 40 - content->height(), true},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.what);
        ASSERT_TRUE(waitUntil([&] { return placeTable(shown, p.fromTop); }));
        const QRect seen = QRect(QPoint(), view->size());
        EXPECT_TRUE(waitUntil([&] { return bar->isVisible() && seen.contains(barInView()); }))
            << "the bar lies at " << barInView().y() << " in a view " << view->height() << " high";
        if (p.overTableBottom) {
            EXPECT_EQ(bar->geometry().bottom(), content->viewport()->geometry().bottom());
        } else {
            EXPECT_EQ(barInView().bottom(), seen.bottom());
        }
    }
    ASSERT_TRUE(waitUntil([&] { return placeTable(shown, 40); }));
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        shown.list->setInputs({600, 20, 0, true, true, scheme});
        EXPECT_TRUE(ViewTestSupport::saveScreenshot(*shown.list, QStringLiteral("message-list-tall-table-first-screen"),
                                                    scheme));
    }
}

// A reply with a block of raw HTML between two paragraphs shows and copies the HTML as its text,
// with no empty line after it: drawn as the same lines are when written as a plain paragraph
// with line breaks (the same height), and copied from the screen as written.
TEST_F(MessageListTest, AnHtmlBlockShownAsTextHasNoEmptyLineAfterIt) {
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    const QString html = QStringLiteral("<div align=center>\n<b>注意 Note</b>\n</div>");
    const QString expected = QStringLiteral("开始之前。\n\n") + html + QStringLiteral("\n\n然后继续。");
    // The same lines without the markup's brackets, as a paragraph whose lines end with a break
    // (a backslash written twice, then a break: the text drawn holds a backslash and a break, which
    // the drawing reads as a break again).
    const QString plainLines =
        QStringLiteral("开始之前。\n\ndiv align=center\\\\\\\nb注意 Note/b\\\\\\\n/div\n\n然后继续。");
    const auto message = [](ChatMessage::Role role, const QString& text, int index) {
        ChatMessage made;
        made.id = QUuid::createUuid();
        made.role = role;
        made.text = text;
        made.sortIndex = index;
        return made;
    };
    const QList<ChatMessage> messages = {message(ChatMessage::Role::user, QStringLiteral("显示 HTML"), 0),
                                         message(ChatMessage::Role::assistant, expected, 1),
                                         message(ChatMessage::Role::user, QStringLiteral("不带标记"), 2),
                                         message(ChatMessage::Role::assistant, plainLines, 3)};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(await(store->saveSessionAsync(QUuid::createUuid(), QStringLiteral("HTML"), now, now, messages)));
    restart();
    auto list = makeList(true, 700);
    const auto textOf = [&](const QUuid& id) -> ConversationSelectableTextView* {
        MessageBubble* bubble = list->bubble(id);
        if (!bubble || !bubble->assistantView())
            return nullptr;
        for (auto* view : bubble->assistantView()->findChildren<ConversationSelectableTextView*>())
            if (view->isVisible() && view->string().contains(QStringLiteral("Note")))
                return view;
        return nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return textOf(messages[1].id) && textOf(messages[3].id); }));
    ConversationSelectableTextView* shown = textOf(messages[1].id);
    ConversationSelectableTextView* lines = textOf(messages[3].id);
    EXPECT_EQ(lines->string().toStdString(), "开始之前。\n\ndiv align=center\nb注意 Note/b\n/div\n\n然后继续。");
    EXPECT_EQ(shown->string().toStdString(), expected.toStdString());
    EXPECT_EQ(shown->height(), lines->height()) << "an empty line more (or less) on screen";
    EXPECT_TRUE(ViewTestSupport::saveScreenshot(*list, QStringLiteral("message-list-html-block"), ColorScheme::light));

    // Copied from the screen: the whole text selected by keys, then Ctrl+C.
    list->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return list->isActiveWindow(); }));
    shown->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return shown->hasFocus(); }));
    ASSERT_TRUE(xtest.key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(waitUntil([&] { return shown->selectedRange().second == shown->textLength(); }));
    Pasteboard& clipboard = *DesktopServices::shared().pasteboard;
    const qint64 copiesBefore = clipboard.changeCount();
    ASSERT_TRUE(xtest.key(QStringLiteral("ctrl+c")));
    ASSERT_TRUE(waitUntil([&] { return clipboard.changeCount() != copiesBefore; }));
    EXPECT_EQ(clipboard.plainText().value_or(QString()).toStdString(), expected.toStdString());
}

// A mouse user drags across part of a reply and copies it with Ctrl+C: the part is on the
// clipboard and no ring appears around the text, in either scheme (a shortcut is no move of the
// keyboard's focus); a Tab then shows the mark where it lands.
TEST_F(MessageListTest, CtrlCAfterAMouseSelectionShowsNoMark) {
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    const QString intro = QStringLiteral("先安装依赖，再启动服务，最后检查端口。");
    const auto [question, reply] = storeExchange(QStringLiteral("启动"), QStringLiteral("怎样启动服务？"), intro);
    ASSERT_FALSE(HasFailure());
    struct SchemeGuard {
        ~SchemeGuard() { ApplicationPalette::apply(ColorScheme::light); }
    } guard;
    auto list = makeList(true, 640);
    ConversationSelectableTextView* text = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        MessageBubble* bubble = list->bubble(reply.id);
        for (auto* view : bubble && bubble->assistantView()
                              ? bubble->assistantView()->findChildren<ConversationSelectableTextView*>()
                              : QList<ConversationSelectableTextView*>())
            if (view->string() == intro && view->isVisible())
                text = view;
        return text != nullptr;
    }));
    list->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return list->isActiveWindow(); }));
    Pasteboard& clipboard = *DesktopServices::shared().pasteboard;
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        SCOPED_TRACE(scheme == ColorScheme::dark ? "dark" : "light");
        ApplicationPalette::apply(scheme);
        list->setInputs({600, 20, 0, true, true, scheme});
        // The keyboard drove last: Tab into the list.
        ASSERT_TRUE(FocusWalk::step(xtest, QStringLiteral("Tab")));
        // A drag from the first character across about half the text.
        const int middle = text->height() / 2;
        const int from = scheme == ColorScheme::light ? 1 : 2;  // never two presses on one spot
        xtest.moveTo(text->mapToGlobal(QPoint(from, middle)));
        xtest.pressButton(1);
        for (int x = 20; x <= text->width() / 2; x += 20)
            xtest.moveTo(text->mapToGlobal(QPoint(x, middle)));
        xtest.releaseButton(1);
        ASSERT_TRUE(waitUntil([&] { return text->hasFocus() && text->selectedRange().second > 2; }))
            << "the drag selected " << text->selectedRange().second << " characters";
        const QString selected = intro.mid(text->selectedRange().first, text->selectedRange().second);
        ASSERT_TRUE(xtest.key(QStringLiteral("ctrl+c")));
        ASSERT_TRUE(waitUntil([&] { return clipboard.plainText() == selected; }));
        const QColor mark = KeyboardFocus::markColor(text);
        EXPECT_FALSE(waitUntil([&] { return probeFocusMark(list->grab().toImage(), mark).pixels > 0; }, 500))
            << "a ring around the copied text";
        EXPECT_TRUE(ViewTestSupport::saveScreenshot(*list, QStringLiteral("message-list-copy-no-mark"), scheme));
        // A navigation key brings the mark back.
        ASSERT_TRUE(FocusWalk::step(xtest, QStringLiteral("Tab")));
        EXPECT_TRUE(waitUntil([&] { return probeFocusMark(list->grab().toImage(), mark).pixels > 20; }));
    }
}

// A mouse user drags across every part of a reply that streamed in during this run and copies it
// with Ctrl+C: each part is on the clipboard once, as the parts show it. (The parts took new
// selection ids as the reply settled.)
TEST_F(MessageListTest, ADragAcrossAStreamedReplyCopiesEachPartOnce) {
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    storeSession(2, QStringLiteral("部署"), QDateTime::currentDateTimeUtc());
    restart();
    auto list = makeList(true, 700);
    const QString reply = QStringLiteral(
        "First paragraph alpha.\n\nSecond paragraph beta.\n\n```sh\nrun gamma\n```\n\n"
        "After the code delta.\n\n- item epsilon\n- item zeta\n\n最后一段 eta。");
    FakeProvider::Script script;
    for (qsizetype at = 0; at < reply.size(); at += 7)
        script.text << reply.mid(at, 7);
    script.pieceDelayMs = 15;
    provider.setScript(script);
    sendAndWait(*state, QStringLiteral("怎样部署？"));
    const QUuid replyID = state->messages().last().id;
    MessageBubble* bubble = list->bubble(replyID);
    ASSERT_NE(bubble, nullptr);
    // The reply's texts as shown, top to bottom, once the list has settled on the finished reply.
    QList<ConversationSelectableTextView*> parts;
    ASSERT_TRUE(waitUntil([&] {
        parts.clear();
        for (auto* view : bubble->assistantView()->findChildren<ConversationSelectableTextView*>())
            if (view->isVisible() && !view->string().isEmpty())
                parts << view;
        std::sort(parts.begin(), parts.end(), [](const QWidget* a, const QWidget* b) {
            return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y();
        });
        return parts.size() >= 3 && parts.last()->string().contains(QStringLiteral("eta")) &&
               list->rect().contains(list->mapFromGlobal(parts.first()->mapToGlobal(QPoint(1, 1)))) &&
               list->rect().contains(list->mapFromGlobal(
                   parts.last()->mapToGlobal(QPoint(parts.last()->width() - 2, parts.last()->height() - 2))));
    })) << parts.size()
        << " parts on screen";
    list->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return list->isActiveWindow(); }));

    const QPoint from = parts.first()->mapToGlobal(QPoint(1, 3));
    const QPoint to = parts.last()->mapToGlobal(QPoint(parts.last()->width() - 2, parts.last()->height() - 2));
    xtest.moveTo(from);
    xtest.pressButton(1);
    for (int step = 1; step <= 12; ++step)
        xtest.moveTo(from + (to - from) * step / 12);
    xtest.releaseButton(1);
    ASSERT_TRUE(waitUntil([&] {
        return parts.first()->selectedRange().first == 0 &&
               parts.last()->selectedRange().second == parts.last()->textLength();
    })) << "the drag did not reach across the reply";
    Pasteboard& clipboard = *DesktopServices::shared().pasteboard;
    const qint64 copiesBefore = clipboard.changeCount();
    ASSERT_TRUE(xtest.key(QStringLiteral("ctrl+c")));
    ASSERT_TRUE(waitUntil([&] { return clipboard.changeCount() != copiesBefore; }));
    const QString copied = clipboard.plainText().value_or(QString());
    EXPECT_TRUE(ViewTestSupport::saveScreenshot(*list, QStringLiteral("message-list-streamed-reply-selected"),
                                                ColorScheme::light));
    QStringList shown;
    for (const ConversationSelectableTextView* part : parts)
        shown << part->string();
    EXPECT_EQ(copied.toStdString(), shown.join(QStringLiteral("\n\n")).trimmed().toStdString());
    for (const char* word : {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta。"})
        EXPECT_EQ(copied.count(QString::fromUtf8(word)), 1) << word << " in:\n" << copied.toStdString();
}

// A reply's actions by keys alone: from Copy, Tab walks Like, Dislike and Regenerate, and
// Shift+Tab walks back to Insert before Copy, each with the one mark in the list, in both
// schemes; Return and Space press them.
TEST_F(MessageListTest, KeysAloneWalkAReplysActionsWithOneVisibleMark) {
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    const auto [question, reply] =
        storeExchange(QStringLiteral("端口"), QStringLiteral("端口是多少？"), QStringLiteral("端口是 8080。"));
    ASSERT_FALSE(HasFailure());
    auto list = makeList(true, 640);
    const auto action = [&](const char* name) -> AssistantActionButton* {
        MessageBubble* bubble = list->bubble(reply.id);
        return bubble && bubble->assistantView() ? bubble->assistantView()->actionButton(QLatin1String(name)) : nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return action("copyButton") && action("copyButton")->isVisible(); }));
    list->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return list->isActiveWindow(); }));

    struct Language {
        AppLanguage language;
        const char* name;
    };
    struct LanguageGuard {
        ~LanguageGuard() {
            LocalizationManager::shared().setLanguage(AppLanguage::zhHans);
            ApplicationPalette::apply(ColorScheme::light);
        }
    } guard;
    const QList<std::pair<const char*, const char*>> steps = {
        {"Tab", "likeButton"},          {"Tab", "dislikeButton"},    {"Tab", "regenerateButton"},
        {"shift+Tab", "dislikeButton"}, {"shift+Tab", "likeButton"}, {"shift+Tab", "copyButton"},
        {"shift+Tab", "backfillButton"}};
    for (const Language& language :
         {Language{AppLanguage::en, "en"}, Language{AppLanguage::ja, "ja"}, Language{AppLanguage::zhHans, "zh-Hans"}}) {
        LocalizationManager::shared().setLanguage(language.language);
        for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            SCOPED_TRACE(std::string(language.name) + (scheme == ColorScheme::dark ? " dark" : " light"));
            ApplicationPalette::apply(scheme);
            list->setInputs({600, 20, 0, true, true, scheme});
            // A key first, so that the mark follows the keyboard; then the focus on Copy as Tab
            // gives it.
            ASSERT_TRUE(FocusWalk::keysDrive(xtest, action("copyButton")));
            action("copyButton")->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(waitUntil([&] {
                return KeyboardFocus::markShown(action("copyButton")) &&
                       FocusWalk::paletteIsDark(action("copyButton")) == (scheme == ColorScheme::dark);
            }));
            const auto check = [&](QWidget* focused) {
                const QImage image = list->grab().toImage();
                const QString problem = FocusWalk::markProblem(image, list.get(), focused);
                EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
                if (focused == action("likeButton"))
                    image.save(ViewTestSupport::screenshotPath(
                        QStringLiteral("message-list-focus-like-%1").arg(QLatin1String(language.name)), scheme));
            };
            check(action("copyButton"));
            for (const auto& [key, name] : steps) {
                QWidget* focused = FocusWalk::step(xtest, QLatin1String(key));
                ASSERT_EQ(focused, action(name))
                    << key << " should reach " << name << ", reached " << FocusWalk::describe(focused).toStdString();
                check(focused);
            }
        }
    }

    // Return and Space press them: Copy copies the reply, Like and Dislike rate it.
    ASSERT_TRUE(FocusWalk::keysDrive(xtest, action("copyButton")));
    action("copyButton")->setFocus(Qt::TabFocusReason);
    desktop.pasteboard.text.reset();
    ASSERT_TRUE(xtest.key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return desktop.pasteboard.text == reply.text; }));
    const auto feedback = [&] {
        for (const ChatMessage& message : state->messages())
            if (message.id == reply.id)
                return message.feedback;
        return ChatMessage::AssistantFeedback::none;
    };
    ASSERT_EQ(FocusWalk::step(xtest, QStringLiteral("Tab")), action("likeButton"));
    ASSERT_TRUE(xtest.key(QStringLiteral("space")));
    ASSERT_TRUE(waitUntil([&] { return feedback() == ChatMessage::AssistantFeedback::upvoted; }));
    ASSERT_TRUE(waitUntil([&] { return action("likeButton") && action("dislikeButton"); }));
    action("dislikeButton")->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(xtest.key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return feedback() == ChatMessage::AssistantFeedback::downvoted; }));
}

// A session just opened settles at its end for a moment (its rows' estimated heights give way to
// measured ones); keys that move in it meanwhile keep their place: the first message, reached by a
// quick Shift+Tab and Home, stays in view once the settling is over.
TEST_F(MessageListTest, KeysMovingInASessionJustOpenedKeepTheirPlace) {
    const QUuid longSession = storeSession(45, QStringLiteral("长会话"), QDateTime::currentDateTimeUtc().addSecs(-60));
    storeSession(2, QStringLiteral("短会话"), QDateTime::currentDateTimeUtc());
    restart();
    const ListAboveField listAndField = makeListAboveField();
    ASSERT_FALSE(HasFailure());
    focusField(listAndField);
    ASSERT_FALSE(HasFatalFailure());
    FloatingPanelMessagesView* list = listAndField.list;

    state->selectSession(longSession);
    ASSERT_TRUE(waitUntil([&] { return state->messages().size() == 30 && list->bubble(state->messages().last().id); }));
    const QUuid first = state->messages().first().id;
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    for (const char* key : {"shift+Tab", "Home"})
        ASSERT_TRUE(xtest.key(QLatin1String(key)));
    ASSERT_TRUE(waitUntil([&] {
        MessageBubble* bubble = list->bubble(first);
        return bubble && bubble->isAncestorOf(QApplication::focusWidget());
    })) << "the keys reached "
        << FocusWalk::describe(QApplication::focusWidget()).toStdString();
    settle(*list, FloatingPanelMessagesView::restoredBottomDelaysMs[1]);
    const std::optional<QRectF> shown = list->bubbleRectInViewport(first);
    ASSERT_TRUE(shown);
    EXPECT_GE(shown->top(), 0) << "the list went on to the session's end: the first message at " << shown->top();
    EXPECT_LE(shown->bottom(), list->scrollViewportHeight());
}

// Keys typed quickly come to the application in one batch: Shift+Tab from the field below the
// list, then Left four times and Space, all before the list has handed its stop on to the reply.
// They still walk from Regenerate back to Insert and press it, as when typed slowly.
TEST_F(MessageListTest, KeysTypedAheadOfTheListsHandOverWalkToInsertAndPressIt) {
    const auto [question, reply] =
        storeExchange(QStringLiteral("端口"), QStringLiteral("端口是多少？"), QStringLiteral("端口是 8080。"));
    ASSERT_FALSE(HasFailure());
    const ListAboveField listAndField = makeListAboveField();
    ASSERT_FALSE(HasFailure());
    FloatingPanelMessagesView* list = listAndField.list;
    const auto action = [&](const char* name) -> AssistantActionButton* {
        MessageBubble* bubble = list->bubble(reply.id);
        return bubble && bubble->assistantView() ? bubble->assistantView()->actionButton(QLatin1String(name)) : nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return action("backfillButton") && action("backfillButton")->isVisible(); }));
    focusField(listAndField);
    ASSERT_FALSE(HasFatalFailure());
    QSignalSpy inserts(action("backfillButton"), &QAbstractButton::clicked);
    QSignalSpy regenerations(action("regenerateButton"), &QAbstractButton::clicked);

    // Typed while this thread runs no event loop, the keys wait for it together, as they do
    // for a busy application; the pause lets Qt's reader thread take them all in.
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    for (const char* key : {"shift+Tab", "Left", "Left", "Left", "Left", "space"})
        ASSERT_TRUE(xtest.key(QLatin1String(key)));
    QThread::msleep(300);
    ASSERT_TRUE(waitUntil([&] { return inserts.count() + regenerations.count() > 0; }))
        << "nothing pressed; the keys reached " << FocusWalk::describe(QApplication::focusWidget()).toStdString();
    EXPECT_EQ(inserts.count(), 1);
    EXPECT_EQ(regenerations.count(), 0);
    spin(100);
    EXPECT_EQ(QApplication::focusWidget(), action("backfillButton")) << "the late hand-over moved the focus";
}

// What a screen reader reads of a conversation: who wrote each message, then its text, a table
// cell by cell in reading order; no message is named by its id.
TEST_F(MessageListTest, AScreenReaderReadsWhoSaidWhatInOrder) {
    const auto [question, reply] =
        storeExchange(QStringLiteral("设置"), AccessibleReading::tableQuestion(), AccessibleReading::tableReply());
    ASSERT_FALSE(HasFailure());
    auto list = makeList(true, 640);
    ASSERT_TRUE(waitUntil([&] { return list->builtRowCount() == 2; }));

    QStringList names;
    const QRegularExpression uuid(QStringLiteral("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}"));
    std::function<void(QAccessibleInterface*)> read = [&](QAccessibleInterface* node) {
        if (!node || node->state().invisible)
            return;
        // A text reads as its text, anything else by its name.
        const QString name = AccessibleReading::readOf(node);
        EXPECT_FALSE(uuid.match(name).hasMatch()) << name.toStdString();
        if (node->state().focusable && node->object() && node->object()->isWidgetType() &&
            static_cast<QWidget*>(node->object())->focusPolicy() != Qt::NoFocus) {
            EXPECT_FALSE(name.isEmpty()) << node->object()->metaObject()->className();
        }
        if (!name.isEmpty())
            names << name;
        for (int i = 0; i < node->childCount(); ++i)
            read(node->child(i));
    };
    read(QAccessible::queryAccessibleInterface(list.get()));
    const LocalizationManager& texts = LocalizationManager::shared();
    const QStringList expected = QStringList{texts.localized(QStringLiteral("message.speaker.user")), question.text,
                                             texts.localized(QStringLiteral("message.speaker.assistant"))} +
                                 AccessibleReading::tableReplyReading();
    const QString missing = AccessibleReading::firstNotReadInOrder(names, expected);
    ASSERT_TRUE(missing.isEmpty()) << missing.toStdString() << " not read after what came before; read: "
                                   << names.join(QStringLiteral(" | ")).toStdString();
}

// Parts of the conversation scrolled out of view (a message's texts, its table and its cells, the
// sideways area the table scrolls in, its labels and buttons, the plain parts that hold them) are
// not showing for a screen reader; scrolled into view, they are.
TEST_F(MessageListTest, PartsScrolledOutOfViewAreNotShowingToAScreenReader) {
    const QUuid id = QUuid::createUuid();
    QList<ChatMessage> messages;
    for (int i = 0; i < 16; ++i) {
        ChatMessage message;
        message.id = QUuid::createUuid();
        message.role = i % 2 == 0 ? ChatMessage::Role::user : ChatMessage::Role::assistant;
        message.text = i % 2 == 0 ? AccessibleReading::tableQuestion() : AccessibleReading::tableReply();
        message.sortIndex = i;
        messages.append(message);
    }
    ASSERT_TRUE(await(store->saveSessionAsync(id, QStringLiteral("表格"), QDateTime::currentDateTimeUtc(),
                                              QDateTime::currentDateTimeUtc(), messages)));
    restart();
    auto list = makeList(true);
    state->selectSession(id);
    ASSERT_TRUE(waitUntil([&] { return state->messages().size() == 16; }));
    settle(*list, FloatingPanelMessagesView::restoredBottomDelaysMs[1]);

    // What a reader is told of each kind of part of a message: whether it is showing.
    const auto showing = [](QWidget* part) {
        const QAccessible::State state = QAccessible::queryAccessibleInterface(part)->state();
        return !state.invisible && !state.offscreen;
    };
    // Each kind of part a reply holds, a plain one that holds others (a filler) among them.
    const QList<const QMetaObject*> kinds{&ConversationSelectableTextView::staticMetaObject,
                                          &NativeMarkdownTableCellView::staticMetaObject,
                                          &QWidget::staticMetaObject,
                                          &AssistantActionButton::staticMetaObject,
                                          &QLabel::staticMetaObject,
                                          &NativeMarkdownTableView::staticMetaObject,
                                          &AdaptiveAssistantNativeTableContent::staticMetaObject};
    // The message and the first part of each kind shown in it.
    const auto partsOf = [&](const QUuid& message) {
        MessageBubble* bubble = list->bubble(message);
        QList<QWidget*> parts{bubble};
        const QList<QWidget*> widgets = bubble->findChildren<QWidget*>();
        for (const QMetaObject* kind : kinds) {
            const auto shown = std::find_if(widgets.cbegin(), widgets.cend(), [&](QWidget* widget) {
                return widget->metaObject() == kind && widget->isVisible() && !widget->size().isEmpty();
            });
            parts << (shown == widgets.cend() ? nullptr : *shown);
        }
        return parts;
    };
    // Up to the first message and back down: the rows built on the way stay, far above the view.
    QScrollBar* bar = list->scrollArea()->verticalScrollBar();
    bar->setValue(0);
    ASSERT_TRUE(waitUntil([&] { return list->bubble(state->messages().at(1).id) != nullptr; }));
    // The rows built on the way settle their heights, which moves the end: down again until it stays.
    ASSERT_TRUE(waitUntil([&] {
        bar->setValue(bar->maximum());
        spin(50);
        return list->scrollOffset() == bar->maximum() && bar->maximum() > 0;
    }));
    // A built reply wholly above the view, and the last one, in view.
    std::optional<QUuid> above;
    for (const ChatMessage& message : state->messages()) {
        const auto rect = list->bubbleRectInViewport(message.id);
        if (message.role == ChatMessage::Role::assistant && list->bubble(message.id) && rect && rect->bottom() < 0) {
            above = message.id;
            break;
        }
    }
    ASSERT_TRUE(above) << "no built reply above the view";
    const QUuid last = state->messages().last().id;
    const QList<QWidget*> hidden = partsOf(*above);
    const QList<QWidget*> inView = partsOf(last);
    for (qsizetype i = 0; i < hidden.size(); ++i) {
        const char* kind = i == 0 ? "the message" : kinds[i - 1]->className();
        ASSERT_NE(hidden[i], nullptr) << "no " << kind << " shown in the reply above the view";
        ASSERT_NE(inView[i], nullptr) << "no " << kind << " shown in the reply in view";
        EXPECT_FALSE(showing(hidden[i])) << hidden[i]->metaObject()->className() << " above the view is showing";
        EXPECT_TRUE(showing(inView[i])) << inView[i]->metaObject()->className() << " in view is not showing";
    }
    // Scrolled into view.
    const int offset = list->scrollOffset() + int(list->bubbleRectInViewport(*above)->top());
    bar->setValue(offset);
    ASSERT_TRUE(waitUntil([&] { return std::abs(list->bubbleRectInViewport(*above)->top()) <= 1; }));
    for (QWidget* part : hidden)
        EXPECT_TRUE(showing(part)) << part->metaObject()->className() << " scrolled into view is not showing";
}

// A reply's table is one stop of the keys inside its message: Tab reaches the table once (never
// its cells) and goes on past it; the arrows move a current cell over the header row and the body,
// which a screen reader meets as the table's focused cell, with its row, column and the header
// over it; the current cell shows the mark, in both schemes.
TEST_F(MessageListTest, ATableIsOneKeyStopWhoseArrowsMoveFromCellToCell) {
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    const auto [question, reply] =
        storeExchange(QStringLiteral("设置"), AccessibleReading::tableQuestion(), AccessibleReading::tableReply());
    ASSERT_FALSE(HasFailure());
    auto list = makeList(true, 640);
    NativeMarkdownTableView* table = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        MessageBubble* bubble = list->bubble(reply.id);
        table = bubble ? bubble->findChild<NativeMarkdownTableView*>() : nullptr;
        return table && table->isVisible();
    }));
    const QList<QWidget*> parts = list->messageParts(reply.id);
    EXPECT_EQ(parts.count(table), 1);
    EXPECT_TRUE(std::none_of(parts.cbegin(), parts.cend(),
                             [&](QWidget* part) { return part != table && table->isAncestorOf(part); }));

    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(table);
    ASSERT_NE(node, nullptr);
    QAccessibleTableInterface* grid = node->tableInterface();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(node->role(), QAccessible::Table);
    EXPECT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->columnCount(), 2);
    EXPECT_EQ(node->childCount(), 6);
    EXPECT_EQ(node->child(1)->role(), QAccessible::ColumnHeader);
    EXPECT_EQ(node->child(1)->text(QAccessible::Name), QStringLiteral("值"));

    list->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return list->isActiveWindow(); }));
    ASSERT_TRUE(xtest.key(QStringLiteral("Shift_L")));
    parts.first()->setFocus(Qt::TabFocusReason);
    for (int step = 0; step < parts.size() && QApplication::focusWidget() != table; ++step)
        ASSERT_NE(FocusWalk::step(xtest, QStringLiteral("Tab")), nullptr);
    ASSERT_EQ(QApplication::focusWidget(), table);

    // What a reader is on: the focused cell, its place among the body rows and its header.
    const auto focusedCell = [&]() -> QAccessibleInterface* {
        QAccessibleInterface* cell = node->focusChild();
        return cell && cell->state().focused ? cell : nullptr;
    };
    const auto focusedName = [&] {
        QAccessibleInterface* cell = focusedCell();
        return cell ? cell->text(QAccessible::Name) : QString();
    };
    ASSERT_TRUE(waitUntil([&] { return focusedName() == QStringLiteral("名称"); })) << focusedName().toStdString();
    const struct {
        const char* key;
        int row;  // among the body rows; -1 for the header row
        int column;
        QString name;
        QString header;  // none for a header cell
    } walk[] = {
        {"Right", -1, 1, QStringLiteral("值"), {}},
        {"Right", -1, 1, QStringLiteral("值"), {}},  // at the edge nothing moves
        {"Down", 0, 1, QStringLiteral("8080"), QStringLiteral("值")},
        {"Left", 0, 0, QStringLiteral("端口"), QStringLiteral("名称")},
        {"Down", 1, 0, QStringLiteral("线程"), QStringLiteral("名称")},
        {"End", 1, 1, QStringLiteral("4"), QStringLiteral("值")},
        {"ctrl+Home", -1, 0, QStringLiteral("名称"), {}},
        {"ctrl+End", 1, 1, QStringLiteral("4"), QStringLiteral("值")},
    };
    for (const auto& step : walk) {
        ASSERT_TRUE(xtest.key(QString::fromLatin1(step.key)));
        ASSERT_TRUE(waitUntil([&] { return focusedName() == step.name; }))
            << step.key << ": " << focusedName().toStdString();
        EXPECT_EQ(QApplication::focusWidget(), table) << step.key;
        QAccessibleInterface* cell = focusedCell();
        ASSERT_NE(cell, nullptr) << step.key;
        if (step.header.isEmpty()) {
            EXPECT_EQ(cell->role(), QAccessible::ColumnHeader) << step.key;
            continue;
        }
        QAccessibleTableCellInterface* place = cell->tableCellInterface();
        ASSERT_NE(place, nullptr) << step.key;
        EXPECT_EQ(place->rowIndex(), step.row) << step.key;
        EXPECT_EQ(place->columnIndex(), step.column) << step.key;
        ASSERT_EQ(place->columnHeaderCells().size(), 1) << step.key;
        EXPECT_EQ(place->columnHeaderCells().first()->text(QAccessible::Name), step.header) << step.key;
    }

    // The mark is on the current cell, in both schemes.
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        ApplicationPalette::apply(scheme);
        list->setInputs({600, 20, 0, true, true, scheme});
        ASSERT_TRUE(xtest.key(QStringLiteral("Left")));
        ASSERT_TRUE(waitUntil([&] {
            return focusedName() == QStringLiteral("线程") && KeyboardFocus::markShown(table) &&
                   FocusWalk::paletteIsDark(table) == (scheme == ColorScheme::dark);
        }));
        const QImage image = list->grab().toImage();
        image.save(ViewTestSupport::screenshotPath(QStringLiteral("message-list-focus-table-cell"), scheme));
        const FocusMarkProbe mark = probeFocusMark(image, KeyboardFocus::markColor(table));
        NativeMarkdownTableCellView* cell = table->cellView(2, 0);
        EXPECT_GT(mark.pixels, 40);
        EXPECT_TRUE(QRect(cell->mapTo(list.get(), QPoint()), cell->size()).contains(mark.bounds));
        ASSERT_TRUE(xtest.key(QStringLiteral("Right")));
        ASSERT_TRUE(waitUntil([&] { return focusedName() == QStringLiteral("4"); }));
    }
    ApplicationPalette::apply(ColorScheme::light);

    // Tab goes on past the table, not into its cells.
    QWidget* next = FocusWalk::step(xtest, QStringLiteral("Tab"));
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(next == table || table->isAncestorOf(next));
}

TEST_F(MessageListTest, Screenshots) {
    storeSession(8, QStringLiteral("会话"), QDateTime::currentDateTimeUtc());
    restart();
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        auto list = makeList(true, 640);
        list->setInputs({600, 20, 0, true, true, scheme});
        state->setScrollToRestoredBottomID(std::nullopt);
        state->setScrollToRestoredBottomID(state->messages().last().id);
        settle(*list, FloatingPanelMessagesView::restoredBottomDelaysMs[1]);
        EXPECT_TRUE(ViewTestSupport::saveScreenshot(*list, QStringLiteral("message-list"), scheme));
    }
    FakeProvider::Script script;
    script.text = {QStringLiteral("好的，下面是部署步骤：\n\n"), QStringLiteral("1. 安装依赖\n2. 启动服务\n")};
    script.firstDelayMs = 200;
    script.pieceDelayMs = 5000;
    provider.setScript(script);
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        auto list = makeList(true, 640);
        list->setInputs({600, 20, 0, true, true, scheme});
        state->setQuestionInput(scheme == ColorScheme::light ? QStringLiteral("请告诉我如何部署这个服务？")
                                                             : QStringLiteral("端口应该怎么设置？"));
        state->sendTapped();
        const QUuid questionID = state->messages().at(state->messages().size() - 2).id;
        settle(*list, FloatingPanelMessagesView::questionAnchorRepeatMs);
        EXPECT_NEAR(*list->questionAnchorYInViewport(questionID), 0.03 * 640, 1);
        EXPECT_TRUE(ViewTestSupport::saveScreenshot(*list, QStringLiteral("message-list-new-question"), scheme));
        state->stopReply();
        ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }));
    }
}

namespace {

// How late a timer due every 20 ms on the GUI thread runs, at worst: what a click or a key waits
// for beside the work on that thread.
class GuiThreadPing : public QObject {
public:
    GuiThreadPing() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.elapsed();
            worstMs = std::max(worstMs, now - m_last - kIntervalMs);
            m_last = now;
        });
        m_clock.start();
        m_timer.start(kIntervalMs);
    }
    qint64 worstMs = 0;

private:
    static constexpr qint64 kIntervalMs = 20;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
};

// Far more than a reply may hold; the fake provider closes after it, so that a backend or a window
// without a limit does not fill the machine.
constexpr qint64 kEndlessProviderCap = 64LL * 1024 * 1024;
// A hung window: the bound catches a GUI thread that the stream takes whole, not a slow one.
constexpr qint64 kHungWindowMs = 2000;

// Lines of a long story, a paragraph break every ten of them, over and over without end.
FakeProvider::Script endlessStory(int intervalMs) {
    FakeProvider::Script script = FakeProvider::endlessStream(intervalMs, {}, kEndlessProviderCap);
    const QString line = QStringLiteral("The story goes on and on, one more sentence after another. ");
    script.text = QStringList(9, line) << line + QStringLiteral("\n\n");
    return script;
}

}  // namespace

namespace {

// The insertion index of a long text at a point of the list's viewport, if one lies there.
// The list handles a chat's request to be shown at its end only when the request changes while it
// handles scrolling (see RequestsStayForTheListThatHandlesThem). A state that opens the newest chat
// from messages it has already read asks before the list below it is made: the request is made
// again once the list is there, as opening the chat with the list up does.
void askForTheEndAgain(PanelState& state) {
    if (const std::optional<QUuid> id = state.scrollToRestoredBottomID()) {
        state.setScrollToRestoredBottomID(std::nullopt);
        state.setScrollToRestoredBottomID(id);
    }
}

}  // namespace

std::unique_ptr<FloatingPanelMessagesView> MessageListTest::startAgainAtTheEnd() {
    state.reset();
    state = makeState();
    auto list = makeList(true);
    askForTheEndAgain(*state);
    return list;
}

namespace {

std::optional<qsizetype> longTextIndexInViewport(FloatingPanelMessagesView& list, MessageBubble& bubble,
                                                 const QPoint& inViewport) {
    for (ConversationSelectableTextView* text : bubble.findChildren<ConversationSelectableTextView*>()) {
        if (text->textLength() < 64 * 1024 || !text->isVisible())
            continue;
        const QPoint local = text->mapFrom(list.scrollArea()->viewport(), inViewport);
        if (text->rect().contains(local))
            return text->characterIndex(text->mapTo(text->window(), local));
    }
    return std::nullopt;
}

}  // namespace

// A reply kept whole as one paragraph as long as a reply may be (4 MiB: a model that looped, quit
// during the reveal) in the newest chat: the next start opens the chat with the window answering,
// the reply's end in view, drawn as Markdown. Laid out in one go, it froze every start.
TEST_F(MessageListTest, AStoredReplyOfOneParagraphAsLongAsTheLimitOpensWithTheWindowAnswering) {
    const auto [paragraph, reply] = storeAReplyOfOneParagraphAsLongAsTheLimit();
    // The next start: the list is up while the newest chat is read.
    GuiThreadPing ping;
    auto list = startAgainAtTheEnd();
    const QPoint nearTheBottom(300, int(list->scrollViewportHeight()) - 90);
    std::optional<qsizetype> atTheBottom;
    const bool opened = waitUntil(
        [&] {
            MessageBubble* bubble = list->bubble(reply.id);
            if (!bubble || bubble->assistantView()->segmentIDs() != QStringList{QStringLiteral("regular-0")})
                return false;
            atTheBottom = longTextIndexInViewport(*list, *bubble, nearTheBottom);
            return atTheBottom && *atTheBottom > paragraph.size() - 300;
        },
        60000);
    std::cout << "the GUI thread answered at worst " << ping.worstMs << " ms late\n";
    EXPECT_TRUE(opened) << "the text near the viewport's bottom: " << atTheBottom.value_or(-1) << " of "
                        << paragraph.size();
    EXPECT_LT(ping.worstMs, kHungWindowMs);
}

// The same with one table of some 130,000 short rows: its last row in view with the window
// answering. Every cell its own widget, measured and made at once, held the window for seconds.
TEST_F(MessageListTest, AStoredReplyOfOneTableAsLongAsTheLimitOpensWithTheWindowAnswering) {
    const auto [table, reply] = storeAReplyOfOneTableAsLongAsTheLimit();
    GuiThreadPing ping;
    auto list = startAgainAtTheEnd();
    QElapsedTimer clock;
    clock.start();
    QString lastRowSeen;
    const bool opened = waitUntil(
        [&] {
            MessageBubble* bubble = list->bubble(reply.id);
            auto* view = bubble ? bubble->findChild<NativeMarkdownTableView*>() : nullptr;
            if (!view || view->rowCount() < 2)
                return false;
            NativeMarkdownTableCellView* cell = view->cellView(view->rowCount() - 1, 0);
            if (!cell || !cell->isVisible())
                return false;
            lastRowSeen = cell->content().text.string();
            const QRect inViewport(cell->mapTo(list->scrollArea()->viewport(), QPoint()), cell->size());
            return list->scrollArea()->viewport()->rect().contains(inViewport);
        },
        120000);
    std::cout << "the last row in view after " << clock.elapsed() << " ms; the GUI thread answered at worst "
              << ping.worstMs << " ms late\n";
    EXPECT_TRUE(opened) << "last row: " << lastRowSeen.toStdString();
    EXPECT_EQ(lastRowSeen, QStringLiteral("last"));
    EXPECT_LT(ping.worstMs, kHungWindowMs);
    spin(200);
    EXPECT_TRUE(ViewTestSupport::saveScreenshot(*list, QStringLiteral("message-list-table-as-long-as-the-limit-end"),
                                                ColorScheme::light));
    // Scrolled to its middle, the rows seen there are made (about row 53,000 of 106,000): the
    // first column at the viewport's middle height holds the row's number.
    QScrollBar* bar = list->scrollArea()->verticalScrollBar();
    bar->setValue(bar->value() / 2);
    const auto firstCellHalfwayDown = [&]() -> NativeMarkdownTableCellView* {
        QWidget* viewport = list->scrollArea()->viewport();
        for (QWidget* at = viewport->childAt(70, viewport->height() / 2); at; at = at->parentWidget()) {
            if (auto* cell = qobject_cast<NativeMarkdownTableCellView*>(at))
                return cell;
        }
        return nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return firstCellHalfwayDown() != nullptr; }, 20000));
    bool number = false;
    const QString seen = firstCellHalfwayDown()->content().text.string();
    const int row = seen.toInt(&number);
    EXPECT_TRUE(number && row > 40000 && row < 66000) << seen.toStdString();
    EXPECT_LT(ping.worstMs, kHungWindowMs);
}

// The stored 4 MiB chat of one paragraph, or of one table, opened and then left for a new chat:
// what showing it took is given back (the memory the allocator still keeps aside), not kept by
// the process's caches of parsed and styled texts, which would hold every such reply the user ever
// opened.
TEST_F(MessageListTest, AReplyAsLongAsTheLimitGivesItsMemoryBackWhenItsChatIsLeft) {
    if (TestSupport::addressSanitized)
        GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
    for (const bool table : {false, true}) {
        SCOPED_TRACE(table ? "one table" : "one paragraph");
        const auto [text, reply] =
            table ? storeAReplyOfOneTableAsLongAsTheLimit() : storeAReplyOfOneParagraphAsLongAsTheLimit();
        const QStringList drawn{table ? QStringLiteral("special-0") : QStringLiteral("regular-0")};
        malloc_trim(0);
        const qint64 before = residentKiB();
        state.reset();
        state = makeState();
        auto list = makeList(true);
        ASSERT_TRUE(waitUntil(
            [&] {
                MessageBubble* bubble = list->bubble(reply.id);
                return bubble && bubble->assistantView()->segmentIDs() == drawn;
            },
            60000));
        spin(500);
        const qint64 shown = residentKiB();
        state->startNewSession();
        ASSERT_TRUE(waitUntil([&] { return list->bubble(reply.id) == nullptr; }, 10000));
        spin(500);
        malloc_trim(0);
        const qint64 left = residentKiB();
        std::cout << "resident memory: " << before / 1024 << " MiB before, " << shown / 1024 << " MiB shown, "
                  << left / 1024 << " MiB left\n";
        // The chat's messages stay cached as text (8 MB for this reply), and little else.
        EXPECT_LT(left - before, 40 * 1024) << "kept " << (left - before) / 1024 << " MiB";
    }
}

// Counts, for each turn of the event loop (between two runs of a timer due at once), how many of
// some widgets went, or how many parts a reply's view had made since the turn before; the most of
// either in one turn.
class PerTurn {
public:
    explicit PerTurn(std::function<qsizetype()> count) : m_count(std::move(count)), m_last(m_count()) {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
        m_timer.start(0);
    }
    void tick() {
        const qsizetype now = m_count();
        most = std::max(most, std::abs(now - m_last));
        m_last = now;
    }
    qsizetype most = 0;

private:
    std::function<qsizetype()> m_count;
    qsizetype m_last = 0;
    QTimer m_timer;
};

// A stored chat whose reply has hundreds of parts (small tables and code blocks, a card each, as
// long as a reply whose display is prepared off the GUI thread) opened, then left for a new chat:
// both answer the window within bounded turns. Opened, the parts are made a few a turn; left, they
// go a few a turn, the bubble hidden meanwhile. Made at once, they held the window for about 1.7 ms
// a part; deleted at once, for longer, each part that still had an event waiting searching the
// whole queue of waiting events as it went.
TEST_F(MessageListTest, AReplyOfHundredsOfPartsIsOpenedAndLeftAFewPartsATurn) {
    // Fewer parts than a reply has that makes only those near what is seen: every one is made.
    const int units = 195;
    static_assert(2 * 195 <= AssistantMessageView::eagerParts);
    const QUuid replyID = storeAReplyOfManyParts(units, 6);
    restart();
    std::unique_ptr<FloatingPanelMessagesView> list;
    const auto madeParts = [&]() -> qsizetype {
        MessageBubble* bubble = list ? list->bubble(replyID) : nullptr;
        return bubble && bubble->assistantView() ? bubble->assistantView()->segmentViews().size() : 0;
    };
    {
        PerTurn made(madeParts);
        list = makeList(true);
        ASSERT_TRUE(waitUntil(
            [&] { return madeParts() == 2 * units && !list->bubble(replyID)->assistantView()->isSettling(); },
            60000));
        made.tick();
        EXPECT_LE(made.most, 100) << "parts made in one turn";
    }
    QList<QPointer<QWidget>> views;
    for (QWidget* view : list->bubble(replyID)->assistantView()->segmentViews())
        views.append(view);
    const auto left = [&] {
        return qsizetype(std::count_if(views.cbegin(), views.cend(), [](const auto& view) { return !view.isNull(); }));
    };
    PerTurn gone(left);
    state->startNewSession();
    ASSERT_TRUE(waitUntil([&] { return left() == 0; }, 30000));
    gone.tick();
    EXPECT_LE(gone.most, 100) << "parts deleted in one turn";
    EXPECT_EQ(list->findChildren<MessageBubble*>().size(), 0);
}

// A stored chat whose reply has thousands of parts (a model looping over small tables and code
// blocks: tens of thousands in 4 MiB, each a card of widgets) opened: only the parts near what is
// seen are made, the others standing in by an estimated height, so that it neither holds the
// window nor takes gigabytes. Scrolled to its start, the parts there are made and shown, the
// place on screen kept as they are measured; the reply's copy action still copies all of it.
TEST_F(MessageListTest, AReplyOfThousandsOfPartsMakesOnlyThePartsNearWhatIsSeen) {
    const int units = 1000;
    const QUuid replyID = storeAReplyOfManyParts(units, 1);
    restart();
    auto list = makeList(true);
    const auto view = [&] {
        MessageBubble* bubble = list->bubble(replyID);
        return bubble ? bubble->assistantView() : nullptr;
    };
    ASSERT_TRUE(waitUntil(
        [&] { return view() && view()->segmentIDs().size() == 2 * units && !view()->isSettling(); }, 60000));
    // Scrolled to its end, as the list opens a chat: the parts there are made, the others not.
    QScrollBar* bar = list->scrollArea()->verticalScrollBar();
    for (int step = 0; step < 50 && bar->value() != bar->maximum(); ++step) {
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
    }
    spin(200);
    ASSERT_EQ(bar->value(), bar->maximum());
    const QList<QWidget*> atEnd = view()->segmentViews();
    EXPECT_GT(atEnd.size(), 0);
    EXPECT_LT(atEnd.size(), 200) << "parts made of " << 2 * units;
    auto* lastCode = qobject_cast<AssistantSpecialBlockCard*>(atEnd.last());
    ASSERT_NE(lastCode, nullptr);
    EXPECT_TRUE(lastCode->inputs().attributedText.string().contains(QStringLiteral("--port %1 ").arg(units)));
    EXPECT_TRUE(lastCode->isVisibleTo(list.get()));

    // Scrolled up to the reply's start 500 pixels at a time, as a user does: each step's parts are
    // made as they come into view, and what was seen moves down by the 500 pixels, however the
    // parts made above it measure against their estimates.
    QWidget* viewport = list->scrollArea()->viewport();
    const auto bubbleTop = [&] { return list->bubbleRectInViewport(replyID)->top(); };
    int checked = 0;
    for (int step = 0; step < 1000 && bubbleTop() < 0; ++step) {
        QPointer<QWidget> seen;
        for (QWidget* part : view()->segmentViews()) {
            const int y = part->mapTo(viewport, QPoint()).y();
            if (y >= 0 && y < viewport->height()) {
                seen = part;
                break;
            }
        }
        const int before = seen ? seen->mapTo(viewport, QPoint()).y() : 0;
        bar->setValue(bar->value() - 500);
        QCoreApplication::processEvents();
        spin(5);
        if (!seen || bar->value() == 0)
            continue;
        ASSERT_EQ(seen->mapTo(viewport, QPoint()).y(), before + 500) << "at step " << step;
        ++checked;
    }
    EXPECT_GT(checked, 10);
    ASSERT_GE(bubbleTop(), 0);
    // Those left behind went again: a few screenfuls of parts are kept, not the whole reply.
    const QList<QWidget*> atStart = view()->segmentViews();
    ASSERT_FALSE(atStart.isEmpty());
    EXPECT_LT(atStart.size(), 200) << "parts kept of " << 2 * units;
    auto* firstTable = qobject_cast<AssistantNativeTableBlockCard*>(atStart.first());
    ASSERT_NE(firstTable, nullptr);
    EXPECT_TRUE(firstTable->isVisible());
    EXPECT_EQ(firstTable->inputs().table.rows.value(0).value(1), QStringLiteral("1"));

    desktop.pasteboard.text.reset();
    list->bubble(replyID)->assistantView()->copyAssistantReply();
    // Trimmed, as every copy of a reply is.
    EXPECT_TRUE(desktop.pasteboard.text == state->messages().last().text.trimmed());
}

// The same reply walked by keys alone: Tab goes through its parts in reading order from its first
// to its last, the parts not made yet made ahead of the walk, and leaves the list only after the
// last. With the parts below what is seen not made ahead, Tab left the list after the first part.
TEST_F(MessageListTest, KeysAloneWalkEveryPartOfAReplyOfThousandsOfParts) {
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    const int units = 250;  // 500 parts: more than a reply makes at once
    const QUuid replyID = storeAReplyOfManyParts(units, 1);
    restart();
    auto list = makeList(true);
    const auto view = [&] {
        MessageBubble* bubble = list->bubble(replyID);
        return bubble ? bubble->assistantView() : nullptr;
    };
    ASSERT_TRUE(waitUntil(
        [&] { return view() && view()->segmentIDs().size() == 2 * units && !view()->isSettling(); }, 60000));
    ASSERT_GT(2 * units, AssistantMessageView::eagerParts);
    QScrollBar* bar = list->scrollArea()->verticalScrollBar();
    for (int step = 0; step < 200 && bar->value() != 0; ++step) {
        bar->setValue(0);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(waitUntil([&] { return bar->value() == 0 && !view()->segmentViews().isEmpty(); }));
    list->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return list->isActiveWindow(); }));
    const QList<QWidget*> first = list->messageParts(replyID);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_TRUE(FocusWalk::keysDrive(xtest, first.first()));
    first.first()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == first.first(); }));

    // The unit (1…units) of the part that has the focus, and whether it is the unit's code card.
    const auto focusedUnit = [&]() -> std::optional<std::pair<int, bool>> {
        for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
            if (auto* table = qobject_cast<AssistantNativeTableBlockCard*>(w))
                return std::pair{table->inputs().table.rows.value(0).value(1).toInt(), false};
            if (auto* code = qobject_cast<AssistantSpecialBlockCard*>(w)) {
                const QString text = code->inputs().attributedText.string();
                const qsizetype at = text.indexOf(QStringLiteral("--port "));
                return std::pair{at < 0 ? 0 : text.mid(at + 7).section(QLatin1Char(' '), 0, 0).toInt(), true};
            }
        }
        return std::nullopt;
    };
    std::pair<int, bool> last{0, false};
    int presses = 0;
    while (last != std::pair{units, true}) {
        ASSERT_LT(presses, 20 * units) << "the walk did not reach the reply's last part";
        QWidget* before = QApplication::focusWidget();
        ASSERT_TRUE(xtest.key(QStringLiteral("Tab")));
        ++presses;
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != before; }));
        const std::optional<std::pair<int, bool>> unit = focusedUnit();
        ASSERT_TRUE(unit.has_value()) << "the focus left the reply after unit " << last.first << " of " << units
                                      << (last.second ? " (code)" : " (table)");
        // In reading order: never back, and no unit skipped.
        ASSERT_GE(*unit, last) << "after " << presses << " presses";
        ASSERT_LE(unit->first, last.first + 1) << "after " << presses << " presses";
        last = *unit;
    }
    // Only the parts near the walk are made, not the whole reply.
    EXPECT_LT(view()->segmentViews().size(), AssistantMessageView::eagerParts);
}

// The stored chat of one table of some 130,000 rows opened: the memory it takes, at its peak too,
// stays well within what a reply may take on screen. One parse of the whole table took some
// 250 MB at once.
TEST_F(MessageListTest, AStoredTableAsLongAsTheLimitIsShownWithinItsMemoryBound) {
    if (TestSupport::addressSanitized)
        GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
    const auto [table, reply] = storeAReplyOfOneTableAsLongAsTheLimit();
    std::unique_ptr<FloatingPanelMessagesView> list;
    const auto [before, shown, peak] = openAfresh(
        reply.id, [](AssistantMessageView* view) { return view->segmentIDs() == QStringList{QStringLiteral("special-0")}; },
        list);
    ASSERT_FALSE(HasFailure());
    // The text (8 MB) in the chat's messages and in the view, its rows as cell texts, and the
    // rows near what is seen made.
    EXPECT_LT(peak - before, 150 * 1024) << "took " << (peak - before) / 1024 << " MiB";
}

// The stored chat of a reply as long as the limit of many small parts (a heading, a paragraph, a
// small table and a code block again and again) opened: the memory it takes at its peak stays
// within its bound. One parse of the whole reply took some 150 MB at once for the parser's tree.
TEST_F(MessageListTest, AStoredReplyOfManySmallPartsAsLongAsTheLimitIsShownWithinItsMemoryBound) {
    if (TestSupport::addressSanitized)
        GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
    QString text;
    for (int n = 1; text.size() < 4150000; ++n) {
        text += QStringLiteral("## Step %1\n\nSet the service up as below, then check that it answers.\n\n"
                               "| Key | Value | Note |\n|---|---|---|\n| port | 80%1 | default |\n"
                               "| host | localhost | local |\n\n```sh\nservice start --port 80%1\n```\n\n")
                    .arg(n);
    }
    const auto [stored, reply] = storeAReplyCutAtTheLimit(text);
    std::unique_ptr<FloatingPanelMessagesView> list;
    const auto [before, shown, peak] =
        openAfresh(reply.id, [](AssistantMessageView* view) { return view->segmentIDs().size() > 1000; }, list);
    ASSERT_FALSE(HasFailure());
    // Parsed in pieces some 130 MiB over before (a debug build); parsed whole, over 200 MiB.
    EXPECT_LT(peak - before, 170 * 1024) << "took " << (peak - before) / 1024 << " MiB";
}

// The stored chat of a reply as long as the limit of small tables one after another (some 41,000
// of them) opened, then left while the shared pool runs other work (another long reply's
// preparation takes seconds): what the reply took goes back to the system once it is freed, not
// once the whole pool is idle. Kept by the allocator meanwhile, its hundreds of megabytes were
// still there when the next chat opened, which then took over 300 MB on screen.
TEST_F(MessageListTest, AStoredReplyOfManySmallTablesLeftWhileThePoolIsBusyGivesItsMemoryBack) {
    if (TestSupport::addressSanitized)
        GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
    const QString text = manySmallTables(4150000);
    const auto [stored, reply] = storeAReplyCutAtTheLimit(text);
    std::unique_ptr<FloatingPanelMessagesView> list;
    const OpenedMemory opened =
        openAfresh(reply.id, [](AssistantMessageView* view) { return view->segmentIDs().size() > 30000; }, list);
    ASSERT_FALSE(HasFailure());
    const qint64 before = opened.before;
    const qint64 shown = opened.shown;
    // Other work on the pool until the end. The work shares its semaphores, since it may still be
    // waking in `acquire` when the test's frame is gone.
    const auto started = std::make_shared<QSemaphore>();
    const auto done = std::make_shared<QSemaphore>();
    QThreadPool::globalInstance()->start([started, done] {
        started->release();
        done->acquire();
    });
    const auto endWork = qScopeGuard([done] { done->release(); });
    started->acquire();
    list.reset();
    state.reset();
    qint64 left = shown;
    const bool givenBack = waitUntil(
        [&] {
            left = residentKiB();
            return left - before < 50 * 1024;
        },
        20000);
    std::cout << "resident memory: " << before / 1024 << " MiB before, " << shown / 1024 << " MiB shown, "
              << left / 1024 << " MiB left\n";
    EXPECT_TRUE(givenBack) << "kept " << (left - before) / 1024 << " MiB";
}

// The stored chat of a reply as long as the limit of small tables one after another (some 41,000
// of them) opened at its end: the tables seen there are drawn as tables soon after the reply's
// bubble is up, with the window answering. Its display was prepared whole first, every table's
// columns measured, and the bubble showed the reply's raw text, pipes and all, for 1.5 s and more.
TEST_F(MessageListTest, AStoredReplyOfManySmallTablesShowsTheTablesInViewSoonAfterItsBubble) {
    const QString text = manySmallTables(4150000);
    const auto [stored, reply] = storeAReplyCutAtTheLimit(text);
    // What parsing such a reply takes here and now, before it is opened and after (a text of the
    // same shape each time, which the parser's cache does not hand on): the bound follows this
    // machine's pace beside other work.
    const auto timeAParse = [&](const QString& end) {
        QElapsedTimer parsing;
        parsing.start();
        EXPECT_GT(MarkdownBlockParser::parse(text + end, false).size(), 30000);
        return parsing.elapsed();
    };
    qint64 parseMs = timeAParse(QStringLiteral("\nThe end."));
    GuiThreadPing ping;
    auto list = startAgainAtTheEnd();
    QElapsedTimer sinceBubble;
    QString lastKeySeen;
    const bool shown = waitUntil(
        [&] {
            MessageBubble* bubble = list->bubble(reply.id);
            if (!bubble)
                return false;
            if (!sinceBubble.isValid())
                sinceBubble.start();
            QWidget* viewport = list->scrollArea()->viewport();
            for (NativeMarkdownTableView* view : bubble->findChildren<NativeMarkdownTableView*>()) {
                NativeMarkdownTableCellView* cell = view->rowCount() > 1 ? view->cellView(1, 0) : nullptr;
                if (!cell || !cell->isVisible())
                    continue;
                const QRect inViewport(cell->mapTo(viewport, QPoint()), cell->size());
                if (viewport->rect().intersects(inViewport)) {
                    lastKeySeen = cell->content().text.string();
                    return true;
                }
            }
            return false;
        },
        60000);
    const qint64 afterMs = sinceBubble.isValid() ? sinceBubble.elapsed() : -1;
    parseMs = std::max(parseMs, timeAParse(QStringLiteral("\nThe very end.")));
    std::cout << "a table in view " << afterMs << " ms after the bubble, the reply parsed in " << parseMs
              << " ms; the GUI thread answered at worst " << ping.worstMs << " ms late\n";
    ASSERT_TRUE(shown);
    EXPECT_TRUE(lastKeySeen.startsWith(QStringLiteral("port "))) << lastKeySeen.toStdString();
    // Shown about as soon as the reply is parsed: 0.8 to 1.1 times its parse, now and then 1.3 (780
    // to 1,000 ms, a debug build beside other work). With every table's columns measured first,
    // 2.2 to 2.8 times (1,460 to 2,160 ms).
    EXPECT_LT(afterMs, parseMs * 3 / 2) << "parsed in " << parseMs << " ms";
    EXPECT_LT(ping.worstMs, kHungWindowMs);
}

// The same with one table as long as a reply may be, streamed into the open chat at full speed:
// once the chat is left, what streaming and showing it took is given back by itself. The
// allocator kept all of it (some 300 MB) for later use, and each thread of the shared pool that
// had prepared the reply's display kept the last text it parsed until it ended.
TEST_F(MessageListTest, AStreamedTableAsLongAsTheLimitGivesItsMemoryBackWhenItsChatIsLeft) {
    if (TestSupport::addressSanitized)
        GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
    QString table = QStringLiteral("| Step | Setting | Default |\n|---|---|---|\n");
    for (int n = 1; table.toUtf8().size() < BackendLimits::maxReplyTextBytes - 64 * 1024; ++n)
        table += QStringLiteral("| %1 | port of the service | 8080 |\n").arg(n);
    scriptInPieces(table);
    auto list = makeList(true);
    spin(300);
    malloc_trim(0);
    const qint64 before = residentKiB();
    const QUuid replyID = sendAndWaitForTheEnd(QStringLiteral("列出所有的设置"));
    ASSERT_FALSE(replyID.isNull());
    ASSERT_TRUE(waitUntil(
        [&] {
            MessageBubble* bubble = list->bubble(replyID);
            return bubble && bubble->assistantView()->segmentIDs() == QStringList{QStringLiteral("special-0")};
        },
        60000));
    spin(500);
    const qint64 shown = residentKiB();
    state->startNewSession();
    ASSERT_TRUE(waitUntil([&] { return list->bubble(replyID) == nullptr; }, 10000));
    qint64 left = shown;
    const bool givenBack = waitUntil(
        [&] {
            left = residentKiB();
            return left - before < 80 * 1024;
        },
        60000);
    std::cout << "resident memory: " << before / 1024 << " MiB before, " << shown / 1024 << " MiB shown, "
              << left / 1024 << " MiB left\n";
    // The chat's messages stay cached as text (8 MB for this reply), with what the allocator
    // cannot give back between what stays.
    EXPECT_TRUE(givenBack) << "kept " << (left - before) / 1024 << " MiB";
}

// A reply as long as the limit of small tables one after another (some 40,000 of them) streamed
// into the open chat at full speed: while it streams and once it is whole, the memory it takes
// at its peak stays within what a reply may take on screen. The stream outruns the preparation of
// its display, which then parsed megabytes that had come meanwhile in one go: the parser's nodes
// of them took some 200 MB for a moment, well over 300 MB at the peak in all.
TEST_F(MessageListTest, AStreamedReplyOfManySmallTablesAsLongAsTheLimitStaysWithinItsMemoryBound) {
    if (TestSupport::addressSanitized)
        GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
    // Its characters are its bytes.
    const QString text = manySmallTables(BackendLimits::maxReplyTextBytes - 64 * 1024);
    scriptInPieces(text);
    auto list = makeList(true);
    spin(300);
    malloc_trim(0);
    ASSERT_TRUE(resetPeakResident());
    const qint64 before = residentKiB();
    const QUuid replyID = sendAndWaitForTheEnd(QStringLiteral("列出所有的设置"));
    ASSERT_FALSE(replyID.isNull());
    ASSERT_TRUE(waitUntil(
        [&] {
            MessageBubble* bubble = list->bubble(replyID);
            return bubble && !bubble->assistantView()->isSettling() &&
                   bubble->assistantView()->segmentIDs().size() > 30000;
        },
        60000));
    spin(500);
    const qint64 peak = peakResidentKiB();
    std::cout << "resident memory: " << before / 1024 << " MiB before, " << residentKiB() / 1024 << " MiB shown, "
              << peak / 1024 << " MiB at the peak\n";
    // Parsed in stretches, 150 to 230 MiB over before (a debug build, the whole reply's last
    // preparation with it); parsed as it came, 380 to 410 MiB.
    EXPECT_LT(peak - before, 280 * 1024) << "took " << (peak - before) / 1024 << " MiB";
}

// Replies as long as a reply may be, each in another shape, streamed at full speed into a new
// chat in turn, each chat left for the next, twice round: every chat left gives back what
// streaming and showing its reply took, the last as the first. The allocator put each reply's
// large buffers in its heap, which kept what it could not give back between what stayed: 10 to
// 40 MB more after every such chat.
TEST_F(MessageListTest, LongRepliesStreamedInTurnGiveBackTheirMemoryWithoutCreeping) {
    if (TestSupport::addressSanitized)
        GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
    const qsizetype bytes = BackendLimits::maxReplyTextBytes - 64 * 1024;
    QString table = QStringLiteral("| Step | Setting | Default |\n|---|---|---|\n");
    for (int n = 1; table.size() < bytes; ++n)
        table += QStringLiteral("| %1 | port of the service | 8080 |\n").arg(n);
    QString prose;
    for (int n = 0; prose.size() < bytes; ++n) {
        prose += QStringLiteral("The story goes on and on, one more sentence after another. ") +
                 (n % 10 == 9 ? QStringLiteral("\n\n") : QString());
    }
    QString item = QStringLiteral("- ");
    while (item.size() < bytes)
        item += QStringLiteral("The item goes on and on, one more clause after another, ");
    const QList<std::pair<const char*, QString>> replies{
        {"one table", table}, {"prose", prose}, {"one list item", item}};
    auto list = makeList(true);
    spin(300);
    malloc_trim(0);
    const qint64 start = residentKiB();
    // What each shape's chat left in the first round.
    QHash<QString, qint64> leftFirst;
    for (int round = 0; round < 2; ++round) {
        for (const auto& [name, text] : replies) {
            SCOPED_TRACE(name);
            scriptInPieces(text);
            state->startNewSession();
            const QUuid replyID = sendAndWaitForTheEnd(QStringLiteral("讲一个很长的故事"));
            ASSERT_FALSE(replyID.isNull());
            ASSERT_TRUE(waitUntil(
                [&] {
                    MessageBubble* bubble = list->bubble(replyID);
                    return bubble && !bubble->assistantView()->segmentIDs().isEmpty();
                },
                60000));
            spin(1000);
            const qint64 shown = residentKiB();
            const QUuid sessionID = *state->activeSessionID();
            ASSERT_TRUE(waitUntil([&] { return !state->hasPendingPersist(sessionID); }, 30000));
            state->startNewSession();
            ASSERT_TRUE(waitUntil([&] { return list->bubble(replyID) == nullptr; }, 10000));
            // What the application gives back by itself once the pool is idle. Kept: the caches of
            // short texts and what the allocator cannot give back between what stays, 30 to 60 MiB
            // here (a debug build, more beside other work) after any of these chats, and no more
            // the second time round than the first. Each chat kept 10 to 40 MiB more than the one
            // before: the second round's chats 38 to 95 MiB more than the first's, 139 MiB at most.
            const auto keptLittle = [&](qint64 left) {
                const auto first = leftFirst.constFind(QString::fromLatin1(name));
                return left - start < 90 * 1024 && (first == leftFirst.cend() || left - *first < 25 * 1024);
            };
            qint64 left = shown;
            const bool givenBack = waitUntil(
                [&] {
                    left = residentKiB();
                    return keptLittle(left);
                },
                20000);
            std::cout << name << ": resident memory " << shown / 1024 << " MiB shown, " << left / 1024 << " MiB left ("
                      << start / 1024 << " MiB at first)\n";
            EXPECT_TRUE(givenBack) << "kept " << (left - start) / 1024 << " MiB, "
                                   << (round > 0 ? (left - leftFirst.value(QString::fromLatin1(name))) / 1024 : 0)
                                   << " MiB more than the first round";
            if (round == 0)
                leftFirst.insert(QString::fromLatin1(name), left);
        }
    }
}

// A valid stream that never ends, at full speed, in the list: the window keeps answering, and
// the reply ends at its size limit with the text that arrived kept and the warning under it.
TEST_F(MessageListTest, AReplyThatNeverEndsLeavesTheWindowAnsweringAndEndsAtTheLimitWithTheWarningUnder) {
    provider.setScript(endlessStory(0));
    auto list = makeList(true);
    QString shown;
    QObject watcher;
    ConversationTest::followShownText(*state, watcher, shown);
    GuiThreadPing ping;
    state->setQuestionInput(QStringLiteral("讲一个很长的故事"));
    state->sendTapped();
    ASSERT_FALSE(state->pendingReplyIDs().isEmpty());
    const bool ended = waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 180000);
    std::cout << "shown " << shown.size() << " characters; the GUI thread answered at worst " << ping.worstMs
              << " ms late\n";
    ASSERT_TRUE(ended) << shown.size() << " characters shown";
    EXPECT_LT(ping.worstMs, kHungWindowMs);
    // All the text that arrived is kept: what was shown and what came before the end.
    const QString kept = state->messages().last().text;
    EXPECT_TRUE(kept.startsWith(shown));
    EXPECT_GT(kept.toUtf8().size(), BackendLimits::maxReplyTextBytes - 64 * 1024);
    EXPECT_LE(kept.toUtf8().size(), BackendLimits::maxReplyTextBytes);
    const QString warning = LocalizationManager(*settings)
                                .localized(QStringLiteral("message.replyTooLong"))
                                .arg(BackendLimits::maxReplyTextBytes / (1024 * 1024));
    // The list goes before the state it shows, as the application's windows do: the check below
    // starts the state again, and the reply's display still being prepared would lay out a list
    // over the state that went.
    list.reset();
    expectKeptWithFailureUnder(kept, warning);
}

// Stop pressed while a reply that never ends streams at full speed, its text well grown: it takes
// effect at once (the click is not held up behind the stream), and the provider's request ends.
TEST_F(MessageListTest, StopEndsAReplyThatNeverEndsAtOnce) {
    provider.setScript(endlessStory(0));
    auto list = makeList(true);
    QString shown;
    QObject watcher;
    ConversationTest::followShownText(*state, watcher, shown);
    GuiThreadPing ping;
    state->setQuestionInput(QStringLiteral("讲一个很长的故事"));
    state->sendTapped();
    const bool grown = waitUntil([&] { return shown.size() >= 384 * 1024; }, 120000);
    ASSERT_TRUE(grown) << shown.size() << " characters shown; the GUI thread answered at worst " << ping.worstMs
                       << " ms late";
    // As a click does: through the event loop, behind whatever waits there.
    QElapsedTimer clock;
    clock.start();
    qint64 stoppedAfter = -1;
    QTimer::singleShot(0, state.get(), [&] {
        stoppedAfter = clock.elapsed();
        state->stopReply();
    });
    ASSERT_TRUE(waitUntil([&] { return stoppedAfter >= 0 && provider.endedResponses() == 1; }, 30000))
        << "stop ran after " << stoppedAfter << " ms";
    const qint64 providerEndedAfter = clock.elapsed();
    std::cout << "stop ran after " << stoppedAfter << " ms; the provider's request ended after " << providerEndedAfter
              << " ms; the GUI thread answered at worst " << ping.worstMs << " ms late\n";
    EXPECT_LT(stoppedAfter, kHungWindowMs);
    EXPECT_LT(ping.worstMs, kHungWindowMs);
    EXPECT_EQ(provider.abandonedResponses(), 1);
    EXPECT_TRUE(state->messages().last().displayStopped);
    EXPECT_FALSE(state->messages().last().text.isEmpty());
}

TEST_F(MessageListTest, AStreamingReplyRedrawsOnlyItsOwnBubble) {
    storeSession(6, QStringLiteral("会话"), QDateTime::currentDateTimeUtc());
    restart();
    auto list = makeList(true);
    spin(50);
    QHash<QUuid, int> before;
    for (const ChatMessage& message : state->messages()) {
        if (MessageBubble* bubble = list->bubble(message.id))
            before.insert(message.id, bubble->redrawCount());
    }
    ASSERT_FALSE(before.isEmpty());
    FakeProvider::Script script = FakeProvider::paced(50, 20, 30, QStringLiteral("流式文本 "));
    provider.setScript(script);
    sendAndWait(*state, QStringLiteral("继续"));
    spin(50);
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        EXPECT_EQ(list->bubble(it.key())->redrawCount(), it.value());
    const QUuid replyID = state->messages().last().id;
    EXPECT_GT(list->bubble(replyID)->redrawCount(), 5);
    // Every text of the list registers with the list's one coordinator.
    for (auto* text : list->findChildren<ConversationSelectableTextView*>())
        EXPECT_EQ(text->selectionCoordinator(), list->selectionCoordinator());
}

// A long reply streamed into the list piece by piece: the Tab stops of its parts are taken from the
// widgets each piece made, never by a walk through the whole reply again, and none of them is
// left in the window's Tab chain.
TEST_F(MessageListTest, AStreamingReplysTabStopsAreTakenFromItsNewPartsOnly) {
    storeSession(2, QStringLiteral("会话"), QDateTime::currentDateTimeUtc());
    restart();
    auto list = makeList(true);
    spin(50);
    const PanelState::SendContext context = commitSend(QStringLiteral("部署步骤"));
    const QList<qint64> checks = ViewTestSupport::growthPerPiece(
        ViewTestSupport::sectionsReply(40), 40,
        [&](const QString& text) {
            state->applyTextProgress(text, context.assistantID, context);
            QCoreApplication::processEvents();
        },
        [&] { return list->tabStopChecks(); });
    EXPECT_TRUE(ViewTestSupport::staysFlat(checks));

    MessageBubble* bubble = list->bubble(context.assistantID);
    ASSERT_NE(bubble, nullptr);
    EXPECT_GT(bubble->assistantView()->segmentViews().size(), 100);
    for (const QWidget* widget : bubble->findChildren<QWidget*>())
        EXPECT_FALSE(widget->focusPolicy() & Qt::TabFocus) << widget->metaObject()->className();
    EXPECT_GT(list->messageParts(context.assistantID).size(), 40);
}

// Fenced code streamed into the list the way a reply reaches it (through PanelState, whose text
// the list hands its bubble), through every prefix: after each piece the reply's bubble and its
// parts are as tall and sit where they do in a bubble given the same text at once, and again once
// the reply is stopped.
TEST_F(MessageListTest, FencedCodeStreamedThroughTheListIsDrawnAsTheSameTextDrawnAtOnce) {
    storeSession(2, QStringLiteral("会话"), QDateTime::currentDateTimeUtc());
    restart();
    auto list = makeList(true);
    spin(50);
    const auto parts = [](MessageBubble& bubble) {
        QList<QRect> frames{bubble.rect()};
        for (QWidget* view : bubble.assistantView()->segmentViews())
            frames.append(QRect(view->mapTo(&bubble, QPoint()), view->size()));
        return frames;
    };
    for (const auto& [name, utf8] : ViewTestSupport::kFencedReplies) {
        for (const qsizetype piece : {1, 3, 7}) {
            SCOPED_TRACE(std::string(name) + ", pieces of " + std::to_string(piece));
            const QString text = QString::fromUtf8(utf8);
            const PanelState::SendContext context = commitSend(QStringLiteral("代码"));
            for (qsizetype end = std::min(piece, text.size() + 1);; end = std::min(end + piece, text.size() + 1)) {
                const bool streaming = end <= text.size();
                if (streaming) {
                    state->applyTextProgress(text.left(end), context.assistantID, context);
                } else {
                    state->stopReply();
                    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }));
                }
                // The list settles what its cards asked for after they were placed.
                QCoreApplication::processEvents();
                MessageBubble* streamed = list->bubble(context.assistantID);
                ASSERT_NE(streamed, nullptr);
                MessageBubbleInputs same = streamed->inputs();
                same.message.id = QUuid::createUuid();
                MessageBubble whole(list->selectionCoordinator(), list.get());
                whole.setInputs(same);
                whole.show();
                whole.arrange(streamed->width());
                QCoreApplication::processEvents();
                const auto shownAs = [&] {
                    return QStringLiteral("streamed up to %1%2: \"%3\"")
                        .arg(end)
                        .arg(streaming ? "" : ", stopped")
                        .arg(QString(same.message.text).replace(QLatin1Char('\n'), QLatin1String("\\n")))
                        .toStdString();
                };
                ASSERT_EQ(streamed->arrange(streamed->width()), whole.arrange(streamed->width())) << shownAs();
                ASSERT_EQ(parts(*streamed), parts(whole)) << shownAs();
                if (!streaming)
                    break;
            }
        }
    }
}

// What the list draws of a reply depends on its text alone, never on the pieces it came in: fenced
// code streamed through PanelState in pieces of random sizes over many rounds (seeded, each round a
// new sequence of cuts), the stream that stands at a fence's first line of code ("…\n\n~~~\nraw")
// among them, is at every step drawn as the same text given at once, its cards as tall.
TEST_F(MessageListTest, FencedCodeStreamedInPiecesOfRandomSizesIsDrawnAsTheSameTextDrawnAtOnce) {
    storeSession(2, QStringLiteral("会话"), QDateTime::currentDateTimeUtc());
    restart();
    auto list = makeList(true);
    spin(50);
    const auto parts = [](MessageBubble& bubble) {
        QList<QRect> frames{bubble.rect()};
        for (QWidget* view : bubble.assistantView()->segmentViews())
            frames.append(QRect(view->mapTo(&bubble, QPoint()), view->size()));
        return frames;
    };
    QList<std::pair<std::string, QString>> streams;
    for (const auto& [name, utf8] : ViewTestSupport::kFencedReplies)
        streams.append({name, QString::fromUtf8(utf8)});
    streams.append({"standing at the first line of code", QStringLiteral("Before\n\n~~~\nraw")});
    std::mt19937 random(5011);
    int steps = 0;
    for (const auto& [name, text] : streams) {
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(name + ", round " + std::to_string(round));
            std::uniform_int_distribution<qsizetype> piece(1, 2 + round * 3);
            const PanelState::SendContext context = commitSend(QStringLiteral("代码"));
            std::string cuts;
            for (qsizetype end = 0; end < text.size();) {
                end = std::min(end + piece(random), text.size());
                cuts += " " + std::to_string(end);
                state->applyTextProgress(text.left(end), context.assistantID, context);
                QCoreApplication::processEvents();
                MessageBubble* streamed = list->bubble(context.assistantID);
                ASSERT_NE(streamed, nullptr);
                MessageBubbleInputs same = streamed->inputs();
                same.message.id = QUuid::createUuid();
                MessageBubble whole(list->selectionCoordinator(), list.get());
                whole.setInputs(same);
                whole.show();
                whole.arrange(streamed->width());
                QCoreApplication::processEvents();
                ++steps;
                ASSERT_EQ(streamed->arrange(streamed->width()), whole.arrange(streamed->width()))
                    << "pieces ended at" << cuts;
                ASSERT_EQ(parts(*streamed), parts(whole)) << "pieces ended at" << cuts;
            }
            state->stopReply();
            ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }));
        }
    }
    EXPECT_GT(steps, 700);
}

// A reply whose end arrives while most of its text has not been shown yet (a provider faster
// than the window, a reply cut at its size limit): the window keeps answering while the rest is
// shown, and the reply then ends as the same text drawn at once (its parts' ids, texts and places,
// its height and its look). Stopped meanwhile or left (a quit, a sign-out), it keeps all that had
// arrived, shown yet or not.
TEST_F(MessageListTest, AReplyThatEndsFarBehindWhatIsShownKeepsTheWindowAnsweringAndIsDrawnAsAtOnce) {
    storeSession(2, QStringLiteral("会话"), QDateTime::currentDateTimeUtc());
    restart();
    auto list = makeList(true);
    spin(50);
    // Without a table the stream's own parse is kept at the end; with one, the table's stream.
    QString plain;
    for (int n = 1; n <= 200; ++n)
        plain += QStringLiteral("## 第 %1 节\n\n").arg(n) + ViewTestSupport::paragraphsReply(3) +
                 QStringLiteral(
                     "- 端口：%1\n- 线程：4\n\n```sh\nservice --port %1\n```\n\n> 注意 %1\n\n"
                     "<zumvel_copy>service --check %1</zumvel_copy>\n\n")
                     .arg(n);
    enum class Ending { whole, stop, leave };
    const struct {
        const char* name;
        QString text;
        Ending ending;
    } cases[] = {
        {"without tables, ends by itself", plain, Ending::whole},
        {"with tables, ends by itself", ViewTestSupport::sectionsReply(900), Ending::whole},
        {"stopped while shown", plain, Ending::stop},
        {"left while shown", plain, Ending::leave},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.text.size(), 64 * 1024);
        const PanelState::SendContext context = commitSend(QStringLiteral("部署步骤"));
        QString shown;
        QObject watcher;
        QObject::connect(state.get(), &PanelState::activeStreamingAssistantMessageChanged, &watcher, [&] {
            if (const auto message = state->activeStreamingAssistantMessage(); message && !message->text.isEmpty())
                shown = message->text;
        });
        GuiThreadPing ping;
        // The whole reply and its end (here its size limit, as for a provider too fast for the
        // window) arrive in one turn, the first piece of it shown.
        state->queueTextProgress(c.text.left(2000), context);
        state->queueTextProgress(c.text, context);
        state->handleSendFailure({QStringLiteral("Backend"), 413, QStringLiteral("The reply passed its limit."), {}},
                                 context);
        if (c.ending == Ending::stop) {
            ASSERT_FALSE(state->pendingReplyIDs().isEmpty()) << "the reply ended before its text was shown";
            state->stopReply();
        } else if (c.ending == Ending::leave) {
            state->leaveRunningReplies(PanelState::Leaving::quit);
        }
        ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 60000));
        const ChatMessage reply = state->messages().last();
        ASSERT_EQ(reply.id, context.assistantID);
        if (c.ending == Ending::stop) {
            EXPECT_TRUE(reply.displayStopped);
            EXPECT_EQ(reply.text.trimmed(), c.text.trimmed()) << shown.size() << " characters shown at the stop";
            continue;
        }
        EXPECT_EQ(reply.text, c.text.trimmed());
        EXPECT_LT(ping.worstMs, kHungWindowMs);
        if (c.ending == Ending::leave)
            continue;

        QCoreApplication::processEvents();
        MessageBubble* streamed = list->bubble(context.assistantID);
        ASSERT_NE(streamed, nullptr);
        MessageBubbleInputs same = streamed->inputs();
        ASSERT_FALSE(same.isPending);
        // A reply of this many parts in the list makes only those near what is seen, the others
        // standing in by an estimated height, and lets those far behind go again, their measured
        // heights kept: scrolled through, every part is made and measured as it comes into view.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !streamed->assistantView()->isSettling(); }, 60000));
        QScrollBar* bar = list->scrollArea()->verticalScrollBar();
        const auto scrollTo = [&](int value) {
            bar->setValue(value);
            QCoreApplication::processEvents();
        };
        scrollTo(0);
        for (int step = 0; step < 5000 && bar->value() < bar->maximum(); ++step)
            scrollTo(bar->value() + list->scrollArea()->viewport()->height() / 2);
        ASSERT_EQ(bar->value(), bar->maximum());
        ConversationTextSelectionCoordinator coordinator;
        MessageBubble whole(&coordinator, list.get());
        whole.setInputs(same);
        whole.show();
        const int width = streamed->width();
        // A long reply's display is prepared off the GUI thread, the new bubble's too, whose parts
        // are then made a few a turn: the 4,500 of the reply with tables took some 80 s under the
        // address sanitizer.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return streamed->assistantView()->segmentIDs() == whole.assistantView()->segmentIDs(); }, 240000))
            << streamed->assistantView()->segmentIDs().size() << " parts against "
            << whole.assistantView()->segmentIDs().size();
        // The cards settle their heights after they were placed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return streamed->arrange(width) == whole.arrange(width); }))
            << streamed->arrange(width) << " px against " << whole.arrange(width);
        const int height = whole.arrange(width);
        whole.resize(width, height);
        ASSERT_TRUE(QTest::qWaitFor([&] { return streamed->height() == height; })) << streamed->height();
        // Every part made where the reply is seen (its first screenfuls, then its last) is the
        // same part at the same place as in the reply drawn at once, and those screenfuls look the
        // same (the whole of it would be a huge image).
        const QList<QWidget*> b = whole.assistantView()->segmentViews();
        ASSERT_EQ(b.size(), whole.assistantView()->segmentIDs().size());
        QHash<std::pair<int, int>, QWidget*> wholeAt;
        for (QWidget* part : b)
            wholeAt.insert({part->mapTo(&whole, QPoint()).y(), part->height()}, part);
        for (const QRect& area : {QRect(0, 0, width, 600), QRect(0, height - 600, width, 600)}) {
            scrollTo(area.y() == 0 ? bar->value() + int(list->bubbleRectInViewport(context.assistantID)->top())
                                   : bar->maximum());
            const QList<QWidget*> a = streamed->assistantView()->segmentViews();
            ASSERT_FALSE(a.isEmpty());
            for (QWidget* part : a) {
                const int top = part->mapTo(streamed, QPoint()).y();
                QWidget* same = wholeAt.value({top, part->height()});
                ASSERT_NE(same, nullptr) << "part at " << top;
                ASSERT_EQ(QRect(part->mapTo(streamed, QPoint()), part->size()),
                          QRect(same->mapTo(&whole, QPoint()), same->size()));
                if (auto* text = qobject_cast<ConversationSelectableTextView*>(part)) {
                    ASSERT_TRUE(TestSupport::sameDocuments(
                        text->document(), static_cast<ConversationSelectableTextView*>(same)->document()))
                        << "part at " << top;
                }
            }
            const QImage mine = streamed->grab(area).toImage();
            const QImage theirs = whole.grab(area).toImage();
            EXPECT_TRUE(mine == theirs) << "at " << area.y();
            if (area.y() > 0)
                mine.save(ViewTestSupport::screenshotPath(
                    QStringLiteral("reply-ended-far-behind-") + QString::fromUtf8(c.name).replace(' ', '-').remove(','),
                    ColorScheme::light));
        }
    }
}

// A reply of which much more has arrived than is shown (a provider faster than the window) is shown
// whole at the next application once what arrived is long, its display then prepared off the GUI
// thread: shown 16 K at a time, each application paced by its cost, its end was told seconds after
// the provider's on a loaded machine or with a screen reader.
TEST_F(MessageListTest, AReplyOfWhichMuchHasArrivedIsShownWholeAtTheNextApplication) {
    storeSession(2, QStringLiteral("会话"), QDateTime::currentDateTimeUtc());
    restart();
    auto list = makeList(true);
    spin(50);
    const QString text = ViewTestSupport::sectionsReply(900);
    ASSERT_GT(text.size(), 96 * 1024);
    const PanelState::SendContext context = commitSend(QStringLiteral("部署步骤"));
    QList<qsizetype> shown;
    QObject watcher;
    QObject::connect(state.get(), &PanelState::activeStreamingAssistantMessageChanged, &watcher, [&] {
        if (const auto message = state->activeStreamingAssistantMessage(); message && !message->text.isEmpty())
            shown.append(message->text.size());
    });
    state->queueTextProgress(text.left(2000), context);
    state->queueTextProgress(text, context);
    ASSERT_TRUE(waitUntil([&] { return !shown.isEmpty() && shown.last() >= text.trimmed().size(); }, 60000));
    EXPECT_LE(shown.size(), 2) << "shown in " << shown.size() << " applications";
    state->stopReply();
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }));
}

// A table whose rows have all arrived, each line ended, while the provider pauses: every row is on
// screen in the pause, the last one too, small or long (prepared off the GUI thread). A row whose
// line is still arriving is held back, and the line break that ends the last row was trimmed from
// the text shown, so that the last row waited for the reply's end. A row cut in the pause still
// waits for the rest of its line.
TEST_F(MessageListTest, ATablesLastRowIsShownWhileTheProviderPauses) {
    const QString header = QStringLiteral("| # | Row |\n|---|---|\n");
    const QString twoRows = header + QStringLiteral("| 1 | row one |\n| 2 | row two |\n");
    QString longTable = header;
    for (int n = 1; longTable.size() < 400 * 1024; ++n)
        longTable += QStringLiteral("| %1 | row %1 of a long table |\n").arg(n);
    const QStringList rowThree{QStringLiteral("3"), QStringLiteral("row three")};
    const struct {
        const char* name;
        QString text;  // what comes before the pause
        int pieceLength;
        qsizetype rows;  // shown in the pause, the header's with them
        QStringList last;
    } cases[] = {
        {"three rows in one piece", twoRows + QStringLiteral("| 3 | row three |\n"), 1 << 20, 4, rowThree},
        {"a table of 400 KB in pieces", longTable + QStringLiteral("| 3 | row three |\n"), 4000,
         longTable.count(QLatin1Char('\n')), rowThree},
        {"the last row cut short",
         twoRows + QStringLiteral("| 3 | row th"),
         1 << 20,
         3,
         {QStringLiteral("2"), QStringLiteral("row two")}},
    };
    auto list = makeList(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state->startNewSession();
        FakeProvider::Script script;
        for (qsizetype at = 0; at < c.text.size(); at += c.pieceLength)
            script.text.append(c.text.mid(at, c.pieceLength));
        script.pauseAfterPieces = int(script.text.size());
        script.pauseMs = 10 * 60 * 1000;
        // The rest of a row cut short, and a row more.
        script.text.append(QStringLiteral("ree |\n| 4 | after the pause |\n"));
        provider.setScript(script);
        state->setQuestionInput(QStringLiteral("列一张表"));
        state->sendTapped();
        ASSERT_EQ(state->pendingReplyIDs().size(), 1);
        const QUuid replyID = state->pendingReplyIDs().first();
        const auto shownRows = [&]() -> QList<NativeMarkdownTableViewModel::Row> {
            MessageBubble* bubble = list->bubble(replyID);
            auto* table = bubble ? bubble->findChild<NativeMarkdownTableView*>() : nullptr;
            return table && table->currentModel() ? table->currentModel()->rows
                                                  : QList<NativeMarkdownTableViewModel::Row>();
        };
        // All that came is in the reply, and its table shows what it is to show.
        const bool shownAll = waitUntil(
            [&] {
                const auto streaming = state->activeStreamingAssistantMessage();
                const QList<NativeMarkdownTableViewModel::Row> shown = shownRows();
                return streaming && streaming->text.trimmed() == c.text.trimmed() && shown.size() == c.rows &&
                       shown.last().cells == c.last;
            },
            10000);
        const QList<NativeMarkdownTableViewModel::Row> shown = shownRows();
        EXPECT_TRUE(shownAll)
            << "shown in the pause: " << shown.size() << " of " << c.rows << " rows, the last \""
            << (shown.isEmpty() ? QString() : shown.last().cells.join(QStringLiteral(" | "))).toStdString() << "\"";
        EXPECT_TRUE(state->pendingReplyIDs().contains(replyID));
        if (c.rows < 100)
            ViewTestSupport::saveScreenshot(
                *list, QStringLiteral("message-list-table-in-a-pause-%1").arg(&c - cases + 1), ColorScheme::light);
        state->stopReply();
        ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }));
        EXPECT_TRUE(state->messages().last().text == c.text.trimmed());
    }
}

TEST_F(MessageListTest, ExpansionFollowsTheConversation) {
    QStringList lines;
    for (int i = 0; i < 14; ++i)
        lines << QStringLiteral("第 %1 行内容").arg(i + 1);
    FakeProvider::Script script;
    script.text = {QStringLiteral("收到。")};
    provider.setScript(script);
    auto list = makeList(true);
    sendAndWait(*state, lines.join(QLatin1Char('\n')));
    const QUuid questionID = state->messages().at(state->messages().size() - 2).id;
    ASSERT_TRUE(waitUntil([&] { return list->bubble(questionID) && list->bubble(questionID)->userView(); }));
    UserMessageBubbleView* view = list->bubble(questionID)->userView();
    ASSERT_TRUE(view->isCollapsed());
    const double collapsedHeight = list->bubbleRectInViewport(questionID)->height();
    QTest::mouseClick(view->toggle(), Qt::LeftButton, {}, QPoint(view->toggle()->width() - 5, 5));
    EXPECT_TRUE(state->expandedUserMessageIDs().contains(questionID));
    EXPECT_FALSE(view->isCollapsed());
    // The list follows the bubble's height as it moves.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return list->bubbleRectInViewport(questionID)->height() > collapsedHeight + 100; }, 10000));
}

TEST_F(MessageListTest, TappingAnImageTwiceOpensTwoPreviews) {
    FakeProvider::Script script;
    script.text = {QStringLiteral("这是一张图片。")};
    provider.setScript(script);
    auto list = makeList(true);
    QList<ImagePreviewItem> opened;
    QObject::connect(list.get(), &FloatingPanelMessagesView::imagePreviewRequested, list.get(),
                     [&](const ImagePreviewItem& item) { opened.append(item); });
    state->addPastedImages({ViewTestSupport::sampleImage({64, 48}, Qt::darkBlue, Qt::cyan)});
    sendAndWait(*state, QStringLiteral("看看这张图"));
    const QUuid questionID = state->messages().at(state->messages().size() - 2).id;
    ASSERT_TRUE(waitUntil([&] { return list->bubble(questionID) && list->bubble(questionID)->userView(); }));
    UserMessageBubbleView* view = list->bubble(questionID)->userView();
    ASSERT_EQ(view->chips().size(), 1);
    auto* thumbnail = view->chips().first()->findChild<QAbstractButton*>(QStringLiteral("thumbnail"));
    ASSERT_NE(thumbnail, nullptr);
    QTest::mouseClick(thumbnail, Qt::LeftButton, {}, QPoint(26, 26));
    QTest::mouseClick(thumbnail, Qt::LeftButton, {}, QPoint(26, 26));
    ASSERT_EQ(opened.size(), 2);
    EXPECT_NE(opened[0].id, opened[1].id);
    EXPECT_EQ(opened[0].image.size(), QSize(64, 48));
}
