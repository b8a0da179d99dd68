#!/usr/bin/env bash
# The hot key in a headless KDE Plasma 5.27 Wayland session with Plasma's own default shortcuts:
# KWin on a virtual output with Xwayland, the desktop portals with KDE's backend, and KRunner's
# shortcut file from Debian's plasma-workspace package (Alt+Space, Alt+F2, Search) where
# kglobalaccel reads it. Keys are typed through the RemoteDesktop portal over a native Wayland
# window, as a user types them. Each press the application receives is logged ("hot key
# pressed"). The journeys:
#   - settings of an older run holding Alt+Space: the portal names "Alt+Space" but binds nothing;
#     the application says that KRunner holds the key;
#   - started again, the desktop keeps the shortcut without a key (Plasma 6 for good): the card
#     says so; the user, signed in, picks Ctrl+Super+Z on the card, as a screen reader's user does
#     (AT-SPI), and the key works over the Wayland window; after a restart it still does, and the
#     desktop's own file holds the key;
#   - a first start takes a key Plasma leaves free and the key works over the Wayland window;
#   - after the portal's process restarts, the key works again without restarting the application;
#   - after KDE's backend behind the portal ends and the bus starts another, the key is back within
#     2 s, without restarting the application;
#   - started while KDE's backend hangs (stopped), the application waits for the desktop past its
#     tries, the X11 grab holding the key meanwhile, and the card says so; once the hung backend is
#     ended and the bus starts another, the key works over the Wayland window again.
# With "installed", the application is started as a package installs it: its desktop file where the
# session's programs look for applications (XDG_DATA_DIRS), so the desktop portal takes its id and
# names the shortcut after it. The journey then: the key works over the Wayland window, the panel
# coming up at each press, and again after a restart.
# Usage: hotkey_plasma_test.sh SOURCE_DIR BUILD_DIR [installed]
set -euo pipefail
src=$1
build=$2
MODE=${3:-}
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
# The older run's user is signed in (the keyring and the sign-in stand-in), so the settings page
# can be reached; no question is asked, so no model answers. The keyring first: the portals would
# have the bus start one that is locked.
printf %s test-keyring-password | gnome-keyring-daemon --foreground --unlock --components=secrets >"$T/keyring.log" 2>&1 &
"$BUILD/bin/auth_stand_in" --write-credentials "$T/credentials.plist" >"$T/stand-in.log" 2>&1 &
waitFor 100 busName org.freedesktop.secrets || fail "no keyring"
waitFor 100 test -s "$T/credentials.plist" || fail "the sign-in stand-in did not start"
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
  waitFor 100 textWindowActive ||
    fail "the Wayland window did not come to front; the windows: $(windows); the last activations: $(grep -a -o "zumvel-activated=.*" "$T/kwin.log" | tail -8 | tr '\n' ' ')"
}
# Each window KWin activates is logged: the failures name them, and the text window is clicked as a
# user does, once what came up has been seen.
watchActivations
QT_QPA_PLATFORM=wayland helper text-window "$T/text" "words" >"$T/text-window.log" 2>&1 &
waitFor 300 textWindowActive || { cat "$T/text-window.log"; fail "the Wayland window did not come to front"; }

startApp() {  # startApp <home>
  runApp HOME="$1/home" XDG_CONFIG_HOME="$1/config" XDG_DATA_HOME="$1/data" \
    ZUMVEL_AUTH_CREDENTIALS="$T/credentials.plist" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  expectLogged 300 "\[Display\] platform xcb on Xwayland" "the windows do not run on Xwayland"
}
seedOlderRun() {  # seedOlderRun <home> <hot key preset>: signed in, in English, the preset for the key
  helper seed "$1" "http://127.0.0.1:9/v1" || fail "the older run's stores were not seeded"
  python3 -c 'import json, sys
settings = json.load(open(sys.argv[1]))
settings.pop("zumvel.operations.silent-launch.v1", None)
settings["zumvel.operations.hotkey.preset.v1"] = sys.argv[2]
settings["zumvel.app_language"] = "en"
json.dump(settings, open(sys.argv[1], "w"), indent=4)' "$1/config/Zumvel/settings.json" "$2" ||
    fail "the seeded settings could not be read"
}
INNER
[ "$MODE" != installed ] || cat "$src/tests/app/hotkey_plasma_installed_steps.sh" >> "$T/inner.sh"
cat >> "$T/inner.sh" <<'INNER'

# 1. Settings of an older run, holding Alt+Space: KRunner's. The portal names the trigger but
# binds nothing; the application finds out from kglobalaccel and says which shortcut holds it.
seedOlderRun "$T/older" optionSpace
startApp "$T/older"
expectLogged 300 'the desktop bound no key for the panel: Alt+Space is held by "KRunner"' \
  "the application did not find that KRunner holds Alt+Space"
expectLogged 50 'the panel.s key does not work: the desktop.s shortcut "KRunner" holds it' \
  "the registration did not take the key as held by KRunner"
log "older settings with Alt+Space: $(grep -m1 'the desktop bound no key' "$T/app.log")"
stopApp

# 1b. Started again, the desktop keeps the shortcut it now knows without a key (Plasma 6 keeps one so
# for good): the card says so, not that the desktop decides a key. The user then picks Ctrl+Super+Z
# on it while the portal's session exists: the key is given to the desktop's shortcut, and works.
rcFile="$T/home/.config/kglobalshortcutsrc"
rcLine() { grep -a "^toggle-panel=" "$rcFile" 2>/dev/null || echo "no toggle-panel line"; }
startApp "$T/older"
expectLogged 300 "the desktop holds no key for the panel.s shortcut" "the shortcut kept without a key was not told as such"
press() {  # press <role> <name>: as a screen reader's user does
  /usr/bin/python3 "$SRC/tests/support/atspi_press.py" "$app" "$1" "$2" $((30 * SCALE)) >>"$T/atspi.log" 2>&1 ||
    { cat "$T/atspi.log"; fail "no $1 \"$2\" to press"; }
}
press "page tab" "quorvi"
cardSays() {
  /usr/bin/python3 "$SRC/tests/support/atspi_tree.py" "$app" quorvi 10 2>/dev/null | grep -q "$1"
}
waitFor 100 cardSays "The desktop holds no key for the panel" ||
  { /usr/bin/python3 "$SRC/tests/support/atspi_tree.py" "$app" quorvi 10; fail "the card does not say that the desktop holds no key"; }
! cardSays "The desktop decides this shortcut" || fail "the card says the desktop decides a key it does not hold"
log "a shortcut kept without a key: the card says \"$(/usr/bin/python3 "$SRC/tests/support/atspi_tree.py" "$app" quorvi 10 |
  grep -o "The desktop holds no key[^\\]*" | head -1 | tr -d '\t')\"; the desktop's file: $(rcLine)"
held=$(count "portal holds the panel's key: Meta+Ctrl+Z")
press "radio button" "Ctrl + Super + Z"
expectLogged 100 "the panel.s key changed to CTRL+LOGO+z: proposed to the desktop" "the key picked was not proposed to the desktop"
heldNow() { [ "$(count "portal holds the panel's key: Meta+Ctrl+Z")" -gt "$held" ]; }
waitFor 300 heldNow || { cat "$T/app.log"; fail "the key picked after the portal's session existed is not held: $(rcLine)"; }
presses 3 ctrl+super+z textWindowToFront
log "picked after the portal's session existed, Ctrl+Super+Z: $reached of 3 presses reached the application (ms: ${delays[*]}); the desktop's file: $(rcLine)"
[ "$reached" = 3 ] || { cat "$T/app.log"; fail "the key picked reached the application $reached of 3 times"; }
stopApp
python3 -c 'import json, sys
sys.exit(json.load(open(sys.argv[1])).get("zumvel.operations.hotkey.preset.v1") != "controlCommandZ")' \
  "$T/older/config/Zumvel/settings.json" || fail "the setting does not hold the key picked"

# 1c. After a restart the key still works, and the desktop's own file holds it.
startApp "$T/older"
expectLogged 300 "portal holds the panel's key: Meta+Ctrl+Z" "after a restart the key picked is not held: $(rcLine)"
case "$(rcLine)" in toggle-panel=,*) fail "after a restart the desktop's file keeps no key: $(rcLine)" ;; esac
presses 3 ctrl+super+z textWindowToFront
log "after a restart: $reached of 3 presses reached the application (ms: ${delays[*]}); the desktop's file: $(rcLine)"
[ "$reached" = 3 ] || { cat "$T/app.log"; fail "after a restart the key picked reached the application $reached of 3 times"; }
stopApp
# The desktop as at a first start: no binding kept for the application (Plasma 5 names the
# component by the session's token, Plasma 6 by "token_" and the token).
for component in zumvel_panel token_zumvel_panel; do
  accel unregister string:$component string:toggle-panel >/dev/null
done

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

# 4. KDE's backend behind the portal (xdg-desktop-portal-kde) ends while the portal runs on, and the
# bus starts another when the portal next calls it: the key is back within 2 s. The presses tell
# whether the key is back; the log says when.
endKdePortalBackend
presses 5 ctrl+super+z textWindowToFront
log "after KDE's portal backend restarted: the key held again $backMs ms after the backend ended; $reached of 5 presses reached the application (ms: ${delays[*]})"
[ "$reached" = 5 ] || { cat "$T/app.log"; fail "after KDE's portal backend restarted the key reached the application $reached of 5 times"; }
[ "$backMs" = kept ] || { [ "$backMs" != never ] && [ "$backMs" -le $((2000 * SCALE)) ]; } ||
  fail "the key was held again only $backMs ms after KDE's portal backend ended"
stopApp

# 5. KDE's backend hangs (stopped, as a frozen process) while the application starts and makes its
# hot key's session: the session's requests find no answer, the tries run out, and the application
# waits for the desktop, the X11 grab holding the key meanwhile; the card says so. The hung backend
# then ends, and the bus starts another at the next call: the key is held through the portal again
# and works over the Wayland window. A failure here is noted and the steps after it still run.
failures=""
kill "$keysPid" 2>/dev/null || true
wait "$keysPid" 2>/dev/null || true
backend=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
  org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.impl.portal.desktop.kde | awk '/uint32/ { print $2 }')
[ -n "$backend" ] || fail "no process owns KDE's portal backend"
kill -STOP "$backend"
stoppedAt=$(nowMs)
startApp "$T/older"
triesSpent() { logged "GlobalShortcuts portal: .*, and it was tried 5 times again"; }
waitFor 900 triesSpent || { cat "$T/app.log"; kill -KILL "$backend"; fail "the hot key's tries did not end while KDE's backend hung"; }
log "KDE's backend stopped: $(grep -o "GlobalShortcuts portal: .*, and it was tried 5 times again.*" "$T/app.log" | tail -1)" \
  "($(( $(loggedAt "and it was tried 5 times again") - stoppedAt )) ms after the backend stopped)"
press "page tab" "quorvi"
# Each look at the card reads the whole accessible tree, so the wait is bounded by the clock.
cardSaysWithin() {  # cardSaysWithin <seconds> <text>
  local until=$(($(nowMs) + $1 * 1000 * SCALE))
  until cardSays "$2"; do [ "$(nowMs)" -lt "$until" ] || return 1; sleep 0.2; done
}
if cardSaysWithin 10 "Waiting for the desktop to take this shortcut"; then
  log "while the backend hung the card said: \"$(/usr/bin/python3 "$SRC/tests/support/atspi_tree.py" "$app" quorvi 10 |
    grep -o "Waiting for the desktop[^\\]*" | head -1 | tr -d '\t')\""
else
  echo "FAILED: while the backend hung the card did not say the key waits for the desktop:" \
    "$(/usr/bin/python3 "$SRC/tests/support/atspi_tree.py" "$app" quorvi 10 | grep -o "Here .*X11[^\\]*\|The desktop [^\\]*" | head -1)"
  failures="$failures card-while-hung"
fi
heldBefore=$(count "portal holds the panel's key: Meta+Ctrl+Z")
kill -KILL "$backend"
endedAt=$(nowMs)
heldAgain() { [ "$(count "portal holds the panel's key: Meta+Ctrl+Z")" -gt "$heldBefore" ]; }
if waitFor 150 heldAgain; then
  log "the hung backend ended: the key was held through the portal again $(( $(loggedAt "portal holds the panel's key: Meta+Ctrl+Z") - endedAt )) ms after"
else
  echo "FAILED: the key was not held through the portal again after the hung backend ended:" \
    "$(grep -E "\[HotKey\]" "$T/app.log" | tail -3 | tr '\n' ' ')"
  failures="$failures portal-not-again"
fi
startKeysAfterBackend remote_desktop_keys.py "no RemoteDesktop keyboard after KDE's hung portal backend ended"
presses 3 ctrl+super+z textWindowToFront
log "after the hung backend ended: $reached of 3 presses over the Wayland window reached the application (ms: ${delays[*]})"
[ "$reached" = 3 ] || failures="$failures presses-$reached-of-3"
stopApp
[ -z "$failures" ] || fail "after KDE's backend hung:$failures"
echo 0 > "$T/result"
INNER

installed=()
[ "$MODE" != installed ] || installedEntry
runKWinSession 360 -u XDG_DESKTOP_PORTAL_DIR XDG_DATA_HOME="$T/home/.local/share" QT_LOGGING_RULES="kwin_scripting=true" \
  "${installed[@]}" -- --socket "wayland-zumvel-hk-$$" --xwayland
sessionVerdict "$T/kwin.log"
