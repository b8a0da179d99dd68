// The readers of the gateway's loosely shaped run payloads and the merge of streamed text.
#include "ClientTestSupport.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using Client = OpenClawClient;

// Parses a JSON literal into an object; malformed text gives an empty object, so a typo in a case
// shows up as an empty payload rather than a crash.
QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

TEST(OpenClawRunPayloadTest, MergingKeepsTheLongestTextAppendsPiecesWholeAndKeepsSpaces) {
    struct Case {
        QString existing, incoming, merged;
    };
    // Each row is existing, incoming, expected: when one text extends the other the longer wins
    // ("Hel" with "Hello" gives "Hello"), otherwise the piece is appended whole with no overlap
    // trimmed ("Hello wor" plus "world" gives "Hello worworld").
    const QList<Case> cases = {
        {"", "Hi", "Hi"},
        {"Hel", "Hello", "Hello"},                 // a resent longer text
        {"Hello", "Hel", "Hello"},                 // a stale shorter one
        {"Hello wor", "world", "Hello worworld"},  // a piece is appended whole
        {"~~", "~\nraw", "~~~\nraw"},              // even where it begins as the text ends
        {"Before\n", "\n", "Before\n\n"},
        {"Hello", " world", "Hello world"},  // a piece's leading space survives
        {"abc", "xyz", "abcxyz"},
        {"你好", "好的", "你好好的"},
    };
    // The "existing|incoming" pair in the failure message names the row that broke.
    for (const Case& c : cases)
        EXPECT_EQ(Client::mergeStreamText(c.existing, c.incoming), c.merged)
            << qPrintable(c.existing + "|" + c.incoming);
}

TEST(OpenClawRunPayloadTest, ReadsTextReasoningRunIdsAndErrorsFromTheGatewaysShapes) {
    // Padded run id and state, and a content list that mixes text parts with a tool_use part.
    const QJsonObject chatDelta = json(R"({"runId":" r1 ","state":"Delta ","message":{"role":"assistant",
        "content":[{"type":"text","text":"Hello "},{"type":"tool_use","text":"no"},{"type":"output_text","text":"you"}]}})");
    EXPECT_EQ(Client::extractRunId(chatDelta), QStringLiteral("r1"));
    // The state comes back trimmed and lower-cased, so "Delta " becomes "delta".
    EXPECT_EQ(Client::extractState(chatDelta), QStringLiteral("delta"));
    // Only the text and output_text parts are kept, joined by a newline, each keeping its own
    // trailing space.
    EXPECT_EQ(Client::extractChatText(chatDelta), QStringLiteral("Hello \nyou"));
    // The reply's own content parts are not reasoning.
    EXPECT_EQ(Client::extractReasoningText(chatDelta), QString());

    // A run id that is blank once trimmed gives way to run.id.
    EXPECT_EQ(Client::extractRunId(json(R"({"runId":"  ","run":{"id":"nested"}})")), QStringLiteral("nested"));
    // A state that is not a string is passed over for status.
    EXPECT_EQ(Client::extractState(json(R"({"state":7,"status":"Done"})")), QStringLiteral("done"));
    // On the assistant stream data.text is taken over data.delta, with its leading space intact.
    EXPECT_EQ(Client::extractAgentDeltaText(json(R"({"stream":"assistant","data":{"text":" piece","delta":"x"}})")),
              QStringLiteral(" piece"));
    EXPECT_EQ(Client::extractAgentDeltaText(json(R"({"stream":"Thinking","data":{"text":"hidden"}})")), QString());
    // Reasoning streams and reasoning fields never reach the chat text.
    EXPECT_EQ(Client::extractChatText(json(R"({"stream":"reasoning","text":"hidden","thinking":"t"})")), QString());
    EXPECT_EQ(Client::extractChatText(json(R"({"message":{"text":"answer","reasoning":"why"}})")),
              QStringLiteral("answer"));

    EXPECT_EQ(Client::extractReasoningText(json(R"({"delta":{"thinking":"step one"}})")), QStringLiteral("step one"));
    // A reasoning field under data is not read as reasoning, unlike thinking under delta.
    EXPECT_EQ(Client::extractReasoningText(json(R"({"data":{"reasoning":"Lifecycle"}})")), QString());

    EXPECT_EQ(Client::extractErrorText(json(R"({"error":{"message":"  boom  "}})"), "fb"), QStringLiteral("boom"));
    // With no error text in the payload the given fallback "fb" is returned.
    EXPECT_EQ(Client::extractErrorText(json(R"({"state":"error"})"), "fb"), QStringLiteral("fb"));
}

TEST(OpenClawRunPayloadTest, TranscriptTextLosesMarkersAndCopyTags) {
    // Final tags go in any letter case, together with the marker and the spaces around the word.
    EXPECT_EQ(Client::sanitizeTranscriptText("<FINAL> [[reply_to_current]]  word </Final>"), QStringLiteral("word"));
    // Copy tags go while their content stays; the marker at the end is kept here.
    EXPECT_EQ(Client::sanitizeTranscriptText("a <zumvel_copy>b</zumvel_copy> [[reply_to_current]]"),
              QStringLiteral("a b [[reply_to_current]]"));
    // A text holding only the marker sanitizes to an empty string.
    EXPECT_EQ(Client::sanitizeTranscriptText("[[reply_to_current]]"), QString());
}

}  // namespace
