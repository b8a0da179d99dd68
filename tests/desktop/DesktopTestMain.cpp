#include "WidgetTestMain.h"
#include "platform/DesktopServices.h"

// The desktop tests show widgets and talk to the X server on the display the test command starts.
int main(int argc, char** argv) {
    return TestSupport::runWidgetTests(argc, argv, QStringLiteral("zumvel-desktop-tests"), [] {
        // The shared desktop objects (the copy command's clipboard monitor) run on fakes here;
        // the X11 tests make their own services.
        DesktopServices::setShared(DesktopServices::makeFakes());
    });
}
