#include "markdown/ConversationAttributedTextBuilder.h"
#include "markdown/DefaultConversationColorResolver.h"
#include "markdown/MarkdownBlock.h"
#include "markdown/StyledTextBuilder.h"
#include "markdown/selection/BoundedTextLayout.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

namespace {

const DefaultConversationColorResolver resolver;
const QColor selectionColor = QColor::fromRgbF(0.0f, 0.478f, 1.0f, 0.4f);

// A reply of `count` sections: headings, paragraphs of differing lengths, lists with their hanging
// indents, a quote, a tab, Chinese and Japanese, and an empty paragraph now and then.
StyledText reply(int count, qreal fontSize = 16) {
    QList<MarkdownBlock> blocks;
    for (int n = 0; n < count; ++n) {
        blocks << MarkdownBlock::heading(2 + n % 3, QStringLiteral("Section %1").arg(n));
        blocks << MarkdownBlock::paragraph(
            QStringLiteral("The service reads its settings at start, section %1; change them\tand start it again. ")
                .repeated(1 + n % 7));
        blocks << MarkdownBlock::unorderedList({QStringLiteral("**Port**: the port it listens on"),
                                                QStringLiteral("Workers, one per core, item %1").arg(n)});
        blocks << MarkdownBlock::quote(
            QStringLiteral("配置完成后，请运行检查命令。設定が終わったら再起動してください。"));
        if (n % 4 == 0)
            blocks << MarkdownBlock::paragraph(QString());
        blocks << MarkdownBlock::orderedList(3, {QStringLiteral("Edit the file."), QStringLiteral("Restart.")});
    }
    return ConversationAttributedTextBuilder::renderBlocks(
        blocks, ConversationColor::of(ConversationColorRole::primaryText), fontSize);
}

// One document of the whole text, as a text view held it before it was laid out in pieces.
std::unique_ptr<QTextDocument> wholeDocument(const StyledText& text, qreal width) {
    auto document = std::make_unique<QTextDocument>();
    document->setDocumentMargin(0);
    text.writeTo(*document, resolver, ColorScheme::light);
    document->setTextWidth(width);
    return document;
}

QImage drawn(int width, int height, const std::function<void(QPainter&)>& draw) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    draw(painter);
    return image;
}

// A stretch of the whole document drawn from `top` on, with a selection.
QImage drawnWhole(QTextDocument& document, int width, int top, int height, qsizetype from, qsizetype to) {
    return drawn(width, height, [&](QPainter& painter) {
        painter.translate(0, -top);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = QRectF(0, top, width, height);
        if (to > from) {
            QAbstractTextDocumentLayout::Selection selection;
            selection.cursor = QTextCursor(&document);
            selection.cursor.setPosition(int(from));
            selection.cursor.setPosition(int(to), QTextCursor::KeepAnchor);
            selection.format.setBackground(selectionColor);
            context.selections.append(selection);
        }
        painter.setClipRect(context.clip);
        document.documentLayout()->draw(&painter, context);
    });
}

QImage drawnPieces(BoundedTextLayout& layout, int width, int top, int height, qsizetype from, qsizetype to) {
    return drawn(width, height, [&](QPainter& painter) {
        painter.translate(0, -top);
        const QRectF clip(0, top, width, height);
        painter.setClipRect(clip);
        layout.draw(&painter, clip, QGuiApplication::palette(), from, to - from, selectionColor);
    });
}

ConversationTextStyle bodyStyle() {
    ConversationTextStyle style;
    style.font = ConversationFont::system(16);
    style.paragraph = {7, 7, 0, 0};
    return style;
}

StyledText bodyText(const QString& text) {
    StyledTextBuilder builder;
    builder.append(text, bodyStyle());
    return builder.build();
}

// One paragraph of sentences picked by the generator, at least `length` characters long.
QString paragraphOf(const QStringList& sentences, qsizetype length, std::mt19937& random) {
    QString paragraph;
    while (paragraph.size() < length)
        paragraph += sentences.at(std::uniform_int_distribution<int>(0, int(sentences.size()) - 1)(random));
    return paragraph;
}

}  // namespace

// A text of whole paragraphs laid out in pieces draws what one document of it draws, at every
// width: the same height, the same pixels (a selection across the pieces' seams included), and the
// same answers where a point or a position lies.
TEST(BoundedTextLayoutTest, PiecesOfWholeParagraphsDrawWhatOneDocumentDraws) {
    const StyledText text = reply(60);
    for (const int width : {220, 480, 650}) {
        SCOPED_TRACE(width);
        BoundedTextLayout layout;
        layout.setText(text, resolver, ColorScheme::light);
        layout.setWidth(width);
        ASSERT_GT(layout.pieceCount(), 3);
        layout.measure(text.string().size());
        ASSERT_TRUE(layout.isMeasured());
        const auto whole = wholeDocument(text, width);
        EXPECT_EQ(layout.height(), whole->size().height());
        // Around each seam between two pieces, a selection from the middle of one to the middle
        // of the next.
        for (qsizetype piece = 1; piece < layout.pieceCount(); ++piece) {
            SCOPED_TRACE(piece);
            const auto [before, seam] = layout.pieceRange(piece - 1);
            const auto [start, end] = layout.pieceRange(piece);
            const int top = int(layout.pieceTop(piece)) - 150;
            const qsizetype from = (before + seam) / 2;
            const qsizetype to = (start + end) / 2;
            ASSERT_EQ(drawnPieces(layout, width, top, 300, from, to), drawnWhole(*whole, width, top, 300, from, to));
            const QPointF point(width / 3.0, layout.pieceTop(piece) + 3);
            EXPECT_EQ(layout.hitTest(point), whole->documentLayout()->hitTest(point, Qt::FuzzyHit));
            EXPECT_EQ(layout.characterRect(start).top(),
                      whole->documentLayout()->blockBoundingRect(whole->findBlock(int(start))).top());
        }
    }
}

// A paragraph far longer than a piece is cut into parts where a sentence ends (else where a line
// may break), each cut made by the text alone: the same parts whether the text came at once or
// grew in pieces of any size, and laid out the same.
TEST(BoundedTextLayoutTest, ALongParagraphIsCutByItsTextAloneAtSentenceEnds) {
    const QStringList sentences = {QStringLiteral("The story goes on and on. "),
                                   QStringLiteral("One more sentence after another, and then some more words "),
                                   QStringLiteral("这是一个没有空格的很长的中文句子。"),
                                   QStringLiteral("ずっと続く文章です。")};
    std::mt19937 random(58);
    const QString paragraph = paragraphOf(sentences, 300000, random);
    const StyledText text = bodyText(paragraph);

    BoundedTextLayout atOnce;
    atOnce.setText(text, resolver, ColorScheme::light);
    atOnce.setWidth(600);
    ASSERT_GE(atOnce.pieceCount(), 300000 / BoundedTextLayout::pieceCharacters);
    for (qsizetype piece = 0; piece + 1 < atOnce.pieceCount(); ++piece) {
        const auto [start, end] = atOnce.pieceRange(piece);
        EXPECT_LE(end - start, BoundedTextLayout::pieceCharacters);
        EXPECT_GE(end - start, BoundedTextLayout::pieceCharacters - 512);
        // After a sentence's end, its spaces included.
        QStringView before = QStringView(paragraph).left(end).trimmed();
        EXPECT_TRUE(before.endsWith(u'.') || before.endsWith(u'。')) << before.right(20).toString().toStdString();
    }
    for (const int round : {1, 2, 3}) {
        SCOPED_TRACE(round);
        BoundedTextLayout grown;
        grown.setWidth(600);
        std::uniform_int_distribution<qsizetype> piece(1, round * 6000);
        for (qsizetype end = 0; end < paragraph.size();) {
            end = std::min(end + piece(random), paragraph.size());
            StyledTextBuilder more(grown.text(), grown.text().string().size());
            more.append(paragraph.mid(grown.text().string().size(), end - grown.text().string().size()), bodyStyle());
            grown.setText(more.build(), resolver, ColorScheme::light);
            grown.layOutRange(grown.height() - 400, grown.height());
        }
        ASSERT_EQ(grown.pieceCount(), atOnce.pieceCount());
        grown.measure(paragraph.size());
        atOnce.measure(paragraph.size());
        for (qsizetype index = 0; index < atOnce.pieceCount(); ++index)
            ASSERT_EQ(grown.pieceRange(index), atOnce.pieceRange(index)) << index;
        EXPECT_EQ(grown.height(), atOnce.height());
        const int top = int(atOnce.height()) - 700;
        EXPECT_EQ(drawnPieces(grown, 600, top, 700, 0, 0), drawnPieces(atOnce, 600, top, 700, 0, 0));
    }
}

namespace {

// Where each line of a text starts, and its top, as the layout's lines run through it.
std::vector<std::pair<qsizetype, qreal>> linesOf(BoundedTextLayout& layout) {
    std::vector<std::pair<qsizetype, qreal>> lines;
    for (qsizetype position = 0; position < layout.length();) {
        const BoundedTextLayout::Line line = layout.lineAt(position);
        lines.emplace_back(line.start, line.rect.top());
        if (line.end <= position)
            break;
        position = line.end;
    }
    return lines;
}

}  // namespace

// A paragraph a few pieces long, of sentences of differing lengths and a phrase said over and over,
// breaks its lines as one document of it does at every width: the same line starts and tops, the
// same height and the same pixels around each of its cuts, whether it was laid out from its start,
// drawn at its end first, or grew as a reply streams. No line ends at a cut of the layout's own.
TEST(BoundedTextLayoutTest, ALongParagraphBreaksItsLinesAsOneDocumentOfItDoes) {
    const QStringList sentences = {QStringLiteral("The story goes on and on. "),
                                   QStringLiteral("endless text endless text endless text "),
                                   QStringLiteral("One more sentence after another, with a few more words in it. "),
                                   QStringLiteral("这是一个没有空格的很长的中文句子。")};
    std::mt19937 random(68);
    const QString paragraph = paragraphOf(sentences, 23988, random).left(23988);
    const StyledText text = bodyText(paragraph);

    for (const int width : {240, 615, 900}) {
        SCOPED_TRACE(width);
        const auto whole = wholeDocument(text, width);
        const qreal wholeHeight = whole->size().height();
        const QTextBlock block = whole->firstBlock();
        std::vector<std::pair<qsizetype, qreal>> expected;
        for (int line = 0; line < block.layout()->lineCount(); ++line)
            expected.emplace_back(
                block.layout()->lineAt(line).textStart(),
                whole->documentLayout()->blockBoundingRect(block).top() + block.layout()->lineAt(line).y());
        const std::function<void(BoundedTextLayout&)> ways[] = {
            [&](BoundedTextLayout& layout) {
                layout.setText(text, resolver, ColorScheme::light);
                layout.setWidth(width);
            },
            [&](BoundedTextLayout& layout) {
                layout.setText(text, resolver, ColorScheme::light);
                layout.setWidth(width);
                drawnPieces(layout, width, int(layout.height()) - 700, 700, 0, 0);
            },
            [&](BoundedTextLayout& layout) {
                layout.setWidth(width);
                std::uniform_int_distribution<qsizetype> piece(1, 3000);
                for (qsizetype end = 0; end < paragraph.size();) {
                    end = std::min(end + piece(random), paragraph.size());
                    StyledTextBuilder more(layout.text(), layout.text().string().size());
                    more.append(paragraph.mid(layout.length(), end - layout.length()), bodyStyle());
                    layout.setText(more.build(), resolver, ColorScheme::light);
                    layout.layOutRange(layout.height() - 400, layout.height());
                }
            },
        };
        for (std::size_t way = 0; way < std::size(ways); ++way) {
            SCOPED_TRACE(way);
            BoundedTextLayout layout;
            ways[way](layout);
            ASSERT_GE(layout.pieceCount(), 3);
            layout.measure(layout.length());
            ASSERT_TRUE(layout.isMeasured());
            EXPECT_EQ(layout.height(), wholeHeight);
            const std::vector<std::pair<qsizetype, qreal>> lines = linesOf(layout);
            EXPECT_EQ(lines.size(), expected.size());
            const auto differ = std::mismatch(lines.begin(), lines.end(), expected.begin(), expected.end());
            if (differ.first != lines.end() && differ.second != expected.end()) {
                ADD_FAILURE() << "line " << (differ.first - lines.begin()) << " starts at " << differ.first->first
                              << ", " << differ.first->second << " px down; in one document at " << differ.second->first
                              << ", " << differ.second->second << " px down";
            }
            for (qsizetype piece = 1; piece < layout.pieceCount(); ++piece) {
                SCOPED_TRACE(piece);
                // A selection from the middle of the part before to the middle of this one.
                const qsizetype from = (layout.pieceRange(piece - 1).first + layout.pieceRange(piece - 1).second) / 2;
                const qsizetype to = (layout.pieceRange(piece).first + layout.pieceRange(piece).second) / 2;
                const int top = int(layout.pieceTop(piece)) - 100;
                EXPECT_TRUE(drawnPieces(layout, width, top, 200, from, to) ==
                            drawnWhole(*whole, width, top, 200, from, to))
                    << "drawn otherwise around the cut at " << layout.pieceRange(piece).first;
            }
            // Its height at another width is one document's there, and the lines stay as they were.
            EXPECT_EQ(layout.heightAt(width + 100), wholeDocument(text, width + 100)->size().height());
            EXPECT_TRUE(linesOf(layout) == lines);
        }
    }
}

// Drawn first at its end, as a reply opened at its end is: a paragraph of a few parts is drawn there
// as one document of it draws it, its parts before laid out first; one of a megabyte, whose start is
// far behind, lays out the parts drawn and the one before them only, not those before that too
// (which held an open twice as long for no exact start).
TEST(BoundedTextLayoutTest, AParagraphDrawnFirstAtItsEndLaysOutWhatItsLinesNeedThereAndNoMore) {
    const QStringList sentences = {QStringLiteral("The story goes on and on. "),
                                   QStringLiteral("One more sentence after another, with a few more words in it. "),
                                   QStringLiteral("这是一个没有空格的很长的中文句子。")};
    std::mt19937 random(73);
    constexpr int width = 615;
    constexpr int shown = 700;

    const StyledText few = bodyText(paragraphOf(sentences, 3 * BoundedTextLayout::pieceCharacters, random));
    BoundedTextLayout atItsEnd;
    atItsEnd.setText(few, resolver, ColorScheme::light);
    atItsEnd.setWidth(width);
    // As a view kept at the end does: drawn where the end is estimated, then where it turned out.
    int fewTop = int(atItsEnd.height()) - shown;
    QImage drawn = drawnPieces(atItsEnd, width, fewTop, shown, 0, 0);
    for (int tries = 0; tries < 3 && fewTop != int(atItsEnd.height()) - shown; ++tries) {
        fewTop = int(atItsEnd.height()) - shown;
        drawn = drawnPieces(atItsEnd, width, fewTop, shown, 0, 0);
    }
    ASSERT_GE(atItsEnd.pieceCount(), 3);
    const auto whole = wholeDocument(few, width);
    ASSERT_EQ(atItsEnd.height(), whole->size().height()) << "drawn at its end before its start was laid out";
    EXPECT_TRUE(drawn == drawnWhole(*whole, width, fewTop, shown, 0, 0));

    const StyledText many = bodyText(paragraphOf(sentences, 1024 * 1024, random));
    BoundedTextLayout layout;
    layout.setText(many, resolver, ColorScheme::light);
    layout.setWidth(width);
    // As a view measures before it first draws: the first part, which gives the estimates.
    layout.measure(1);
    ASSERT_TRUE(layout.isPieceLaidOut(0));
    const int top = int(layout.height()) - shown;
    drawnPieces(layout, width, top, shown, 0, 0);
    const qsizetype firstDrawn = layout.pieceAtY(top);
    ASSERT_GT(firstDrawn, 8);
    for (qsizetype piece = 1; piece < firstDrawn - 1; ++piece)
        EXPECT_FALSE(layout.isPieceLaidOut(piece))
            << "part " << piece << " laid out; the first drawn is " << firstDrawn;
    EXPECT_TRUE(layout.isPieceLaidOut(firstDrawn - 1));
}

// A text of megabytes costs what is drawn: drawn at its end, it lays out the pieces drawn there
// and keeps no more than a few laid out, whatever it was asked before.
TEST(BoundedTextLayoutTest, AMegabyteTextIsLaidOutWhereItIsDrawn) {
    const StyledText text = reply(2200);
    ASSERT_GT(text.string().size(), 1000000);
    BoundedTextLayout layout;
    layout.setText(text, resolver, ColorScheme::light);
    layout.setWidth(600);
    layout.measure(4 * BoundedTextLayout::pieceCharacters);
    EXPECT_FALSE(layout.isMeasured());
    const qreal estimated = layout.height();
    drawnPieces(layout, 600, int(estimated) - 900, 900, 0, 0);
    EXPECT_LE(layout.laidOutPieceCount(), BoundedTextLayout::keptPieces);
    for (qreal top = 0; top < estimated; top += estimated / 50)
        drawnPieces(layout, 600, int(top), 900, 0, 0);
    EXPECT_LE(layout.laidOutPieceCount(), BoundedTextLayout::keptPieces);
    // The estimate is close to what laying everything out finds.
    layout.measure(text.string().size());
    EXPECT_NEAR(estimated, layout.height(), layout.height() * 0.05);
}
