#include "CrossThreadWarnings.h"
#include "platform/DesktopServices.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

// The main window's tests show real windows on the test command's display; listing the tests,
// which the build does without a display, needs no application.
int main(int argc, char** argv) {
    TestSupport::failOnCrossThreadWarnings();
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QApplication> app;
    if (!GTEST_FLAG_GET(list_tests)) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("zumvel-main-window-tests"));
        DesktopServices::setShared(DesktopServices::makeFakes());
    }
    return RUN_ALL_TESTS();
}
