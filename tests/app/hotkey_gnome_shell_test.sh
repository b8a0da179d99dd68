#!/usr/bin/env bash
# The hot key over a native Wayland window in a headless GNOME 43 session: gnome-shell on a
# virtual monitor with Xwayland, GNOME's settings daemon for media keys, and settings in dconf as
# on a desktop. GNOME 43's portal offers no GlobalShortcuts and an X11 grab never sees keys typed
# into a native window, so the application keeps its key as one of GNOME's custom keyboard
# shortcuts running itself with --toggle-panel. Keys are typed through mutter's RemoteDesktop
# interface into weston-terminal (Wayland only). The journey:
#   - the user has a custom shortcut of their own, and an earlier run that ended abruptly left the
#     application's entry with an older key;
#   - a first start keeps one entry of its own with Ctrl+Super+Z, the user's entry untouched;
#   - Ctrl+Super+Z over the native window reaches the application 5 of 5 times;
#   - at quit the application's entry leaves the list, the user's stays.
# Usage: hotkey_gnome_shell_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
. "$src/tests/support/desktop_session_lib.sh"
sessionFolder hotkey-gshell

cat > "$T/inner.sh" <<'INNER'
. "$SRC/tests/support/desktop_session_lib.sh"
insideSession
gnome-shell --headless --wayland --wayland-display="$WAYLAND_DISPLAY" --virtual-monitor 1440x900 \
  >"$T/shell.log" 2>&1 &
shell=$!
# gnome-shell 43 starts ibus-daemon with JavaScript run in the forked child before exec. When another
# thread of the shell held a lock at the fork (likelier on a loaded machine), that child waits for
# it for good, and so does the shell, and GNOME's settings daemon with it. A child still gnome-shell
# after two seconds is such a one and is ended: the shell goes on as if ibus-daemon (not installed
# here) had started.
unjamShell() {
  local pid seen="" stuck=""
  while kill -0 "$shell" 2>/dev/null; do
    for pid in $(ps -o pid=,comm= --ppid "$shell" | awk '$2 == "gnome-shell" { print $1 }'); do
      if [[ " $stuck " == *" $pid "* ]]; then
        kill -9 "$pid" 2>/dev/null && log "ended a child of gnome-shell that hung between its fork and exec"
      elif [[ " $seen " == *" $pid "* ]]; then
        stuck="$stuck $pid"
      else
        seen="$seen $pid"
      fi
    done
    sleep 1
  done
}
unjamShell &
waitFor 600 busName org.gnome.Mutter.RemoteDesktop || { tail -20 "$T/shell.log"; fail "gnome-shell did not start"; }
waitFor 300 test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" || fail "gnome-shell offers no Wayland socket"
# Xwayland's display and its cookie, as gnome-shell hands them to the programs it starts. The
# display is the first free one, not always :0: another X server may hold that.
xwayland() { grep -q "Using public X11 display" "$T/shell.log" && ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* >/dev/null 2>&1; }
waitFor 300 xwayland || { tail -20 "$T/shell.log"; fail "gnome-shell started no Xwayland"; }
DISPLAY=$(grep -m1 -o "Using public X11 display :[0-9]*" "$T/shell.log" | grep -o ":[0-9]*")
XAUTHORITY=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* | head -1)
export DISPLAY XAUTHORITY

LIST=org.gnome.settings-daemon.plugins.media-keys
ENTRY=org.gnome.settings-daemon.plugins.media-keys.custom-keybinding
USERS=/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/
OWN=/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/zumvel-hotkey-1/
entry() { gsettings get "$ENTRY:$1" "$2"; }
gsettings set "$ENTRY:$USERS" name "Terminal of my own"
gsettings set "$ENTRY:$USERS" command "weston-terminal"
gsettings set "$ENTRY:$USERS" binding "<Super>t"
gsettings set "$ENTRY:$OWN" binding "<Alt>F9"
gsettings set "$ENTRY:$OWN" command "true"
gsettings set "$LIST" custom-keybindings "['$USERS', '$OWN']"
usersIntact() {
  [ "$(entry "$USERS" name)" = "'Terminal of my own'" ] && [ "$(entry "$USERS" command)" = "'weston-terminal'" ] &&
    [ "$(entry "$USERS" binding)" = "'<Super>t'" ]
}
/usr/libexec/gsd-media-keys >"$T/gsd.log" 2>&1 &
gsd=$!
gsdSettled() { busName org.gnome.SettingsDaemon.MediaKeys || ! kill -0 "$gsd" 2>/dev/null; }
waitFor 600 gsdSettled
busName org.gnome.SettingsDaemon.MediaKeys || {
  cat "$T/gsd.log"
  kill -0 "$gsd" 2>/dev/null || fail "gsd-media-keys ended at start (display $DISPLAY)"
  ! ps -o comm= --ppid "$shell" | grep -qx gnome-shell || fail "gnome-shell hangs in a child it forked, and with it gsd-media-keys"
  fail "gsd-media-keys did not start within $((60 * SCALE)) s"
}

startKeys mutter_keys.py "no keyboard through mutter's RemoteDesktop"

# The application's settings beside the session's own (dconf reads its database from there).
runApp
expectLogged 300 "\[Display\] platform xcb" "the application did not start on X11"
expectLogged 300 "a first start takes Ctrl+Super+Z" "the first start kept Alt+Space"

# One entry of the application's own, with the key and the command in force.
ownEntryInForce() {
  local list
  list=$(gsettings get "$LIST" custom-keybindings)
  [ "$list" = "['$USERS', '$OWN']" ] && [ "$(entry "$OWN" binding)" = "'<Control><Super>z'" ] &&
    entry "$OWN" command | grep -q "/bin/zumvel' --toggle-panel\"$"
}
waitFor 300 ownEntryInForce || { cat "$T/app.log"; fail "the custom shortcuts are $(gsettings get "$LIST" custom-keybindings), the application's binds $(entry "$OWN" binding) running $(entry "$OWN" command)"; }
usersIntact || fail "the user's own shortcut changed"
log "custom shortcuts: $(gsettings get "$LIST" custom-keybindings); the application's: $(entry "$OWN" binding) running $(entry "$OWN" command)"

# The native window in front: a Return typed into it shows when the keyboard reaches it. The
# application's window (X11) may keep the front as the terminal starts; the window manager's
# Alt+F4 closes that (the application runs on).
appWindowShown() { xwininfo -root -tree 2>/dev/null | grep -q '"quorvi"'; }
waitFor 300 appWindowShown || fail "the application's window did not show"
typedReaches() {
  local file=$1
  for _ in $(seq 10); do
    keys return
    waitFor 20 test -s "$file" && return 0
  done
  return 1
}
# The terminal's "shell" takes one typed character: the file it writes shows the keyboard reached
# the native window.
cat > "$T/term-shell" <<SHELL
#!/bin/sh
head -c1 > "$T/typed"
exec sleep 600
SHELL
chmod +x "$T/term-shell"
# GNOME starts in its overview, which takes typed keys for its search: Escape leaves it.
keys escape
weston-terminal --shell="$T/term-shell" >"$T/term.log" 2>&1 &
term=$!
if ! typedReaches "$T/typed"; then
  keys alt+f4
  typedReaches "$T/typed" || { cat "$T/term.log"; fail "the native window did not come to front"; }
fi
presses 5 ctrl+super+z
log "Ctrl+Super+Z over the native Wayland window: $reached of 5 presses reached the application"
[ "$reached" = 5 ] || { tail -20 "$T/app.log"; fail "the key reached the application $reached of 5 times"; }

stopApp
[ "$(gsettings get "$LIST" custom-keybindings)" = "['$USERS']" ] ||
  fail "after quit the custom shortcuts are $(gsettings get "$LIST" custom-keybindings)"
usersIntact || fail "the user's own shortcut changed at quit"
log "after quit: $(gsettings get "$LIST" custom-keybindings)"
kill "$term" 2>/dev/null || true
echo 0 > "$T/result"
INNER

# The portals of a GNOME machine only (this one may have others, such as KDE's).
mkdir "$T/portals"
cp /usr/share/xdg-desktop-portal/portals/gnome*.portal /usr/share/xdg-desktop-portal/portals/gtk.portal "$T/portals/"
# gnome-shell asks the system bus for logind and gives up without one: a private bus stands in.
dbus-daemon --session --fork --print-pid=1 --address="unix:path=$T/system-bus" >"$T/system-bus.pid"
sessionAtExit 'kill "$(cat "$T/system-bus.pid")" 2>/dev/null'
# Xwayland's sockets: in a fresh root the folder may be missing, and mutter makes it without the
# write bits for others, then refuses it.
[ "$(stat -c %a /tmp/.X11-unix 2>/dev/null)" = 1777 ] || { mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix; }
runSession GNOME -u XDG_DATA_HOME -u GSETTINGS_BACKEND XDG_DESKTOP_PORTAL_DIR="$T/portals" \
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$T/system-bus" WAYLAND_DISPLAY="wayland-zumvel-gs-$$" \
  timeout $((180 * scale)) dbus-run-session -- bash "$T/inner.sh" >"$T/bus.log" 2>&1 || true
sessionVerdict "$T/shell.log"
