#include "platform/DesktopServices.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

// The settings window is shown in real windows on the test command's display; the stores under
// it want the desktop services, which are the inert fakes here. Listing the tests needs neither.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QApplication> app;
    if (!GTEST_FLAG_GET(list_tests)) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "xcb");
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("zumvel-settings-system-tests"));
        DesktopServices::setShared(DesktopServices::makeFakes());
    }
    return RUN_ALL_TESTS();
}
