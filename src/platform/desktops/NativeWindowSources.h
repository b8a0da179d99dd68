#pragma once

#include "platform/NativeWindowSource.h"
#include "platform/desktops/DesktopKeyBindings.h"

#include <QDBusConnection>

#include <memory>

namespace NativeWindowSources {

// Who tells this Wayland session's native window in front: KWin where it runs, the
// accessibility bus on GNOME; none elsewhere (the keys then go to whatever window is in front,
// as Control+V). Logs the choice.
std::unique_ptr<NativeWindowSource> forSession(DesktopKeyBindings::Desktop desktop, const QDBusConnection& bus);

}  // namespace NativeWindowSources
