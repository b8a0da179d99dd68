// What a user hears of a conversation through a real screen reader: Orca runs on the test
// session's accessibility bus beside the floating panel, the keys are real key presses (XTest),
// and what Orca says is read from its debug output. Orca keeps its own default preferences.
#include "AccessibleReading.h"
#include "AtSpiReading.h"
#include "ConversationPanelFixture.h"
#include "ScreenReader.h"
#include "XTestDriver.h"
#include "conversation_view/AssistantSpecialBlockCard.h"
#include "conversation_view/NativeMarkdownTableView.h"
#include "floating_panel/ComposerTextEditor.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <iostream>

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

class ConversationScreenReaderTest : public ConversationPanelFixture {
protected:
    void SetUp() override {
        ConversationPanelFixture::SetUp();
        if (HasFatalFailure())
            return;
        if (const QString why = ScreenReader::cannotStart(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        if (const QString error = AtSpiReading::startAccessibilityBus(); !error.isEmpty())
            GTEST_SKIP() << "the accessibility bus cannot start: " << error.toStdString();
        ASSERT_TRUE(waitUntil([] { return QAccessible::isActive(); })) << "accessibility did not turn on";
    }

    void TearDown() override {
        // Kept for the record beside the screenshots.
        const QString folder =
            QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots/conversation_view");
        QDir().mkpath(folder);
        TestSupport::writeFile(folder + QStringLiteral("/orca-conversation.txt"),
                               orca.transcript().join(QLatin1Char('\n')).toUtf8());
        // And the whole of Orca's own account when it did not say what was expected.
        if (HasFailure())
            TestSupport::writeFile(folder + QStringLiteral("/orca-debug.out"), orca.debugLog());
        orca.stop();
        ConversationPanelFixture::TearDown();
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
    // A cell spoken with its column's header before it.
    static std::function<bool(const QString&)> cellWithHeader(const QString& header, const QString& cell) {
        return [header, cell](const QString& line) {
            const qsizetype at = line.indexOf(header);
            return at >= 0 && line.indexOf(cell, at + header.size()) >= 0;
        };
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

    ScreenReader orca;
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
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == target; }, 5000))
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
    orca.clear();
    editor->setFocus(Qt::OtherFocusReason);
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
        const auto echoed = [&](const QString& line) { return line.trimmed().compare(letter, Qt::CaseInsensitive) == 0; };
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
    // Down reaches a row (read whole, as Orca reads a row it moves to); across it, each cell is
    // read with its header.
    const struct {
        const char* key;
        QString header;
        QString cell;
    } walk[] = {
        {"Down", {}, QStringLiteral("8080")},
        {"Right", QStringLiteral("值"), QStringLiteral("8080")},
        {"Left", QStringLiteral("名称"), QStringLiteral("端口")},
        {"Down", {}, QStringLiteral("线程")},
        {"Right", QStringLiteral("值"), QStringLiteral("4")},
        {"Left", QStringLiteral("名称"), QStringLiteral("线程")},
    };
    for (const auto& step : walk) {
        const auto heardCell = step.header.isEmpty() ? saying(step.cell) : cellWithHeader(step.header, step.cell);
        EXPECT_TRUE(press(QString::fromLatin1(step.key), heardCell))
            << step.key << " to " << step.cell.toStdString() << "\n"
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
