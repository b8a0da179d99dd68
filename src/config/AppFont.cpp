#include "config/AppFont.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <atomic>

namespace {

constexpr qreal fallbackDpi = 96;
std::atomic<double> capturedDpi{0};

bool onGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

namespace AppFont {

void captureLogicalDpi() {
    if (capturedDpi.load(std::memory_order_acquire) > 0 || !onGuiThread() ||
        !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const qreal dpi = screen->logicalDotsPerInchY();
    if (dpi > 0)
        capturedDpi.store(dpi, std::memory_order_release);
}

qreal logicalDpi() {
    double dpi = capturedDpi.load(std::memory_order_acquire);
    if (dpi <= 0) {
        captureLogicalDpi();
        dpi = capturedDpi.load(std::memory_order_acquire);
    }
    return dpi > 0 ? dpi : fallbackDpi;
}

qreal pointSizeFor(qreal size) {
    return size * 72.0 / logicalDpi();
}

void setSize(QFont& font, qreal size) {
    if (size > 0)
        font.setPointSizeF(pointSizeFor(size));
}

QFont systemFont(qreal size, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    setSize(font, size);
    font.setWeight(weight);
    return font;
}

QFont monospaceFont(qreal size) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    setSize(font, size);
    return font;
}

}  // namespace AppFont

// Read the DPI as soon as the GUI application (and with it the screens) exists, so that worker
// threads never see the fallback.
static void captureDpiAtStartup() {
    AppFont::captureLogicalDpi();
}
Q_COREAPP_STARTUP_FUNCTION(captureDpiAtStartup)
