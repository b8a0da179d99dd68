/*
 * Tests the symbol icon set and the two small widgets built on it. Each name the windows use must
 * exist and render at 24×24 in nothing but the tint, mirroring must equal a horizontal flip, and a
 * density-2 image must keep its logical size. A further test paints every symbol onto light and
 * dark sheets saved as PNG files for viewing. SymbolIconView must centre its symbol, and
 * SmallSpinner must step only while shown.
 */
#include "ui_kit/SmallSpinner.h"
#include "ui_kit/SymbolIconView.h"
#include "ui_kit/SymbolIcons.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Opaque-enough pixels of an image and the extent they cover.
struct Coverage {
    // Number of pixels at least half opaque.
    int count = 0;
    // Starts at INT_MAX and −1 so the first counted pixel sets both bounds.
    int minX = INT_MAX;
    int maxX = -1;
    // Cleared by any counted pixel off the tint by more than 2 in a channel.
    bool onlyTint = true;
};

// Converts to ARGB32 first, so pixelColor reads the same channel layout whatever format the image
// came in.
Coverage coverage(const QImage& image, const QColor& tint) {
    Coverage result;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QColor pixel = argb.pixelColor(x, y);
            // Faint antialiased edges are skipped, so their blended colours never clear onlyTint.
            if (pixel.alpha() < 128)
                continue;
            ++result.count;
            result.minX = std::min(result.minX, x);
            result.maxX = std::max(result.maxX, x);
            // A tolerance of 2 per channel absorbs rounding from premultiplied alpha.
            if (std::abs(pixel.red() - tint.red()) > 2 || std::abs(pixel.green() - tint.green()) > 2 ||
                std::abs(pixel.blue() - tint.blue()) > 2)
                result.onlyTint = false;
        }
    }
    return result;
}

TEST(SymbolIcons, EveryNameTheWindowsUseIsDrawnInTheTint) {
    const QStringList used = {"arrow.up",
                              "arrow.down",
                              "arrow.right",
                              "arrow.up.right",
                              "arrow.clockwise",
                              "arrow.up.circle",
                              "arrow.up.circle.fill",
                              "checkmark",
                              "checkmark.circle.fill",
                              "chevron.down",
                              "chevron.up",
                              "chevron.right",
                              "xmark",
                              "xmark.circle.fill",
                              "x.circle",
                              "stop.fill",
                              "plus",
                              "square.on.square",
                              "square.on.square.dashed",
                              "doc",
                              "doc.fill",
                              "doc.on.doc",
                              "text.insert",
                              "hand.thumbsup",
                              "hand.thumbsup.fill",
                              "hand.thumbsdown",
                              "hand.thumbsdown.fill",
                              "sidebar.left",
                              "gearshape",
                              "person.fill",
                              "person.crop.circle",
                              "paperplane.fill",
                              "square.and.pencil",
                              "trash",
                              "lock.open",
                              "cloud.fill",
                              "desktopcomputer",
                              "laptopcomputer",
                              "cpu",
                              "circle",
                              "infinity.circle",
                              "exclamationmark.triangle.fill",
                              "rectangle.portrait.and.arrow.right",
                              "rectangle.split.2x1",
                              "sun.max.fill",
                              "moon.fill",
                              "circle.lefthalf.filled",
                              "eye.slash",
                              "ellipsis.message"};
    const QColor tint = QColor::fromRgbF(0.11f, 0.40f, 0.85f);
    for (const QString& name : used) {
        ASSERT_TRUE(SymbolIcons::contains(name)) << name.toStdString();
        // More than 12 opaque pixels out of 576 means the symbol really drew something, not a
        // stray dot.
        const Coverage drawn = coverage(SymbolIcons::image(name, QSize(24, 24), 1, tint), tint);
        EXPECT_GT(drawn.count, 12) << name.toStdString();
        EXPECT_TRUE(drawn.onlyTint) << name.toStdString();
    }
    // The full set may hold more names than this list, but never fewer.
    EXPECT_GE(SymbolIcons::names().size(), used.size());
    EXPECT_FALSE(SymbolIcons::contains(QStringLiteral("no.such.symbol")));
    // An unknown name yields a null image rather than a blank one.
    EXPECT_TRUE(SymbolIcons::image(QStringLiteral("no.such.symbol"), QSize(24, 24), 1, tint).isNull());
}

TEST(SymbolIcons, MirroringFlipsLeftAndRightAboutTheCentre) {
    QImage plain(40, 40, QImage::Format_ARGB32_Premultiplied);
    plain.fill(Qt::transparent);
    // The copy shares plain's data until one is painted; painting detaches it, so both start as
    // the same transparent 40×40 image.
    QImage mirrored = plain;
    {
        QPainter painter(&plain);
        SymbolIcons::paint(painter, QRectF(8, 8, 24, 24), QStringLiteral("square.on.square"), Qt::black, false);
    }
    {
        QPainter painter(&mirrored);
        SymbolIcons::paint(painter, QRectF(8, 8, 24, 24), QStringLiteral("square.on.square"), Qt::black, true);
    }
    EXPECT_NE(mirrored, plain);
    // The 24×24 box sits centred in the 40×40 image, so a flip of the whole image equals mirroring
    // about the box's centre.
    EXPECT_EQ(mirrored, plain.mirrored(true, false));
}

TEST(SymbolIcons, HighDensityImagesKeepTheirLogicalSize) {
    const QImage image = SymbolIcons::image(QStringLiteral("checkmark"), QSize(12, 12), 2, Qt::red);
    // 12×12 logical at ratio 2 gives 24×24 device pixels.
    EXPECT_EQ(image.size(), QSize(24, 24));
    EXPECT_DOUBLE_EQ(image.devicePixelRatio(), 2.0);
}

// The whole set at a glance, for a reviewer: build/screenshots/ui_kit/symbols-{light,dark}.png.
TEST(SymbolIcons, SheetScreenshots) {
    // The folder sits beside the test binary's directory, and mkpath also succeeds when it already
    // exists.
    const QString folder = QApplication::applicationDirPath() + QStringLiteral("/../screenshots/ui_kit");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QStringList names = SymbolIcons::names();
    const int columns = 8;
    for (const bool dark : {false, true}) {
        // Rows round up: with 50 names and 8 columns that is 7 rows, 384×336 logical, doubled to
        // 768×672 device pixels for the ratio set below.
        QImage sheet(QSize(columns * 48, ((names.size() + columns - 1) / columns) * 48) * 2,
                     QImage::Format_ARGB32_Premultiplied);
        sheet.setDevicePixelRatio(2);
        sheet.fill(dark ? QColor(30, 30, 32) : QColor(Qt::white));
        QPainter painter(&sheet);
        const QColor tint = dark ? QColor(255, 255, 255, 230) : QColor::fromRgbF(0.38f, 0.40f, 0.44f);
        for (int i = 0; i < names.size(); ++i) {
            const QRectF cell((i % columns) * 48, (i / columns) * 48, 48, 48);
            // Insetting the 48-pixel cell by 12 on each side draws each symbol at 24×24.
            SymbolIcons::paint(painter, cell.adjusted(12, 12, -12, -12), names[i], tint);
        }
        painter.end();
        EXPECT_TRUE(
            sheet.save(folder + (dark ? QStringLiteral("/symbols-dark.png") : QStringLiteral("/symbols-light.png"))));
    }
}

TEST(SymbolIconView, DrawsTheSymbolCentredAtItsSize) {
    SymbolIconView view;
    view.setSymbolName(QStringLiteral("stop.fill"));
    view.setSymbolSize(20);
    view.setColor(Qt::red);
    view.resize(40, 40);
    // The size hint follows the symbol size, not the 40×40 the view was resized to.
    EXPECT_EQ(view.sizeHint(), QSize(20, 20));
    const QImage image = view.grab().toImage();
    // A centred 20-pixel symbol covers the middle pixel (20,20).
    EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::red));
    // Pixel (3,3) lies outside the centred 20×20 square, so it is either transparent or some
    // colour other than red.
    EXPECT_EQ(image.pixelColor(3, 3).alpha() == 0 || image.pixelColor(3, 3) != QColor(Qt::red), true);
}

TEST(SmallSpinner, TurnsOnlyWhileShown) {
    QWidget window;
    auto* spinner = new SmallSpinner(&window);
    EXPECT_EQ(spinner->size(), QSize(16, 16));
    EXPECT_TRUE(spinner->testAttribute(Qt::WA_TransparentForMouseEvents));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(spinner->isSpinning());
    const int first = spinner->step();
    // Waits up to five seconds for the step to advance, proving the animation runs while shown.
    EXPECT_TRUE(QTest::qWaitFor([&] { return spinner->step() != first; }, 5000));
    spinner->hide();
    EXPECT_FALSE(spinner->isSpinning());
}

}  // namespace
