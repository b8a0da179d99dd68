#!/usr/bin/env bash
# The application in a KDE Plasma Wayland session, headless: KWin's compositor on a virtual output
# with Xwayland, the desktop portals with KDE's backend, a native Wayland window (weston-terminal)
# in front, keys typed through the RemoteDesktop portal. The windows run on Xwayland (Qt's wayland
# plugin is installed and would otherwise be picked), the hot key is held through the
# GlobalShortcuts portal, and a press of it reaches the application while the Wayland window has
# the keyboard, where an X11 grab sees nothing.
# The clipboard scenario: with auto-quote on, a copy made by a native Wayland client is seen by
# the application as it is made (the compositor's data-control protocol), and one a password
# manager marked secret is never read.
# Usage: wayland_session_test.sh SOURCE_DIR BUILD_DIR [hotkey|clipboard]
set -euo pipefail
src=$1
build=$2
scenario=${3:-hotkey}
T=$(mktemp -d /tmp/zumvel-wayland-test.XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$T"' EXIT
mkdir -p "$T/home" "$T/config/Zumvel"
[ "$scenario" = clipboard ] && echo '{"zumvel.operations.auto-quote-selection.v1": true}' >"$T/config/Zumvel/settings.json"
mkdir -m 700 "$T/run"
# kwin_wayland carries a file capability that a sandboxed exec may refuse; a copy has none.
cp /usr/bin/kwin_wayland "$T/kwin_wayland"

cat > "$T/inner.sh" <<'INNER'
set -u
exec >"$T/session.log" 2>&1
log() { echo "[session] $*"; }
fail() { echo "FAILED: $*"; echo 1 > "$T/result"; exit 1; }
waitFor() {  # waitFor <tenths of a second> <command...>
  local limit=$1; shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}
log "WAYLAND_DISPLAY=$WAYLAND_DISPLAY DISPLAY=$DISPLAY"
QT_QPA_PLATFORM=wayland /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde >"$T/portal-kde.log" 2>&1 &
/usr/libexec/xdg-desktop-portal >"$T/portal.log" 2>&1 &
shortcutsOffered() {
  dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
    org.freedesktop.DBus.Properties.Get string:org.freedesktop.portal.GlobalShortcuts string:version 2>/dev/null |
    grep -q uint32
}
waitFor 300 shortcutsOffered || fail "the desktop portal offers no GlobalShortcuts"

env XDG_CONFIG_HOME="$T/config" XDG_DATA_HOME="$T/data" QT_LOGGING_RULES="App.info=true" \
  "$BUILD/bin/zumvel" >"$T/app.log" 2>&1 &
app=$!
logged() { grep -q "$1" "$T/app.log"; }
waitFor 300 logged "\[Display\] platform xcb on Xwayland" || { cat "$T/app.log"; fail "the windows do not run on Xwayland"; }
waitFor 300 logged "GlobalShortcuts portal holds the panel's key: Alt+Space" ||
  { cat "$T/app.log"; fail "the hot key is not held through the portal"; }

# A native Wayland window in front: X11 then names no active window.
weston-terminal >"$T/terminal.log" 2>&1 &
terminal=$!
noX11WindowActive() { xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | grep -qE "window id # 0x0$|not found"; }
waitFor 300 noX11WindowActive || fail "the Wayland window did not come to front"

if [ "$SCENARIO" = clipboard ]; then
  waitFor 100 logged "followed live through the compositor's data-control protocol" ||
    { cat "$T/app.log"; fail "copies are not followed through data-control"; }
  quoted() { grep -c "a copy in another application, seen live at .*, is the quote" "$T/app.log"; }
  copies=0
  copy() {  # copy <text> [--secret]: a native client copies; waits until the compositor took it
    copies=$((copies + 1))
    /usr/bin/python3 "$SRC/tests/support/wayland_copy.py" "$@" >"$T/copy$copies.out" 2>>"$T/copy.log" &
    waitFor 100 grep -q copied "$T/copy$copies.out" || { cat "$T/copy.log"; fail "the native client could not copy"; }
  }
  copy "quoted as it is copied"
  waitFor 100 logged "seen live at .*, is the quote (22 characters)" ||
    { cat "$T/app.log"; fail "the copy in the native client was not seen as it was made"; }
  log "the copy was seen live: $(grep "seen live at" "$T/app.log")"
  copy "s3cret password" --secret
  waitFor 100 logged "a copy a password manager marked secret is left unread" ||
    { cat "$T/app.log"; fail "the secret copy was not seen for what it is"; }
  [ "$(quoted)" = 1 ] || { cat "$T/app.log"; fail "the copy marked secret was taken"; }
  log "the copy marked secret was left unread"
  kill "$terminal" "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  echo 0 > "$T/result"
  exit 0
fi

coproc KEYS { /usr/bin/python3 "$SRC/tests/support/remote_desktop_keys.py" 2>"$T/keys.log"; }
read -r -t 30 ready <&"${KEYS[0]}" || true
[ "${ready:-}" = "ready" ] || { cat "$T/keys.log"; fail "no RemoteDesktop keyboard"; }
echo "alt+space" >&"${KEYS[1]}"
read -r -t 10 sent <&"${KEYS[0]}" || true
waitFor 100 logged "hot key pressed" || { cat "$T/app.log"; fail "the press over the Wayland window never reached the application"; }
log "the press over the Wayland window reached the application"
kill "$terminal" "$app" 2>/dev/null
wait "$app" 2>/dev/null
echo 0 > "$T/result"
INNER

echo 1 > "$T/result"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_DESKTOP_PORTAL_DIR HOME="$T/home" XDG_RUNTIME_DIR="$T/run" \
  XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE T="$T" BUILD="$build" SRC="$src" SCENARIO="$scenario" \
  dbus-run-session -- timeout 150 "$T/kwin_wayland" --virtual --width 1440 --height 900 \
  --socket "wayland-zumvel-$$" --xwayland --exit-with-session "bash $T/inner.sh" >"$T/kwin.log" 2>&1 || true
cat "$T/session.log" 2>/dev/null || true
[ "$(cat "$T/result")" = "0" ] || { tail -20 "$T/kwin.log"; exit 1; }
