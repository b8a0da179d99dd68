#include "WidgetTestMain.h"
#include "config/AppFont.h"
#include "config/LocalizationManager.h"
#include "platform/DesktopServices.h"

// The views are real widgets on the display of the test command, in the Simplified Chinese
// interface.
int main(int argc, char** argv) {
    return TestSupport::runWidgetTests(argc, argv, QStringLiteral("zumvel-message-list-tests"), [] {
        DesktopServices::setShared(DesktopServices::makeFakes());
        AppFont::captureLogicalDpi();
        LocalizationManager::shared().setLanguage(AppLanguage::zhHans);
    });
}
