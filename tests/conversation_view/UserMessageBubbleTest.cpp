#include "ViewTestSupport.h"
#include "config/ConversationColors.h"
#include "conversation_view/AttachmentChip.h"
#include "conversation_view/MessageBubble.h"
#include "conversation_view/UserMessageBubbleView.h"
#include "markdown/selection/ConversationSelectableTextView.h"
#include "markdown/selection/ConversationTextSelectionCoordinator.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

ChatMessage question(const QString& text) {
    ChatMessage message;
    message.id = QUuid::createUuid();
    message.role = ChatMessage::Role::user;
    message.text = text;
    return message;
}

ChatAttachment image() {
    ChatAttachment attachment;
    attachment.id = QUuid::createUuid();
    attachment.kind = ChatAttachment::Kind::image;
    attachment.fileName = QStringLiteral("图.png");
    attachment.previewImage = ViewTestSupport::sampleImage({80, 80}, Qt::darkGreen, Qt::cyan);
    return attachment;
}

MessageBubbleInputs inputs(const ChatMessage& message, double contentWidth = 600, bool expanded = false,
                           ColorScheme scheme = ColorScheme::light) {
    MessageBubbleInputs made;
    made.message = message;
    made.messageIndex = 3;
    made.contentWidth = contentWidth;
    made.fontSize = 16;
    made.isUserMessageExpanded = expanded;
    made.colorScheme = scheme;
    return made;
}

QString lines(int count) {
    QStringList all;
    for (int i = 1; i <= count; ++i)
        all << QStringLiteral("第 %1 行：请帮我检查这段配置。").arg(i);
    return all.join(QLatin1Char('\n'));
}

}  // namespace

class UserMessageBubbleTest : public ::testing::Test {
protected:
    ConversationTextSelectionCoordinator coordinator;

    UserMessageBubbleView* arrange(MessageBubble& bubble, const MessageBubbleInputs& given) {
        bubble.setInputs(given);
        bubble.arrange(int(given.contentWidth));
        return bubble.userView();
    }
};

TEST_F(UserMessageBubbleTest, WidthFollowsTheContent) {
    struct Case {
        const char* name;
        ChatMessage message;
        double contentWidth;
        int bubbleWidth;
    };
    ChatMessage twoImages = question(QString());
    twoImages.attachments = {image(), image()};
    ChatMessage blankQuote = question(QStringLiteral("好"));
    blankQuote.quotedText = QStringLiteral("  \n\t ");
    const Case cases[] = {
        {"one short word", question(QStringLiteral("好")), 600, 96},
        {"a line wider than allowed", question(QString(200, QLatin1Char('x'))), 600, 450},
        {"two images", twoImages, 600, 110 + 24},
        {"narrow row", question(QString(200, QLatin1Char('x'))), 100, 96},
        {"blank quote", blankQuote, 600, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageBubble bubble(&coordinator);
        UserMessageBubbleView* view = arrange(bubble, inputs(c.message, c.contentWidth));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->width(), c.bubbleWidth);
        // At the trailing edge of the row.
        EXPECT_EQ(view->geometry().right(), int(c.contentWidth) - 1);
    }
    // The blank quote shows no card.
    MessageBubble bubble(&coordinator);
    EXPECT_EQ(arrange(bubble, inputs(blankQuote))->quoteCard(), nullptr);
    // Two images: the chip row alone, 52 + 6 + 52.
    MessageBubble images(&coordinator);
    UserMessageBubbleView* view = arrange(images, inputs(twoImages));
    EXPECT_EQ(view->contentWidth(), 110);
    ASSERT_EQ(view->chips().size(), 2);
    EXPECT_EQ(view->chips()[1]->geometry().left(), 58);
}

TEST_F(UserMessageBubbleTest, EmptyMessageIsAnEmptyBubble) {
    MessageBubble bubble(&coordinator);
    UserMessageBubbleView* view = arrange(bubble, inputs(question(QString())));
    EXPECT_EQ(view->size(), QSize(96, 20));
    EXPECT_EQ(view->bodyView(), nullptr);
    EXPECT_EQ(bubble.arrangedHeight(), 24);
}

TEST_F(UserMessageBubbleTest, TabsCountAsFourSpaces) {
    EXPECT_DOUBLE_EQ(UserMessageBubbleView::widestLineWidth(QStringLiteral("\tab\ncd"), 16),
                     UserMessageBubbleView::widestLineWidth(QStringLiteral("    ab"), 16));
    EXPECT_EQ(UserMessageBubbleView::widestLineWidth(QString(), 16), 0);
}

TEST_F(UserMessageBubbleTest, CollapsesAboveSixLinesAndTogglesThroughTheList) {
    for (double fontSize : {14.0, 16.0, 24.0}) {
        const double collapsed = UserMessageBubbleView::collapsedContentHeight(fontSize);
        EXPECT_FALSE(UserMessageBubbleView::isCollapsible(collapsed + 1, fontSize));
        EXPECT_TRUE(UserMessageBubbleView::isCollapsible(collapsed + 2, fontSize));
    }
    MessageBubble bubble(&coordinator);
    QList<QUuid> toggled;
    MessageBubbleActions actions;
    actions.onToggleUserMessageExpansion = [&](const QUuid& id) { toggled.append(id); };
    bubble.setActions(actions);
    const ChatMessage two = question(lines(2));
    UserMessageBubbleView* view = arrange(bubble, inputs(two));
    EXPECT_FALSE(view->showsToggle());

    const ChatMessage long_ = question(lines(12));
    view = arrange(bubble, inputs(long_));
    ASSERT_TRUE(view->showsToggle());
    EXPECT_TRUE(view->isCollapsed());
    EXPECT_EQ(view->toggle()->text(), QStringLiteral("展开"));
    const QWidget* content = view->findChild<QWidget*>(QStringLiteral("userContent"));
    EXPECT_EQ(content->height(), int(UserMessageBubbleView::collapsedContentHeight(16)));
    EXPECT_NE(content->graphicsEffect(), nullptr);

    bubble.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bubble));
    QTest::mouseClick(view->toggle(), Qt::LeftButton, {}, QPoint(view->toggle()->width() - 5, 5));
    ASSERT_EQ(toggled, QList<QUuid>{long_.id});

    view = arrange(bubble, inputs(long_, 600, true));
    // The height moves over 0.18 s; the list lays the bubble out on each step.
    EXPECT_TRUE(view->isAnimatingHeight());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            bubble.arrange(600);
            return !view->isAnimatingHeight();
        },
        10000));
    bubble.arrange(600);
    EXPECT_FALSE(view->isCollapsed());
    EXPECT_EQ(view->toggle()->text(), QStringLiteral("收起"));
    EXPECT_EQ(content->height(), int(std::ceil(view->measuredContentHeight())));
    EXPECT_EQ(content->graphicsEffect(), nullptr);
}

TEST_F(UserMessageBubbleTest, TextsRegisterUnderTheirSelectionIDs) {
    ChatMessage message = question(QStringLiteral("问题"));
    message.quotedText = QStringLiteral("  引用的文字  ");
    MessageBubble bubble(&coordinator);
    UserMessageBubbleView* view = arrange(bubble, inputs(message));
    const QString base = message.id.toString(QUuid::WithoutBraces).toUpper();
    EXPECT_EQ(view->quoteView()->selectionID(), base + ".user.quote");
    EXPECT_EQ(view->quoteView()->selectionOrder(), 3005);
    EXPECT_EQ(view->quoteView()->string(), QStringLiteral("引用的文字"));
    EXPECT_EQ(view->bodyView()->selectionID(), base + ".user.body");
    EXPECT_EQ(view->bodyView()->selectionOrder(), 3020);
}

TEST_F(UserMessageBubbleTest, Screenshots) {
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        QWidget column;
        QPalette palette = column.palette();
        palette.setColor(QPalette::Window, ConversationColors::chatSurfaceBackground().resolve(scheme));
        column.setPalette(palette);
        column.setAutoFillBackground(true);
        ChatMessage quoted = question(QStringLiteral("这段话是什么意思？"));
        quoted.quotedText = QStringLiteral("人工智能正在改变我们的工作方式。");
        const QList<std::pair<ChatMessage, bool>> messages = {
            {question(QStringLiteral("你好")), false},
            {question(lines(10)), false},
            {question(lines(8)), true},
            {quoted, false},
        };
        int y = 12;
        for (const auto& [message, expanded] : messages) {
            auto* bubble = new MessageBubble(&coordinator, &column);
            bubble->setInputs(inputs(message, 520, expanded, scheme));
            const int height = bubble->arrange(520);
            bubble->move(20, y);
            y += height + 10;
        }
        column.resize(560, y + 2);
        EXPECT_TRUE(ViewTestSupport::saveScreenshot(column, QStringLiteral("user-bubbles"), scheme));
    }
}
