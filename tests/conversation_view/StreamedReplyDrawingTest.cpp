// A streaming reply is drawn at each prefix as that prefix is drawn at once, whatever pieces it
// came in: the reply's bubble fed a text the way the message list feeds it while it streams,
// held after each piece and the turn that follows it against a new bubble given the same text.
#include "StreamingMarkdownLines.h"
#include "ViewTestSupport.h"
#include "conversation_view/AssistantMessageView.h"
#include "conversation_view/AssistantSpecialBlockCard.h"
#include "conversation_view/MessageBubble.h"
#include "conversation_view/NewPartsWatch.h"
#include "markdown/selection/ConversationTextSelectionCoordinator.h"

#include <QCoreApplication>
#include <QPainter>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <random>

namespace {

// The rows a reply is laid out in: the panel's content column and the main window's wide one.
constexpr int kPanelRow = 640;
constexpr int kWindowRow = 904;

struct Stream {
    QString text;
    // Where the pieces end, the last at the text's end.
    QList<qsizetype> ends;
    int rowWidth = kPanelRow;
    double fontSize = 16;
};

QString shown(QString text) {
    return text.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QLatin1Char('\r'), QLatin1String("\\r"));
}

std::string described(const Stream& stream, qsizetype end) {
    QStringList ends;
    for (const qsizetype at : stream.ends)
        ends.append(QString::number(at));
    return QStringLiteral("\"%1\" at %2 (pieces ending at %3, row %4, font %5)")
        .arg(shown(stream.text.left(end)))
        .arg(end)
        .arg(ends.join(QLatin1Char(' ')))
        .arg(stream.rowWidth)
        .arg(stream.fontSize)
        .toStdString();
}

MessageBubbleInputs streaming(const QString& text, const Stream& stream) {
    MessageBubbleInputs inputs;
    inputs.message.id = QUuid::createUuid();
    inputs.message.role = ChatMessage::Role::assistant;
    inputs.message.text = text;
    inputs.messageIndex = 1;
    inputs.contentWidth = stream.rowWidth;
    inputs.fontSize = stream.fontSize;
    inputs.isPending = true;
    return inputs;
}

// The bubble's height, then where each part of the reply sits and how tall it is.
QList<QRect> drawn(MessageBubble& bubble, int rowWidth) {
    QList<QRect> frames{QRect(0, 0, rowWidth, bubble.arrange(rowWidth))};
    for (QWidget* view : bubble.assistantView()->segmentViews())
        frames.append(QRect(view->mapTo(&bubble, QPoint()), view->size()));
    return frames;
}

std::string framesText(const QList<QRect>& frames) {
    std::string text;
    for (const QRect& frame : frames)
        text += " " + std::to_string(frame.y()) + "+" + std::to_string(frame.height());
    return text;
}

class StreamedReplyDrawingTest : public ::testing::Test {
protected:
    ViewTestSupport::Window surface{ColorScheme::light, QSize(1900, 1000)};
    ConversationTextSelectionCoordinator coordinator;
    int compared = 0;

    void SetUp() override {
        surface.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&surface));
    }

    // A bubble made as the message list makes a reply's: its parts made near what is seen, and
    // laid out again whenever it says its height changed.
    std::unique_ptr<MessageBubble> listBubble(int rowWidth) {
        auto bubble = std::make_unique<MessageBubble>(&coordinator, &surface);
        bubble->setMakesPartsNearView(true);
        new NewPartsWatch(bubble.get());
        MessageBubble* raw = bubble.get();
        QObject::connect(raw, &MessageBubble::heightChanged, raw, [raw, rowWidth] { raw->arrange(rowWidth); });
        bubble->show();
        return bubble;
    }

    // The prefix given at once to a new bubble beside, placed and shown as the list shows a row,
    // after the turn that follows.
    std::unique_ptr<MessageBubble> drawnAtOnce(const QString& text, const Stream& stream) {
        auto whole = std::make_unique<MessageBubble>(&coordinator, &surface);
        whole->setMakesPartsNearView(true);
        whole->move(950, 0);
        whole->setInputs(streaming(text, stream));
        whole->arrange(stream.rowWidth);
        whole->show();
        QCoreApplication::processEvents();
        return whole;
    }

    // Streams the text piece by piece as the list does (the text so far, laid out at the row's
    // width), each piece followed by one turn; after each, the bubble is drawn as the prefix drawn
    // at once. `onlyNearTheEnd` compares the last prefixes only.
    testing::AssertionResult drawnAsAtOnceAtEachPrefix(const Stream& stream, qsizetype onlyNearTheEnd = -1,
                                                       const QString& screenshot = QString()) {
        const std::unique_ptr<MessageBubble> streamed = listBubble(stream.rowWidth);
        MessageBubbleInputs inputs = streaming(QString(), stream);
        for (const qsizetype end : stream.ends) {
            inputs.message.text = stream.text.left(end);
            streamed->setInputs(inputs);
            streamed->arrange(stream.rowWidth);
            QCoreApplication::processEvents();
            if (onlyNearTheEnd >= 0 && end < stream.text.size() - onlyNearTheEnd)
                continue;
            const QList<QRect> got = drawn(*streamed, stream.rowWidth);
            const std::unique_ptr<MessageBubble> whole = drawnAtOnce(inputs.message.text, stream);
            const QList<QRect> wanted = drawn(*whole, stream.rowWidth);
            ++compared;
            if (!screenshot.isEmpty() && (got != wanted || end == stream.text.size())) {
                // Streamed on the left, drawn at once on the right, as they stand at the end or where they
                // first differ.
                QImage both(2 * stream.rowWidth + 30, std::max(got.front().height(), wanted.front().height()) + 20,
                            QImage::Format_ARGB32);
                both.fill(ViewTestSupport::windowColor(ColorScheme::light));
                QPainter painter(&both);
                painter.drawImage(
                    10, 10, ViewTestSupport::renderOver(*streamed, ViewTestSupport::windowColor(ColorScheme::light)));
                painter.drawImage(
                    stream.rowWidth + 20, 10,
                    ViewTestSupport::renderOver(*whole, ViewTestSupport::windowColor(ColorScheme::light)));
                painter.end();
                both.save(ViewTestSupport::screenshotPath(screenshot, ColorScheme::light));
            }
            if (got != wanted)
                return testing::AssertionFailure() << described(stream, end) << "\nstreamed:" << framesText(got)
                                                   << "\nat once: " << framesText(wanted);
        }
        return testing::AssertionSuccess();
    }
};

// Blocks of the fuzzing grammar, then now and then a fence opened over its first line of code.
QString document(std::mt19937& random) {
    std::uniform_int_distribution<std::size_t> line(0, std::size(StreamingMarkdownLines::lines) - 1);
    QList<const char*> palette;
    for (int n = std::uniform_int_distribution<int>(1, 8)(random); n > 0; --n)
        palette.append(StreamingMarkdownLines::lines[line(random)]);
    QStringList lines;
    for (int n = std::uniform_int_distribution<int>(1, 24)(random); n > 0; --n) {
        lines.append(QString::fromUtf8(palette.at(qsizetype(random() % palette.size()))));
        if (random() % 3 == 0)
            lines.append(QString());
    }
    QString text = lines.join(QLatin1Char('\n')).left(std::uniform_int_distribution<int>(0, 300)(random));
    static constexpr std::array kEnds{"\n\n~~~\nraw", "\n~~~\nraw", "\n\n```\nraw\n", "\n\n~~~\n\nraw", ""};
    return text + QString::fromUtf8(kEnds.at(random() % kEnds.size()));
}

// Pieces of up to 40 characters, shorter near the end, where the fence opens.
QList<qsizetype> pieces(std::mt19937& random, const QString& text) {
    QList<qsizetype> ends;
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype longest = text.size() - at <= 12 ? 3 : 40;
        at = std::min(at + std::uniform_int_distribution<qsizetype>(1, longest)(random), text.size());
        ends.append(at);
    }
    return ends;
}

}  // namespace

// The streams that were drawn otherwise than at once. A card a piece hands over to another block
// (or makes anew, with the buttons a finished block shows) was measured with the header it had
// before: with a title or a button the block it shows now has not, one line taller.
TEST_F(StreamedReplyDrawingTest, StreamsOnceDrawnOtherwiseAreDrawnAsAtOnce) {
    const Stream streams[] = {
        // A fence opened after two titled ones, at the panel's width.
        {QStringLiteral("# Heading\n10) tenth\nLast **bold\n# Heading\n\na __b__ and ~~gone\n\n10) tenth\n  ```js\n\n"
                        "a __b__ and ~~gone\n\n  ```js\n\n```\nraw\n"),
         {1, 24, 59, 78, 104, 119},
         kPanelRow,
         16},
        // Within a tilde fence's first line of code after earlier blocks, at the main window's width.
        {QStringLiteral("===\n\n===\n\n  ```js\n===\nWords\\nafter an escape\n  ```js\n\n\n~~~\nraw"),
         {1, 5, 31, 61, 62},
         kWindowRow,
         16},
        {QStringLiteral("```py\n\nWords\\nafter an escape\n\n```py\n\n~~~\nraw"), {31, 45}, kPanelRow, 20},
        // Indented code after a titled fence.
        {QStringLiteral("> - quoted item\n\n> ```\n| 1 | 2 |\n\n```py\n| 1 | 2 |\n> - quoted item\n> ```\n***\n\n"
                        "       ```\n***\n       ```\n| 1 | 2 |\n\n     "),
         {30, 50, 84, 119},
         777,
         20},
    };
    for (qsizetype i = 0; i < qsizetype(std::size(streams)); ++i) {
        ASSERT_EQ(streams[i].ends.back(), streams[i].text.size());
        EXPECT_TRUE(drawnAsAtOnceAtEachPrefix(streams[i], -1, QStringLiteral("streamed-reply-%1").arg(i + 1)));
    }
}

// Documents of the fuzzing grammar, many ending in a fence opened over its first line of code, in
// pieces cut at random (fixed seeds), at the panel's and the main window's widths and at the
// default font size and others: at each of the last prefixes (all of them for half of the streams)
// the bubble is drawn as the prefix drawn at once.
TEST_F(StreamedReplyDrawingTest, DocumentsInRandomPiecesAreDrawnAsAtOnce) {
    constexpr int kDocuments = 800;
    int differing = 0;
    for (int seed = 0; seed < kDocuments; ++seed) {
        std::mt19937 random(seed);
        Stream stream;
        stream.text = document(random);
        if (stream.text.isEmpty())
            continue;
        stream.ends = pieces(random, stream.text);
        stream.rowWidth = seed % 2 ? kWindowRow : kPanelRow;
        stream.fontSize = std::array{16.0, 14.0, 16.0, 20.0}.at(seed / 2 % 4);
        const bool everyPrefix = random() % 2;
        if (testing::AssertionResult same = drawnAsAtOnceAtEachPrefix(stream, everyPrefix ? -1 : 12); !same) {
            if (++differing <= 3)
                ADD_FAILURE() << "seed " << seed << ": " << same.message();
        }
    }
    std::printf("%d documents, %d prefixes compared, %d drawn otherwise\n", kDocuments, compared, differing);
    EXPECT_EQ(differing, 0);
    EXPECT_GT(compared, 3500);
}
