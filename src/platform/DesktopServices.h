#pragma once

#include "platform/ClipboardCopyFeed.h"
#include "platform/NativeWindowSource.h"

#include <memory>

class AccessibilityTrust;
class ActiveWindowSource;
class GlobalHotKeyService;
class GlobalInputMonitor;
class KeystrokeInjector;
class Pasteboard;

// The desktop services of one run, chosen at start-up: the X11 ones in the application,
// fakes in tests. The shared instances of the desktop subsystem take theirs from here.
struct DesktopServices {
    std::unique_ptr<GlobalHotKeyService> hotKeys;
    std::unique_ptr<ActiveWindowSource> activeWindows;
    std::unique_ptr<KeystrokeInjector> keystrokes;
    // Wayland sessions only: keys into native Wayland windows, which XTest keys never reach.
    std::unique_ptr<KeystrokeInjector> nativeKeystrokes;
    // Wayland sessions where the desktop says which native window is in front (KWin, or the
    // accessibility bus on GNOME); none elsewhere.
    std::unique_ptr<NativeWindowSource> nativeWindows;
    std::unique_ptr<Pasteboard> pasteboard;
    std::unique_ptr<GlobalInputMonitor> inputMonitor;
    std::unique_ptr<AccessibilityTrust> accessibilityTrust;
    // Wayland sessions only: a copy in a native window reaches this application's clipboard only
    // when one of its windows becomes active, so a copy is looked for as the panel comes up.
    bool copiesSeenOnActivation = false;
    // Wayland sessions whose compositor tells copies as they are made; none elsewhere.
    std::unique_ptr<ClipboardCopyFeed> liveCopies;

    ~DesktopServices();

    // Installs the services of this run; call once, before the first use of shared().
    static void setShared(std::unique_ptr<DesktopServices> services);
    // The installed services. A use before any were installed is a fault of the program's start:
    // it ends the program, saying so.
    static DesktopServices& shared();
    // Fakes that do nothing until a test drives them; built with the fakes
    // (zumvel_platform_fakes), which only tests and benchmarks link.
    static std::unique_ptr<DesktopServices> makeFakes();
};
