// What a screen reader reads of a conversation through the real accessibility bus (AT-SPI): this
// process shows the floating panel over a stored conversation with accessibility on, and a pyatspi
// reader in another process reads it while this process keeps answering from its event loop.
#include "AccessibleReading.h"
#include "AtSpiReading.h"
#include "ConversationPanelFixture.h"
#include "conversation_view/AssistantActionButton.h"
#include "conversation_view/AssistantMessageView.h"
#include "conversation_view/MessageBubble.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

using ConversationTest::waitUntil;

using AtSpiReading::parseTree;
using AtSpiReading::startAccessibilityBus;
using AtSpiNode = AtSpiReading::Node;

namespace {

// What a reader reads of a node: its name, else its text.
QString readOf(const AtSpiNode& node) {
    return node.name.isEmpty() ? node.text : node.name;
}

// What is read inside the node at `index`, that is among its descendants, in reading order.
QStringList readInside(const QList<AtSpiNode>& nodes, qsizetype index) {
    QStringList read;
    for (qsizetype i = index + 1; i < nodes.size() && nodes[i].depth > nodes[index].depth; ++i) {
        if (!readOf(nodes[i]).isEmpty())
            read << readOf(nodes[i]);
    }
    return read;
}

}  // namespace

class ConversationAtSpiTest : public ConversationPanelFixture {
protected:
    void SetUp() override {
        ConversationPanelFixture::SetUp();
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no D-Bus session bus, so no accessibility bus to read through";
        if (const QString error = startAccessibilityBus(); !error.isEmpty())
            GTEST_SKIP() << "the accessibility bus (org.a11y.Bus, at-spi2-core) cannot start: " << error.toStdString();
        // With the bus up, this process (QT_LINUX_ACCESSIBILITY_ALWAYS_ON, set by its main) serves its tree.
        ASSERT_TRUE(waitUntil([] { return QAccessible::isActive(); })) << "accessibility did not turn on";
    }
};

// A window showing a question and a reply with a paragraph and a table reads, through AT-SPI, as
// the window with its title, the message list with its name, each message as who said it and its
// text in order, the table cell by cell; no shown focusable node is unnamed or named by an id.
TEST_F(ConversationAtSpiTest, AScreenReaderReadsTheConversationThroughTheAccessibilityBus) {
    // The conversation of MessageListTest.AScreenReaderReadsWhoSaidWhatInOrder, stored and opened.
    storeExchange(QStringLiteral("设置"), AccessibleReading::tableQuestion(), AccessibleReading::tableReply());
    ASSERT_FALSE(HasFailure());
    openPanel(2);
    ASSERT_FALSE(HasFailure());
    LocalizationManager& texts = LocalizationManager::shared();
    const QString windowName = panelTitle();

    // The reader runs beside this process, which keeps answering it from the event loop.
    const AtSpiReading::Reading reading = AtSpiReading::readWindow(windowName);
    ASSERT_EQ(reading.exitCode, 0) << reading.error.toStdString();
    const QString dump = reading.dump;

    // Kept for the record beside the screenshots.
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots/conversation_view");
    QDir().mkpath(folder);
    QFile saved(folder + QStringLiteral("/atspi-conversation.txt"));
    ASSERT_TRUE(saved.open(QIODevice::WriteOnly | QIODevice::Truncate));
    saved.write(dump.toUtf8());
    saved.close();

    const QList<AtSpiNode> nodes = parseTree(dump);
    ASSERT_FALSE(nodes.isEmpty()) << dump.toStdString();
    EXPECT_EQ(nodes.first().role, QStringLiteral("application"));
    const auto windowNode = std::find_if(nodes.begin(), nodes.end(), [&](const AtSpiNode& node) {
        return node.depth == 1 && node.role == QStringLiteral("frame") && node.name == windowName;
    });
    EXPECT_NE(windowNode, nodes.end()) << "no window named " << windowName.toStdString() << "\n" << dump.toStdString();

    QStringList read;
    const QRegularExpression uuid(QStringLiteral("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}"));
    for (const AtSpiNode& node : nodes) {
        if (!node.states.contains(QStringLiteral("visible")))
            continue;
        EXPECT_FALSE(uuid.match(node.name).hasMatch())
            << node.role.toStdString() << " named " << node.name.toStdString();
        // A text is read by its text; anything else that takes the focus by its name.
        if (node.states.contains(QStringLiteral("focusable"))) {
            EXPECT_FALSE(readOf(node).isEmpty()) << "an unnamed focusable " << node.role.toStdString();
        }
        if (!readOf(node).isEmpty())
            read << readOf(node);
    }
    const QStringList expected =
        QStringList{windowName, texts.localized(QStringLiteral("message.list")),
                    texts.localized(QStringLiteral("message.speaker.user")), AccessibleReading::tableQuestion(),
                    texts.localized(QStringLiteral("message.speaker.assistant"))} +
        AccessibleReading::tableReplyReading();
    const QString missing = AccessibleReading::firstNotReadInOrder(read, expected);
    ASSERT_TRUE(missing.isEmpty()) << missing.toStdString() << " not read after what came before; read: "
                                   << read.join(QStringLiteral(" | ")).toStdString();

    // Each message is its speaker's: what was said is read inside the node that says who said it.
    const struct {
        QString speaker;
        QStringList said;
    } messages[] = {
        {texts.localized(QStringLiteral("message.speaker.user")), {AccessibleReading::tableQuestion()}},
        {texts.localized(QStringLiteral("message.speaker.assistant")),
         {QStringLiteral("按下表设置。"), QStringLiteral("8080"), QStringLiteral("改完重启。")}},
    };
    for (const auto& message : messages) {
        const auto speaker = std::find_if(nodes.begin(), nodes.end(), [&](const AtSpiNode& node) {
            return node.name == message.speaker && node.states.contains(QStringLiteral("visible"));
        });
        ASSERT_NE(speaker, nodes.end()) << message.speaker.toStdString();
        const QStringList inside = readInside(nodes, speaker - nodes.begin());
        for (const QString& text : message.said)
            EXPECT_TRUE(inside.contains(text)) << text.toStdString() << " not inside " << message.speaker.toStdString();
    }
}

// A reader asks for the parts at the first offset of messages that start with a sign, as Orca
// does when it reads a message word by word: each question is answered, and the application goes
// on answering (these questions once held it for good).
TEST_F(ConversationAtSpiTest, TheFirstWordOfATextThatStartsWithASignIsAnsweredThroughTheBus) {
    const QString question = QStringLiteral("(hi) there");
    const QString reply = QStringLiteral("│ Quote: done.");
    storeExchange(QStringLiteral("引用"), question, reply);
    ASSERT_FALSE(HasFailure());
    openPanel(2);
    ASSERT_FALSE(HasFailure());

    TestSupport::HangGuard guard(150);
    for (const QString& text : {question, reply}) {
        guard.note("a reader asking for the parts at offset 0 of " + text.toStdString());
        const AtSpiReading::Reading reading = AtSpiReading::readTextAt(panelTitle(), text, 0);
        ASSERT_EQ(reading.exitCode, 0) << text.toStdString() << ": " << reading.error.toStdString();
        const QList<AtSpiReading::TextAt> answers = AtSpiReading::parseTextAt(reading.dump);
        ASSERT_GE(answers.size(), 7) << reading.dump.toStdString();
        for (const AtSpiReading::TextAt& answer : answers) {
            SCOPED_TRACE(answer.boundary.toStdString() + " of " + text.toStdString());
            EXPECT_EQ(answer.start, 0);
            EXPECT_GT(answer.end, 0);
            EXPECT_EQ(answer.text, text.left(answer.end));
        }
        const auto word = std::find_if(answers.cbegin(), answers.cend(), [](const AtSpiReading::TextAt& answer) {
            return answer.boundary == QStringLiteral("word-start");
        });
        ASSERT_NE(word, answers.cend());
        EXPECT_EQ(word->text, text.left(1));
    }
}

// With a reply's action focused, a reader hears which reply it acts on: its place, and how it starts
// as it is drawn, the words without the marks of its Markdown (a heading's hashes, emphasis, a code
// fence, a table's pipes, the copy tags), in the interface language.
TEST_F(ConversationAtSpiTest, AReplysPlaceIsReadWithItsStartAsShownNotItsMarkdown) {
    const struct {
        QString reply;
        QString start;  // as a reader hears it
    } replies[] = {
        {QStringLiteral("# Part 1\n\nSome **bold** and *italic* words, and `code` that goes on past the start."),
         QStringLiteral("Part 1 Some bold and italic words, and c…")},
        {QStringLiteral("```python\nprint(\"hi\")\n```\n\n| Name | Port |\n|---|---|\n| **web** | 8080 |\n"),
         QStringLiteral("print(\"hi\") Name Port web 8080")},
        {QStringLiteral("<zumvel_copy>git status</zumvel_copy>\n\n## 说明\n\n先看 **状态**。"),
         QStringLiteral("git status 说明 先看 状态。")},
    };
    QList<ChatMessage> messages;
    for (const auto& exchange : replies) {
        ChatMessage asked;
        asked.id = QUuid::createUuid();
        asked.role = ChatMessage::Role::user;
        asked.text = QStringLiteral("问题 %1").arg(messages.size() / 2 + 1);
        asked.sortIndex = int(messages.size());
        messages.append(asked);
        ChatMessage answered;
        answered.id = QUuid::createUuid();
        answered.role = ChatMessage::Role::assistant;
        answered.text = exchange.reply;
        answered.sortIndex = int(messages.size());
        messages.append(answered);
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(await(store->saveSessionAsync(QUuid::createUuid(), QStringLiteral("标记"), now, now, messages)));
    state.reset();
    state = makeState();
    ASSERT_TRUE(waitUntil([&] { return state->activeSessionID() && !state->isLoadingSession(); }));

    LocalizationManager& texts = LocalizationManager::shared();
    const auto chinese = qScopeGuard([&] { texts.setLanguage(AppLanguage::zhHans); });
    for (const AppLanguage language : {AppLanguage::zhHans, AppLanguage::en}) {
        SCOPED_TRACE(AppLanguages::rawValue(language).toStdString());
        texts.setLanguage(language);
        openPanel(int(messages.size()));
        ASSERT_FALSE(HasFailure());
        panel->activateWindow();
        ASSERT_TRUE(waitUntil([&] { return panel->isActiveWindow(); })) << "the panel did not take the keyboard";
        for (qsizetype i = 0; i < qsizetype(std::size(replies)); ++i) {
            SCOPED_TRACE(replies[i].start.toStdString());
            MessageBubble* bubble = list->bubble(messages.at(2 * i + 1).id);
            ASSERT_NE(bubble, nullptr);
            ASSERT_NE(bubble->assistantView(), nullptr);
            QWidget* copy = bubble->assistantView()->actionButton(QStringLiteral("copyButton"));
            ASSERT_NE(copy, nullptr);
            copy->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == copy; }));
            const QString place =
                texts.localized(QStringLiteral("message.replyPlaceA11y"))
                    .arg(QString::number(i + 1), QString::number(std::size(replies)), replies[i].start);
            QString error;
            std::optional<AtSpiReading::Focused> read;
            // The reader may come before the description it reads has been told to the bus.
            ASSERT_TRUE(waitUntil(
                [&] {
                    read = AtSpiReading::readFocused(panelTitle(), &error);
                    return read && read->description.contains(place);
                },
                20000))
                << "a reader hears \"" << (read ? read->description.toStdString() : error.toStdString())
                << "\"; expected it to hold \"" << place.toStdString() << "\"";
        }
        panel.reset();
    }
}
