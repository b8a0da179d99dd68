#include "TextDocumentComparison.h"
#include "ViewTestSupport.h"
#include "config/ConversationColors.h"
#include "conversation_view/AdaptiveAssistantNativeTableContent.h"
#include "conversation_view/AssistantActionButton.h"
#include "conversation_view/AssistantMessageView.h"
#include "conversation_view/AssistantNativeTableBlockCard.h"
#include "conversation_view/AssistantNativeTableMetrics.h"
#include "conversation_view/AssistantSpecialBlockCard.h"
#include "conversation_view/CopyConfirmation.h"
#include "conversation_view/MessageBubble.h"
#include "conversation_view/NativeMarkdownTableView.h"
#include "conversation_view/ThinkingSweepLabel.h"
#include "markdown/ConversationAttributedTextBuilder.h"
#include "markdown/ReplyDisplayPreparer.h"
#include "markdown/selection/ConversationSelectableTextView.h"
#include "markdown/selection/ConversationTextSelectionCoordinator.h"

#include "config/LocalizationManager.h"
#include "ui_kit/KeyboardFocus.h"

#include <QAccessible>
#include <QLabel>
#include <QPaintEvent>
#include <QScreen>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

ChatMessage reply(const QString& text) {
    ChatMessage message;
    message.id = QUuid::createUuid();
    message.role = ChatMessage::Role::assistant;
    message.text = text;
    return message;
}

MessageBubbleInputs inputs(const ChatMessage& message, bool pending = false, bool backfill = true,
                           ColorScheme scheme = ColorScheme::light) {
    MessageBubbleInputs made;
    made.message = message;
    made.messageIndex = 4;
    made.contentWidth = 600;
    made.fontSize = 16;
    made.isPending = pending;
    made.showsBackfillActions = backfill;
    made.colorScheme = scheme;
    return made;
}

const QString kReplyText = QStringLiteral(
    "## 安装步骤\n\n先安装依赖，再启动服务。\n\n```swift\nlet server = Server(port: 8080)\nserver.start()\n```\n\n"
    "运行下面的命令检查：\n\n<zumvel_copy>service --check</zumvel_copy>\n\n"
    "| 参数 | 默认值 |\n|---|---|\n| port | 8080 |\n| workers | 4 |\n\n完成后即可使用。");

// A plain widget filled with the chat surface's background, for bubbles pictured on it.
void fillAsChatSurface(QWidget& surface, ColorScheme scheme) {
    QPalette palette = surface.palette();
    palette.setColor(QPalette::Window, ConversationColors::chatSurfaceBackground().resolve(scheme));
    surface.setPalette(palette);
    surface.setAutoFillBackground(true);
}

}  // namespace

class MessageBubbleTest : public ::testing::Test {
protected:
    ConversationTextSelectionCoordinator coordinator;

    AssistantMessageView* arrange(MessageBubble& bubble, const MessageBubbleInputs& given) {
        bubble.setInputs(given);
        bubble.arrange(600);
        return bubble.assistantView();
    }
};

TEST_F(MessageBubbleTest, PendingWithoutTextShowsOnlyThinking) {
    MessageBubble bubble(&coordinator);
    AssistantMessageView* view = arrange(bubble, inputs(reply(QString()), true));
    ASSERT_NE(view->reasoningHeader(), nullptr);
    auto* label = view->reasoningHeader()->findChild<ThinkingSweepLabel*>();
    EXPECT_EQ(label->inputs().text, QStringLiteral("正在思考"));
    EXPECT_TRUE(label->inputs().isActive);
    EXPECT_TRUE(view->segmentViews().isEmpty());
    EXPECT_EQ(view->actionRow(), nullptr);
    EXPECT_EQ(view->reasoningCard(), nullptr);
}

TEST_F(MessageBubbleTest, ReasoningToggleResetsWhenTheReasoningVanishes) {
    MessageBubble bubble(&coordinator);
    ChatMessage message = reply(QString());
    message.reasoningText = QStringLiteral("  先分析问题。 ");
    AssistantMessageView* view = arrange(bubble, inputs(message, true));
    auto* label = view->reasoningHeader()->findChild<ThinkingSweepLabel*>();
    EXPECT_EQ(label->inputs().text, QStringLiteral("思考过程"));
    const int collapsedHeight = bubble.arrangedHeight();
    bubble.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bubble));
    QTest::mouseClick(view->reasoningHeader(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(view->isThinkingExpanded());
    ASSERT_NE(view->reasoningCard(), nullptr);
    EXPECT_GT(bubble.arrange(600), collapsedHeight);
    auto* reasoning = view->reasoningCard()->findChild<ConversationSelectableTextView*>();
    EXPECT_EQ(reasoning->string(), QStringLiteral("先分析问题。"));
    EXPECT_EQ(reasoning->selectionOrder(), 4010);

    // Folding fades the card out before it goes.
    QTest::mouseClick(view->reasoningHeader(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(view->isThinkingExpanded());
    EXPECT_NE(view->reasoningCard(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->reasoningCard() == nullptr; }, 10000));
    QTest::mouseClick(view->reasoningHeader(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_NE(view->reasoningCard(), nullptr);

    message.reasoningText.reset();
    arrange(bubble, inputs(message, true));
    EXPECT_FALSE(view->isThinkingExpanded());
    EXPECT_EQ(view->reasoningCard(), nullptr);
    EXPECT_EQ(view->reasoningHeader()->findChild<ThinkingSweepLabel*>()->inputs().text, QStringLiteral("正在思考"));
}

// Blank text with a failure on the warning line (a reply that failed before its text began): no
// body, the failure verbatim, and the action row of an ended reply; without either, no row.
TEST_F(MessageBubbleTest, BlankTextHasNoBodyAndTheWarningIsVerbatim) {
    MessageBubble bubble(&coordinator);
    ChatMessage message = reply(QStringLiteral("  \n\t "));
    message.warningText = QStringLiteral("  <b>message.copy</b>  ");
    AssistantMessageView* view = arrange(bubble, inputs(message));
    EXPECT_TRUE(view->segmentViews().isEmpty());
    EXPECT_NE(view->actionRow(), nullptr);
    ASSERT_NE(view->warningLabel(), nullptr);
    EXPECT_EQ(view->warningLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view->warningLabel()->text(), QStringLiteral("<b>message.copy</b>"));
    message.warningText = QStringLiteral(" \n ");
    arrange(bubble, inputs(message));
    EXPECT_EQ(view->warningLabel(), nullptr);
    EXPECT_EQ(view->actionRow(), nullptr);
}

TEST_F(MessageBubbleTest, ActionRowOffersBackfillFirstOnlyWhenAsked) {
    for (bool backfill : {true, false}) {
        MessageBubble bubble(&coordinator);
        AssistantMessageView* view = arrange(bubble, inputs(reply(QStringLiteral("好的。")), false, backfill));
        ASSERT_NE(view->actionRow(), nullptr);
        EXPECT_EQ(view->actionButton(QStringLiteral("backfillButton"))->isVisibleTo(view->actionRow()), backfill);
        EXPECT_EQ(view->actionButton(QStringLiteral("copyButton"))->geometry(), QRect(backfill ? 34 : 0, 0, 28, 28));
        EXPECT_EQ(view->actionButton(QStringLiteral("regenerateButton"))->inputs().helpText,
                  QStringLiteral("重新生成"));
    }
    // Pending: no row, and the cards offer neither copy nor back-fill.
    MessageBubble pending(&coordinator);
    AssistantMessageView* view = arrange(pending, inputs(reply(kReplyText), true));
    EXPECT_EQ(view->actionRow(), nullptr);
    for (QWidget* segment : view->segmentViews()) {
        if (auto* card = qobject_cast<AssistantSpecialBlockCard*>(segment)) {
            EXPECT_FALSE(card->inputs().showsCopyAction || card->inputs().showsBackfillActions);
        }
    }
}

// Every Copy button of a reply shows and is named "Copy", and tells a screen reader what it copies,
// in the interface language: the whole reply, the code, the text of a copy card, the table.
TEST_F(MessageBubbleTest, EachCopyButtonSaysWhatItCopies) {
    MessageBubble bubble(&coordinator);
    AssistantMessageView* view = arrange(bubble, inputs(reply(kReplyText)));
    AssistantSpecialBlockCard* code = nullptr;
    AssistantSpecialBlockCard* copyCard = nullptr;
    AssistantNativeTableBlockCard* table = nullptr;
    for (QWidget* segment : view->segmentViews()) {
        if (auto* card = qobject_cast<AssistantSpecialBlockCard*>(segment))
            (card->inputs().style == AssistantSpecialBlockCard::Style::code ? code : copyCard) = card;
        if (auto* card = qobject_cast<AssistantNativeTableBlockCard*>(segment))
            table = card;
    }
    ASSERT_TRUE(code && copyCard && table);
    const struct {
        const char* name;
        AssistantActionButton* button;
        QString copies;
    } cases[] = {
        {"reply", view->actionButton(QStringLiteral("copyButton")), QStringLiteral("message.copyReplyA11y")},
        {"code", code->copyButton(), QStringLiteral("message.copyCodeA11y")},
        {"copy card", copyCard->copyButton(), QStringLiteral("message.copyTextA11y")},
        {"table", table->copyButton(), QStringLiteral("message.copyTableA11y")},
    };
    LocalizationManager& texts = LocalizationManager::shared();
    struct LanguageGuard {
        ~LanguageGuard() { LocalizationManager::shared().setLanguage(AppLanguage::zhHans); }
    } guard;
    QSet<QString> descriptions;
    for (AppLanguage language : {AppLanguage::zhHans, AppLanguage::en, AppLanguage::ja}) {
        texts.setLanguage(language);
        arrange(bubble, inputs(reply(kReplyText)));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.button->accessibleName(), texts.localized(QStringLiteral("message.copy")));
            EXPECT_EQ(c.button->helpText(), texts.localized(QStringLiteral("message.copy")));
            const QString description = QAccessible::queryAccessibleInterface(c.button)->text(QAccessible::Description);
            EXPECT_EQ(description, texts.localized(c.copies));
            EXPECT_NE(description, texts.localized(QStringLiteral("message.copy")));
            descriptions << description;
        }
    }
    EXPECT_EQ(descriptions.size(), 12);
}

TEST_F(MessageBubbleTest, LikeSendsUpvotedAgainAndCopyShowsTheCheckmark) {
    MessageBubble bubble(&coordinator);
    QList<std::pair<QUuid, ChatMessage::AssistantFeedback>> feedback;
    QList<QUuid> copies;
    MessageBubbleActions actions;
    actions.onAssistantFeedback = [&](const QUuid& id, ChatMessage::AssistantFeedback value) {
        feedback.append({id, value});
    };
    actions.onCopyAssistantMessage = [&](const QUuid& id) { copies.append(id); };
    bubble.setActions(actions);
    ChatMessage message = reply(QStringLiteral("回答"));
    message.feedback = ChatMessage::AssistantFeedback::upvoted;
    AssistantMessageView* view = arrange(bubble, inputs(message));
    bubble.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bubble));
    AssistantActionButton* like = view->actionButton(QStringLiteral("likeButton"));
    EXPECT_TRUE(like->inputs().isActive);
    EXPECT_EQ(like->inputs().systemName, QStringLiteral("hand.thumbsup.fill"));
    EXPECT_FALSE(view->actionButton(QStringLiteral("dislikeButton"))->inputs().isActive);
    QTest::mouseClick(like, Qt::LeftButton);
    ASSERT_EQ(feedback.size(), 1);
    EXPECT_EQ(feedback[0], std::pair(message.id, ChatMessage::AssistantFeedback::upvoted));

    AssistantActionButton* copy = view->actionButton(QStringLiteral("copyButton"));
    EXPECT_TRUE(copy->inputs().flipHorizontally);
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(copies, QList<QUuid>{message.id});
    EXPECT_EQ(copy->inputs().systemName, QStringLiteral("checkmark"));
    EXPECT_FALSE(copy->inputs().flipHorizontally);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->didCopyAssistantMessage(); }, 10000));
    EXPECT_EQ(copy->inputs().systemName, QStringLiteral("square.on.square"));
}

TEST_F(MessageBubbleTest, SegmentsTakeTheirSelectionIDsAndOrders) {
    MessageBubble bubble(&coordinator);
    const ChatMessage message = reply(kReplyText);
    AssistantMessageView* view = arrange(bubble, inputs(message));
    const QString base = message.id.toString(QUuid::WithoutBraces).toUpper();
    const QStringList ids = view->segmentIDs();
    ASSERT_GE(ids.size(), 3);
    const QList<QWidget*> views = view->segmentViews();
    int tables = 0;
    for (int i = 0; i < views.size(); ++i) {
        if (qobject_cast<AssistantNativeTableBlockCard*>(views[i])) {
            ++tables;
            continue;
        }
        auto* text = qobject_cast<ConversationSelectableTextView*>(views[i]);
        if (auto* card = qobject_cast<AssistantSpecialBlockCard*>(views[i]))
            text = card->body();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->selectionID(), base + ".assistant.block." + ids[i]);
        EXPECT_EQ(text->selectionOrder(), 4000 + i * 10 + 100);
    }
    EXPECT_EQ(tables, 1);
    // The code card is titled by its language, upper-cased.
    auto* code = qobject_cast<AssistantSpecialBlockCard*>(views[1]);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->title(), QStringLiteral("SWIFT"));
}

TEST_F(MessageBubbleTest, RedrawsOnlyOnARealChange) {
    MessageBubble bubble(&coordinator);
    const ChatMessage message = reply(QStringLiteral("回答"));
    MessageBubbleInputs given = inputs(message);
    bubble.setInputs(given);
    EXPECT_EQ(bubble.redrawCount(), 1);
    given.contentWidth += 0.4;
    given.fontSize += 0.4;
    bubble.setInputs(given);
    EXPECT_EQ(bubble.redrawCount(), 1);
    given.contentWidth += 0.2;  // 0.6 from the first
    bubble.setInputs(given);
    EXPECT_EQ(bubble.redrawCount(), 2);
    given.message.feedback = ChatMessage::AssistantFeedback::downvoted;
    bubble.setInputs(given);
    EXPECT_EQ(bubble.redrawCount(), 3);
}

// A reply cut short by a failure: its text (none when only its reasoning had come), the failure
// on the warning line under it, and the action row with Copy and Regenerate, in each interface
// language's wording.
TEST_F(MessageBubbleTest, AReplyCutShortShowsItsTextTheFailureUnderItAndRegenerate) {
    const QStringList failures = {
        QStringLiteral("本地服务已停止，发送下一条消息时会重新启动。"),
        QStringLiteral("The local service stopped; it starts again with the next message."),
        QStringLiteral("ローカルサービスが停止しました。次のメッセージを送ると再び起動します。")};
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        QWidget surface;
        fillAsChatSurface(surface, scheme);
        int y = 16;
        for (const QString& text : {QStringLiteral("片段 片段 片段 片段 片段"), QString()}) {
            for (const QString& failure : failures) {
                SCOPED_TRACE(text.isEmpty() ? "only reasoning" : "text and reasoning");
                ChatMessage cut = reply(text);
                cut.reasoningText = QStringLiteral("先想一想");
                cut.warningText = failure;
                auto* bubble = new MessageBubble(&coordinator, &surface);
                bubble->setInputs(inputs(cut, false, true, scheme));
                bubble->move(20, y);
                y += bubble->arrange(600) + 16;
                AssistantMessageView* view = bubble->assistantView();
                ASSERT_EQ(view->segmentViews().size(), text.isEmpty() ? 0 : 1);
                ASSERT_NE(view->warningLabel(), nullptr);
                ASSERT_NE(view->actionRow(), nullptr);
                EXPECT_EQ(view->warningLabel()->text(), failure);
                const auto top = [view](QWidget* part) { return part->mapTo(view, QPoint()).y(); };
                const auto bottom = [&top](QWidget* part) { return top(part) + part->height(); };
                QWidget* above = text.isEmpty() ? view->reasoningHeader() : view->segmentViews().first();
                EXPECT_GE(top(view->warningLabel()), bottom(above));
                EXPECT_GE(top(view->actionRow()), bottom(view->warningLabel()));
                // The whole failure is on the line, wrapped rather than cut.
                EXPECT_GE(view->warningLabel()->height(),
                          view->warningLabel()->heightForWidth(view->warningLabel()->width()));
                for (const char* button : {"copyButton", "regenerateButton"})
                    EXPECT_TRUE(view->actionButton(QLatin1String(button))->isVisibleTo(view->actionRow())) << button;
            }
        }
        surface.resize(640, y);
        EXPECT_TRUE(ViewTestSupport::saveScreenshot(surface, QStringLiteral("reply-cut-short"), scheme));
    }
}

// A long reply streamed piece by piece into a shown bubble: a piece looks at the segment slots
// from the first it changed on, not at every slot of the reply, and the bubble ends up laid out as
// one given the same text at once.
TEST_F(MessageBubbleTest, AStreamedPieceLooksOnlyAtTheSlotsItChanged) {
    QWidget surface;
    auto* streamed = new MessageBubble(&coordinator, &surface);
    auto* whole = new MessageBubble(&coordinator, &surface);
    surface.resize(1300, 400);
    surface.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&surface));
    ChatMessage message = reply(QString());
    const QList<qint64> visits = ViewTestSupport::growthPerPiece(
        ViewTestSupport::sectionsReply(30), 40,
        [&](const QString& text) {
            message.text = text;
            streamed->setInputs(inputs(message, true));
            streamed->arrange(600);
            // The cards settle their own heights after they were placed.
            QCoreApplication::processEvents();
            streamed->arrange(600);
        },
        [&] { return streamed->assistantView() ? streamed->assistantView()->slotVisits() : 0; });
    EXPECT_TRUE(ViewTestSupport::staysFlat(visits));
    EXPECT_GT(streamed->assistantView()->segmentViews().size(), 120);
    // Qt walks a widget's children in turn to find the one under the pointer whenever a widget
    // is shown, and to paint: neither the reply's view nor what holds its segments has many.
    const QList<QWidget*> holders = streamed->assistantView()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    EXPECT_LT(holders.size(), 40);
    for (const QWidget* holder : holders)
        EXPECT_LT(holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 40);

    whole->move(650, 0);
    whole->setInputs(inputs(message, true));
    const auto sameLayout = [&] {
        streamed->arrange(600);
        whole->arrange(600);
        const QList<QWidget*> a = streamed->assistantView()->segmentViews();
        const QList<QWidget*> b = whole->assistantView()->segmentViews();
        if (streamed->arrangedHeight() != whole->arrangedHeight() || a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (a[i]->mapTo(streamed, QPoint()) != b[i]->mapTo(whole, QPoint()) || a[i]->size() != b[i]->size())
                return false;
        }
        return streamed->assistantView()->segmentIDs() == whole->assistantView()->segmentIDs();
    };
    EXPECT_TRUE(QTest::qWaitFor(sameLayout, 10000));
}

// A reply of paragraphs only is one text that grows at its end. A streamed piece puts in again
// only the paragraphs it changed and draws again only the lines from the first it changed on,
// however long the reply; what the screen then shows is what drawing the whole text gives, the
// keyboard's focus mark around it included.
TEST_F(MessageBubbleTest, AStreamedParagraphReplyRedoesOnlyItsLastParagraph) {
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        SCOPED_TRACE(scheme == ColorScheme::dark ? "dark" : "light");
        ViewTestSupport::Window surface(scheme, QSize(640, 960));
        auto* bubble = new MessageBubble(&coordinator, &surface);
        bubble->move(20, 10);
        surface.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&surface));
        // The rows the bubble's texts draw, in all.
        struct DrawnRows : QObject {
            QWidget* within = nullptr;
            qint64 rows = 0;
            bool eventFilter(QObject* watched, QEvent* event) override {
                if (event->type() == QEvent::Paint && qobject_cast<ConversationSelectableTextView*>(watched) &&
                    within->isAncestorOf(static_cast<QWidget*>(watched)))
                    rows += static_cast<QPaintEvent*>(event)->rect().height();
                return false;
            }
        } drawn;
        drawn.within = bubble;
        qApp->installEventFilter(&drawn);
        ChatMessage message = reply(QString());
        QList<qint64> blocks;
        const QList<qint64> rows = ViewTestSupport::growthPerPiece(
            ViewTestSupport::paragraphsReply(7), 12,
            [&](const QString& text) {
                message.text = text;
                const qint64 before = ConversationAttributedTextBuilder::appendedBlockCount();
                bubble->setInputs(inputs(message, true, true, scheme));
                blocks.append(ConversationAttributedTextBuilder::appendedBlockCount() - before);
                bubble->arrange(600);
                QCoreApplication::processEvents();
            },
            [&] { return drawn.rows; });
        qApp->removeEventFilter(&drawn);
        EXPECT_TRUE(ViewTestSupport::staysFlat(rows)) << "rows drawn";
        EXPECT_TRUE(ViewTestSupport::staysFlat(blocks)) << "blocks put in";
        const QList<QWidget*> views = bubble->assistantView()->segmentViews();
        ASSERT_EQ(views.size(), 1);
        EXPECT_GT(views.first()->height(), 600);

        // Streamed on with the focus mark shown: the screen holds what a whole redraw gives.
        auto* text = static_cast<ConversationSelectableTextView*>(views.first());
        text->setFocus(Qt::TabFocusReason);
        QTest::keyClick(text, Qt::Key_Down);
        ASSERT_TRUE(KeyboardFocus::markShown(text));
        const QString more = message.text + ViewTestSupport::paragraphsReply(1);
        for (qsizetype end = message.text.size() + 12; end < more.size() + 12; end += 12) {
            message.text = more.left(end);
            bubble->setInputs(inputs(message, true, true, scheme));
            bubble->arrange(600);
            QCoreApplication::processEvents();
        }
        const auto onScreen = [&] { return surface.screen()->grabWindow(surface.winId()).toImage(); };
        QImage streamed;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            streamed = onScreen();
            return streamed == onScreen();
        }));
        surface.repaint();
        QImage whole;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            whole = onScreen();
            return whole == streamed;
        })) << "the streamed text on screen differs from the whole text drawn";
        whole.save(ViewTestSupport::screenshotPath(QStringLiteral("reply-streamed-paragraphs"), scheme));
        text->clearFocus();
    }
}

// A streamed reply that finishes shows the blocks the stream drew: they are not styled again,
// whether the last text is the one shown or goes on a little, and the finished reply looks as one
// drawn at once.
TEST_F(MessageBubbleTest, AFinishingReplyKeepsWhatTheStreamDrew) {
    const QString shown = ViewTestSupport::paragraphsReply(40);
    const struct {
        const char* name;
        QString last;
        qint64 blocksPutIn;
    } cases[] = {{"the text shown", shown, 0},
                 {"one paragraph more", shown + QStringLiteral("\n\nOne more closing paragraph."), 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewTestSupport::Window surface(ColorScheme::light, QSize(1300, 960));
        auto* streamed = new MessageBubble(&coordinator, &surface);
        auto* whole = new MessageBubble(&coordinator, &surface);
        whole->move(650, 0);
        surface.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&surface));
        ChatMessage message = reply(QString());
        for (qsizetype end = 40; end < shown.size() + 40; end += 40) {
            message.text = shown.left(end);
            streamed->setInputs(inputs(message, true));
            streamed->arrange(600);
        }
        message.text = c.last;
        const qint64 before = ConversationAttributedTextBuilder::appendedBlockCount();
        streamed->setInputs(inputs(message, false));
        EXPECT_EQ(ConversationAttributedTextBuilder::appendedBlockCount() - before, c.blocksPutIn);
        streamed->arrange(600);

        whole->setInputs(inputs(message, false));
        whole->arrange(600);
        const QList<QWidget*> a = streamed->assistantView()->segmentViews();
        const QList<QWidget*> b = whole->assistantView()->segmentViews();
        ASSERT_EQ(a.size(), 1);
        ASSERT_EQ(b.size(), 1);
        EXPECT_EQ(streamed->assistantView()->segmentIDs(), whole->assistantView()->segmentIDs());
        EXPECT_EQ(static_cast<ConversationSelectableTextView*>(a.first())->plainText(),
                  static_cast<ConversationSelectableTextView*>(b.first())->plainText());
        EXPECT_EQ(streamed->arrangedHeight(), whole->arrangedHeight());
        EXPECT_EQ(a.first()->grab().toImage(), b.first()->grab().toImage());
    }
}

namespace {

// Replies that stream in awkwardly: blocks that change their kind as lines arrive (setext
// headings, breaks, lazy quote lines, lists), HTML-like blocks, a growing table, fences opening
// and closing, CRLF line ends, emoji and CJK.
const std::pair<const char*, const char*> kTrickyReplies[] = {
    {"setext headings with quotes",
     "Title one\n=========\n\n> quote one\ncontinued lazily\n\nSubtitle\n--------\n\n> quote two\n> more\n\nEnd of "
     "it."},
    {"thematic breaks", "First part\n\n---\n\nSecond part\n***\nThird part\n\n___\n\n- item\n\n* * *\n\nLast."},
    {"think block",
     "<think>\nweighing the options\nstill thinking\n</think>\n\nThe answer is **42**.\n\nBecause "
     "it is.\n\nDone."},
    {"Chinese paragraphs with a table",
     "第一段：先说明配置文件的位置。\n\n第二段：再说明端口。\n\n| 参数 | 值 |\n|---|---|\n| 端口 | 8080 |\n"
     "| 线程 | 4 |\n\n第三段：完成后重启服务。"},
    {"div block", "Before three\n\n<div class=\"note\">\nInside the div\n</div>\n\nAfter three\n\nAnd more."},
    {"details block",
     "Intro line.\n\n<details>\n<summary>More</summary>\n\nHidden **text**\n\n</details>\n\nAfter the details."},
    {"file block",
     "Here is the file:\n\n<file name=\"notes.txt\" type=\"text/plain\">\nline one\nline two\n</file>\n\n"
     "Read it."},
    {"growing table",
     "Results:\n\n| Name | Score | Note |\n|:--|--:|:-:|\n| a | 1 | first |\n| b | 22 | second |\n"
     "| c | 333 | third |\n| d | 4444 | fourth |\n\nTotal below.\n\n| x |\n|---|\n| y |"},
    {"fences opening and closing",
     "Run this:\n\n```bash\necho one\n\necho two\n```\n\nthen\n\n~~~python\nprint('x')\n~~~\n\n- in a list\n\n"
     "  ```\n  nested code\n  ```\n\n```\nleft open"},
    {"lists",
     "1. first\n2. second\n   - nested a\n   - nested b\n3. third\n\n- loose one\n\n- loose two\n\n"
     "  with more\n\n10. ten\n11. eleven"},
    {"CRLF line ends", "Line one\r\n\r\n## Heading\r\n\r\n- a\r\n- b\r\n\r\n> quoted\r\n\r\nend"},
    {"emoji and CJK",
     "😀 开始 **加粗** 🎉\n\n日本語の段落です。👍🏽 続き。\n\n한국어 문단 🇰🇷\n\n- 项目 "
     "✅\n- "
     "項目 "
     "❌\n\n"
     "最后 👨‍👩‍👧 完成。"},
};

// The text views of a bubble that show, in their order on screen.
QList<ConversationSelectableTextView*> shownTexts(MessageBubble& bubble) {
    QList<ConversationSelectableTextView*> views;
    for (ConversationSelectableTextView* view : bubble.findChildren<ConversationSelectableTextView*>()) {
        if (view->isVisibleTo(&bubble))
            views.append(view);
    }
    std::sort(views.begin(), views.end(), [&bubble](QWidget* a, QWidget* b) {
        const QPoint p = a->mapTo(&bubble, QPoint()), q = b->mapTo(&bubble, QPoint());
        return std::pair(p.y(), p.x()) < std::pair(q.y(), q.x());
    });
    return views;
}

// Whether a bubble's texts hold what those of a new bubble given the same inputs at once hold.
testing::AssertionResult holdsTheTextsDrawnAtOnce(MessageBubble& bubble, const MessageBubbleInputs& given) {
    ConversationTextSelectionCoordinator coordinator;
    QWidget holder;
    auto* whole = new MessageBubble(&coordinator, &holder);
    whole->setInputs(given);
    whole->arrange(600);
    const QList<ConversationSelectableTextView*> a = shownTexts(bubble);
    const QList<ConversationSelectableTextView*> b = shownTexts(*whole);
    if (a.size() != b.size())
        return testing::AssertionFailure() << a.size() << " texts instead of " << b.size();
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (testing::AssertionResult same = TestSupport::sameDocuments(a[i]->document(), b[i]->document()); !same)
            return same << "\n(text " << i << ")";
    }
    return testing::AssertionSuccess();
}

}  // namespace

// Each tricky reply streamed into a shown bubble in pieces cut at random places: after every piece
// the bubble's texts are what the same text gives drawn at once, and when the reply ends, so is
// what the screen shows of it, as the pieces drew it (no redraw of the whole).
TEST_F(MessageBubbleTest, AStreamedReplyIsDrawnAsTheSameTextDrawnAtOnce) {
    ViewTestSupport::Window surface(ColorScheme::light, QSize(1250, 900));
    surface.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&surface));
    QCursor::setPos(surface.mapToGlobal(QPoint(1240, 890)));
    std::mt19937 random(44);
    int cuts = 0;
    for (const auto& [name, utf8] : kTrickyReplies) {
        SCOPED_TRACE(name);
        const QString text = QString::fromUtf8(utf8);
        auto* streamed = new MessageBubble(&coordinator, &surface);
        streamed->move(10, 10);
        streamed->show();
        // About 25 pieces, never cutting a character in two.
        std::uniform_int_distribution<qsizetype> cut(1, text.size() - 1);
        QList<qsizetype> ends{text.size()};
        while (ends.size() < 25) {
            const qsizetype end = cut(random);
            if (!text.at(end).isLowSurrogate() && !ends.contains(end))
                ends.append(end);
        }
        std::sort(ends.begin(), ends.end());
        ChatMessage message = reply(QString());
        for (const qsizetype end : ends) {
            message.text = text.left(end);
            streamed->setInputs(inputs(message, true));
            streamed->arrange(600);
            QCoreApplication::processEvents();
            ++cuts;
            ASSERT_TRUE(holdsTheTextsDrawnAtOnce(*streamed, inputs(message, true))) << "streamed up to " << end;
        }
        streamed->setInputs(inputs(message, false));
        ASSERT_TRUE(holdsTheTextsDrawnAtOnce(*streamed, inputs(message, false))) << "finished";

        auto* whole = new MessageBubble(&coordinator, &surface);
        whole->setInputs(inputs(reply(text), false));
        whole->move(630, 10);
        whole->arrange(600);
        whole->show();
        // The cards settle their heights after they were placed, and the new bubble draws once shown.
        QImage shown;
        const bool same = QTest::qWaitFor([&] {
            streamed->arrange(600);
            whole->arrange(600);
            shown = surface.screen()->grabWindow(surface.winId()).toImage();
            return shown.copy(streamed->geometry()) == shown.copy(whole->geometry());
        });
        EXPECT_TRUE(same) << "the streamed reply on screen (left) differs from the whole reply drawn (right)";
        const QString shot = QStringLiteral("reply-streamed-") + QString::fromUtf8(name).replace(QLatin1Char(' '), '-');
        shown.copy(0, 0, shown.width(), std::max(streamed->height(), whole->height()) + 20)
            .save(ViewTestSupport::screenshotPath(shot, ColorScheme::light));
        delete streamed;
        delete whole;
    }
    EXPECT_GE(cuts, 300);
}

namespace {

// Where each part of a bubble sits and how tall it is, top to bottom: the texts and every segment
// view (a code card is measured by its layout, not by its text).
QList<QRect> partGeometries(MessageBubble& bubble) {
    QList<QRect> parts;
    for (QWidget* view : bubble.assistantView()->segmentViews())
        parts.append(QRect(view->mapTo(&bubble, QPoint()), view->size()));
    for (ConversationSelectableTextView* view : shownTexts(bubble))
        parts.append(QRect(view->mapTo(&bubble, QPoint()), view->size()));
    return parts;
}

}  // namespace

// Fenced code streamed one character at a time, opening and closing fences partly typed
// included: at every prefix the bubble holds the same texts, and its cards and texts sit where
// and are as tall as they are in a bubble given the same text at once.
TEST_F(MessageBubbleTest, FencedCodeStreamedThroughEveryPrefixIsDrawnAsTheSameTextDrawnAtOnce) {
    ViewTestSupport::Window surface(ColorScheme::light, QSize(1250, 900));
    surface.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&surface));
    for (const auto& [name, utf8] : ViewTestSupport::kFencedReplies) {
        // One character at a time, and in pieces that skip states in between.
        for (const qsizetype piece : {1, 3, 7}) {
            SCOPED_TRACE(std::string(name) + ", pieces of " + std::to_string(piece));
            const QString text = QString::fromUtf8(utf8);
            auto* streamed = new MessageBubble(&coordinator, &surface);
            streamed->move(10, 10);
            streamed->show();
            ChatMessage message = reply(QString());
            for (qsizetype end = std::min(piece, text.size() + 1);; end = std::min(end + piece, text.size() + 1)) {
                const bool pending = end <= text.size();
                message.text = text.left(end);
                streamed->setInputs(inputs(message, pending));
                const int streamedHeight = streamed->arrange(600);
                // The same message in a new bubble beside it.
                MessageBubble whole(&coordinator, &surface);
                whole.move(630, 10);
                whole.show();
                ChatMessage same = message;
                same.id = QUuid::createUuid();
                whole.setInputs(inputs(same, pending));
                const int wholeHeight = whole.arrange(600);
                QCoreApplication::processEvents();
                const auto shownAs = [&] {
                    return QStringLiteral("streamed up to %1%2: \"%3\"")
                        .arg(end)
                        .arg(pending ? "" : ", finished")
                        .arg(QString(message.text).replace(QLatin1Char('\n'), QLatin1String("\\n")))
                        .toStdString();
                };
                ASSERT_TRUE(holdsTheTextsDrawnAtOnce(*streamed, inputs(message, pending))) << shownAs();
                ASSERT_EQ(streamedHeight, wholeHeight) << shownAs();
                ASSERT_EQ(partGeometries(*streamed), partGeometries(whole)) << shownAs();
                // And once the cards have settled what their laid-out texts need, as the list
                // arranges a bubble again when it says its height changed.
                ASSERT_EQ(streamed->arrange(600), whole.arrange(600)) << shownAs() << " (settled)";
                ASSERT_EQ(partGeometries(*streamed), partGeometries(whole)) << shownAs() << " (settled)";
                if (!pending)
                    break;
            }
            delete streamed;
        }
    }
}

namespace {

// A bubble beside a streamed one, given the streamed one's text at once: whether both hold the
// same texts, and whether their parts sit where and are as tall as each other, before and after
// the cards settle what their laid-out texts need.
testing::AssertionResult drawnAsAtOnce(ConversationTextSelectionCoordinator& coordinator, QWidget& surface,
                                       MessageBubble& streamed, const ChatMessage& message, bool pending) {
    MessageBubble whole(&coordinator, &surface);
    whole.move(630, 10);
    whole.show();
    ChatMessage same = message;
    same.id = QUuid::createUuid();
    whole.setInputs(inputs(same, pending));
    const int streamedHeight = streamed.arrange(600);
    const int wholeHeight = whole.arrange(600);
    QCoreApplication::processEvents();
    if (testing::AssertionResult texts = holdsTheTextsDrawnAtOnce(streamed, inputs(message, pending)); !texts)
        return texts;
    if (streamedHeight != wholeHeight)
        return testing::AssertionFailure() << "height " << streamedHeight << " instead of " << wholeHeight;
    if (partGeometries(streamed) != partGeometries(whole))
        return testing::AssertionFailure() << "parts placed otherwise";
    const int settled = streamed.arrange(600);
    if (settled != whole.arrange(600) || partGeometries(streamed) != partGeometries(whole))
        return testing::AssertionFailure() << "parts placed otherwise once settled (" << settled << " px)";
    return testing::AssertionSuccess();
}

}  // namespace

// What a bubble draws of a reply depends on the text alone, never on the pieces it came in: fenced
// code streamed in pieces of random sizes over many rounds (seeded), each round a new sequence of
// cuts, is at every step drawn as the same text given at once. The rounds over the stream that ends
// at a fence's first line of code ("…\n\n~~~\nraw") end at that state every time.
TEST_F(MessageBubbleTest, FencedCodeStreamedInPiecesOfRandomSizesIsDrawnAsTheSameTextDrawnAtOnce) {
    ViewTestSupport::Window surface(ColorScheme::light, QSize(1250, 900));
    surface.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&surface));
    std::mt19937 random(511);
    QList<std::pair<std::string, QString>> streams;
    for (const auto& [name, utf8] : ViewTestSupport::kFencedReplies)
        streams.append({name, QString::fromUtf8(utf8)});
    streams.append({"ending at the first line of code", QStringLiteral("Before\n\n~~~\nraw")});
    int steps = 0;
    for (const auto& [name, text] : streams) {
        for (int round = 0; round < 24; ++round) {
            SCOPED_TRACE(name + ", round " + std::to_string(round));
            std::uniform_int_distribution<qsizetype> piece(1, 1 + round % 8);
            auto* streamed = new MessageBubble(&coordinator, &surface);
            streamed->move(10, 10);
            streamed->show();
            ChatMessage message = reply(QString());
            QList<qsizetype> cuts;
            for (qsizetype end = 0; end < text.size();) {
                end = std::min(end + piece(random), text.size());
                cuts.append(end);
                message.text = text.left(end);
                streamed->setInputs(inputs(message, true));
                ++steps;
                ASSERT_TRUE(drawnAsAtOnce(coordinator, surface, *streamed, message, true)) << [&] {
                    std::string shown = "pieces ended at";
                    for (const qsizetype cut : cuts)
                        shown += " " + std::to_string(cut);
                    return shown;
                }();
            }
            streamed->setInputs(inputs(message, false));
            ASSERT_TRUE(drawnAsAtOnce(coordinator, surface, *streamed, message, false)) << "finished";
            delete streamed;
        }
    }
    EXPECT_GT(steps, 3000);
}

// A long reply's table is measured where its display is prepared, off the GUI thread: shown
// finished, its columns are as wide as measuring on the GUI thread makes them, and the GUI thread
// measured nothing (a table of a hundred thousand rows held it ~20 ms).
TEST_F(MessageBubbleTest, ALongReplysTableIsMeasuredOffTheGuiThread) {
    QString text = QStringLiteral("| Step | Setting of the service | Default |\n|---|---|---|\n");
    for (int n = 0; text.size() <= 2 * ReplyDisplayPreparer::longReply; ++n)
        text += QStringLiteral("| %1 | the port the checker %2 listens on | %3 |\n").arg(n).arg(n * 7).arg(8000 + n);
    const int measuredBefore = AssistantNativeTableMetrics::measurementCount();
    MessageBubble bubble(&coordinator);
    AssistantMessageView* view = arrange(bubble, inputs(reply(text)));
    AssistantNativeTableBlockCard* card = nullptr;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        bubble.arrange(600);
        const QList<QWidget*> segments = view->segmentViews();
        card = segments.size() == 1 ? qobject_cast<AssistantNativeTableBlockCard*>(segments.first()) : nullptr;
        return card && !view->isSettling();
    }));
    EXPECT_EQ(AssistantNativeTableMetrics::measurementCount(), measuredBefore);
    const MarkdownTableData& table = card->inputs().table;
    const qreal width = card->content()->availableWidth();
    EXPECT_EQ(card->content()->table()->currentModel()->columnWidths,
              AssistantNativeTableMetrics::nativeTableColumnWidths(table.headers, table.rows, table.alignments,
                                                                   std::nullopt, width, 16));
}

// A reply's tables are built at the width they are shown at, and each row is measured once: a
// table measured first at the width of a card not yet placed, and again once placed, took a good
// part of the time a long reply's parts were made in. So it is for a reply shown at once and for one long
// enough to be prepared off the GUI thread and made over several turns.
TEST_F(MessageBubbleTest, EachTableOfAReplyIsMeasuredOnceAtTheWidthItIsShownAt) {
    const QString section = QStringLiteral(
        "第 %1 节：先看表。\n\n| 名称 | 值 | 说明 |\n| --- | :---: | --- |\n| 端口 | 80%1 | 服务监听的端口 |\n"
        "| 线程 | %1 | 处理请求的线程数，按机器的核数设置 |\n\n```bash\nservice --port 80%1\n```\n\n");
    const struct Case {
        const char* what;
        qsizetype length;
    } cases[] = {{"a short reply", 1}, {"a long reply", ReplyDisplayPreparer::longReply + 1}};
    ViewTestSupport::Window surface(ColorScheme::light, QSize(660, 900));
    surface.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&surface));
    for (const Case& given : cases) {
        SCOPED_TRACE(given.what);
        QString text;
        for (int n = 1; n <= 3 || text.size() < given.length; ++n)
            text += section.arg(n);
        auto* bubble = new MessageBubble(&coordinator, &surface);
        bubble->move(10, 10);
        bubble->show();
        AssistantMessageView* view = arrange(*bubble, inputs(reply(text)));
        // The long reply is made over many turns, which take several times as long in a sanitized
        // build on a busy machine.
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] {
                bubble->arrange(600);
                return !view->isSettling();
            },
            60000));
        QCoreApplication::processEvents();
        int tables = 0;
        for (QWidget* segment : view->segmentViews()) {
            auto* card = qobject_cast<AssistantNativeTableBlockCard*>(segment);
            if (!card)
                continue;
            ++tables;
            const NativeMarkdownTableView* table = card->content()->table();
            ASSERT_EQ(table->currentModel()->availableWidth, card->content()->viewport()->width()) << tables;
            ASSERT_EQ(table->rowCount(), 3) << tables;
            ASSERT_EQ(table->columnCount(), 3) << tables;
            ASSERT_EQ(table->cellMeasureCount(), 9) << "table " << tables;
        }
        EXPECT_GE(tables, 3);
        delete bubble;
    }
}

TEST_F(MessageBubbleTest, Screenshots) {
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        QWidget surface;
        fillAsChatSurface(surface, scheme);
        auto* bubble = new MessageBubble(&coordinator, &surface);
        bubble->setInputs(inputs(reply(kReplyText), false, true, scheme));
        bubble->move(20, 16);
        surface.resize(640, bubble->arrange(600) + 32);
        EXPECT_TRUE(ViewTestSupport::saveScreenshot(surface, QStringLiteral("reply"), scheme));

        QWidget thinkingSurface;
        fillAsChatSurface(thinkingSurface, scheme);
        ChatMessage thinking = reply(QStringLiteral("正在整理部署步骤，"));
        thinking.reasoningText = QStringLiteral("用户想知道如何部署服务。先确认端口，再说明配置文件的位置。");
        auto* pending = new MessageBubble(&coordinator, &thinkingSurface);
        pending->setInputs(inputs(thinking, true, true, scheme));
        pending->assistantView()->toggleThinking();
        pending->move(20, 16);
        thinkingSurface.resize(640, pending->arrange(600) + 32);
        thinkingSurface.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&thinkingSurface));
        // Mid-sweep, so the band shows on the glyphs.
        auto* label = pending->assistantView()->reasoningHeader()->findChild<ThinkingSweepLabel*>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return label->sweepProgress() > 0.3; }, 10000));
        EXPECT_TRUE(ViewTestSupport::saveScreenshot(thinkingSurface, QStringLiteral("reply-thinking"), scheme));
    }
}

// A change of colour scheme or font size while the text stays (a reply streaming, or done)
// builds every segment again with it: the bubble then looks as one given those inputs at once.
TEST_F(MessageBubbleTest, ASchemeOrFontChangeRedrawsEverySegment) {
    struct Change {
        const char* name;
        std::function<void(MessageBubbleInputs&)> apply;
    };
    const Change changes[] = {
        {"dark scheme", [](MessageBubbleInputs& given) { given.colorScheme = ColorScheme::dark; }},
        {"larger font", [](MessageBubbleInputs& given) { given.fontSize = 20; }},
    };
    for (const bool pending : {true, false}) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(change.name) + (pending ? ", streaming" : ", done"));
            QWidget surface;
            auto* changed = new MessageBubble(&coordinator, &surface);
            auto* direct = new MessageBubble(&coordinator, &surface);
            direct->move(650, 0);
            surface.resize(1300, 1200);
            surface.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&surface));
            MessageBubbleInputs given = inputs(reply(kReplyText), pending);
            changed->setInputs(given);
            changed->arrange(600);
            QCoreApplication::processEvents();
            change.apply(given);
            changed->setInputs(given);
            direct->setInputs(given);
            const auto alike = [&] {
                changed->arrange(600);
                direct->arrange(600);
                const QList<QWidget*> a = changed->assistantView()->segmentViews();
                const QList<QWidget*> b = direct->assistantView()->segmentViews();
                if (a.size() != b.size() || a.isEmpty())
                    return false;
                for (qsizetype i = 0; i < a.size(); ++i) {
                    if (a[i]->size() != b[i]->size() || a[i]->grab().toImage() != b[i]->grab().toImage())
                        return false;
                }
                return true;
            };
            EXPECT_TRUE(QTest::qWaitFor(alike, 5000));
        }
    }
}
