#pragma once

#include "config/ColorScheme.h"

#include <QImage>
#include <QString>

class QWidget;

namespace ViewTest {

// Writes the widget's picture to <build>/screenshots/conversation_view/<name>-{light,dark}.png.
bool saveScreenshot(QWidget& widget, const QString& name, ColorScheme scheme);
// A picture to attach: a diagonal gradient between two colours.
QImage sampleImage(const QSize& size, const QColor& from, const QColor& to);
// Runs the event loop for a while (lets timers and queued calls run).
void spin(int milliseconds);
QString schemeName(ColorScheme scheme);

}  // namespace ViewTest
