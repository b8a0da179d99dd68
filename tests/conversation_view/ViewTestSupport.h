#pragma once

#include "TestSupport.h"
#include "WidgetTestSupport.h"
#include "config/ColorScheme.h"

#include <QColor>
#include <QEnterEvent>
#include <QImage>
#include <QString>
#include <QWidget>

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
// A top-level window of a size in the scheme's background, shown and exposed.
struct Window : QWidget {
    Window(ColorScheme scheme, QSize size);
};

}  // namespace ViewTestSupport
