#pragma once
// The set-up of a fuzz target that runs the Markdown machinery: include it in the target's one
// source file.
#include <QGuiApplication>

// Fontconfig, HarfBuzz and Qt's font engines keep their caches (font files,
// glyphs, shaping plans) for the life of the process, filling them as new text
// is laid out; they are no leak of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libharfbuzz.so\nleak:libQt6Gui.so\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The table accumulator measures text, which needs the application's fonts.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}
