#include "WidgetTestMain.h"
#include "config/LocalizationManager.h"
#include "platform/DesktopServices.h"

// The views are shown in real windows on the display the test command starts, with the interface
// in Simplified Chinese.
int main(int argc, char** argv) {
    return TestSupport::runWidgetTests(argc, argv, QStringLiteral("zumvel-conversation-view-tests"), [] {
        DesktopServices::setShared(DesktopServices::makeFakes());
        LocalizationManager::shared().setLanguage(AppLanguage::zhHans);
    });
}
