#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

// The widgets are shown in real windows, so the tests need a QApplication on the display that
// the test command starts. Listing the tests, which the build does without a display, needs none.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QApplication> app;
    if (!GTEST_FLAG_GET(list_tests)) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "xcb");
        app = std::make_unique<QApplication>(argc, argv);
    }
    return RUN_ALL_TESTS();
}
