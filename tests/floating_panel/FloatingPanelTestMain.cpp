#include "WidgetTestMain.h"
#include "platform/DesktopServices.h"

// The chat surface's tests show real widgets on the test command's display.
int main(int argc, char** argv) {
    return TestSupport::runWidgetTests(argc, argv, QStringLiteral("zumvel-floating-panel-tests"),
                                       [] { DesktopServices::setShared(DesktopServices::makeFakes()); });
}
