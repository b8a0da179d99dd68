#pragma once

#include "TestSupport.h"
#include "WidgetTestSupport.h"
#include "config/ColorScheme.h"

#include <QColor>
#include <QEnterEvent>
#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace ViewTestSupport {

// build/screenshots/conversation_view/<name>-<light|dark>.png
QString screenshotPath(const QString& name, ColorScheme scheme);
bool saveScreenshot(QWidget& widget, const QString& name, ColorScheme scheme);
// The window background a view sits on in each scheme.
QColor windowColor(ColorScheme scheme);
// Paints a widget (children included, no background of its own) over a solid colour.
QImage renderOver(QWidget& widget, const QColor& base);
// The colour `over` composited onto the opaque `base`.
QColor blend(const QColor& over, const QColor& base);
// True when the colours differ by at most `tolerance` in each channel.
bool near(const QColor& a, const QColor& b, int tolerance = 2);
// A picture to attach: a diagonal gradient between two colours with a white ring.
QImage sampleImage(const QSize& size, const QColor& from, const QColor& to);
using TestSupport::enter;
using TestSupport::leave;
using TestSupport::spin;
// A long reply alike from its start to its end: numbered sections of a heading, a paragraph, a
// code block, a small table and a copy block.
QString sectionsReply(int sections);
// A reply of paragraphs only, Chinese and English, each a few lines long: one text from its start
// to its end.
QString paragraphsReply(int paragraphs);
// Streams `text` in pieces of `piece` characters through `apply` (which gets the text so far) and
// returns how much `counter` grew with each piece.
QList<qint64> growthPerPiece(const QString& text, qsizetype piece, const std::function<void(const QString&)>& apply,
                             const std::function<qint64()>& counter);
// Whether the growth over the last 20 pieces is at most twice that over pieces 10 to 29 (and 20
// more): what a piece costs does not grow with the reply.
::testing::AssertionResult staysFlat(const QList<qint64>& growth);
// Fenced code of both kinds as it streams: info strings, blank lines inside and after the code,
// longer fences holding shorter ones, a fence closed by a longer one, one left open.
inline constexpr std::pair<const char*, const char*> kFencedReplies[] = {
    {"backticks with an info string", "Run this:\n\n```bash\necho one\n\necho two\n```\n\nthen this."},
    {"tildes without an info string", "Before\n\n~~~\nraw\nlines\n~~~\n\nAfter."},
    {"info string with spaces and blank lines after the code",
     "Code:\n\n~~~python  title\nprint('x')\n\n\n~~~\n\n\nDone."},
    {"longer fences around shorter ones",
     "Nested:\n\n````markdown\n```js\nlet a = 1;\n```\n````\n\n~~~~\n~~~\n~~~~~\n\nEnd."},
    {"two blocks in a row", "```\nfirst\n```\n~~~ yaml\nkey: value\n~~~\nlast line"},
    {"left open at the end", "Start:\n\n```c\nint main() {\n    return 0;\n}\n\n"},
    {"after a list", "Intro.\n\n- item one\n- item two\n\n~~~\nraw\n~~~\n\nAfter."},
    {"after a heading and a quote", "# Heading\n\n> quoted\n\n~~~\nraw\n\n```\ncode\n```\n"},
    {"after a table", "| a | b |\n|---|---|\n| 1 | 2 |\n\n~~~\nraw\n~~~"},
    {"after a copy block", "<zumvel_copy>copy me</zumvel_copy>\n\n~~~\nraw\n~~~\n"},
    {"CRLF line ends", "Text\r\n\r\n~~~\r\nraw\r\n~~~\r\n\r\n```sh\r\nls\r\n```"},
    {"indented fences and spaces after the closing one", "Text\n\n ~~~\n raw\n ~~~  \n\n  ```\n  x\n  ```\t\nEnd"},
};

// A top-level window of a size in the scheme's background, shown and exposed.
struct Window : QWidget {
    Window(ColorScheme scheme, QSize size);
};

}  // namespace ViewTestSupport
