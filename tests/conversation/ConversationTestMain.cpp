#include "CrossThreadWarnings.h"
#include "WriteFault.h"
#include "platform/DesktopServices.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <memory>

// The conversation pre-renders styled text (fonts) and the back-fill test talks to the X
// server, so the tests run with a QGuiApplication: on the display of the test command when
// there is one, offscreen otherwise. Listing the tests needs none.
int main(int argc, char** argv) {
    TestSupport::failOnCrossThreadWarnings();
    ::testing::InitGoogleTest(&argc, argv);
    WriteFault::enterOwnMounts();  // before any thread starts
    std::unique_ptr<QGuiApplication> app;
    if (!GTEST_FLAG_GET(list_tests)) {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        else
            qputenv("QT_QPA_PLATFORM", "xcb");
        app = std::make_unique<QGuiApplication>(argc, argv);
        QGuiApplication::setApplicationName(QStringLiteral("zumvel-conversation-tests"));
        DesktopServices::setShared(DesktopServices::makeFakes());
    }
    return RUN_ALL_TESTS();
}
