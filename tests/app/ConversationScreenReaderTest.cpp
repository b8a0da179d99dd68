// What a user hears of a conversation through a real screen reader: Orca runs on the test
// session's accessibility bus beside the floating panel, the keys are real key presses (XTest),
// and what Orca says is read from its debug output. Orca keeps its own default preferences.
#include "AtSpiReading.h"
#include "ConversationPanelFixture.h"
#include "ScreenReader.h"
#include "XTestDriver.h"
#include "conversation_view/AssistantSpecialBlockCard.h"
#include "conversation_view/NativeMarkdownTableView.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>

using ConversationTest::waitUntil;

namespace {

// A reply with a paragraph, a code block and a table.
const QString kQuestion = QStringLiteral("端口怎么设置？");
const QString kParagraph = QStringLiteral("按下表设置端口。");
const QString kCode = QStringLiteral("service --port 8080");
const QString kReply = kParagraph + QStringLiteral("\n\n```bash\n") + kCode +
                       QStringLiteral("\n```\n\n| 名称 | 值 |\n| --- | --- |\n| 端口 | 8080 |\n| 线程 | 4 |\n");

class ConversationScreenReaderTest : public ConversationPanelFixture {
protected:
    void SetUp() override {
        ConversationPanelFixture::SetUp();
        if (HasFatalFailure())
            return;
        if (!ScreenReader::isInstalled())
            GTEST_SKIP() << "Orca and speech-dispatcher are not installed (scripts/install-deps.sh installs them)";
        if (ScreenReader::anotherIsRunning())
            GTEST_SKIP() << "another Orca of this user runs on the machine, and Orca runs once per user";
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

// Moving through a question and a reply by keys, Orca says who wrote each message before its
// text, what the code block's Copy button copies, and reads every cell of the table with its
// column's header as the arrows reach it.
TEST_F(ConversationScreenReaderTest, EachSpeakerTheCodeCopyAndEveryTableCellWithItsHeaderAreSpoken) {
    storeExchange(QStringLiteral("设置"), kQuestion, kReply);
    ASSERT_FALSE(HasFailure());
    openPanel(2);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(xtest.isOpen());
    panel->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return panel->isActiveWindow() && QApplication::focusWidget(); }));
    const QString started = orca.start({});
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const LocalizationManager& texts = LocalizationManager::shared();
    const QString you = texts.localized(QStringLiteral("message.speaker.user"));
    const QString assistant = texts.localized(QStringLiteral("message.speaker.assistant"));

    // Into the list with Tab: it lands on the last message, the reply.
    ASSERT_TRUE(tabUntil([&](QWidget* focused) { return list->isAncestorOf(focused); }, 12))
        << "Tab never reached the conversation";
    ASSERT_TRUE(orca.waitForSpoken(saying(kParagraph), 20000)) << said();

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
