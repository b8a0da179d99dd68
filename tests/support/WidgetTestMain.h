#pragma once

#include <QString>

#include <functional>

namespace TestSupport {

// Runs the GoogleTest tests of an executable that shows real widgets: a QApplication on the
// display the test command starts (xcb unless the environment names a platform), named
// applicationName when one is given, and setUp run before the first test. Listing the tests,
// which the build does without a display, makes no application.
int runWidgetTests(int argc, char** argv, const QString& applicationName = {}, const std::function<void()>& setUp = {});

}  // namespace TestSupport
