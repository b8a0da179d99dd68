#include "WidgetTestMain.h"

// The view tests show widgets on the display the test command starts.
int main(int argc, char** argv) {
    return TestSupport::runWidgetTests(argc, argv, QStringLiteral("zumvel-updates-views-tests"));
}
