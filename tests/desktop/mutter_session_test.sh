#!/usr/bin/env bash
# Runs a test program inside a headless GNOME compositor session: mutter with a virtual monitor
# and Xwayland, on a D-Bus session bus, runtime folder and home of its own. The program's windows
# run on Xwayland (xcb), as the application's do there; WAYLAND_DISPLAY names the compositor for
# the native windows it starts.
# Usage: mutter_session_test.sh PROGRAM [ARGUMENT...]
set -euo pipefail
program=$1
shift
command -v mutter >/dev/null || { echo "mutter is not installed (scripts/install-deps.sh)"; exit 1; }
T=$(mktemp -d -t zumvel-mutter-test.XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$T"' EXIT
mkdir -m 700 "$T/run" "$T/home"
cat > "$T/inner.sh" <<'INNER'
"$@" >"$T/program.log" 2>&1
echo $? >"$T/result"
INNER
# mutter ends the session when the command ends.
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS T="$T" HOME="$T/home" XDG_RUNTIME_DIR="$T/run" \
  XDG_CONFIG_HOME="$T/home/.config" XDG_DATA_HOME="$T/home/.local/share" XDG_CACHE_HOME="$T/home/.cache" \
  XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME QT_QPA_PLATFORM=xcb \
  dbus-run-session -- mutter --headless --wayland --wayland-display="zumvel-mutter-$$" --virtual-monitor 1440x900 \
  -- bash "$T/inner.sh" "$program" "$@" >"$T/mutter.log" 2>&1 || true
[ -f "$T/program.log" ] && cat "$T/program.log"
if [ ! -s "$T/result" ]; then
  echo "the program did not run to its end in the mutter session; mutter's log:"
  cat "$T/mutter.log"
  exit 1
fi
exit "$(cat "$T/result")"
