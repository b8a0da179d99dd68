#include "config/LocalizationManager.h"
#include "platform/DesktopServices.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

// The views are shown in real windows on the display the test command starts, with the interface
// in Simplified Chinese. Listing the tests, which the build does without a display, needs none.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QApplication> app;
    if (!GTEST_FLAG_GET(list_tests)) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "xcb");
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("zumvel-conversation-view-tests"));
        DesktopServices::setShared(DesktopServices::makeFakes());
        LocalizationManager::shared().setLanguage(AppLanguage::zhHans);
    }
    return RUN_ALL_TESTS();
}
