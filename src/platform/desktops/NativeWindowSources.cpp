#include "platform/desktops/NativeWindowSources.h"

#include "platform/core/AppLog.h"
#include "platform/desktops/AccessibilityBusNativeWindowSource.h"
#include "platform/desktops/KWinNativeWindowSource.h"

namespace NativeWindowSources {

std::unique_ptr<NativeWindowSource> forSession(DesktopKeyBindings::Desktop desktop, const QDBusConnection& bus) {
    if (KWinNativeWindowSource::isOffered(bus)) {
        AppLog::info(u"Keystrokes", QStringLiteral("the native window in front as KWin tells it"));
        return std::make_unique<KWinNativeWindowSource>(bus);
    }
    if (desktop == DesktopKeyBindings::Desktop::gnome) {
        // GNOME's compositor names the window in front to no ordinary client; the accessibility
        // bus does for the applications that speak it (GTK's, every VTE terminal among them).
        AppLog::info(u"Keystrokes", QStringLiteral("the native window in front as the accessibility bus tells it"));
        return std::make_unique<AccessibilityBusNativeWindowSource>(bus);
    }
    return nullptr;
}

}  // namespace NativeWindowSources
