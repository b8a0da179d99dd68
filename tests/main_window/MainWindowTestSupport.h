#pragma once

#include "config/ColorScheme.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QUrl>

class QWidget;

namespace MainWindowTest {

// Writes build/screenshots/main_window/<name>-<light|dark>.png.
bool saveScreenshot(QWidget& widget, const QString& name, ColorScheme scheme);
// The same from a rectangle of the screen as shown, popups and window frames included.
bool saveScreenRegion(const QRect& globalRect, const QString& name, ColorScheme scheme);
// The colour at a point of the widget as drawn, its children included.
QColor pixelAt(QWidget& widget, const QPoint& point);
// `over` composited onto the opaque `base`.
QColor blend(const QColor& over, const QColor& base);
bool near(const QColor& a, const QColor& b, int tolerance = 3);
// Shows the top-level window at a size and waits until it is exposed.
bool showWindow(QWidget& window, const QSize& size);

// Records every address handed to the desktop's browser instead of opening it.
class LinkRecorder : public QObject {
    Q_OBJECT

public:
    LinkRecorder();
    ~LinkRecorder() override;
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

}  // namespace MainWindowTest
