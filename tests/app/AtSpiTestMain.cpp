#include "WidgetTestMain.h"
#include "config/AppFont.h"
#include "config/LocalizationManager.h"
#include "platform/DesktopServices.h"
#include "ui_kit/AccessibleEventGate.h"

// The panel read through the accessibility bus (and heard by a screen reader), in the Simplified
// Chinese interface. Only this executable turns the toolkit's accessibility on (it has to be on
// before the application starts); the other tests run without it, as they would be slowed by it.
int main(int argc, char** argv) {
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    return TestSupport::runWidgetTests(argc, argv, QStringLiteral("zumvel-app-atspi-tests"), [] {
        DesktopServices::setShared(DesktopServices::makeFakes());
        // What the bus carries is what the application sends: through the same gate.
        AccessibleEventGate::install();
        AppFont::captureLogicalDpi();
        LocalizationManager::shared().setLanguage(AppLanguage::zhHans);
    });
}
