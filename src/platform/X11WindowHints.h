#pragma once

#include <QtGlobal>

// Window-manager hints the toolkit has no flag for. GUI thread.
namespace X11WindowHints {

// Keeps a top-level window off the taskbar and the pager. Call after the window exists and
// before it is first shown: the toolkit keeps the states it does not manage itself when it
// maps the window. Does nothing without an X display.
void keepOffTaskbar(quint64 windowId);

}  // namespace X11WindowHints
