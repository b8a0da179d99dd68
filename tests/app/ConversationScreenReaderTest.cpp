// What a user hears of a conversation through a real screen reader: Orca runs on the test
// session's accessibility bus beside the floating panel, the keys are real key presses (XTest),
// and what Orca says is read from its debug output. Orca keeps its own default preferences.
#include "AccessibleReading.h"
#include "ScreenReaderFixture.h"
#include "WidgetTestSupport.h"
#include "XTestDriver.h"
#include "conversation_view/AssistantMessageView.h"
#include "conversation_view/AssistantSpecialBlockCard.h"
#include "conversation_view/NativeMarkdownTableView.h"
#include "floating_panel/ComposerTextEditor.h"
#include "floating_panel/FloatingHistorySessionRow.h"
#include "floating_panel/FloatingHistorySidebarView.h"
#include "ui_kit/KeyboardFocus.h"
#include "ui_kit/VirtualRowList.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QScrollArea>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <iostream>
#include <optional>

using ConversationTest::waitUntil;

namespace {

// A reply with a paragraph, a code block and a table.
const QString kQuestion = QStringLiteral("端口怎么设置？");
const QString kParagraph = QStringLiteral("按下表设置端口。");
const QString kCode = QStringLiteral("service --port 8080");
const QString kReply = kParagraph + QStringLiteral("\n\n```bash\n") + kCode +
                       QStringLiteral("\n```\n\n| 名称 | 值 |\n| --- | --- |\n| 端口 | 8080 |\n| 线程 | 4 |\n");

double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

class ConversationScreenReaderTest : public ScreenReaderFixture {
protected:
    void TearDown() override {
        keepTranscript(QStringLiteral("conversation_view"), QStringLiteral("orca-conversation"));
        ScreenReaderFixture::TearDown();
    }

    // The panel over the stored exchange, active, with Orca started; then into the list with Tab,
    // which lands on the last message, the reply, and Orca reads its paragraph.
    void tabIntoReplyWithOrca() {
        openPanel(2);
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(xtest.isOpen());
        panel->activateWindow();
        ASSERT_TRUE(waitUntil([&] { return panel->isActiveWindow() && QApplication::focusWidget(); }));
        const QString started = orca.start({});
        ASSERT_TRUE(started.isEmpty()) << started.toStdString();
        ASSERT_TRUE(tabUntil([&](QWidget* focused) { return list->isAncestorOf(focused); }, 12))
            << "Tab never reached the conversation";
        ASSERT_TRUE(orca.waitForSpoken(saying(kParagraph), 20000)) << said();
    }
    // The keyboard in the shown panel's composer, and Orca started there once it has said the field.
    void startOrcaInTheComposer() {
        auto* editor = panel->findChild<ComposerTextEditor*>();
        ASSERT_NE(editor, nullptr);
        panel->activateWindow();
        editor->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(waitUntil([&] { return panel->isActiveWindow() && editor->hasFocus(); }));
        const QString started = orca.start({});
        ASSERT_TRUE(started.isEmpty()) << started.toStdString();
        ASSERT_TRUE(orca.waitForSpoken(saying(editor->accessibleName()), 20000)) << said();
    }
    // The panel over no conversation, in front, and Orca started once it has met the window and
    // the field the keyboard starts in.
    void openPanelWithOrcaInTheComposer() {
        openPanel(0);
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(xtest.isOpen());
        startOrcaInTheComposer();
    }
    // Presses the key and waits until Orca says something that satisfies the condition.
    bool press(const QString& key, const std::function<bool(const QString&)>& condition) {
        orca.clear();
        return xtest.key(key) && orca.waitForSpoken(condition, 20000);
    }
    // Presses Tab until the focus is where the condition wants it (at most `presses` times).
    bool tabUntil(const std::function<bool(QWidget*)>& condition, int presses) {
        for (int pressed = 0; pressed < presses && !condition(QApplication::focusWidget()); ++pressed) {
            QWidget* before = QApplication::focusWidget();
            orca.clear();
            if (!xtest.key(QStringLiteral("Tab")) || !waitUntil([&] { return QApplication::focusWidget() != before; }))
                return false;
        }
        return condition(QApplication::focusWidget());
    }
    // What Orca said from its start, one utterance a line.
    std::string said() const { return orca.transcript().join(QLatin1Char('\n')).toStdString(); }
    static std::function<bool(const QString&)> saying(const QString& text) {
        return [text](const QString& line) { return line.contains(text); };
    }
    // Whether the utterances since the last key hold `first` and, at or after it, `then`.
    bool saidInOrder(const QString& first, const QString& then) const {
        const QStringList lines = orca.spoken();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const qsizetype at = lines[i].indexOf(first);
            if (at < 0)
                continue;
            if (lines[i].indexOf(then, at + first.size()) >= 0)
                return true;
            for (qsizetype j = i + 1; j < lines.size(); ++j)
                if (lines[j].contains(then))
                    return true;
        }
        return false;
    }

    XTestDriver xtest;
};

}  // namespace

// While a long reply with tables and code streams in, beside four busy processes: Tabs pressed half
// a second apart through an earlier reply's parts are each spoken, the median within 300 ms of the
// key, and characters typed into the composer are echoed, the median within 300 ms too.
TEST_F(ConversationScreenReaderTest, FocusChangesAndTypedCharactersAreSpokenPromptlyWhileAReplyStreams) {
    const QString earlier = kParagraph + QStringLiteral("\n\n```bash\n") + kCode +
                            QStringLiteral("\n```\n\n改完重启服务。\n\n```bash\nservice --reload\n```\n\n检查日志。");
    const auto [question, reply] = storeExchange(QStringLiteral("设置"), kQuestion, earlier);
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(tabIntoReplyWithOrca());
    const QList<QWidget*> parts = list->messageParts(reply.id);
    ASSERT_GE(parts.size(), 4);
    ASSERT_EQ(QApplication::focusWidget(), parts.first());

    const double loadBefore = BusyProcesses::loadAverage();
    constexpr int busyCount = 4;
    BusyProcesses busy(busyCount);
    ASSERT_EQ(busy.running(), busyCount);
    FakeProvider::Script script;
    script.text = AccessibleReading::streamedReplyPieces(10800);
    script.pieceDelayMs = 100;
    script.paced = true;
    provider.setScript(script);
    state->setQuestionInput(QStringLiteral("配置文件怎么用？"));
    state->sendTapped();
    ASSERT_FALSE(state->pendingReplyIDs().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return state->activeStreamingAssistantMessage().has_value(); }, 20000));

    // Back and forth through the earlier reply's parts, a key every half second (or as soon as the
    // last one was spoken, when that took longer).
    std::vector<double> tabs;
    QStringList unspoken;
    qsizetype at = 0;
    bool forward = true;
    for (int press = 0; press < 10; ++press) {
        if (at == parts.size() - 1)
            forward = false;
        else if (at == 0)
            forward = true;
        at += forward ? 1 : -1;
        QWidget* target = parts.at(at);
        orca.clear();
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(xtest.key(forward ? QStringLiteral("Tab") : QStringLiteral("Shift+Tab")));
        ASSERT_TRUE(TestSupport::waitUntilAnswering([&] { return QApplication::focusWidget() == target; }, 5000))
            << "the keys did not reach part " << at;
        const QString awaited = AccessibleReading::firstSaidOf(target);
        ASSERT_FALSE(awaited.isEmpty()) << "part " << at << " reads as nothing";
        if (orca.waitForSpoken(saying(awaited), 5000))
            tabs.push_back(double(clock.elapsed()));
        else
            unspoken << awaited;
        TestSupport::spin(std::max(0, 500 - int(clock.elapsed())));
    }

    // Into the composer, then eight characters typed, one every 150 ms.
    auto* editor = panel->findChild<ComposerTextEditor*>();
    ASSERT_NE(editor, nullptr);
    // By the key a user takes there from inside a message.
    orca.clear();
    ASSERT_TRUE(xtest.key(QStringLiteral("Escape")));
    ASSERT_TRUE(waitUntil([&] { return editor->hasFocus(); }));
    ASSERT_TRUE(orca.waitForSpoken(saying(editor->accessibleName()), 10000)) << said();
    std::vector<double> echoes;
    QStringList unechoed;
    for (const QChar typed : QStringLiteral("kqwzxjvb")) {
        const QString letter(typed);
        orca.clear();
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(xtest.key(letter));
        const auto echoed = [&](const QString& line) {
            return line.trimmed().compare(letter, Qt::CaseInsensitive) == 0;
        };
        if (orca.waitForSpoken(echoed, 5000))
            echoes.push_back(double(clock.elapsed()));
        else
            unechoed << letter;
        TestSupport::spin(std::max(0, 150 - int(clock.elapsed())));
    }
    const bool streamedThroughout = !state->pendingReplyIDs().isEmpty();
    // The goal (300 ms) is for Orca as a user runs it. Here it writes its debug output, the only
    // way to know what it said, which makes it ask several times as much of this process for each
    // thing it says: twice the goal. And on a machine loaded beyond its processors by other work
    // (a shared build machine), the reader and this process wait for a processor in turn on every
    // question and answer: the bound grows with that load. It counts from the start what wants a
    // processor while the keys are measured, as a minute's average has barely seen it yet: the
    // load before, the four busy processes, this process and the reader. (On a machine of two
    // processors they alone overload it three times.)
    const double load = std::max(BusyProcesses::loadAverage(), loadBefore + busyCount + 2);
    const double overload = std::max(1.0, load / std::max(1, QThread::idealThreadCount()));
    const double bound = 2 * 300 * overload;
    const double tabMedian = median(tabs);
    const double echoMedian = median(echoes);
    std::cout << "[ orca     ] load " << load << " on " << QThread::idealThreadCount() << " processors, bound " << bound
              << " ms\n"
              << "[ orca     ] Tab half a second apart while a reply streams beside four busy processes: "
              << tabs.size() << " of " << tabs.size() + unspoken.size() << " spoken, median " << tabMedian
              << " ms, worst " << (tabs.empty() ? -1 : *std::max_element(tabs.begin(), tabs.end()))
              << " ms; typed characters echoed: " << echoes.size() << " of " << echoes.size() + unechoed.size()
              << ", median " << echoMedian << " ms, worst "
              << (echoes.empty() ? -1 : *std::max_element(echoes.begin(), echoes.end())) << " ms" << std::endl;
    RecordProperty("tab_median_ms", int(tabMedian));
    RecordProperty("echo_median_ms", int(echoMedian));
    EXPECT_TRUE(streamedThroughout) << "the reply ended before the keys were done: the figures are not of a stream";
    EXPECT_TRUE(unspoken.isEmpty()) << "not spoken: " << unspoken.join(QStringLiteral(" | ")).toStdString() << "\n"
                                    << said();
    EXPECT_GE(tabMedian, 0);
    EXPECT_LE(tabMedian, bound);
    EXPECT_TRUE(unechoed.isEmpty()) << "not echoed: " << unechoed.join(QStringLiteral(" ")).toStdString() << "\n"
                                    << said();
    EXPECT_GE(echoMedian, 0);
    EXPECT_LE(echoMedian, bound);
    state->stopReply();
    waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 20000);
}

// Moving through a question and a reply by keys, Orca says who wrote each message before its
// text, what the code block's Copy button copies, and reads every cell of the table with its
// column's header as the arrows reach it.
TEST_F(ConversationScreenReaderTest, EachSpeakerTheCodeCopyAndEveryTableCellWithItsHeaderAreSpoken) {
    storeExchange(QStringLiteral("设置"), kQuestion, kReply);
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(tabIntoReplyWithOrca());
    const LocalizationManager& texts = LocalizationManager::shared();
    const QString you = texts.localized(QStringLiteral("message.speaker.user"));
    const QString assistant = texts.localized(QStringLiteral("message.speaker.assistant"));

    // Who said it, then what was said.
    ASSERT_TRUE(press(QStringLiteral("Up"), saying(kQuestion))) << said();
    EXPECT_TRUE(saidInOrder(you, kQuestion)) << orca.spoken().join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(press(QStringLiteral("Down"), saying(kParagraph))) << said();
    EXPECT_TRUE(saidInOrder(assistant, kParagraph)) << orca.spoken().join(QLatin1Char('\n')).toStdString();

    // The code block's Copy button says what it copies; then the code itself.
    const QString copiesCode = texts.localized(QStringLiteral("message.copyCodeA11y"));
    ASSERT_TRUE(tabUntil(
        [](QWidget* focused) {
            QWidget* card = focused;
            while (card && !qobject_cast<AssistantSpecialBlockCard*>(card))
                card = card->parentWidget();
            return card && focused->objectName() == QStringLiteral("copyButton");
        },
        3))
        << said();
    ASSERT_TRUE(orca.waitForSpoken(saying(copiesCode), 20000)) << said();
    EXPECT_TRUE(saidInOrder(texts.localized(QStringLiteral("message.copy")), copiesCode));
    ASSERT_TRUE(press(QStringLiteral("Tab"), saying(kCode))) << said();

    // Tab reaches the table once; the arrows move from cell to cell.
    ASSERT_TRUE(tabUntil([](QWidget* focused) { return qobject_cast<NativeMarkdownTableView*>(focused); }, 4))
        << said();
    ASSERT_TRUE(orca.waitForSpoken(saying(QStringLiteral("名称")), 20000)) << said();
    // Down reaches a row, read whole (its first cell to its last, in one utterance or several);
    // across it, each cell is read with its column's header before it (Orca 48 says the header
    // and the cell apart). The next key waits until all of it was said.
    const struct {
        const char* key;
        QString first;
        QString then;
    } walk[] = {
        {"Down", QStringLiteral("端口"), QStringLiteral("8080")},
        {"Right", QStringLiteral("值"), QStringLiteral("8080")},
        {"Left", QStringLiteral("名称"), QStringLiteral("端口")},
        {"Down", QStringLiteral("线程"), QStringLiteral("4")},
        {"Right", QStringLiteral("值"), QStringLiteral("4")},
        {"Left", QStringLiteral("名称"), QStringLiteral("线程")},
    };
    for (const auto& step : walk) {
        EXPECT_TRUE(press(QString::fromLatin1(step.key), saying(step.then)) && saidInOrder(step.first, step.then))
            << step.key << " to " << step.then.toStdString() << "\n"
            << said();
    }

    // On to the reply's own Copy button, which copies the whole reply.
    ASSERT_TRUE(tabUntil(
        [](QWidget* focused) {
            return focused && focused->objectName() == QStringLiteral("copyButton") &&
                   focused->parentWidget()->objectName() == QStringLiteral("actionRow");
        },
        4))
        << said();
    EXPECT_TRUE(orca.waitForSpoken(saying(texts.localized(QStringLiteral("message.copyReplyA11y"))), 20000)) << said();
}

// A reply that ends while the keyboard is in the composer: Orca says that it ended, soon after its
// end. What it says after the end is kept with the time it came, for the record.
TEST_F(ConversationScreenReaderTest, AReplyThatEndsWhileTheKeyboardIsInTheComposerIsSaidToHaveEnded) {
    openPanelWithOrcaInTheComposer();
    ASSERT_FALSE(HasFailure());
    auto* editor = panel->findChild<ComposerTextEditor*>();
    const QString ended = LocalizationManager::shared().localized(QStringLiteral("message.replyEndedA11y"));
    ASSERT_FALSE(ended.isEmpty());

    FakeProvider::Script script;
    script.text = AccessibleReading::streamedReplyPieces(2400);
    script.firstDelayMs = 500;
    script.pieceDelayMs = 20;
    script.paced = true;
    provider.setScript(script);
    const double loadBefore = BusyProcesses::loadAverage();
    QElapsedTimer clock;
    std::optional<qint64> endedAt;
    QObject watch;
    QObject::connect(state.get(), &PanelState::pendingReplyIDsChanged, &watch, [&] {
        if (state->pendingReplyIDs().isEmpty() && clock.isValid() && !endedAt)
            endedAt = clock.elapsed();
    });
    state->setQuestionInput(QStringLiteral("配置文件怎么用？"));
    clock.start();
    state->sendTapped();
    ASSERT_FALSE(state->pendingReplyIDs().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return state->activeStreamingAssistantMessage().has_value(); }, 20000));
    orca.clear();
    ASSERT_TRUE(waitUntil([&] { return endedAt.has_value(); }, 60000)) << "the reply never ended";
    // Every utterance from here on, with the time it was read after the end.
    QStringList timed;
    std::optional<qint64> saidAt;
    qsizetype seen = 0;
    waitUntil(
        [&] {
            const QStringList lines = orca.spoken();
            for (; seen < lines.size(); ++seen) {
                const qint64 after = clock.elapsed() - *endedAt;
                timed << QStringLiteral("+%1 ms: %2").arg(after).arg(lines.at(seen));
                if (!saidAt && lines.at(seen).contains(ended))
                    saidAt = after;
            }
            return saidAt.has_value();
        },
        10000);
    std::cout << "[ orca     ] at the reply's end:\n" << timed.join(QLatin1Char('\n')).toStdString() << std::endl;
    ASSERT_TRUE(saidAt.has_value()) << "never said \"" << ended.toStdString() << "\"\n" << said();
    // Within a second of the end, or as much more as a machine loaded beyond its processors makes
    // every question of the reader wait (see the keys' test above).
    const double load = std::max(BusyProcesses::loadAverage(), loadBefore);
    const double overload = std::max(1.0, load / std::max(1, QThread::idealThreadCount()));
    RecordProperty("reply_end_said_ms", int(*saidAt));
    EXPECT_LE(double(*saidAt), 1000 * overload) << "load " << load;
    // The keyboard stayed where it was.
    EXPECT_TRUE(editor->hasFocus());
}

// A reply that fails, after an error from the provider or partway, or that the user stops, while the
// keyboard is in the composer: Orca says that it failed, with the line the reply shows of why, or
// that it was stopped; never that it finished.
TEST_F(ConversationScreenReaderTest, AFailedOrStoppedReplyIsSaidToHaveFailedOrStoppedWithItsLine) {
    openPanelWithOrcaInTheComposer();
    ASSERT_FALSE(HasFailure());
    auto* editor = panel->findChild<ComposerTextEditor*>();
    const LocalizationManager& texts = LocalizationManager::shared();
    const QString finished = texts.localized(QStringLiteral("message.replyEndedA11y"));
    // The line the ended reply shows of why it failed: its text, or the line under what came.
    const auto failureLine = [&] {
        const ChatMessage reply = state->messages().constLast();
        return reply.isError ? reply.text.trimmed() : reply.warningText.value_or(QString()).trimmed();
    };
    struct Case {
        const char* what;
        FakeProvider::Script script;
        bool stop;
        std::function<QString()> said;
    };
    FakeProvider::Script error;
    error.errorStatus = 500;
    error.errorMessage = QStringLiteral("the model is overloaded");
    FakeProvider::Script dropped;
    dropped.text = AccessibleReading::streamedReplyPieces(400);
    dropped.dropAfterPieces = 4;
    const Case cases[] = {
        {"an HTTP 500", error, false,
         [&] { return texts.localized(QStringLiteral("message.replyFailedA11y")).arg(failureLine()); }},
        {"the connection dropped partway", dropped, false,
         [&] { return texts.localized(QStringLiteral("message.replyFailedA11y")).arg(failureLine()); }},
        {"Stop", FakeProvider::paced(200, 100, 600), true,
         [&] { return texts.localized(QStringLiteral("message.replyStoppedA11y")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        provider.setScript(c.script);
        state->setQuestionInput(QStringLiteral("配置文件怎么用？"));
        state->sendTapped();
        ASSERT_FALSE(state->pendingReplyIDs().isEmpty());
        if (c.stop) {
            ASSERT_TRUE(waitUntil([&] { return state->activeStreamingAssistantMessage().has_value(); }, 20000));
            state->stopReply();
        }
        orca.clear();
        ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 60000)) << "the reply never ended";
        const QString expected = c.said();
        if (!c.stop) {
            ASSERT_FALSE(failureLine().isEmpty()) << "the reply shows no failure line";
        }
        EXPECT_TRUE(orca.waitForSpoken(saying(expected), 20000)) << "never said \"" << expected.toStdString() << "\"\n"
                                                                 << said();
        EXPECT_FALSE(orca.spoken().join(QLatin1Char('\n')).contains(finished)) << said();
        EXPECT_TRUE(editor->hasFocus());
    }
}

// A long reply with a table and a code card every few lines, streamed at full speed while the
// keyboard is in the composer: Orca says that it ended within 2 s of the reply being whole (no
// longer pending, and all its parts made), and not before. Orca asks the window about every event
// it hears before it speaks of the next; told as the last byte came, the end of a reply of
// 200,000 characters was said 10 s later, 5 s before its thousands of parts were all made.
class LongReplyEndScreenReaderTest : public ConversationScreenReaderTest,
                                     public ::testing::WithParamInterface<qsizetype> {};

TEST_P(LongReplyEndScreenReaderTest, ItsEndIsSaidWithinTwoSecondsOfTheReplyBeingWhole) {
    const qsizetype length = GetParam();
    openPanel(0);
    ASSERT_FALSE(HasFailure());
    startOrcaInTheComposer();
    ASSERT_FALSE(HasFailure());
    auto* editor = panel->findChild<ComposerTextEditor*>();
    const QString ended = LocalizationManager::shared().localized(QStringLiteral("message.replyEndedA11y"));
    ASSERT_FALSE(ended.isEmpty());

    FakeProvider::Script script;
    script.text = AccessibleReading::streamedReplyPieces(length, 400);
    script.firstDelayMs = 500;
    provider.setScript(script);
    const double loadBefore = BusyProcesses::loadAverage();
    // Looked at every 10 ms: when the provider sent its last byte, when the reply stopped being
    // pending, when it was whole, and what Orca said, each with the time it was first seen.
    QElapsedTimer clock;
    std::optional<qint64> providerEndedAt;
    std::optional<qint64> endedAt;
    std::optional<qint64> wholeAt;
    std::optional<qint64> saidAt;
    QPointer<AssistantMessageView> reply;
    QStringList timed;
    qsizetype seen = 0;
    QTimer look;
    look.setTimerType(Qt::PreciseTimer);
    QObject::connect(&look, &QTimer::timeout, &look, [&] {
        const qint64 now = clock.elapsed();
        if (!providerEndedAt && provider.endedResponses() > 0)
            providerEndedAt = now;
        if (!endedAt && providerEndedAt && state->pendingReplyIDs().isEmpty())
            endedAt = now;
        if (endedAt && !wholeAt) {
            // Found once: a walk over the reply's tens of thousands of widgets every 10 ms took a
            // quarter of the window's thread while the parts it waits for were being made.
            if (!reply) {
                const QList<AssistantMessageView*> replies = panel->findChildren<AssistantMessageView*>();
                if (!replies.isEmpty())
                    reply = replies.last();
            }
            if (reply && !reply->isSettling())
                wholeAt = now;
        }
        const QStringList lines = orca.spoken();
        for (; seen < lines.size(); ++seen) {
            timed << QStringLiteral("%1 ms: %2").arg(now).arg(lines.at(seen).left(200));
            if (!saidAt && lines.at(seen).contains(ended))
                saidAt = now;
        }
    });
    state->setQuestionInput(QStringLiteral("配置文件怎么用？"));
    orca.clear();
    clock.start();
    look.start(10);
    state->sendTapped();
    ASSERT_FALSE(state->pendingReplyIDs().isEmpty());
    // Its parts take seconds to make (minutes in a sanitized build).
    ASSERT_TRUE(waitUntil([&] { return wholeAt.has_value(); }, 240000)) << "the reply never became whole";
    waitUntil([&] { return saidAt.has_value(); }, 40000);
    look.stop();
    const auto since = [](const std::optional<qint64>& at) { return at ? QString::number(*at) : QStringLiteral("-"); };
    std::cout << "[ orca     ] " << length << " characters: the provider's end at "
              << since(providerEndedAt).toStdString() << " ms, no longer pending at " << since(endedAt).toStdString()
              << " ms, whole at " << since(wholeAt).toStdString() << " ms; the end said at "
              << since(saidAt).toStdString() << " ms (load " << BusyProcesses::loadAverage() << "); said meanwhile:\n"
              << timed.join(QLatin1Char('\n')).toStdString() << std::endl;
    ASSERT_TRUE(saidAt.has_value()) << "never said \"" << ended.toStdString() << "\"\n" << said();
    const qint64 afterWhole = *saidAt - *wholeAt;
    RecordProperty("reply_end_said_after_whole_ms", int(afterWhole));
    RecordProperty("reply_end_said_after_last_byte_ms", int(*saidAt - *providerEndedAt));
    // Told once the reply is whole: told while its parts were still being made, the reader heard
    // of an end while what it would read there still changed, and had it told seconds late all
    // the same (Orca had to work through every question it asked meanwhile, each answered only
    // between two turns of the parts being made).
    EXPECT_GE(afterWhole, 0) << "said " << -afterWhole << " ms before the reply was whole";
    // Within 2 s of the reply being whole, or as much more as a machine loaded beyond its
    // processors makes every question of the reader wait (see the keys' test above).
    const double load = std::max(BusyProcesses::loadAverage(), loadBefore);
    const double overload = std::max(1.0, load / std::max(1, QThread::idealThreadCount()));
    EXPECT_LE(double(afterWhole), 2000 * overload) << "load " << load;
    // The keyboard stayed where it was.
    EXPECT_TRUE(editor->hasFocus());
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongReplyEndScreenReaderTest,
                         ::testing::Values(qsizetype(70000), qsizetype(120000), qsizetype(200000)),
                         [](const ::testing::TestParamInfo<qsizetype>& info) {
                             return std::to_string(info.param) + "Characters";
                         });

// A long reply is left by one key: Escape from inside it takes the keyboard to the composer's
// field, which Orca names; the list tells that key among its keys.
TEST_F(ConversationScreenReaderTest, EscapeFromInsideAMessageTakesTheKeyboardToTheComposer) {
    storeExchange(QStringLiteral("设置"), kQuestion, kReply);
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(tabIntoReplyWithOrca());
    auto* editor = panel->findChild<ComposerTextEditor*>();
    ASSERT_NE(editor, nullptr);
    // Deeper into the reply: the next of its parts.
    ASSERT_TRUE(press(QStringLiteral("Tab"), [](const QString&) { return true; })) << said();
    ASSERT_TRUE(list->isAncestorOf(QApplication::focusWidget()));
    orca.clear();
    ASSERT_TRUE(xtest.key(QStringLiteral("Escape")));
    EXPECT_TRUE(waitUntil([&] { return editor->hasFocus(); }, 10000))
        << "the focus is on " << TestSupport::describe(QApplication::focusWidget());
    EXPECT_TRUE(orca.waitForSpoken(saying(editor->accessibleName()), 20000)) << said();
    // The keys help of the list, which a reader reads with it, says so.
    const QString keys = LocalizationManager::shared().localized(QStringLiteral("message.listKeysA11y"));
    EXPECT_TRUE(keys.contains(QStringLiteral("Esc")));
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(static_cast<QWidget*>(list->scrollArea()));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->text(QAccessible::Description), keys);
}

// Into the history list with Tab, and back into it with Shift+Tab from the stop after it: each time
// Orca names the row that holds the keys (the open session's, then the one the keys were on), and
// no other row.
TEST_F(ConversationScreenReaderTest, TheHistoryRowThatHoldsTheKeysIsNamedOnTabAndShiftTabIn) {
    const QList<QUuid> ids = seedHistory(6);
    ASSERT_FALSE(HasFailure());
    state->setFloatingHistorySidebarVisible(true);
    openPanel(0);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(xtest.isOpen());
    auto* sidebar = panel->findChild<FloatingHistorySidebarView*>();
    ASSERT_NE(sidebar, nullptr);
    state->selectSession(ids.at(2));
    ASSERT_TRUE(waitUntil([&] { return sidebar->isVisible() && sidebar->row(ids.at(2)); }))
        << "sidebar shown " << sidebar->isVisible() << ", rows " << sidebar->rowsInOrder().size() << " of "
        << state->sessionHistory().size();
    startOrcaInTheComposer();
    ASSERT_FALSE(HasFailure());

    QStringList titles;
    for (const ChatSessionSummary& session : state->sessionHistory())
        titles << session.title;
    const auto inList = [&](QWidget* focused) { return focused && sidebar->list()->isAncestorOf(focused); };
    const auto titleOf = [&](QWidget* row) {
        QAccessibleInterface* node = row ? QAccessible::queryAccessibleInterface(row) : nullptr;
        return node ? node->text(QAccessible::Name) : QString();
    };
    // Orca names the focused row, and no row but that one, since the last key.
    const auto namesOnly = [&](const QString& title) {
        if (!orca.waitForSpoken(saying(title), 20000))
            return ::testing::AssertionFailure() << "never named \"" << title.toStdString() << "\"\n" << said();
        TestSupport::spin(500);
        for (const QString& other : titles) {
            if (other != title && orca.spoken().join(QLatin1Char('\n')).contains(other))
                return ::testing::AssertionFailure()
                       << "named \"" << other.toStdString() << "\" with the keys on \"" << title.toStdString() << "\"\n"
                       << orca.spoken().join(QLatin1Char('\n')).toStdString();
        }
        return ::testing::AssertionSuccess();
    };

    // Tab into the list from the stop before it: the open session's row has the keys.
    QWidget* before = KeyboardFocus::neighbourOutside(sidebar->list(), false);
    ASSERT_NE(before, nullptr);
    before->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([&] { return before->hasFocus(); }));
    ASSERT_TRUE(orca.waitForSpoken([](const QString&) { return true; }, 20000)) << said();
    TestSupport::spin(500);
    orca.clear();
    ASSERT_TRUE(xtest.key(QStringLiteral("Tab")));
    ASSERT_TRUE(waitUntil([&] { return inList(QApplication::focusWidget()); }))
        << "the focus is on " << TestSupport::describe(QApplication::focusWidget());
    QWidget* row = QApplication::focusWidget();
    EXPECT_EQ(row, static_cast<QWidget*>(sidebar->row(ids.at(2))));
    EXPECT_TRUE(namesOnly(titleOf(row)));

    // Down to the next row, out of the list with Tab, and back with Shift+Tab: the keys are on that
    // row again.
    ASSERT_TRUE(xtest.key(QStringLiteral("Down")));
    ASSERT_TRUE(
        waitUntil([&] { return QApplication::focusWidget() == static_cast<QWidget*>(sidebar->row(ids.at(3))); }));
    row = QApplication::focusWidget();
    ASSERT_TRUE(xtest.key(QStringLiteral("Tab")));
    ASSERT_TRUE(waitUntil([&] { return !inList(QApplication::focusWidget()); }));
    ASSERT_TRUE(orca.waitForSpoken([](const QString&) { return true; }, 20000)) << said();
    TestSupport::spin(500);
    orca.clear();
    ASSERT_TRUE(xtest.key(QStringLiteral("shift+Tab")));
    ASSERT_TRUE(waitUntil([&] { return inList(QApplication::focusWidget()); }));
    EXPECT_EQ(QApplication::focusWidget(), row);
    EXPECT_TRUE(namesOnly(titleOf(row)));
}
