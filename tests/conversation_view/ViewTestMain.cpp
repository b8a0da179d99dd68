#include "config/AppFont.h"
#include "config/LocalizationManager.h"
#include "platform/DesktopServices.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

// The views are real widgets on the display of the test command (xcb), in the Simplified
// Chinese interface. Listing the tests, which the build does without a display, needs none.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QApplication> app;
    if (!GTEST_FLAG_GET(list_tests)) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("zumvel-message-list-tests"));
        DesktopServices::setShared(DesktopServices::makeFakes());
        AppFont::captureLogicalDpi();
        LocalizationManager::shared().setLanguage(AppLanguage::zhHans);
    }
    return RUN_ALL_TESTS();
}
