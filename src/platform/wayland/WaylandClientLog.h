#pragma once

// libwayland-client tells what goes wrong on a connection (a compositor's protocol error, a
// message it cannot read) by writing to standard error, where nobody sees it beside the
// application's log. This sends those lines to the application log instead, as warnings tagged
// "Wayland", for every connection of the process (the toolkit's own and the clipboard feed's).
namespace WaylandClientLog {

// Installs the handler; calling it again does nothing. Any thread.
void routeToAppLog();

}  // namespace WaylandClientLog
