#!/usr/bin/env bash
# The hot key in a headless KDE Plasma 5.27 Wayland session with Plasma's own default shortcuts:
# KWin on a virtual output with Xwayland, the desktop portals with KDE's backend, and KRunner's
# shortcut file from Debian's plasma-workspace package (Alt+Space, Alt+F2, Search) where
# kglobalaccel reads it. Keys are typed through the RemoteDesktop portal over a native Wayland
# window, as a user types them. The application is not signed in: each press it receives is
# logged ("hot key pressed"). The journeys:
#   - settings of an older run holding Alt+Space: the portal names "Alt+Space" but binds nothing;
#     the application says that KRunner holds the key;
#   - a first start takes a key Plasma leaves free and the key works over the Wayland window;
#   - after the portal's process restarts, the key works again without restarting the application.
# Usage: hotkey_plasma_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
. "$src/tests/support/desktop_session_lib.sh"
sessionFolder hotkey-plasma
kwinSessionFiles
mkdir -p "$T/home/.local/share/kglobalaccel"
# Plasma's default KRunner shortcuts, from Debian's own package.
cp "$T/pw/usr/share/kglobalaccel/org.kde.krunner.desktop" "$T/home/.local/share/kglobalaccel/"

cat > "$T/inner.sh" <<'INNER'
. "$SRC/tests/support/desktop_session_lib.sh"
insideSession
accel() {
  dbus-send --session --print-reply --dest=org.kde.kglobalaccel /kglobalaccel "org.kde.KGlobalAccel.$@"
}
log "$(kwinVersions)"
portal=""
startPortal() {
  /usr/libexec/xdg-desktop-portal >>"$T/portal.log" 2>&1 &
  portal=$!
  waitFor 300 shortcutsOffered || fail "the desktop portal offers no GlobalShortcuts"
}
QT_QPA_PLATFORM=wayland /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde >"$T/portal-kde.log" 2>&1 &
startPortal
accel action int32:$((0x08000000 | 0x20)) | grep -q krunner || fail "kglobalaccel does not list KRunner's Alt+Space"

allowRemoteDesktop
startKeys remote_desktop_keys.py "no RemoteDesktop keyboard"

textWindowToFront() {
  activateTextWindow
  waitFor 100 textWindowActive || fail "the Wayland window did not come to front"
}
QT_QPA_PLATFORM=wayland helper text-window "$T/text" "words" >"$T/text-window.log" 2>&1 &
waitFor 300 textWindowActive || { cat "$T/text-window.log"; fail "the Wayland window did not come to front"; }

startApp() {  # startApp <home>
  runApp HOME="$1/home" XDG_CONFIG_HOME="$1/config" XDG_DATA_HOME="$1/data"
  expectLogged 300 "\[Display\] platform xcb on Xwayland" "the windows do not run on Xwayland"
}

# 1. Settings of an older run, holding Alt+Space: KRunner's. The portal names the trigger but
# binds nothing; the application finds out from kglobalaccel and says which shortcut holds it.
mkdir -p "$T/older/config/Zumvel"
printf '{"zumvel.operations.hotkey.preset.v1": "optionSpace"}\n' > "$T/older/config/Zumvel/settings.json"
startApp "$T/older"
expectLogged 300 'the desktop bound no key for the panel: Alt+Space is held by "KRunner"' \
  "the application did not find that KRunner holds Alt+Space"
expectLogged 50 'the panel.s key does not work: the desktop.s shortcut "KRunner" holds it' \
  "the registration did not take the key as held by KRunner"
log "older settings with Alt+Space: $(grep -m1 'the desktop bound no key' "$T/app.log")"
stopApp
# The desktop as at a first start: no binding kept for the application.
accel unregister string:zumvel_panel string:toggle-panel >/dev/null

# 2. A first start takes a key Plasma leaves free, and it works over the Wayland window.
startApp "$T/first"
expectLogged 300 "portal holds the panel's key: Meta+Ctrl+Z" "a first start did not hold Ctrl+Super+Z through the portal"
grep "a first start takes" "$T/app.log" || fail "the first start's choice was not logged"
presses 5 ctrl+super+z textWindowToFront
log "first start, Ctrl+Super+Z over the Wayland window: $reached of 5 presses reached the application (ms: ${delays[*]})"
[ "$reached" = 5 ] || { cat "$T/app.log"; fail "the first start's key reached the application $reached of 5 times"; }

# 3. The portal's process ends and starts again (a crash, an upgrade): the key comes back.
kill "$keysPid" 2>/dev/null || true
wait "$keysPid" 2>/dev/null || true
# The portal's process, whoever started it (the bus may have started it on demand).
portalPid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
  org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.portal.Desktop | awk '/uint32/ { print $2 }')
[ -n "$portalPid" ] || fail "no process owns the desktop portal"
kill "$portalPid"
expectLogged 100 "the desktop portal left the bus" "the portal's end was not noticed"
startPortal
expectLogged 300 "the desktop portal started again: creating the hot key's portal session again" \
  "the session was not created again with the new portal"
heldAgain() { [ "$(count "portal holds the panel's key: Meta+Ctrl+Z")" -ge 2 ]; }
waitFor 300 heldAgain ||
  { cat "$T/app.log"; fail "the new portal does not hold the key"; }
startKeys remote_desktop_keys.py "no RemoteDesktop keyboard"
presses 5 ctrl+super+z textWindowToFront
log "after the portal restarted: $reached of 5 presses reached the application (ms: ${delays[*]})"
[ "$reached" = 5 ] || { cat "$T/app.log"; fail "after the portal restarted the key reached the application $reached of 5 times"; }
stopApp
echo 0 > "$T/result"
INNER

runKWinSession 240 -u XDG_DESKTOP_PORTAL_DIR XDG_DATA_HOME="$T/home/.local/share" QT_LOGGING_RULES="kwin_scripting=true" \
  -- --socket "wayland-zumvel-hk-$$" --xwayland
sessionVerdict "$T/kwin.log"
