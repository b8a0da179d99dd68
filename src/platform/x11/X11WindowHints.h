#pragma once

#include <QtGlobal>

// Window-manager hints the toolkit has no flag for. GUI thread.
namespace X11WindowHints {

// Keeps a top-level window off the taskbar and the pager. Call after the window exists and
// before it is first shown: the toolkit keeps the states it does not manage itself when it
// maps the window. Does nothing without an X display.
void keepOffTaskbar(quint64 windowId);

// Ends a move or resize of the window that the window manager runs for the user, as Escape
// would (the window goes back to where it was); does nothing when none runs. For a move begun
// after the button came up, which the window manager would otherwise follow until the next
// click. Sent on the toolkit's own connection, so the window manager reads it after the
// toolkit's request that began the move. Does nothing without an X display.
void cancelMoveResize(quint64 windowId);

// Asks the window manager to keep the mapped window above other windows, or to let it go back
// among them (_NET_WM_STATE_ABOVE). The toolkit sets the state of a window it maps from its own
// flag, so a window mapped again is asked again. Sent on the toolkit's own connection. Does
// nothing without an X display.
void setKeptAbove(quint64 windowId, bool above);

// Makes a window the toolkit shows as transient for its application's group (a tool window without
// a parent) a window of its own. KWin gives the focus of a group-transient window that hides to the
// group's main window; a window of its own hands it back to the window that was active before it.
// Call after each show: the toolkit sets the hint again when it maps the window. Sent on the
// toolkit's own connection, after its map. Does nothing without an X display.
void dropGroupTransiency(quint64 windowId);

}  // namespace X11WindowHints
