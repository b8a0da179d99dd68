#pragma once

#include "platform/DesktopServices.h"

// The X11 implementations of every desktop service, on $DISPLAY. Needs a QGuiApplication on
// the xcb platform.
namespace X11DesktopServices {

// `onXwayland`: $DISPLAY is a Wayland session's Xwayland.
std::unique_ptr<DesktopServices> create(bool onXwayland = false);

}  // namespace X11DesktopServices
