// The pure rules of the conversation core, as tables: reasoning separation, failure texts,
// title cleaning, and the turns sent with a question.
#include "conversation/PanelState.h"

#include <gtest/gtest.h>

#include <ostream>

// GoogleTest looks this up when an EXPECT_EQ on QString values fails, so the message shows the
// quoted text instead of raw bytes.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// One row of the reasoning table: the input, whether it is the final text or a streaming prefix,
// and the expected reasoning and visible parts.
struct SplitCase {
    const char* text;
    bool isFinal;
    std::optional<QString> reasoning;
    QString visible;
};

TEST(PanelStateRulesTest, ReasoningIsSplitOffTaggedAndUntagged) {
    // Rows come in pairs where the same text differs only in isFinal. For example, an untagged
    // "ANALYSIS:" block counts as reasoning only while streaming. Once final, it is plain visible
    // text. A stray closing tag is dropped on the final pass ("plain  text" keeps both spaces) but
    // left alone mid-stream.
    const QList<SplitCase> cases = {
        {"Thinking...\nweigh the options", false, QStringLiteral("weigh the options"), QString()},
        {"Thinking...\nweigh the options\nDone thinking.\n\nThe answer", true, QStringLiteral("weigh the options"),
         QStringLiteral("The answer")},
        {"thinking...\nno end line", true, std::nullopt, QStringLiteral("thinking...\nno end line")},
        {"<think>a plan</think>The reply", true, QStringLiteral("a plan"), QStringLiteral("The reply")},
        {"<THINK>upper</THINK>Reply", true, QStringLiteral("upper"), QStringLiteral("Reply")},
        {"<think>still going", false, QStringLiteral("still going"), QString()},
        {"<think>", false, std::nullopt, QString()},
        {"<think>only</think>", true, QStringLiteral("only"), QString()},
        {"ANALYSIS:\nline one\nline two", false, QStringLiteral("line one\nline two"), QString()},
        {"ANALYSIS:\nline one\nline two", true, std::nullopt, QStringLiteral("ANALYSIS:\nline one\nline two")},
        {"plain </think> text", true, std::nullopt, QStringLiteral("plain  text")},
        {"plain </THINK> text", false, std::nullopt, QStringLiteral("plain </THINK> text")},
        {"a <b>tag</b>, <zumvel_copy>x</zumvel_copy> <Think>late", false, QStringLiteral("late"),
         QStringLiteral("a <b>tag</b>, <zumvel_copy>x</zumvel_copy>")},
        {"a <b>tag</b> and < t", true, std::nullopt, QStringLiteral("a <b>tag</b> and < t")},
        {"   ", true, std::nullopt, QString()},
    };
    for (const SplitCase& c : cases) {
        // The raw input goes into the trace so a failing row can be identified.
        SCOPED_TRACE(c.text);
        const PanelState::ReasoningSplit split = PanelState::splitReasoning(QString::fromUtf8(c.text), c.isFinal);
        EXPECT_EQ(split.reasoning, c.reasoning);
        EXPECT_EQ(split.visible, c.visible);
    }
}

TEST(PanelStateRulesTest, FailuresReadAsTheirUserTexts) {
    // Expected for any failure whose body reports an insufficient balance, whatever the status
    // code.
    const QString billing = QStringLiteral(
        "模型提供商返回计费错误：当前 API Key 余额不足或额度已用完。请检查对应 provider "
        "的账单/余额，充值后重试，或切换到其他可用模型。");
    // Each row is a failure and the user text it must give. Surrounding blanks are trimmed and a
    // blank description falls back to the generic line. "} before {" is kept as written. A refused
    // connection to port 11434 and an NSPOSIXErrorDomain code 1 each map to their own text.
    const QList<std::pair<PanelState::SendFailure, QString>> cases = {
        {{QStringLiteral("Zumvel"),
          500,
          QStringLiteral(R"(后端请求失败（500）：{"detail":"Has an INSUFFICIENT balance"})"),
          {}},
         billing},
        {{QStringLiteral("Zumvel"), 502, QStringLiteral("ollama at 127.0.0.1:11434: Connection refused"), {}},
         QStringLiteral("无法连接到本地 Ollama 服务。请确认 Ollama 已启动，并监听在 11434 端口。")},
        {{QStringLiteral("Zumvel"), 404, QStringLiteral("  model gpt-x not found  "), {}},
         QStringLiteral("model gpt-x not found")},
        {{QStringLiteral("Zumvel"), 500, QStringLiteral("} before {"), {}}, QStringLiteral("} before {")},
        {{QStringLiteral("Zumvel"), 500, QStringLiteral("  "), {}},
         QStringLiteral("发送失败，请检查后端服务与模型配置。")},
        {{QStringLiteral("Network"), 99, QStringLiteral("Operation not permitted"), {{"NSPOSIXErrorDomain", 1}}},
         QStringLiteral("系统拒绝了网络访问（Operation not permitted）。请重启 App，并确认使用最新构建。")},
    };
    for (const auto& [failure, text] : cases) {
        SCOPED_TRACE(failure.description.toStdString());
        EXPECT_EQ(PanelState::sendFailureText(failure), text);
    }
}

TEST(PanelStateRulesTest, GeneratedTitlesAreCleaned) {
    // The closing bracket is removed only when it ends the text: with a trailing "。" the
    // punctuation goes but "》" stays. Labels match only in the casing shown, and the line break in
    // "\r\n" becomes a space. The long row is cut at 20 characters, 19 digits plus the comma. A
    // title of punctuation only yields no title.
    const QList<std::pair<QString, std::optional<QString>>> cases = {
        {QStringLiteral("标题：《周末去杭州旅行的行程安排》"), QStringLiteral("周末去杭州旅行的行程安排")},
        {QStringLiteral("标题：《周末去杭州旅行的行程安排》。"), QStringLiteral("周末去杭州旅行的行程安排》")},
        {QStringLiteral("Session Title:   Docker   network basics."), QStringLiteral("Docker network basic")},  // 20
        {QStringLiteral("SESSION TITLE: Foo"), QStringLiteral("SESSION TITLE: Foo")},
        {QStringLiteral("\n\n会话标题: 数据库索引优化\n说明：……"), QStringLiteral("数据库索引优化")},
        {QStringLiteral("怎么配置代理?!。"), QStringLiteral("怎么配置代理")},
        {QStringLiteral("标题：AI助手\r\n说明：xxx"), QStringLiteral("AI助手 说明：xxx")},
        {QStringLiteral("一二三四五六七八九十一二三四五六七八九，二二二二二"),
         QStringLiteral("一二三四五六七八九十一二三四五六七八九，")},
        {QStringLiteral("  “”。 "), std::nullopt},
    };
    for (const auto& [text, title] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(PanelState::sanitizeGeneratedTitle(text), title);
    }
}

// Builds a bare message with a fresh random id, so messages with equal text still differ.
ChatMessage message(ChatMessage::Role role, const QString& text) {
    ChatMessage m;
    m.id = QUuid::createUuid();
    m.role = role;
    m.text = text;
    return m;
}

TEST(PanelStateRulesTest, TurnsKeepTheNewestTenAndSummariseTheRest) {
    ChatMessage quoted = message(ChatMessage::Role::user, QStringLiteral("q"));
    quoted.quotedText = QStringLiteral("abc");
    for (const char* name : {"a.png", "b.pdf"}) {
        ChatAttachment attachment;
        attachment.fileName = QString::fromUtf8(name);
        quoted.attachments.append(attachment);
    }
    // A quote, the question and the attachment names are each wrapped in their own bracketed
    // section. A plain user turn still starts with a newline.
    EXPECT_EQ(PanelState::turnText(quoted),
              QStringLiteral("【引用文本】\nabc \n【引用结束】\n\n\nq\n\n【附件】\na.png、b.pdf"));
    EXPECT_EQ(PanelState::turnText(message(ChatMessage::Role::user, QStringLiteral("hi"))), QStringLiteral("\nhi"));

    QList<ChatMessage> messages;
    for (int i = 0; i < 12; ++i)
        messages.append(
            message(i % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user, QStringLiteral("m%1").arg(i)));
    // Twelve alternating messages: the newest ten (m2 to m11) stay as turns. m0 and m1 are folded
    // into one leading summary turn with the assistant role, giving 11 turns.
    const auto turns = PanelState::conversationTurns(messages, 10, 3200, 900);
    ASSERT_EQ(turns.size(), 11);
    EXPECT_EQ(turns.first().role, QStringLiteral("assistant"));
    EXPECT_EQ(turns.first().text, QStringLiteral("【更早对话摘要】\n【用户】m0\n【助手】m1"));
    EXPECT_EQ(turns.last().text, QStringLiteral("m11"));

    // A long newest reply is cut to 700 characters and leaves 2500 for the rest.
    QList<ChatMessage> long_{message(ChatMessage::Role::user, QString(3000, QLatin1Char('u'))),
                             message(ChatMessage::Role::assistant, QString(5000, QLatin1Char('a')))};
    // The total budget of 3200 less the 700 kept of the newest reply leaves 2500. Even so, the
    // 3000-character question also comes out at 700.
    const auto cut = PanelState::conversationTurns(long_, 10, 3200, 900);
    ASSERT_EQ(cut.size(), 2);
    EXPECT_EQ(cut[1].text.size(), 700);
    EXPECT_EQ(cut[0].text.size(), 700);
    EXPECT_FALSE(PanelState::earlierConversationSummary(messages, 20).has_value());
    const QList<ChatMessage> longQuestion{message(ChatMessage::Role::user, QString(200, QLatin1Char('x')))};
    const QString heading = QStringLiteral("【更早对话摘要】\n");
    // The limit of 21 covers the body after the heading: 4 characters of the user label plus 17 of
    // the question.
    EXPECT_EQ(PanelState::earlierConversationSummary(longQuestion, 21),
              heading + QStringLiteral("【用户】") + QString(17, QLatin1Char('x')));
}

// A question whose reply holds no text (cut short before any came, never sent, stopped at once) is
// not sent again: the turns are the chat as the user sees it, never two user turns in a row, and
// no summary of messages the turns already carry.
TEST(PanelStateRulesTest, AQuestionWithoutAReplyIsNoTurnAndNothingIsSummarisedTwice) {
    using Turns = QList<BackendClient::ConversationTurn>;
    // Flattens turns to "role:text" joined by "|", so a whole expected conversation fits in one
    // string.
    const auto turnsOf = [](const QList<ChatMessage>& messages) {
        Turns turns = PanelState::conversationTurns(messages, 10, 3200, 900);
        QStringList shown;
        for (const BackendClient::ConversationTurn& turn : turns)
            shown.append(turn.role + QLatin1Char(':') + turn.text);
        return shown.join(QLatin1Char('|'));
    };
    ChatMessage cut = message(ChatMessage::Role::assistant, QString());
    cut.warningText = QStringLiteral("cut short");
    const ChatMessage q1 = message(ChatMessage::Role::user, QStringLiteral("q1"));
    const ChatMessage r1 = message(ChatMessage::Role::assistant, QStringLiteral("r1"));
    const ChatMessage q2 = message(ChatMessage::Role::user, QStringLiteral("q2"));
    // A lone question with an empty reply gives no turns at all. In the third row, q1's empty
    // reply removes q1, so q2 pairs with r1.
    EXPECT_EQ(turnsOf({q2, cut}), QString());
    EXPECT_EQ(turnsOf({q1, r1, q2, cut}), QStringLiteral("user:\nq1|assistant:r1"));
    EXPECT_EQ(turnsOf({q1, cut, q2, r1}), QStringLiteral("user:\nq2|assistant:r1"));

    // Eleven exchanges and an unanswered question: the newest ten turns, and the summary of the
    // one exchange before them only.
    QList<ChatMessage> messages;
    for (int i = 0; i < 12; ++i)
        messages.append(
            message(i % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user, QStringLiteral("m%1").arg(i)));
    // Both inserts go at index 6, so q2 ends up before cut. That unanswered pair is dropped, the
    // 12 remaining messages give ten turns from m2 on, and only m0 and m1 are summarised.
    messages.insert(6, cut);
    messages.insert(6, q2);
    const Turns turns = PanelState::conversationTurns(messages, 10, 3200, 900);
    ASSERT_EQ(turns.size(), 11);
    EXPECT_EQ(turns.first().text, QStringLiteral("【更早对话摘要】\n【用户】m0\n【助手】m1"));
    EXPECT_EQ(turns[1].text, QStringLiteral("\nm2"));
}

// A stored attachment-only question carries the placeholder text as its question.
TEST(PanelStateRulesTest, RetryRequestTreatsTheAttachmentPlaceholderAsEmpty) {
    ChatMessage stored = message(ChatMessage::Role::user, QStringLiteral("（附件）"));
    ChatAttachment readBack;
    readBack.fileName = QStringLiteral("a.pdf");
    stored.attachments = {readBack};
    // Without attachment bytes the placeholder goes out as the request itself. Once the attachment
    // has data, the placeholder is replaced by the instruction to extract key points from the
    // attachments.
    EXPECT_EQ(PanelState::retryRequest(stored).request, QStringLiteral("（附件）"));
    stored.attachments.first().data = "bytes";
    EXPECT_EQ(PanelState::retryRequest(stored).request, QStringLiteral("请基于我提供的附件内容，提炼关键信息。"));
}

}  // namespace
