/*
 * Checks HttpRequestHead::parse against a table of request heads: whether each parses, the path it
 * decodes with any query dropped, and what contentLength reports, which is none, a value or a
 * refusal. Heads that do not parse have nothing more checked. A second test looks fields up by
 * names in another case, and checks that the request line's three parts are kept as sent while a
 * field's value loses its surrounding blanks.
 */
#include "TestSupport.h"
#include "platform/net/HttpRequestHead.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct HeadCase {
    const char* name;
    QByteArray head;
    bool parses = true;
    QString path{};
    // The announced length: none, a value, or (lengthError) refused.
    std::optional<qint64> length{};
    bool lengthError = false;
};

// Builds a POST /chat head with one Content-Length line for each '|'-separated value, so "5|6"
// gives two lines and "" gives a single line with an empty value.
QByteArray withLength(const QByteArray& values) {
    QByteArray head = "POST /chat HTTP/1.1\r\n";
    for (const QByteArray& value : values.split('|'))
        head += "Content-Length: " + value + "\r\n";
    return head + "\r\n";
}

// The limit on a length is its value, not its digits: 9223372036854775807, the largest qint64, is
// taken and one more is refused, while 25 digits of leading zeros still give 5. Repeated lengths
// are taken only when they agree as numbers, as "5|005" does.
const HeadCase kCases[] = {
    {"a probe", "GET /health HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n\r\n", true, "/health"},
    {"lines ending in LF", "GET /health HTTP/1.0\nHost: x\n\n", true, "/health"},
    {"a query", "POST /chat/stream?q=1 HTTP/1.1\r\n\r\n", true, "/chat/stream"},
    {"an encoded path", "GET /a%20b HTTP/1.1\r\n\r\n", true, "/a b"},
    {"an empty value", "GET / HTTP/1.1\r\nX-Empty:\r\n\r\n", true, "/"},
    {"18 digits", withLength("999999999999999999"), true, "/chat", 999999999999999999LL},
    {"19 digits", withLength("1000000000000000000"), true, "/chat", 1000000000000000000LL},
    {"the largest length", withLength("9223372036854775807"), true, "/chat", 9223372036854775807LL},
    {"one past the largest", withLength("9223372036854775808"), true, "/chat", std::nullopt, true},
    {"20 digits", withLength("99999999999999999999"), true, "/chat", std::nullopt, true},
    {"leading zeros", withLength("0000000000000000000000005"), true, "/chat", 5},
    {"negative", withLength("-1"), true, "/chat", std::nullopt, true},
    {"a plus sign", withLength("+5"), true, "/chat", std::nullopt, true},
    {"a list", withLength("5, 5"), true, "/chat", std::nullopt, true},
    {"empty", withLength(""), true, "/chat", std::nullopt, true},
    {"hexadecimal", withLength("0x10"), true, "/chat", std::nullopt, true},
    {"the same twice", withLength("5|5"), true, "/chat", 5},
    {"two that disagree", withLength("5|6"), true, "/chat", std::nullopt, true},
    {"the same twice, one with zeros", withLength("5|005"), true, "/chat", 5},
    {"a bare CR in a value", "GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", false},
    {"a bare CR at a value's end", "GET / HTTP/1.1\r\nHost: a\r\r\n\r\n", false},
    {"a bare CR after the version", "GET / HTTP/1.1\r\r\nHost: a\r\n\r\n", false},
    {"a bare CR in the target", "GET /a\rb HTTP/1.1\r\n\r\n", false},
    {"a folded field", "GET / HTTP/1.1\r\nX-A: 1\r\n  continued\r\n\r\n", false},
    {"a folded field with a tab", "GET / HTTP/1.1\r\nX-A: 1\r\n\tX-B: 2\r\n\r\n", false},
    {"a blank before the colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", false},
    {"a network-path target", "GET //evil.example/chat HTTP/1.1\r\n\r\n", false},
    {"an absolute target", "POST http://x/chat/stream?q=1 HTTP/1.1\r\n\r\n", false},
    {"an asterisk", "OPTIONS * HTTP/1.1\r\n\r\n", false},
    {"an authority", "CONNECT 127.0.0.1:8765 HTTP/1.1\r\n\r\n", false},
    {"a fragment", "GET /chat#top HTTP/1.1\r\n\r\n", false},
    {"a relative target", "GET chat HTTP/1.1\r\n\r\n", false},
    {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", false},
    {"a version with more", "GET / HTTP/1.1x\r\n\r\n", false},
    {"two blanks", "GET  / HTTP/1.1\r\n\r\n", false},
    {"no version", "GET /\r\n\r\n", false},
    {"not HTTP", "HELLO\r\n\r\n", false},
    {"nothing", "\r\n", false},
};

// Lets a failing case be printed by its name rather than by its head's bytes.
void PrintTo(const HeadCase& c, std::ostream* out) {
    *out << c.name;
}

class HttpRequestHeadTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HttpRequestHeadTest, ParsesTheHead) {
    const HeadCase& c = GetParam();
    const std::optional<HttpRequestHead> head = HttpRequestHead::parse(c.head);
    ASSERT_EQ(head.has_value(), c.parses);
    if (!head)
        return;
    EXPECT_EQ(head->path(), c.path);
    // The outer optional is empty when the length is refused; the inner one is empty when no
    // length was announced.
    const auto length = head->contentLength();
    ASSERT_EQ(!length, c.lengthError);
    if (length) {
        EXPECT_EQ(length.value(), c.length);
    }
}

INSTANTIATE_TEST_SUITE_P(Heads, HttpRequestHeadTest, ::testing::ValuesIn(kCases), TestSupport::CaseName());

TEST(HttpRequestHeadFieldsTest, FieldsAreFoundWithoutCaseAndKeptAsSent) {
    const auto head = HttpRequestHead::parse("POST /chat HTTP/1.1\r\nauthorization:  Bearer x \r\nX-A: 1\r\n\r\n");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->method, "POST");
    EXPECT_EQ(head->target, "/chat");
    EXPECT_EQ(head->version, "HTTP/1.1");
    EXPECT_EQ(head->header("Authorization"), "Bearer x");
    EXPECT_TRUE(head->hasHeader("x-a"));
    EXPECT_FALSE(head->hasHeader("Content-Length"));
    // No Content-Length field is not a refusal: the outer value is there and holds no length.
    EXPECT_EQ(head->contentLength().value(), std::nullopt);
}

}  // namespace
