#pragma once

// A main() for benchmarks that build real widgets on a real X display (xcb by default, so
// painting costs what it costs on a desktop) and print a closing summary after the table.

#include "BenchmarkMain.h"
#include "config/AppFont.h"
#include "platform/DesktopServices.h"

#include <QApplication>

namespace BenchmarkMain {

inline int runWithWidgets(int argc, char** argv, std::function<void(const Runs&)> summary) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    DesktopServices::setShared(DesktopServices::makeFakes());
    AppFont::captureLogicalDpi();
    return runUnderApplication(argc, argv, std::move(summary));
}

}  // namespace BenchmarkMain
