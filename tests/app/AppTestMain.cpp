#include "CrossThreadWarnings.h"
#include "WriteFault.h"
#include "platform/DesktopServices.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The shell's tests show windows, grab keys and start the built executable, so they need a
// QApplication on the display of the test command and a runtime folder of their own: no
// running copy of the application may answer them, and they may answer none.
int main(int argc, char** argv) {
    TestSupport::failOnCrossThreadWarnings();
    ::testing::InitGoogleTest(&argc, argv);
    WriteFault::enterOwnMounts();  // before any thread starts
    std::unique_ptr<QApplication> app;
    QTemporaryDir runtime;
    if (!GTEST_FLAG_GET(list_tests)) {
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        qputenv("QT_QPA_PLATFORM", "xcb");
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("zumvel-app-tests"));
        DesktopServices::setShared(DesktopServices::makeFakes());
    }
    return RUN_ALL_TESTS();
}
