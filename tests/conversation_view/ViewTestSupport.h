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
// A top-level window of a size in the scheme's background, shown and exposed.
struct Window : QWidget {
    Window(ColorScheme scheme, QSize size);
};

}  // namespace ViewTestSupport
