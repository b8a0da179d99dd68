#pragma once

// What a launch says to the running copy over its socket, and the answer, shared by
// SingleInstance and the toggle program (which links no Qt, so that it starts at once).
namespace SingleInstanceWords {

// The socket's file name in the user's runtime folder.
inline constexpr char socketName[] = "zumvel.sock";
// The hot key, pressed; optionally followed by a space and the time of the press in milliseconds
// of the system's monotonic clock.
inline constexpr char togglePanel[] = "toggle-panel";
inline constexpr char acknowledgement[] = "ok\n";

}  // namespace SingleInstanceWords
