#include "WidgetTestMain.h"
#include "platform/DesktopServices.h"

// The settings window is shown in real windows on the test command's display; the stores under
// it want the desktop services, which are the inert fakes here.
int main(int argc, char** argv) {
    return TestSupport::runWidgetTests(argc, argv, QStringLiteral("zumvel-settings-system-tests"),
                                       [] { DesktopServices::setShared(DesktopServices::makeFakes()); });
}
