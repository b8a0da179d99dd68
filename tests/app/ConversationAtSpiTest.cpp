// What a screen reader reads of a conversation through the real accessibility bus (AT-SPI): this
// process shows the floating panel over a stored conversation with accessibility on, and a pyatspi
// reader in another process reads it while this process keeps answering from its event loop.
#include "AccessibleReading.h"
#include "ConversationPanelFixture.h"
#include "ScreenReader.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using ConversationTest::waitUntil;

namespace {

// One node of the tree as tests/support/atspi_tree.py prints it.
struct AtSpiNode {
    int depth = 0;
    QString role;
    QStringList states;
    QString name;
    QString text;
};

QString unescape(const QString& field) {
    QString out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] != QLatin1Char('\\') || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const QChar next = field[++i];
        out += next == QLatin1Char('n')   ? QChar(u'\n')
               : next == QLatin1Char('t') ? QChar(u'\t')
               : next == QLatin1Char('r') ? QChar(u'\r')
                                          : next;
    }
    return out;
}

QList<AtSpiNode> parseTree(const QString& dump) {
    QList<AtSpiNode> nodes;
    for (const QString& line : dump.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() != 5)
            continue;
        nodes.append({fields[0].toInt(), fields[1], fields[2].split(QLatin1Char(','), Qt::SkipEmptyParts),
                      unescape(fields[3]), unescape(fields[4])});
    }
    return nodes;
}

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

class ConversationAtSpiTest : public ConversationPanelFixture {};

// A window showing a question and a reply with a paragraph and a table reads, through AT-SPI, as
// the window with its title, the message list with its name, each message as who said it and its
// text in order, the table cell by cell; no shown focusable node is unnamed or named by an id.
TEST_F(ConversationAtSpiTest, AScreenReaderReadsTheConversationThroughTheAccessibilityBus) {
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no D-Bus session bus, so no accessibility bus to read through";
    if (const QString error = startAccessibilityBus(); !error.isEmpty())
        GTEST_SKIP() << "the accessibility bus (org.a11y.Bus, at-spi2-core) cannot start: " << error.toStdString();
    // With the bus up, this process (QT_LINUX_ACCESSIBILITY_ALWAYS_ON, set by its main) serves its tree.
    ASSERT_TRUE(waitUntil([] { return QAccessible::isActive(); })) << "accessibility did not turn on";

    // The conversation of MessageListTest.AScreenReaderReadsWhoSaidWhatInOrder, stored and opened.
    storeExchange(QStringLiteral("设置"), AccessibleReading::tableQuestion(), AccessibleReading::tableReply());
    ASSERT_FALSE(HasFailure());
    openPanel(2);
    ASSERT_FALSE(HasFailure());
    LocalizationManager& texts = LocalizationManager::shared();
    const QString windowName = panelTitle();

    // The reader runs beside this process, which keeps answering it from the event loop.
    const QString script = TestSupport::helperPath(QStringLiteral("atspi_tree.py"));
    ASSERT_TRUE(QFile::exists(script)) << script.toStdString();
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {script, QString::number(QCoreApplication::applicationPid()), windowName, QStringLiteral("60")});
    ASSERT_TRUE(reader.waitForStarted()) << reader.errorString().toStdString();
    ASSERT_TRUE(waitUntil([&] { return reader.state() == QProcess::NotRunning; }, 90000)) << "the reader hung";
    const QString dump = QString::fromUtf8(reader.readAllStandardOutput());
    ASSERT_EQ(reader.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();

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
