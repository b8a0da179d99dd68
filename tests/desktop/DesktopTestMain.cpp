#include "platform/DesktopServices.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

// The desktop tests show widgets and talk to the X server, so they need a QApplication on
// the xcb platform (the display that the test command starts). Listing the tests, which the
// build does without a display, needs none.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QApplication> app;
    if (!GTEST_FLAG_GET(list_tests)) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("zumvel-desktop-tests"));
        // The shared desktop objects (the copy command's clipboard monitor) run on fakes here;
        // the X11 tests make their own services.
        DesktopServices::setShared(DesktopServices::makeFakes());
    }
    return RUN_ALL_TESTS();
}
