#pragma once

#include "platform/NativeWindowSource.h"
#include "platform/desktops/DesktopKeyBindings.h"

#include <QDBusConnection>

#include <memory>

namespace NativeWindowSources {

// Who tells this Wayland session's native window in front: KWin where it runs, the
// accessibility bus on GNOME; none elsewhere (the keys then go to whatever window is in front,
// as Control+V). Logs the choice.
std::unique_ptr<NativeWindowSource> choose(bool kwinRuns, DesktopKeyBindings::Desktop desktop,
                                           const QDBusConnection& bus);
// The source of this session, chosen once the bus has said whether KWin runs there: asked at once
// and awaited, never waited for; a question asked before the answer waits for it.
std::unique_ptr<NativeWindowSource> forSession(DesktopKeyBindings::Desktop desktop, const QDBusConnection& bus);

}  // namespace NativeWindowSources
