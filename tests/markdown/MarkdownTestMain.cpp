#include "CrossThreadWarnings.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

// The builder and the table accumulator measure text with the application's
// fonts, so these tests run with a GUI application on the offscreen platform.
int main(int argc, char** argv) {
    TestSupport::failOnCrossThreadWarnings();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
