/*
 * Checks that AppFont converts a size in logical pixels into points through the primary screen's
 * logical DPI, as point size = pixels × 72 / dpi. At 96 dpi, for example, 16 pixels become 12
 * points. It also checks that a font built on a worker thread gets the same point size as the GUI
 * thread computes.
 */
#include "config/AppFont.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(AppFont, ASizeDrawsThatManyLogicalPixels) {
    const qreal dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
    EXPECT_DOUBLE_EQ(AppFont::logicalDpi(), dpi);
    for (const qreal size : {11.0, 13.5, 16.0, 24.0}) {
        const QFont font = AppFont::systemFont(size, QFont::DemiBold);
        EXPECT_DOUBLE_EQ(font.pointSizeF(), size * 72 / dpi) << size;
        EXPECT_EQ(font.weight(), QFont::DemiBold);
        // Drawn as tall as the same family set in pixels.
        QFont pixels = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        pixels.setPixelSize(qRound(size));
        pixels.setWeight(QFont::DemiBold);
        // Only whole sizes are compared with a pixel-sized font, because setPixelSize takes an
        // integer; 13.5 is skipped.
        if (size == qRound(size)) {
            EXPECT_NEAR(QFontMetricsF(font).height(), QFontMetricsF(pixels).height(), 1.0) << size;
        }
    }
    EXPECT_DOUBLE_EQ(AppFont::monospaceFont(14).pointSizeF(), 14 * 72 / dpi);
}

TEST(AppFont, WorkerThreadsGetTheSameSizes) {
    const qreal onGui = AppFont::pointSizeFor(15);
    qreal onWorker = 0;
    // systemFont is called away from the GUI thread, and its size must still equal what
    // pointSizeFor gives on the GUI thread.
    std::thread worker([&] { onWorker = AppFont::systemFont(15).pointSizeF(); });
    worker.join();
    EXPECT_DOUBLE_EQ(onWorker, onGui);
}

}  // namespace
