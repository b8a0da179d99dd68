#include "WidgetTestMain.h"

// The widgets are shown in real windows on the display that the test command starts.
int main(int argc, char** argv) {
    return TestSupport::runWidgetTests(argc, argv);
}
