#!/usr/bin/env bash
# The signed-in application in a headless GNOME session over native Wayland windows: gnome-shell
# on a virtual monitor with Xwayland, GNOME's settings daemon for media keys, the desktop portals
# with GNOME's backend, the keyring, the sign-in stand-in and a fake model, with settings in dconf
# as on a desktop. Keys are typed through mutter's RemoteDesktop interface, as a user types them.
# GNOME 43's portal offers no GlobalShortcuts and an X11 grab never sees keys typed into a native
# window, so there the application keeps its key as one of GNOME's custom keyboard shortcuts, which
# runs its toggle program; from GNOME 48 the desktop portal's GlobalShortcuts holds the key. The
# journeys:
#   - (GNOME 43) the user has a custom shortcut of their own, and an earlier run that ended
#     abruptly left the application's entry with an older key: a first start, before GNOME's
#     settings daemon comes up, holds the key by the X11 grab, and once the daemon is there keeps
#     one entry of its own with Ctrl+Super+Z, running its toggle program, the user's entry untouched;
#   - the hot key over a native GTK window brings up the panel and the next press hides it, 5
#     times each, with the times from key to panel;
#   - the hot key's letter held as fingers hold it (20 to 150 ms), and a look at the panel before
#     typing (0, 0.7 or 2 s), over the native window and over an X11 one (an xterm): the question is
#     stored as typed, and the window under the panel reads none of the chord's keys after the press
#     that hides it;
#   - a text copied in the native window 4 s before the hot key is quoted with the question;
#   - Insert puts the reply into the native window; into a VTE terminal (sakura) by its own paste
#     keys; into weston-terminal, which the desktop does not name, it types nothing and the reply
#     waits on the clipboard;
#   - (GNOME 43) the user gives the key another combination in GNOME's settings: the application
#     follows, the new key brings up the panel, and after a restart the entry keeps the user's key;
#   - (GNOME 48) the user adds the key in GNOME's dialog; after a restart the desktop binds it again
#     without asking, and it brings up the panel;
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
GNOME=$(gnome-shell --version | sed -E 's/^GNOME Shell ([0-9]+).*/\1/')
log "GNOME Shell $GNOME; waits scaled by $SCALE"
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
shell=""
startShell() {
  gnome-shell --headless --wayland --wayland-display="$WAYLAND_DISPLAY" --virtual-monitor 1440x900 \
    >"$T/shell.log" 2>&1 &
  shell=$!
  unjamShell &
  waitFor 600 busName org.gnome.Mutter.RemoteDesktop || { tail -20 "$T/shell.log"; fail "gnome-shell did not start"; }
  waitFor 300 test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" || fail "gnome-shell offers no Wayland socket"
  # Xwayland's display and its cookie, as gnome-shell hands them to the programs it starts.
  xwayland() { grep -q "Using public X11 display" "$T/shell.log" && ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* >/dev/null 2>&1; }
  waitFor 300 xwayland || { tail -20 "$T/shell.log"; fail "gnome-shell started no Xwayland"; }
  DISPLAY=$(grep -m1 -o "Using public X11 display :[0-9]*" "$T/shell.log" | grep -o ":[0-9]*")
  XAUTHORITY=$(ls -t "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* | head -1)
  export DISPLAY XAUTHORITY
}
startShell
# The shell removes its X displays' locks and sockets from /tmp as it ends, which it cannot once the
# session bus has gone: the session's end, which takes the bus with it, waits for the shell first.
endShell() { ! kill "$shell" 2>/dev/null || wait "$shell" 2>/dev/null || true; }
trap 'endShell; kill $(jobs -p) 2>/dev/null' EXIT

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
gsd=""
startGsd() {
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
}
# GNOME 43's settings daemon comes up after the application (below), as in a session whose daemons
# are slow to start.
[ "$GNOME" -lt 48 ] || startGsd

printf %s test-keyring-password | gnome-keyring-daemon --foreground --unlock --components=secrets >"$T/keyring.log" 2>&1 &
"$BUILD/bin/openclaw_fake_model" "$T/model-port" >"$T/model.log" 2>&1 &
"$BUILD/bin/auth_stand_in" --write-credentials "$T/credentials.plist" >"$T/stand-in.log" 2>&1 &
waitFor 100 busName org.freedesktop.secrets || fail "no keyring"
waitFor 100 test -s "$T/model-port" || fail "the fake model did not start"
waitFor 100 test -s "$T/credentials.plist" || fail "the sign-in stand-in did not start"
helper seed "$T/app" "http://127.0.0.1:$(cat "$T/model-port")/v1" || fail "the application's stores were not seeded"
# The seeding stores the default key and a start without the main window; the journey is the
# key's first start, and the main window comes up.
python3 -c 'import json, sys
settings = json.load(open(sys.argv[1]))
for key in ("zumvel.operations.hotkey.v1", "zumvel.operations.hotkey.preset.v1", "zumvel.operations.silent-launch.v1"):
    settings.pop(key, None)
json.dump(settings, open(sys.argv[1], "w"), indent=4)' "$T/app/config/Zumvel/settings.json" ||
  fail "the seeded settings could not be read"
startKeys mutter_keys.py "no keyboard through mutter's RemoteDesktop"

# The application's own folders, as the seeding made them, and GNOME's settings where the session
# keeps them: dconf reads its database from the config folder and writes it through its service.
mkdir -p "$T/app/config" "$T/home/.config/dconf"
ln -sfn "$T/home/.config/dconf" "$T/app/config/dconf"
# The menu entry the application writes is where the desktop's portal looks for it (GNOME 48's
# portal registers the application's id only when it finds its entry).
mkdir -p "$T/app/data/applications" "$T/home/.local/share"
ln -sfn "$T/app/data/applications" "$T/home/.local/share/applications"
startApp() {
  runApp HOME="$T/app/home" XDG_CONFIG_HOME="$T/app/config" XDG_DATA_HOME="$T/app/data" \
    ZUMVEL_AUTH_CREDENTIALS="$T/credentials.plist"
  expectLogged 300 "\[Display\] platform xcb" "the application did not start on X11"
}

# The X11 window in front, and the application's windows (X11 ones, on Xwayland): the main window
# is the first to come up, any other is the panel.
# GNOME starts in its overview, where no window is active and the root has no active window yet.
# Each change of the X11 window in front, stamped as the window manager tells it: the times from
# key to panel are not lengthened by the polling.
followActive() {
  : >"$T/active"
  stdbuf -oL xprop -root -spy _NET_ACTIVE_WINDOW 2>/dev/null |
    while read -r line; do echo "$EPOCHREALTIME ${line##* }"; done >>"$T/active" &
  waitFor 100 test -s "$T/active" || fail "xprop does not follow the window in front"
}
followActive
# While a native window has the focus, mutter 43 names no X11 window; mutter 48 names a window of
# its own, which is no client's: either is 0x0 here.
activeWindow() {
  local last
  last=$(tail -1 "$T/active")
  last=${last##* }
  if [[ $last == 0x* ]] && { isApplications "$last" || xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -qw "$last"; }; then
    echo "$last"
  else
    echo 0x0
  fi
}
activeSince() { tail -1 "$T/active" | cut -d' ' -f1; }
isApplications() { xprop -id "$1" WM_CLASS 2>/dev/null | grep -q '"quorvi"'; }
MAIN=""
mainShown() {
  local window
  for window in $(xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -o '0x[0-9a-f]*'); do
    isApplications "$window" && MAIN=$window && return 0
  done
  return 1
}
panelActive() {
  local front
  front=$(activeWindow)
  [ -n "$front" ] && [ "$front" != "0x0" ] && [ "$front" != "$MAIN" ] && isApplications "$front"
}
nativeInFront() { [ "$(activeWindow)" = "0x0" ]; }
# `keys`, then how long the panel took to come up, in ms from the first key sent to the window
# manager making the panel the window in front, in `took`.
took=0
keyToPanel() {
  local start=$EPOCHREALTIME
  keys "$1"
  waitFor 50 panelActive || return 1
  took=$(awk -v a="$start" -v b="$(activeSince)" 'BEGIN { printf "%d", (b - a) * 1000 }')
}
# Until the restored sign-in is through the key shows nothing, so it is pressed again while the
# log says so.
panelByHotKey() {
  for _ in $(seq 20); do
    keyToPanel "$1" && return 0
    grep -q "no panel before the launch or the sign-in" "$T/app.log" || return 1
  done
  return 1
}
# After Insert the panel steps aside, or stays with the reply on the clipboard: then the key hides it.
panelAway() { waitFor 20 nativeInFront || ! panelActive || hidePanel ctrl+super+z; }
# The panel goes and the native window has the keys again.
hidePanel() {
  keys "$1"
  waitFor 100 nativeInFront ||
    { tail -20 "$T/app.log"; fail "a press of $1 over the panel did not give the native window back: $(activeWindow)"; }
}

# holdsOver <what is in front> <hides the panel> <what the window under the panel holds> <cases>: each
# case "HOLD/LOOK" is the hot key (Ctrl+Super and $KEY) with its letter held HOLD ms, then a look of
# LOOK s at the panel before typing. The question is stored as typed, without one letter of the
# chord; with a look of 0 the first letter goes at once and the rest after the time a held key's
# repeats would take (from 0.5 s, GNOME's delay, 33 a second). Then the press that hides the panel,
# and the window under it, given the keyboard back, reads nothing in the time its repeats would fill
# it. Each case is logged as a row of the held-key table; a stray key fails the journey at its end.
keyCount() { tr -cd "$KEY" <<<"$1" | wc -c; }
holdFailures=""
holdsOver() {
  local case hold look asked question under after
  for case in $4; do
    hold=${case%/*}
    look=${case#*/}
    keyToPanel "ctrl+super+$KEY@$hold" ||
      { tail -20 "$T/app.log"; fail "the hot key held $hold ms over the $1 window brought up no panel"; }
    asked=$(count "reply finished")
    # A user's look is the user's time, not lengthened by the load.
    if [ "$look" = 0 ]; then
      keys a
      SCALE=1 waitFor 25 false || true
      keys s k return
    else
      SCALE=1 waitFor "$(awk -v s="$look" 'BEGIN { printf "%d", s * 10 }')" false || true
      keys a s k return
    fi
    waitFor 300 moreReplies "$asked" || { tail -20 "$T/app.log"; fail "the question after the key held $hold ms got no reply"; }
    question=$(typedQuestion)
    underWindow=$3
    under=$("$underWindow")
    "$2" "ctrl+super+$KEY"
    SCALE=1 waitFor 20 underGrew || true
    after=$("$underWindow")
    after=${after#"$under"}
    log "held-key table: $1, hold $hold ms, look $look s: the panel after $took ms, $(keyCount "$question") $KEY in the question, the window under the panel read ${#after} after the hide ($(keyCount "$after") $KEY$(grep -q '\^Z' <<<"$after" && echo ', Ctrl+Z among them'))"
    if [ "$question" != ask ] || [ -n "$after" ]; then
      holdFailures="$holdFailures $1/$hold ms/$look s:\"$question\"+\"$(printf %s "$after" | head -c 40)\""
      grep -v "^App: \[AppConfigStore\]" "$T/app.log" | tail -40
    fi
  done
}
moreReplies() { [ "$(count "reply finished")" -gt "$1" ]; }
underGrew() { [ "$("$underWindow")" != "$under" ]; }
# The held-key cases: holds of 20 to 150 ms, looks of 0, 0.7 and 2 s. The journey tries the ones
# where a held letter was seen typed, and a hold of 1 s, past the keyboard's repeat delay, whose
# repeats run GNOME's command again; ZUMVEL_HELD_KEY_TABLE=1 tries them all.
HOLD_CASES="20/0.7 80/0 150/2 1000/0.7"
if [ -n "${ZUMVEL_HELD_KEY_TABLE:-}" ]; then
  HOLD_CASES=""
  for look in 0 0.7 2; do for hold in 20 50 80 110 150; do HOLD_CASES="$HOLD_CASES $hold/$look"; done; done
fi
KEY=z

startApp
if [ "$GNOME" -lt 48 ]; then
  # Until GNOME's settings daemon comes the X11 grab holds the key; then one of GNOME's custom
  # shortcuts does, without a restart.
  expectLogged 300 "hot key through an X11 grab" "without GNOME's settings daemon the key was not the X11 grab's"
  startGsd
  expectLogged 300 "the hot key moves to a GNOME custom keyboard shortcut" \
    "the key stayed with the X11 grab after GNOME's settings daemon came"
  log "$(grep -m1 "came on the session bus: the hot key's way is chosen again" "$T/app.log")"
  # One entry of the application's own, with the key and the toggle program in force.
  ownEntryInForce() {
    [ "$(gsettings get "$LIST" custom-keybindings)" = "['$USERS', '$OWN']" ] &&
      [ "$(entry "$OWN" binding)" = "'<Control><Super>z'" ] &&
      entry "$OWN" command | grep -q "/bin/zumvel-toggle-panel'\"$"
  }
  expectLogged 300 "a first start takes Ctrl+Super+Z" "the first start kept Alt+Space"
  waitFor 300 ownEntryInForce || { cat "$T/app.log"; fail "the custom shortcuts are $(gsettings get "$LIST" custom-keybindings), the application's binds $(entry "$OWN" binding) running $(entry "$OWN" command)"; }
  usersIntact || fail "the user's own shortcut changed"
  log "custom shortcuts: $(gsettings get "$LIST" custom-keybindings); the application's: $(entry "$OWN" binding) running $(entry "$OWN" command)"
else
  # GNOME Settings asks the user before the desktop binds the key: its user adds it.
  expectLogged 300 "the desktop asks the user whether the panel's key may be bound" "the desktop asked nothing"
  /usr/bin/python3 "$SRC/tests/support/portal_dialog.py" Add $((60 * SCALE)) >>"$T/dialogs.log" 2>&1 ||
    { cat "$T/dialogs.log"; fail "GNOME's dialog for the key did not come"; }
  log "the key's confirmation: $(tail -1 "$T/dialogs.log")"
  expectLogged 300 "GlobalShortcuts portal holds the panel's key" "the desktop portal does not hold the panel's key"
  log "$(grep "GlobalShortcuts portal holds" "$T/app.log" | tail -1)"
fi
waitFor 300 mainShown || fail "the main window never came up: $(activeWindow)"

# A native GTK window in front, its text selected. GNOME starts in its overview, which takes typed
# keys for its search: Escape leaves it.
keys escape
GDK_BACKEND=wayland /usr/bin/python3 "$SRC/tests/support/gtk_text_window.py" "$T/text" "GNOME words to quote" \
  >"$T/gtk.log" 2>&1 &
waitFor 300 test -s "$T/text" || { cat "$T/gtk.log"; fail "the GTK window did not start"; }
gtkActive() { [ "$(cat "$T/text.active" 2>/dev/null)" = 1 ]; }
# toFront <check>: the window the check tells in front comes there; the application's main window,
# which may keep the front as another maps, is closed by the window manager's Alt+F4 meanwhile.
toFront() {
  for _ in 1 2 3; do
    waitFor 100 "$1" && return 0
    [ "$(activeWindow)" = "$MAIN" ] && keys alt+f4
  done
  "$1"
}
gtkInFront() { gtkActive && nativeInFront; }
nativeText() { cat -v "$T/text"; }
toFront gtkInFront || fail "the GTK window did not come to front: $(activeWindow)"

# 1. The hot key over the native window: the panel comes up, and the next press gives the window
# back. The times from key to panel.
times=""
for press in $(seq 5); do
  if [ "$press" = 1 ]; then panelByHotKey ctrl+super+z; else keyToPanel ctrl+super+z; fi ||
    { tail -20 "$T/app.log"; fail "press $press of the hot key over the native window brought up no panel"; }
  times="$times $took"
  hidePanel ctrl+super+z
done
log "Ctrl+Super+Z over the native GTK window: the panel came up 5 of 5 times, after$times ms"

# 1b. The key as fingers press it, its Z held from 20 to 150 ms, and a look before typing: none of
# the chord is typed into the composer or into the window the panel gives the keyboard back to,
# however long the user looks.
holdsOver native hidePanel nativeText "$HOLD_CASES"

# 2. A copy in the native window 4 s before the hot key is quoted with the question.
# The copy is made once the window is active again after the panel, and seen made: a Ctrl+C the
# compositor gives no window copies nothing, and the quote would then fail for the test's sake.
copiesMade() { cat "$T/text.copies" 2>/dev/null || echo 0; }
before=$(copiesMade)
copyMade() { [ "$(copiesMade)" -gt "$before" ]; }
for _ in 1 2 3; do
  waitFor 100 gtkActive || fail "the GTK window did not become active again after the panel"
  keys ctrl+c
  waitFor 50 copyMade && break
done
copyMade || fail "Ctrl+C in the active GTK window made no copy"
copied=$EPOCHREALTIME
fourSecondsOn() { awk -v a="$copied" -v b="$EPOCHREALTIME" 'BEGIN { exit !(b - a >= 4) }'; }
waitFor 100 fourSecondsOn
keySent=$EPOCHREALTIME
keyToPanel ctrl+super+z || fail "the hot key after the copy brought up no panel"
log "the panel came up $took ms after the key, 4 s after the copy: $(grep "before the hot key was pressed" "$T/app.log" | tail -1)"
asked=$(count "reply finished")
keys a s k return
waitFor 300 moreReplies "$asked" || { cat "$T/app.log" "$T/model.log"; fail "the question typed in the panel got no reply"; }
expectTyped ask
if waitFor 100 replyQuotes "GNOME words to quote"; then
  log "the text copied 4 s before the hot key was quoted with the question"
else
  # The press is known only as the moment GNOME started the toggle program; under heavy load that
  # comes a second or more after the key, and the copy is then past the quote's 5 s. That, and only
  # that, leaves the copy unquoted: a copy never seen, or dropped while fresh, fails.
  grep -E "Clipboard|HotKey" "$T/app.log"
  age=$(grep -o "the clipboard changed [0-9]* ms before the hot key was pressed: older than" "$T/app.log" | tail -1 |
    grep -o "[0-9]*" | head -1)
  [ -n "$age" ] || fail "the question went without the text copied 4 s before the hot key"
  wayOfTheKey=$(awk -v c="$copied" -v k="$keySent" -v a="$age" 'BEGIN { printf "%d", a - (k - c) * 1000 }')
  [ "$wayOfTheKey" -gt 0 ] || fail "the copy made $(awk -v c="$copied" -v k="$keySent" 'BEGIN { printf "%d", (k - c) * 1000 }') ms before the key was taken as $age ms old"
  log "the copy went unquoted: GNOME started the toggle program ~$wayOfTheKey ms after the key, past the quote's 5 s"
fi

# 3. Insert puts the reply into the native window. By keys: Ctrl+Shift+Tab leaves the composer for
# the reply's last action, Left walks back over Regenerate, Dislike, Like and Copy to Insert, Space
# presses it. GNOME asks once whether the application may type (the RemoteDesktop portal's
# dialog, which mutter need not give the keyboard): its user allows remote interaction and
# shares, here through the accessibility bus. A failure here is noted and the journeys after it
# still run.
failures=""
insert() {
  keys ctrl+shift+tab left left left left space
}
# The dialog is answered once, when it comes (the first Insert the desktop is asked for).
/usr/bin/python3 "$SRC/tests/support/portal_dialog.py" Share $((300 * SCALE)) >>"$T/dialogs.log" 2>&1 &
insert
inserted() { grep -q "Echo:" "$T/text"; }
# The hot key's question to the accessibility bus may be answered after the panel took the focus,
# when the window no longer says it has it: then the window is not known, and the reply must wait
# on the clipboard with nothing typed.
NOT_NAMED="the desktop does not name the native window the hot key was pressed over"
insertEnded() { logged "Insert: the paste keys went\|Insert: the desktop granted no remote keyboard\|$NOT_NAMED"; }
waitFor 300 insertEnded || fail "Insert into the native window never ended"
if logged "$NOT_NAMED"; then
  ! waitFor 20 inserted || fail "Insert typed into a native window it did not know"
  log "Insert typed nothing: the accessibility bus did not name the window in time; the reply waits on the clipboard"
elif waitFor 200 inserted; then
  log "Insert wrote into the native GTK window: $(tr '\n' ' ' < "$T/text" | cut -c1-80)"
else
  echo "FAILED: Insert wrote nothing into the native window; it holds: $(tr '\n' ' ' < "$T/text")"
  grep -E "\[(Keystrokes|PortalKeystrokes)" "$T/app.log" | tail -10
  failures="$failures insert"
fi

# 4. Insert into terminals, whose programs read every byte typed: a VTE terminal, which the
# desktop names, gets its own paste keys; weston-terminal, which it does not name, gets nothing,
# and the reply waits on the clipboard.
insertsSoFar() { grep -c "\[Keystrokes\] Insert:" "$T/app.log" || true; }
moreInserts() { [ "$(insertsSoFar)" -gt "$1" ]; }
toldActive() { /usr/bin/python3 "$SRC/tests/support/atspi_active.py" "$1"; }
notActive() { ! toldActive "$1"; }
# startTerminal NAME [RUN]: the terminal in front with the keyboard, its shell writing what it reads
# to $T/NAME[RUN]-input (`input`); `term` is its process.
term=""; input=""
startTerminal() {
  local name=$1 shell="$T/$1${2:-}-shell"
  input="$T/$1${2:-}-input"
  printf '#!/bin/sh\nstty -icanon min 1\nexec cat > "%s"\n' "$input" > "$shell"
  chmod +x "$shell"
  case "$name" in
    sakura) GDK_BACKEND=wayland sakura -x "$shell" >"$T/$name.log" 2>&1 & ;;
    # Its windows belong to its server, which the session bus starts with the session's display.
    gnome-terminal)
      dbus-update-activation-environment WAYLAND_DISPLAY GDK_BACKEND=wayland
      GDK_BACKEND=wayland gnome-terminal -- "$shell" >"$T/$name.log" 2>&1 & ;;
    weston-terminal) weston-terminal --shell="$shell" >"$T/$name.log" 2>&1 & ;;
  esac
  term=$!
  waitFor 300 test -e "$input" || { cat "$T/$name.log"; fail "$name's shell did not start"; }
  waitFor 100 nativeInFront || fail "$name did not come to front: $(activeWindow)"
  # A native window in front may still be the GTK window while the terminal maps: the key goes once
  # the terminal has the keyboard, as the user sees its cursor. sakura says so on the accessibility
  # bus; weston-terminal says nothing there, and has it once the GTK window no longer does.
  case "$name" in
    sakura) waitFor 100 toldActive sakura || fail "sakura never had the keyboard" ;;
    # GNOME 48's accessibility bus may take seconds a question here: a letter typed reaches its shell.
    gnome-terminal) waitFor 100 letterReaches "$input" || fail "GNOME Terminal never had the keyboard" ;;
    *) waitFor 100 notActive gtk_text_window.py || fail "$name never took the keyboard from the GTK window" ;;
  esac
}
letterReaches() { keys a; SCALE=1 waitFor 10 grep -q a "$1"; }
insertIntoTerminal() {  # insertIntoTerminal NAME typed|none: the terminal's shell writes what it reads
  local name=$1 expected=$2 before
  startTerminal "$name"
  keyToPanel ctrl+super+z || fail "the hot key over $name brought up no panel"
  before=$(insertsSoFar)
  insert
  waitFor 200 moreInserts "$before" || fail "Insert into $name never ended"
  if [ "$expected" = typed ] && grep "\[Keystrokes\] Insert:" "$T/app.log" | tail -1 | grep -q "$NOT_NAMED"; then
    ! waitFor 20 test -s "$input" || fail "Insert typed into $name, which it did not know"
    log "Insert typed nothing into $name: the accessibility bus did not name it in time"
  elif [ "$expected" = typed ]; then
    if waitFor 200 grep -q "Echo:" "$input"; then
      log "Insert wrote into $name: $(tr '\n' ' ' < "$input" | cut -c1-60)"
    else
      echo "FAILED: Insert wrote nothing into $name; its program read: $(od -c "$input" | head -3)"
      grep -E "\[(Keystrokes|PortalKeystrokes|HotKey)" "$T/app.log" | tail -10
      failures="$failures insert-$name"
    fi
  elif waitFor 20 test -s "$input"; then  # a paste on its way would have landed by now
    echo "FAILED: Insert typed into $name, which the desktop does not name; its program read: $(od -c "$input" | head -3)"
    failures="$failures typed-into-$name"
  else
    log "Insert typed nothing into $name: $(grep "\[Keystrokes\] Insert:" "$T/app.log" | tail -1)"
  fi
  panelAway
  kill "$term" 2>/dev/null || true
}
panelAway
insertIntoTerminal sakura typed
insertIntoTerminal weston-terminal none

# 4b. Insert under each keyboard layout, into the GTK editor and into GNOME Terminal: the layouts
# are GNOME's input sources as its settings keep them, one in force switched on by the shell's own
# Super+Space. Each is put in force while the panel is up (the hot key is pressed on US), and
# Insert's paste keys are the layout's own: the editor and the terminal's program read exactly the
# reply. A Russian layout alone has no key for V: no keys are sent, none is said sent, and the reply
# waits on the clipboard with the notice. Checked in force as Xwayland types: the symbols of the keys
# at US Q and US Y. (Not sakura: it takes as its paste key the first key code the keymap has for V,
# which under GNOME's Dvorak is the US V of the locale's layout GNOME adds, so it reads the layout's
# own Ctrl+Shift+V as a control character.)
SOURCES=org.gnome.desktop.input-sources
LAYOUTS=(
  "us|[('xkb','us')]|0|q y|typed"
  "de|[('xkb','de')]|0|q z|typed"
  "fr|[('xkb','fr')]|0|a y|typed"
  "us dvorak|[('xkb','us+dvorak')]|0|apostrophe f|typed"
  "us,ru with ru in force|[('xkb','us'),('xkb','ru')]|1|Cyrillic_shorti Cyrillic_en|typed"
  "ru alone|[('xkb','ru')]|0|Cyrillic_shorti Cyrillic_en|none"
)
inForce() { [ "$(/usr/bin/python3 "$SRC/tests/support/xkb_in_force.py" 2>/dev/null)" = "$1" ]; }
useLayout() {  # useLayout <sources> <Super+Space presses> <its Q and Y keys>
  gsettings set "$SOURCES" sources "$1"
  if [ "$2" = 0 ]; then
    waitFor 100 inForce "$3"
  else
    waitFor 100 inForce "$(inForceOfFirst "$1")"
    for _ in 1 2 3; do
      keys super+space
      waitFor 30 inForce "$3" && break
    done
  fi
  inForce "$3" || fail "the layout $1 was not put in force: its keys type $(/usr/bin/python3 "$SRC/tests/support/xkb_in_force.py")"
}
inForceOfFirst() { case "$1" in "[('xkb','us')"*) echo "q y" ;; *) fail "no keys known for $1" ;; esac; }
layoutFailures=""
NO_V="has no key for V that the window in front reads as it; no keys sent"
insertsUnderLayouts() {  # insertsUnderLayouts <target's name> <its text file>
  local file=$2 line name sources presses keysOf expected before reply sentBefore noVBefore after outcome
  for line in "${LAYOUTS[@]}"; do
    IFS='|' read -r name sources presses keysOf expected <<<"$line"
    keyToPanel ctrl+super+z || fail "the hot key over $1 brought up no panel"
    useLayout "$sources" "$presses" "$keysOf"
    before=$(cat "$file")
    reply=$(lastReply)
    sentBefore=$(count "Insert: the paste keys went")
    noVBefore=$(count "$NO_V")
    insert
    if [ "$expected" = typed ]; then
      if waitFor 200 insertedExactly && ! SCALE=1 waitFor 10 notExactly; then
        outcome="pasted exactly"
      else
        after=$(cat "$file")
        outcome="FAILED: read \"${after#"$before"}\" ($(printf %s "${after#"$before"}" | od -An -tx1 | head -2 | tr -s ' \n' ' ')); $(grep "\[Keystrokes\]" "$T/app.log" | tail -3 | tr '\n' ' ')"
      fi
    else
      noVTold() { [ "$(count "$NO_V")" -gt "$noVBefore" ]; }
      if ! waitFor 200 noVTold; then
        outcome="FAILED: no word that the layout has no V; $(grep -E "\[(Keystrokes|RemoteDesktop|Portal[A-Za-z]*)\]" "$T/app.log" | tail -3 | tr '\n' ' '); the window read \"$(cat "$file")\""
      elif waitFor 20 changed; then
        outcome="FAILED: typed \"$(cat "$file")\""
      elif [ "$(count "Insert: the paste keys went")" -gt "$sentBefore" ]; then
        outcome="FAILED: keys logged as sent"
      else
        outcome="no keys, none said sent, the reply on the clipboard"
      fi
    fi
    log "Insert into $1 under $name: $outcome"
    [[ $outcome != FAILED* ]] || layoutFailures="$layoutFailures $1/$name"
    useLayout "[('xkb','us')]" 0 "q y"
    panelAway
  done
}
# (in insertsUnderLayouts)
insertedExactly() { [ "$(cat "$file")" = "$before$reply" ]; }
notExactly() { ! insertedExactly; }
changed() { [ "$(cat "$file")" != "$before" ]; }
toFront gtkInFront || fail "the GTK window did not come to front again after the terminals: $(activeWindow)"
insertsUnderLayouts "the GTK editor" "$T/text"
startTerminal gnome-terminal -layouts
insertsUnderLayouts "GNOME Terminal" "$input"
terminalServer=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetConnectionUnixProcessID \
  string:org.gnome.Terminal 2>/dev/null | awk '/uint32/ { print $2 }')
[ -z "$terminalServer" ] || kill "$terminalServer" 2>/dev/null || true
[ -z "$layoutFailures" ] || failures="$failures layouts:$layoutFailures"


# 5. GNOME 43: the user gives the application's entry another key in GNOME's settings. The setting
# follows, the new key brings up the panel, and a restart keeps the user's key.
if [ "$GNOME" -lt 48 ]; then
  gsettings set "$ENTRY:$OWN" binding "<Control><Super>y"
  expectLogged 100 "give the panel's key as Ctrl+Super+Y; the setting follows" "the setting did not follow the key given in GNOME's settings"
  # GNOME's settings daemon takes the new key when it reads the change, which may be after the
  # application did: a press before that reaches no one, and the user presses again.
  KEY=y
  given=0
  for _ in 1 2 3; do keyToPanel ctrl+super+y && { given=1; break; }; done
  [ "$given" = 1 ] || fail "the key given in GNOME's settings brought up no panel"
  log "the key given in GNOME's settings brought up the panel after $took ms"
  stopApp
  startApp
  waitFor 300 logged "hot key through a GNOME custom keyboard shortcut" || fail "the restart took no custom shortcut"
  inForce() { [ "$(entry "$OWN" binding)" = "'<Control><Super>y'" ] && [ "$(gsettings get "$LIST" custom-keybindings)" = "['$USERS', '$OWN']" ]; }
  waitFor 100 inForce || fail "after a restart the application's entry binds $(entry "$OWN" binding)"
  log "after a restart the entry keeps the user's key: $(entry "$OWN" binding)"
fi

# 5. GNOME 48: at the next start the desktop binds the key its user added without asking again, and
# the key brings up the panel over the native window.
if [ "$GNOME" -ge 48 ]; then
  stopApp
  startApp
  expectLogged 300 "GlobalShortcuts portal holds the panel's key" "after a restart the desktop portal does not hold the panel's key"
  log "after a restart, without a dialog: $(grep "GlobalShortcuts portal holds" "$T/app.log" | tail -1)"
  waitFor 300 mainShown || fail "the main window never came up after the restart: $(activeWindow)"
  toFront gtkInFront || fail "the GTK window did not come to front after the restart: $(activeWindow)"
  panelByHotKey ctrl+super+z || { tail -20 "$T/app.log"; fail "after a restart the hot key brought up no panel"; }
  log "after a restart the key brought up the panel after $took ms"
  hidePanel ctrl+super+z
fi

# 6. The same holds over an X11 window in front: an xterm whose program reads every byte typed.
holdsOverX11() {  # holdsOverX11 <what is in front, as logged>
  local run=$((++xterms))
  printf '#!/bin/sh\nstty raw -echo\nexec cat > "%s"\n' "$T/xterm$run-input" >"$T/xterm$run-shell"
  chmod +x "$T/xterm$run-shell"
  xtermInput="$T/xterm$run-input"
  xterm -class ZumvelTestXTerm -e "$T/xterm$run-shell" >"$T/xterm$run.log" 2>&1 &
  waitFor 300 test -e "$xtermInput" || { cat "$T/xterm$run.log"; fail "xterm did not start"; }
  toFront x11InFront || fail "xterm did not come to front: $(activeWindow)"
  panelByHotKey "ctrl+super+$KEY" || fail "the hot key over the X11 window brought up no panel"
  hideToX11 "ctrl+super+$KEY"
  holdsOver "$1" hideToX11 xtermRead "$HOLD_CASES"
}
xterms=0
xtermRead() { cat -v "$xtermInput" 2>/dev/null; }
x11InFront() {
  local front
  front=$(activeWindow)
  [ "$front" != 0x0 ] && xprop -id "$front" WM_CLASS 2>/dev/null | grep -q '"ZumvelTestXTerm"'
}
hideToX11() {
  keys "$1"
  waitFor 100 x11InFront || fail "a press of $1 over the panel did not give the X11 window back: $(activeWindow)"
}
holdsOverX11 X11

# 7. (GNOME 48) The same after a restart of gnome-shell. The application (on the shell's Xwayland)
# and the windows start again in the new shell, the desktop portal's GNOME backend with them, and
# the key its user added works again, whether the desktop asks for it again or not.
if [ "$GNOME" -ge 48 ]; then
  stopApp
  kill "$keysPid" 2>/dev/null || true
  wait "$keysPid" 2>/dev/null || true
  backendPid() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetConnectionUnixProcessID \
      string:org.freedesktop.impl.portal.desktop.gnome 2>/dev/null | awk '/uint32/ { print $2 }'
  }
  backend=$(backendPid)
  kill "$shell"
  wait "$shell" 2>/dev/null || true
  # The backend binds the desktop's keys through the shell that was: the bus starts it again.
  [ -z "$backend" ] || kill "$backend" 2>/dev/null || true
  shellGone() { ! busName org.gnome.Shell; }
  waitFor 100 shellGone || fail "gnome-shell did not end"
  startShell
  # As on a desktop, the backend starts once the shell is there: one the portal had the bus start
  # before (it offers only the settings without the shell's service channel, and no
  # GlobalShortcuts) ends, and the bus starts it again.
  shellReady() { busName org.gnome.Shell && busName org.gnome.Mutter.ServiceChannel; }
  waitFor 300 shellReady || fail "gnome-shell offers no service channel after its restart"
  backend=$(backendPid)
  [ -z "$backend" ] || kill "$backend" 2>/dev/null || true
  log "gnome-shell started again, Xwayland on $DISPLAY"
  followActive
  startKeys mutter_keys.py "no keyboard through mutter's RemoteDesktop after gnome-shell's restart"
  # GNOME may bind the key its user added without a word, or show its dialog again, which its user
  # answers; either way the key is to work. The application says the desktop asks whenever a bind
  # is not answered within a moment, which the new shell's first bind often is not: that is no
  # sign that a dialog comes.
  /usr/bin/python3 "$SRC/tests/support/portal_dialog.py" Add $((60 * SCALE)) >"$T/dialog-restart.log" 2>&1 &
  dialog=$!
  startApp
  # What the application and the desktop's portal said of the key, where the key is not bound.
  restartEvidence() {
    grep "\[HotKey\]" "$T/app.log" | tail -30
    echo "[session] the desktop's dialog after the restart: $(cat "$T/dialog-restart.log")"
    grep -i "portal\|shortcut" "$T/bus.log" | tail -30
  }
  waitFor 900 logged "GlobalShortcuts portal holds the panel's key" ||
    { restartEvidence; fail "after gnome-shell's restart the desktop portal does not hold the panel's key"; }
  kill "$dialog" 2>/dev/null || true
  wait "$dialog" 2>/dev/null || true
  if grep -q "^pressed" "$T/dialog-restart.log"; then
    log "after gnome-shell's restart the desktop asked again for the key: $(grep "^pressed" "$T/dialog-restart.log")"
  else
    log "after gnome-shell's restart the desktop bound the key again without a dialog$(logged "the desktop asks the user" &&
      echo ", the application having said it asks"): $(grep "GlobalShortcuts portal holds" "$T/app.log" | tail -1)"
  fi
  waitFor 300 mainShown || fail "the main window never came up after gnome-shell's restart: $(activeWindow)"
  keys escape
  rm -f "$T/text.active"
  GDK_BACKEND=wayland /usr/bin/python3 "$SRC/tests/support/gtk_text_window.py" "$T/text" "words" >"$T/gtk.log" 2>&1 &
  waitFor 300 gtkActive || { cat "$T/gtk.log"; fail "the GTK window did not start after gnome-shell's restart"; }
  toFront gtkInFront || fail "the GTK window did not come to front after gnome-shell's restart: $(activeWindow)"
  panelByHotKey ctrl+super+z || { tail -20 "$T/app.log"; fail "after gnome-shell's restart the hot key brought up no panel"; }
  hidePanel ctrl+super+z
  holdsOver "native (shell restarted)" hidePanel nativeText "$HOLD_CASES"
  holdsOverX11 "X11 (shell restarted)"
fi
[ -z "$holdFailures" ] || failures="$failures chord-typed:$holdFailures"

stopApp
if [ "$GNOME" -lt 48 ]; then
  [ "$(gsettings get "$LIST" custom-keybindings)" = "['$USERS']" ] ||
    fail "after quit the custom shortcuts are $(gsettings get "$LIST" custom-keybindings)"
  usersIntact || fail "the user's own shortcut changed at quit"
  log "after quit: $(gsettings get "$LIST" custom-keybindings)"
fi
[ -z "$failures" ] || fail "journeys failed:$failures"
echo 0 > "$T/result"
INNER

# The portals of a GNOME machine only (this one may have others, such as KDE's).
mkdir "$T/portals"
cp /usr/share/xdg-desktop-portal/portals/gnome*.portal /usr/share/xdg-desktop-portal/portals/gtk.portal "$T/portals/"
# gnome-shell asks the system bus for logind and gives up without one: a private bus stands in.
dbus-daemon --session --fork --print-pid=1 --address="unix:path=$T/system-bus" >"$T/system-bus.pid"
sessionAtExit 'kill "$(cat "$T/system-bus.pid")" 2>/dev/null'
# Xwayland's sockets: on a fresh machine the folder may be missing, and mutter would make it
# without the write bits for others, then refuse it.
[ "$(stat -c %a /tmp/.X11-unix 2>/dev/null)" = 1777 ] || { mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix; }
runSession GNOME -u XDG_DATA_HOME -u GSETTINGS_BACKEND XDG_DESKTOP_PORTAL_DIR="$T/portals" \
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$T/system-bus" WAYLAND_DISPLAY="wayland-zumvel-gs-$$" \
  timeout $((720 * scale)) dbus-run-session -- bash "$T/inner.sh" >"$T/bus.log" 2>&1 || true
sessionVerdict "$T/shell.log"
