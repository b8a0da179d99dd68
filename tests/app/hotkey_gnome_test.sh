#!/usr/bin/env bash
# The hot key in a headless GNOME 43 session with GNOME's own default shortcuts: mutter on a
# virtual monitor with Xwayland, keys typed through mutter's RemoteDesktop interface over an X11
# window (xterm), as a user types them. GNOME 43's portal offers no GlobalShortcuts, so the key is
# an X11 grab, which on Xwayland succeeds even for a key the window manager keeps (Alt+Space opens
# its window menu). The application is not signed in: each press it receives is logged. The
# journeys:
#   - settings of an older run holding Alt+Space: the application reads GNOME's key settings and
#     says that the window menu holds the key;
#   - a first start takes a key GNOME leaves free, and it works over the X11 window; without GNOME's
#     settings daemon that is all the key can do, and the settings say so.
# Usage: hotkey_gnome_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
. "$src/tests/support/desktop_session_lib.sh"
sessionFolder hotkey-gnome

cat > "$T/inner.sh" <<'INNER'
. "$SRC/tests/support/desktop_session_lib.sh"
insideSession
log "WAYLAND_DISPLAY=${WAYLAND_DISPLAY:-} DISPLAY=${DISPLAY:-}"
[ "$(gsettings get org.gnome.desktop.wm.keybindings activate-window-menu)" = "['<Alt>space']" ] ||
  fail "GNOME's window menu is not on Alt+Space by default here"
startKeys mutter_keys.py "no keyboard through mutter's RemoteDesktop"
startApp() {  # startApp <home>
  runApp HOME="$1/home" XDG_CONFIG_HOME="$1/config" XDG_DATA_HOME="$1/data"
  expectLogged 300 "\[Display\] platform xcb" "the application did not start on X11"
}
# An X11 window of another program in front: the X11 grab sees keys only while one is active.
termActive() {
  local active
  active=$(xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | awk '{ print $NF }')
  [ -n "$active" ] && [ "$active" != "0x0" ] && xprop -id "$active" WM_CLASS 2>/dev/null | grep -q ZumvelTestTerm
}
termInFront() { waitFor 100 termActive || fail "the X11 window is not in front: $(xprop -root _NET_ACTIVE_WINDOW)"; }
# The application's window takes the front at its start, and mutter keeps it there when a
# terminal starts; the window manager's Alt+F4 closes it (the application runs on), and the
# terminal comes to front.
term=""
appWindowShown() { xwininfo -root -tree 2>/dev/null | grep -q '"quorvi"'; }
activeIs() {  # activeIs <pattern in the front window's xwininfo line>
  local active
  active=$(xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | awk '{ print $NF }')
  [ -n "$active" ] && [ "$active" != "0x0" ] && xwininfo -id "$active" 2>/dev/null | grep -q "$1"
}
termMapped() { xwininfo -root -tree 2>/dev/null | grep -q '"zumvel-test-term"'; }
frontToTerm() {
  waitFor 300 appWindowShown || fail "the application's window did not show"
  # Alt+F4 goes to whichever window is in front: it is pressed only once the terminal is mapped and
  # only while the application's window is in front, and a terminal it closed all the same (the
  # front changed in between, as on a loaded machine) is started again.
  for _ in 1 2 3; do
    if [ -z "$term" ] || ! kill -0 "$term" 2>/dev/null; then
      [ -z "$term" ] || log "the terminal was closed; starting it again"
      xterm -class ZumvelTestTerm -title zumvel-test-term -e sh -c "head -c1 > '$T/typed'; exec sleep 600" \
        >>"$T/xterm.log" 2>&1 &
      term=$!
    fi
    waitFor 200 termMapped || { log "the terminal did not map"; continue; }
    waitFor 50 termActive || { activeIs '"quorvi"' && log "Alt+F4 over the application's window" && keys alt+f4; }
    waitFor 200 termActive && break
  done
  termActive || return 1
  # The window manager names the window active before the keyboard reaches it: a Return typed
  # into the terminal shows when it does.
  for _ in $(seq 10); do
    keys return
    waitFor 20 test -s "$T/typed" && return 0
  done
  return 1
}

# 1. Settings of an older run, holding Alt+Space: GNOME's window menu. The X11 grab would succeed
# and never fire; the application reads GNOME's key settings and says which shortcut holds it.
mkdir -p "$T/older/config/Zumvel"
printf '{"zumvel.operations.hotkey.preset.v1": "optionSpace"}\n' > "$T/older/config/Zumvel/settings.json"
startApp "$T/older"
expectLogged 300 'the desktop keeps the key for its own shortcut "activate-window-menu"' \
  "the application did not find that GNOME keeps Alt+Space"
expectLogged 50 'the panel.s key does not work: the desktop.s shortcut "activate-window-menu" holds it' \
  "the registration did not take the key as held by the window menu"
log "older settings with Alt+Space: $(grep -m1 'the desktop keeps the key' "$T/app.log")"
stopApp

# 2. A first start takes a key GNOME leaves free, and it works over the X11 window.
startApp "$T/first"
expectLogged 300 "a first start takes Ctrl+Super+Z" "the first start kept Alt+Space"
# Without GNOME's settings daemon no custom shortcut serves: the X11 grab holds the key, over X11
# windows only, and the settings say so.
expectLogged 100 "the panel's key works only while an X11 window is in front" \
  "the registration did not take the key as held over X11 windows only"
frontToTerm || fail "the X11 window did not come to front"
presses 5 ctrl+super+z termInFront
log "first start, Ctrl+Super+Z over the X11 window: $reached of 5 presses reached the application"
[ "$reached" = 5 ] || { cat "$T/app.log"; fail "the first start's key reached the application $reached of 5 times"; }
stopApp
kill "$term" 2>/dev/null || true
echo 0 > "$T/result"
INNER

runSession GNOME -u XDG_DESKTOP_PORTAL_DIR -u XDG_DATA_HOME GSETTINGS_BACKEND=memory \
  dbus-run-session -- timeout $((180 * scale)) mutter --headless --wayland --wayland-display="wayland-zumvel-g-$$" \
  --virtual-monitor 1440x900 -- bash "$T/inner.sh" >"$T/mutter.log" 2>&1 || true
sessionVerdict "$T/mutter.log"
