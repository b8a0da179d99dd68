#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

// The view tests show widgets, so they need a QApplication on the display the test command
// starts. Listing the tests, which the build does without a display, needs none.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QApplication> app;
    if (!GTEST_FLAG_GET(list_tests)) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("zumvel-updates-views-tests"));
    }
    return RUN_ALL_TESTS();
}
