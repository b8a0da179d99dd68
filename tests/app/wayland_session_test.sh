#!/usr/bin/env bash
# The signed-in application in a KDE Plasma Wayland session, headless: KWin's compositor on a
# virtual output with Xwayland, the desktop portals with KDE's backend, the keyring, the sign-in
# stand-in and a fake model, a native Wayland text window in front, keys typed through the
# RemoteDesktop portal as a user types them. With Qt's wayland plugin installed the windows run on
# Xwayland and the hot key is held through the GlobalShortcuts portal. The journeys:
#   - the hot key over the Wayland window brings up the panel, whose composer takes the keys typed;
#   - a text copied in the Wayland window is seen as it is made (the compositor's data-control
#     protocol) and quoted with the next question; a copy larger than a pipe holds, handed over
#     in one write, is quoted whole; a copy a password manager marked secret is never read; a
#     text followed by a picture or a password is not quoted;
#   - Insert puts the reply into the Wayland window (read back from it);
#   - after KDE's backend behind the portal ends and the bus starts another, the hot key is held again
#     within 2 s and Insert pastes again or says it sent nothing;
#   - after another application was clicked, the first press of the hot key brings the panel back;
#   - Insert types nothing when another window took the focus since the hot key;
#   - Insert pastes into Wayland-native terminals (weston-terminal, Konsole) by their own paste keys;
# and screenshots of the panel over the Wayland window in both schemes (build/screenshots/app/).
# The application is installed as a package installs it (its desktop file on the session's data
# path), so the portal knows it by its own id. Where the desktop asks before a program takes the
# keyboard (Plasma 6's "Remote control requested"), the first Insert of the first start is asked
# once, answered as its user does, with the floating panel nowhere over the dialog; after a restart
# Insert is not asked again and its keys arrive. Plasma 5 asks nothing.
# With "native" the session has no Xwayland and the windows run on Qt's wayland plugin, and the
# keyboard has the Dvorak layout (V where US has the period; the US V's place types K): the same
# journeys up to Insert, the keys typed as a Dvorak user types them; then the layouts US and Dvorak
# with Dvorak in force, where Insert pastes exactly the reply into a GTK editor and a terminal;
# then Russian alone, where Insert sends no keys; then a press of the hot key over the panel hides it and the next brings it
# back.
# With "terminals" only the question and Insert into Wayland-native terminals (foot, LXTerminal,
# Alacritty, QTerminal), whose programs read exactly the reply, and into the tests' own terminal,
# which no list names: the pseudo-terminal its process holds does not say which keys paste there,
# and it gets none.
# With "layouts" the keyboard has the US, German, French (AZERTY) and Russian layouts, switched as
# the user switches them, and under each Insert pastes the reply into a Qt and a GTK editor (and
# Kate, where installed); with Russian in force, terminals that read the key themselves get no
# keys, and Konsole and QTerminal paste as the editors do. Then US and Dvorak with Dvorak in force,
# where Insert pastes into X11 windows (a GTK editor, st) and the layout in force stays the user's;
# then Russian alone, where no key types V: Insert pastes into the X11 editor with a key code lent
# V, sends no keys to a native window, says none went, and the reply waits on the clipboard; after
# the quit nothing of the loan is left on Xwayland's map.
# Usage: wayland_session_test.sh SOURCE_DIR BUILD_DIR [native|terminals|layouts]
set -euo pipefail
src=$1
build=$2
mode=${3:-xwayland}
. "$src/tests/support/desktop_session_lib.sh"
sessionFolder wayland-test
kwinSessionFiles
layout=us
if [ "$mode" = native ]; then
  # The layout KWin types with from its start; with no X server the application learns it from KWin.
  layout=dvorak
  printf '[Layout]\nLayoutList=us\nVariantList=dvorak\nUse=true\n' > "$T/home/.config/kxkbrc"
fi
# Four layouts, the most one keymap holds.
[ "$mode" != layouts ] || printf '[Layout]\nLayoutList=us,de,fr,ru\nUse=true\n' > "$T/home/.config/kxkbrc"
shots="$build/screenshots/app"
mkdir -p "$shots"
# KWin 6 takes no pictures of a virtual output without a render node: for the pictures of this
# journey its output is a window of an X server of the test's own.
if [ "$mode" = xwayland ] && ! ls /dev/dri/renderD* >/dev/null 2>&1 &&
  dpkg --compare-versions "$(dpkg-query -W -f '${Version}' kwin-wayland)" ge 4:6; then
  export KWIN_NESTED=1
fi

cat > "$T/inner.sh" <<'INNER'
. "$SRC/tests/support/desktop_session_lib.sh"
insideSession
# Known by its id, the application's key may be kept where Plasma 6 keeps its own shortcuts.
KEY_HELD="holds the panel's key"
log "WAYLAND_DISPLAY=$WAYLAND_DISPLAY DISPLAY=${DISPLAY:-none}, mode $MODE, waits scaled by $SCALE; $(kwinVersions)"
watchActivations
# Qt's wayland plugin is installed: with Xwayland the application must still run on it and hold its key.
[ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so ] || fail "qt6-wayland is not installed"

printf %s test-keyring-password | gnome-keyring-daemon --foreground --unlock --components=secrets >"$T/keyring.log" 2>&1 &
# KDE's backend on the accessibility bus: its dialogs are answered through it. Plasma 6 draws them
# with Plasma's own dialog component (org.kde.plasma.workspace.dialogs) in the look of its
# look-and-feel package, which a Plasma desktop has installed and this session takes from Debian's
# plasma-workspace packages: without them the backend shows nothing and answers as if the user
# had declined.
pw="$T/pw/usr/lib/x86_64-linux-gnu/qt6"
QT_QPA_PLATFORM=wayland QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QML_IMPORT_PATH="$pw/qml" QT_PLUGIN_PATH="$pw/plugins" \
  XDG_DATA_DIRS="$T/pw/usr/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" \
  /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde >"$T/portal-kde.log" 2>&1 &
/usr/libexec/xdg-desktop-portal >"$T/portal.log" 2>&1 &
"$BUILD/bin/openclaw_fake_model" "$T/model-port" >"$T/model.log" 2>&1 &
"$BUILD/bin/auth_stand_in" --write-credentials "$T/credentials.plist" >"$T/stand-in.log" 2>&1 &
waitFor 300 shortcutsOffered || fail "the desktop portal offers no GlobalShortcuts"
waitFor 100 busName org.freedesktop.secrets || fail "no keyring"
waitFor 100 test -s "$T/model-port" || fail "the fake model did not start"
waitFor 100 test -s "$T/credentials.plist" || fail "the sign-in stand-in did not start"
helper seed "$T/app" "http://127.0.0.1:$(cat "$T/model-port")/v1" || fail "the application's stores were not seeded"
# The portal registers programs by their application id (xdg-desktop-portal 1.19 and later).
registry=""
dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
  org.freedesktop.DBus.Introspectable.Introspect | grep -q org.freedesktop.host.portal.Registry && registry=yes
watchDesktopDialogs
# An Insert the desktop asks about waits for the answer.
insertWait=200
[ -z "$registry" ] || insertWait=600
# The desktop's questions since the application's last start.
askedThisStart() { dialogsSince "$startedAt"; }
# Once where the portal knows programs by their id (Plasma 6 then asks its user), none on Plasma 5.
askedOnce=0
[ -z "$registry" ] || askedOnce=1
# firstInsertAsked: after the first Insert of the first start, the desktop asked as often as it
# does, and the floating panel lay over no part of its dialog.
firstInsertAsked() {
  local asked
  asked=$(askedThisStart)
  if [ "$asked" != "$askedOnce" ]; then
    echo "FAILED: the first Insert was asked $asked time(s), not $askedOnce"
    cat "$T/dialogs.log" 2>/dev/null
    failures="$failures asked-$asked"
  elif [ "$asked" = 0 ]; then
    log "the first Insert: the desktop asked nothing"
  elif grep -q "^dialog 1,.*; in view$" "$T/dialogs.log"; then
    log "the first Insert: the desktop asked once, the dialog in view: $(grep "^dialog 1," "$T/dialogs.log");" \
      "$(grep -m1 "^pressed" "$T/dialogs.log")"
  else
    echo "FAILED: the desktop's dialog was not in view: $(cat "$T/dialogs.log")"
    failures="$failures dialog-covered"
  fi
}

startApp() {
  runApp HOME="$T/app/home" XDG_CONFIG_HOME="$T/app/config" XDG_DATA_HOME="$T/app/data" \
    ZUMVEL_AUTH_CREDENTIALS="$T/credentials.plist"
  if [ "$MODE" = native ]; then
    expectLogged 300 "\[Display\] platform wayland" "the windows do not run on Wayland"
  else
    expectLogged 300 "\[Display\] platform xcb on Xwayland" "the windows do not run on Xwayland"
  fi
  expectLogged 300 "$KEY_HELD: Alt+Space" "the hot key is not held through the portal"
  if [ -n "$registry" ]; then
    expectLogged 100 "the desktop portal knows this application as com.zumvel.desktop" \
      "the application did not register its id com.zumvel.desktop with the portal"
  fi
  startedAt=$(nowMs)
}

allowRemoteDesktop
startKeys remote_desktop_keys.py "no RemoteDesktop keyboard"
# The hot key over the window in front: the panel comes up active. Until the restored sign-in is
# through the key shows nothing, so it is pressed again while the log says so.
# `keyToPanel` gathers the milliseconds from the key sent to KWin's activation of the panel.
keyToPanel=()
# The panel's picture, where KWin takes one: its ScreenShot2 is an effect of OpenGL compositing,
# which KWin 6 leaves out on a virtual output without a render node (KWin 5 had it there too).
screenshot() {
  if dbus-send --session --print-reply --dest=org.kde.KWin /org/kde/KWin/ScreenShot2 \
    org.freedesktop.DBus.Introspectable.Introspect 2>/dev/null | grep -q CaptureActiveScreen; then
    helper screenshot "$SHOTS/$1" || fail "no screenshot"
  elif [ -n "${NESTED_DISPLAY:-}" ]; then
    # KWin's output is the screen of the X server it runs in.
    DISPLAY=$NESTED_DISPLAY QT_QPA_PLATFORM=xcb helper grab "$SHOTS/$1" || fail "no screenshot"
  else
    log "no screenshot $1: KWin takes no pictures in this session"
  fi
}
# The first dialog of the desktop's, pictured beside the panel before it is answered.
dialogInView() {  # dialogInView <number> <KWin's id>
  [ "$1" = 1 ] || return 0
  screenshot "plasma-remote-control-dialog-beside-panel.png"
  logShot "$SHOTS/plasma-remote-control-dialog-beside-panel.png"
}
panelByHotKey() {
  local sent at
  for _ in $(seq 20); do
    sent=$(nowMs)
    keys alt+space
    if waitFor 50 panelActive; then
      at=$(activatedSince "$sent" "$APP_CLASS" "$MAIN_ID")
      [ -z "$at" ] || keyToPanel+=($((at - sent)))
      return 0
    fi
    grep -q "no panel before the launch or the sign-in" "$T/app.log" || return 1
  done
  return 1
}

# Each dialog of the desktop's answered as its user answers it, once seen beside the panel.
answerDesktopDialogs "Allow|Share|OK" &
startApp
# The application's windows: X11's class on Xwayland, the Wayland app id (its desktop file's name)
# on Qt's wayland plugin.
APP_CLASS=quorvi
[ "$MODE" = native ] && APP_CLASS=com.zumvel
# The main window's id in KWin, shown at the start; any other window of the application is the panel.
MAIN_ID=""
mainShown() {
  MAIN_ID=$(activeId)
  case "$MAIN_ID" in "$APP_CLASS|"*) ;; *) return 1 ;; esac
  MAIN_ID=${MAIN_ID#"$APP_CLASS|"}
  # For the dialogs' check against the panel.
  echo "$APP_CLASS" > "$T/app-class"
  echo "$MAIN_ID" > "$T/main-id"
}
waitFor 300 mainShown || fail "the main window never came up: $(active)"
# The panel: a window of the application other than its main window.
panelActive() { local now; now=$(activeId); [ "${now%%|*}" = "$APP_CLASS" ] && [ "${now#"$APP_CLASS|"}" != "$MAIN_ID" ]; }

# The replies, as stored.
database="$T/app/data/Zumvel/users/apple-user-1/chat_sessions.sqlite3"
latestReply() { sqlite3 "$database" "SELECT text FROM messages WHERE role = 'assistant' ORDER BY sort_index DESC LIMIT 1"; }
# The replies stored whole (the fake model's echo ends so).
storedReplies() { sqlite3 "$database" "SELECT count(*) FROM messages WHERE role = 'assistant' AND text LIKE '%Files: none.%'"; }
moreStored() { [ "$(storedReplies)" -gt "$1" ]; }
moreLogged() { [ "$(count "$1")" -gt "$2" ]; }
panelOnScreen() {
  [ "$(kwin "(function () { var all = windowList(); for (var i = 0; i < all.length; ++i)
          if (all[i].resourceClass == \"$APP_CLASS\" && String(all[i].internalId) != \"$MAIN_ID\")
            return !all[i].minimized && !all[i].hidden;
        return false; })()")" = true ]
}
panelGone() { ! panelOnScreen; }
# Insert into Wayland-native terminals, which paste on Ctrl+Shift+V (Ctrl+V goes to their
# program). Each one's shell is `cat` into a file, taking its input byte by byte, read back: exactly
# the reply; or, with termGetsNoKeys set (a terminal whose paste keys are not known, or a layout
# in force they cannot be typed with), no keys sent, none said to have gone, and nothing read.
failures=""
termGetsNoKeys=""
insertIntoTerminal() {  # insertIntoTerminal <name> <command, SHELL standing for the shell's path>
  local name=$1 input="$T/$1-input" shell="$T/$1-shell"
  shift
  printf '#!/bin/sh\nstty -icanon min 1\nexec cat > "%s"\n' "$input" > "$shell"
  chmod +x "$shell"
  "${@/SHELL/$shell}" >"$T/$name.log" 2>&1 &
  term=$!
  termUpOrGone() { termActive || termGone; }
  waitFor 300 termUpOrGone || { cat "$T/$name.log"; fail "$name did not come to front: $(active)"; }
  if termGone; then
    local status=0
    wait "$term" || status=$?
    # foot 1.13 ends so on KWin 5's virtual output, before it shows a window; any other foot on
    # any other KWin is tried.
    if [ "$name" = foot ] && [ "$status" = $((128 + 8)) ] && foot --version | grep -q "version: 1\.13\." &&
      dpkg --compare-versions "$(dpkg-query -W -f '${Version}' kwin-wayland)" lt 4:6; then
      log "foot ended on SIGFPE as it started, as foot 1.13 does on KWin 5's virtual output: not tried"
      return 0
    fi
    cat "$T/$name.log"
    fail "$name ended with $status as it started"
  fi
  waitFor 100 test -e "$input" || fail "$name's shell did not start"
  if panelOnScreen; then
    keys alt+space
    waitFor 50 panelGone || fail "a press over the panel left on screen did not hide it"
    waitFor 100 termActive || fail "$name did not come back to front: $(active)"
  fi
  panelByHotKey || fail "the hot key over $name brought up no panel: $(active)"
  if [ "$(storedReplies)" = 0 ]; then
    keys a s k return
    waitFor 300 moreStored 0 || { cat "$T/app.log" "$T/model.log"; fail "the question typed in the panel got no reply"; }
  fi
  local went unsent
  went=$(count "the paste keys went") unsent=$(count "no keys sent")
  keys ctrl+shift+tab left left left left space
  if [ -n "$termGetsNoKeys" ]; then
    if waitFor 100 moreLogged "no keys sent" "$unsent" && [ "$(count "the paste keys went")" = "$went" ] &&
      ! waitFor 10 test -s "$input"; then
      log "$name ($termGetsNoKeys): no keys sent, none said to have gone, its program read nothing;" \
        "$(grep "no keys sent" "$T/app.log" | tail -1 | sed 's/.*\] //')"
    else
      echo "FAILED: $name ($termGetsNoKeys) was sent keys; its program read:" \
        "$(od -An -tx1 "$input" | head -3 | tr -s ' \n' ' ')"
      grep -E "\[(Keystrokes|PortalKeystrokes)" "$T/app.log" | tail -6
      failures="$failures no-keys-$name"
    fi
    kill "$term"
    waitFor 100 termGone || fail "$name did not close"
    return 0
  fi
  # Exactly the reply, once: no control character before it (Ctrl+V is 0x16 to the program), no
  # second paste after it.
  printf %s "$(latestReply)" > "$T/$name-reply"
  terminalGot() { grep -q "Echo:" "$input"; }
  exactly() { cmp -s "$T/$name-reply" "$input"; }
  if waitFor "$insertWait" terminalGot && waitFor 20 exactly && ! waitFor 10 eval '! exactly'; then
    log "$name's program read exactly the reply, $(wc -c < "$input") bytes"
  else
    echo "FAILED: $name's program did not read exactly the $(wc -c < "$T/$name-reply") bytes of the reply;" \
      "it read: $(od -An -tx1 "$input" | head -3 | tr -s ' \n' ' ')"
    grep -E "\[(Keystrokes|PortalKeystrokes)" "$T/app.log" | tail -10
    failures="$failures insert-$name"
  fi
  kill "$term"
  waitFor 100 termGone || fail "$name did not close"
}
# A window by its process, as KWin tells it.
pidActive() { [ "$(kwin '(function () { var w = activeWindow(); return w ? w.pid : 0; })()')" = "$1" ]; }
# The window of the terminal just started.
termActive() { pidActive "$term"; }
termGone() { ! kill -0 "$term" 2>/dev/null; }
activatePid() {
  kwin "(function () { var all = windowList(); for (var i = 0; i < all.length; ++i)
          if (all[i].pid == $1) { activate(all[i]); return true; }
        return false; })()" >/dev/null
}
# Asked to come to front until it is: a window shown later may have taken the focus meanwhile.
frontByPid() { pidActive "$1" || { activatePid "$1"; false; }; }

# Where Xwayland runs, as it has the keyboard (it follows KWin): Cyrillic, and no key with a Latin V.
onlyRussian() {
  local map
  map=$(xkbcomp -xkb "$DISPLAY" - 2>/dev/null)
  grep -q Cyrillic_em <<<"$map" && ! grep -qE '\[ *v, *V' <<<"$map"
}
# Once KWin has two layouts, the second of them, whose variant is named, put in force.
secondOfTwoLayoutsInForce() {  # secondOfTwoLayoutsInForce <variant>
  local layouts
  layouts=$(dbus-send --session --print-reply --dest=org.kde.keyboard /Layouts \
    org.kde.KeyboardLayouts.getLayoutsList 2>/dev/null) || return 1
  [ "$(grep -c '^ *struct {' <<<"$layouts")" = 2 ] && grep -qi "$1" <<<"$layouts" || return 1
  dbus-send --session --print-reply --dest=org.kde.keyboard /Layouts org.kde.KeyboardLayouts.setLayout uint32:1 \
    >/dev/null 2>&1
  dbus-send --session --print-reply --dest=org.kde.keyboard /Layouts org.kde.KeyboardLayouts.getLayout 2>/dev/null |
    grep -q "uint32 1\$"
}
# Insert into an editor whose text is in the file, the hot key pressed over it: its text gains
# exactly the reply.
insertIntoEditor() {  # insertIntoEditor <name> <process> <file> <what is tried>
  local editor=$1 pid=$2 file=$3 before
  if panelOnScreen; then
    keys alt+space
    waitFor 50 panelGone || fail "a press over the panel left on screen did not hide it"
  fi
  waitFor 50 activationsSettled || true
  waitFor 100 frontByPid "$pid" || { cat "$T/"*-editor.log; fail "the $editor did not come to front: $(active)"; }
  panelByHotKey || fail "the hot key over the $editor brought up no panel: $(active)"
  if [ "$(storedReplies)" = 0 ]; then
    keys a s k return
    waitFor 300 moreStored 0 || { cat "$T/app.log" "$T/model.log"; fail "the question typed in the panel got no reply"; }
  fi
  before=$(cat "$file")
  keys ctrl+shift+tab left left left left space
  pasted() { [ "$(cat "$file")" = "$before$(latestReply)" ]; }
  if waitFor "$insertWait" pasted; then
    log "$4: Insert pasted the reply into the $editor"
  else
    echo "FAILED: $4: the $editor gained \"$(tail -c +$((${#before} + 1)) "$file")\""
    grep -E "\[(Keystrokes|PortalKeystrokes)" "$T/app.log" | tail -4
    failures="$failures $4-$editor"
  fi
}

# Russian alone: no key types V, so none is sent and none is said to have gone; the reply waits
# on the clipboard. The keyboard settings are reloaded as the system settings reload them; the
# hot key is pressed over the window in front, whose text is in the file.
russianAloneSendsNothing() {  # russianAloneSendsNothing <file> <the window's name>
  local file=$1 before went
  printf '[Layout]\nLayoutList=ru\nUse=true\n' > "$HOME/.config/kxkbrc"
  dbus-send --session --type=signal /Layouts org.kde.keyboard.reloadConfig
  [ -z "${DISPLAY:-}" ] || waitFor 100 onlyRussian || fail "the layout did not become Russian alone"
  panelByHotKey || fail "the hot key over $2 brought up no panel: $(active)"
  before=$(cat "$file") went=$(count "the paste keys went")
  keys ctrl+shift+tab left left left left space
  if waitFor 100 logged "has no key for V.*; no keys sent" && [ "$(count "the paste keys went")" = "$went" ] &&
    ! waitFor 10 eval '[ "$(cat "$file")" != "$before" ]'; then
    log "layout ru alone: no keys sent, none said to have gone, $2 unchanged"
  else
    echo "FAILED: layout ru alone: $(grep "\[Keystrokes\]" "$T/app.log" | tail -2 | tr '\n' ' ')"
    failures="$failures ru-alone"
  fi
  if panelOnScreen; then
    keys alt+space
    waitFor 50 panelGone || fail "a press over the panel left on screen did not hide it"
  fi
}

if [ "$MODE" = layouts ]; then
  # A Qt and a GTK editor on the compositor's own protocol, each writing its text to a file.
  QT_QPA_PLATFORM=wayland "$BUILD/bin/wayland_session_helper" text-window "$T/qt-editor" "" >"$T/qt-editor.log" 2>&1 &
  editors=("Qt editor" $! "$T/qt-editor")
  GDK_BACKEND=wayland /usr/bin/python3 "$SRC/tests/support/gtk_text_window.py" "$T/gtk-editor" "" >"$T/gtk-editor.log" 2>&1 &
  editors+=("GTK editor" $! "$T/gtk-editor")
  # Kate, where installed: an editor whose process holds no pseudo-terminal until its terminal pane
  # shows. It saves its text to the file a second after each change.
  if command -v kate >/dev/null; then
    printf '[KTextEditor Document]\nAuto Save=true\nAuto Save Interval=1\nRemove Spaces=0\n' > "$HOME/.config/katerc"
    : > "$T/kate-editor"
    QT_QPA_PLATFORM=wayland kate -n "$T/kate-editor" >"$T/kate-editor.log" 2>&1 &
    editors+=("Kate editor" $! "$T/kate-editor")
    waitFor 300 frontByPid "${editors[7]}" || { cat "$T/kate-editor.log"; fail "Kate did not show: $(active)"; }
  fi
  # All shown before the first is asked to front: one shown later would take the focus again.
  waitFor 100 frontByPid "${editors[4]}" || { cat "$T/"*-editor.log; fail "the GTK editor did not show: $(active)"; }
  waitFor 100 frontByPid "${editors[1]}" || { cat "$T/"*-editor.log; fail "the Qt editor did not show: $(active)"; }
  layoutIs() {
    dbus-send --session --print-reply --dest=org.kde.keyboard /Layouts org.kde.KeyboardLayouts.getLayout 2>/dev/null |
      grep -q "uint32 $1\$"
  }
  index=0
  for name in us de fr "ru (after us, de and fr)"; do
    dbus-send --session --print-reply --dest=org.kde.keyboard /Layouts org.kde.KeyboardLayouts.setLayout \
      uint32:$index >/dev/null || fail "KWin did not switch to the layout $name"
    waitFor 50 layoutIs $index || fail "the layout $name is not in force"
    for ((e = 0; e < ${#editors[@]}; e += 3)); do
      insertIntoEditor "${editors[e]}" "${editors[e + 1]}" "${editors[e + 2]}" "layout $name"
    done
    index=$((index + 1))
  done
  # Russian in force after US, through the portal, which types with the layout in force: a terminal
  # that reads the first layout's V key as the Russian letter (0x16, or Enter in weston-terminal)
  # gets no keys, where the editors above took it as Control+V; Konsole and QTerminal, whose paste
  # is a Qt shortcut, take it as Control+Shift+V as the editors do.
  termGetsNoKeys="Russian in force after US" insertIntoTerminal weston-terminal weston-terminal --shell=SHELL
  termGetsNoKeys="Russian in force after US" WINIT_UNIX_BACKEND=wayland \
    insertIntoTerminal alacritty alacritty -e SHELL
  QT_QPA_PLATFORM=wayland insertIntoTerminal konsole konsole --separate --hide-menubar --hide-tabbar -e SHELL
  QT_QPA_PLATFORM=wayland insertIntoTerminal qterminal qterminal -e SHELL

  # X11 windows under Xwayland, with Dvorak in force after US: Xwayland's XTest keyboard has a
  # one-layout US map of its own, which took Dvorak's V key as the period (Control+period in a GTK
  # editor, ">" in st) and the user's layout back to US for what was typed next.
  printf '[Layout]\nLayoutList=us,us\nVariantList=,dvorak\nUse=true\n' > "$HOME/.config/kxkbrc"
  dbus-send --session --type=signal /Layouts org.kde.keyboard.reloadConfig
  waitFor 100 secondOfTwoLayoutsInForce dvorak || fail "KWin did not put Dvorak, the second of us,us(dvorak), in force"
  GDK_BACKEND=x11 /usr/bin/python3 "$SRC/tests/support/gtk_text_window.py" "$T/x11-editor" "" >"$T/x11-editor.log" 2>&1 &
  x11Editor=$!
  panelOnScreen && { keys alt+space; waitFor 50 panelGone || fail "a press over the panel left on screen did not hide it"; }
  waitFor 100 frontByPid "$x11Editor" || { cat "$T/x11-editor.log"; fail "the X11 GTK editor did not come to front: $(active)"; }
  insertIntoEditor "X11 GTK editor" "$x11Editor" "$T/x11-editor" "layouts us,us(dvorak), Dvorak in force"
  # The key of US V types K with Dvorak in force, as before Insert.
  panelOnScreen && { keys alt+space; waitFor 50 panelGone || fail "a press over the panel left on screen did not hide it"; }
  waitFor 100 frontByPid "$x11Editor" || fail "the X11 GTK editor did not come back to front: $(active)"
  before=$(cat "$T/x11-editor")
  keys v
  if waitFor 50 eval '[ "$(cat "$T/x11-editor")" != "$before" ]' && [ "$(cat "$T/x11-editor")" = "${before}k" ]; then
    log "after Insert the X11 window still types with Dvorak: the US V key typed k"
  else
    echo "FAILED: after Insert the US V key typed \"$(tail -c +$((${#before} + 1)) "$T/x11-editor")\" into the X11 window, not k"
    failures="$failures layout-after-insert"
  fi
  insertIntoTerminal st st -e SHELL

  # Russian alone: no key of the keyboard types V. Into the X11 window, a key code without symbols
  # is lent V for the keys; it is never taken for the layout's own (a native window gets no keys,
  # where the key code of the loan went through the portal and typed nothing or NUL), and nothing of
  # it is left on Xwayland's map after the quit.
  printf '[Layout]\nLayoutList=ru\nUse=true\n' > "$HOME/.config/kxkbrc"
  dbus-send --session --type=signal /Layouts org.kde.keyboard.reloadConfig
  waitFor 100 onlyRussian || fail "the layout did not become Russian alone"
  panelOnScreen && { keys alt+space; waitFor 50 panelGone || fail "a press over the panel left on screen did not hide it"; }
  waitFor 100 frontByPid "$x11Editor" || fail "the X11 GTK editor did not come back to front: $(active)"
  insertIntoEditor "X11 GTK editor" "$x11Editor" "$T/x11-editor" "layout ru alone"
  editor=${editors[0]} pid=${editors[1]} file=${editors[2]}
  panelOnScreen && { keys alt+space; waitFor 50 panelGone || fail "a press over the panel left on screen did not hide it"; }
  waitFor 100 frontByPid "$pid" || fail "the $editor did not come to front: $(active)"
  russianAloneSendsNothing "$file" "the $editor"
  stopApp
  if onlyRussian; then
    log "after the quit no key of Xwayland's map has V: $(grep -o "the key code [0-9]* lent to V is given back" "$T/app.log" | tail -1)"
  else
    echo "FAILED: after the quit Xwayland's map still has V: $(xkbcomp -xkb "$DISPLAY" - 2>/dev/null | grep -E '\[ *v, *V' | head -2)"
    failures="$failures loan-left"
  fi
  kill "$x11Editor"
  [ -z "$failures" ] || fail "journeys failed:$failures"
  echo 0 > "$T/result"
  exit 0
fi

if [ "$MODE" = terminals ]; then
  # Known by no list: foot, LXTerminal (GTK), the tests' own (Qt 6), Alacritty and QTerminal
  # (Qt 5), each on the compositor's own protocol.
  insertIntoTerminal foot foot SHELL
  GDK_BACKEND=wayland insertIntoTerminal lxterminal lxterminal --no-remote -e SHELL
  # The tests' own, which no list names: the pseudo-terminal its process holds does not say which
  # keys paste there.
  termGetsNoKeys="paste keys not known" QT_QPA_PLATFORM=wayland insertIntoTerminal unnamed "$BUILD/bin/pty_terminal" -e SHELL
  WINIT_UNIX_BACKEND=wayland insertIntoTerminal alacritty alacritty -e SHELL
  QT_QPA_PLATFORM=wayland insertIntoTerminal qterminal qterminal -e SHELL
  stopApp
  [ -z "$failures" ] || fail "journeys failed:$failures"
  echo 0 > "$T/result"
  exit 0
fi

# A native Wayland window in front, with a text copied there by its keys.
QT_QPA_PLATFORM=wayland helper text-window "$T/text" "Wayland words to quote" >"$T/text-window.log" 2>&1 &
waitFor 300 textWindowActive || { cat "$T/text-window.log"; fail "the Wayland window did not come to front: $(active)"; }
expectLogged 100 "followed live through the compositor's data-control protocol" "copies are not followed through data-control"
log "copies followed through: $(grep -m1 -o "data-control protocol.*" "$T/app.log")"
# A copy larger than a pipe holds, handed over in one write by a native client, is quoted whole.
/usr/bin/python3 "$SRC/tests/support/wayland_copy.py" "large copy " --size 200000 >"$T/large-copy.out" 2>"$T/large-copy.log" &
waitFor 100 grep -q copied "$T/large-copy.out" || { cat "$T/large-copy.log"; fail "the native client could not copy"; }
waitFor 100 logged "seen live at .*, is the quote (200000 characters)" ||
  { grep -E "Clipboard" "$T/app.log"; fail "the large copy was not quoted whole"; }
log "the large copy was quoted whole: $(grep "seen live at .*(200000 characters)" "$T/app.log")"
keys ctrl+a ctrl+c end
expectLogged 100 "seen live at .*, is the quote (22 characters)" "the copy in the Wayland window was not seen as it was made"
log "the copy was seen live: $(grep "seen live at .*(22 characters)" "$T/app.log")"

# 1. The hot key brings up the panel; the keys typed next go to its composer.
panelByHotKey || { cat "$T/app.log"; fail "the hot key over the Wayland window brought up no panel: $(active)"; }
log "the hot key over the Wayland window brought up the panel"
keys a s k return
waitFor 300 logged "reply finished" || { cat "$T/app.log" "$T/model.log"; fail "the question typed in the panel got no reply"; }
expectTyped ask
log "the keys typed in the panel asked the question"
# Typed as the layout has the letters: the keyboard has the layout asked for.
typedAsAsked() { latestReply | tr '\n' ' ' | grep -q " ask\. Images"; }
waitFor 100 typedAsAsked || fail "the keys typed were not the layout's: $(latestReply | tr '\n' ' ')"
screenshot "wayland-$([ "$MODE" = native ] && echo "qt-wayland-")panel-over-native-window-light.png"

# 2. The question went with the text copied in the Wayland window.
waitFor 100 replyQuotes "Wayland words to quote" || fail "the question went without the text copied in the Wayland window"
log "the text copied in the Wayland window was quoted with the question"
# A copy a password manager marked secret, made by a native client, is never read.
/usr/bin/python3 "$SRC/tests/support/wayland_copy.py" "s3cret password" --secret >"$T/copy.out" 2>"$T/copy.log" &
waitFor 100 grep -q copied "$T/copy.out" || { cat "$T/copy.log"; fail "the native client could not copy"; }
expectLogged 100 "a copy a password manager marked secret is left unread" "the secret copy was not seen for what it is"
[ "$(grep -c "seen live at .*, is the quote" "$T/app.log")" = 2 ] || { cat "$T/app.log"; fail "the copy marked secret was taken"; }
log "the copy marked secret was left unread"


for newer in image secret; do
  what=picture
  [ "$newer" = image ] || what="password marked secret"
  activateTextWindow
  waitFor 100 textWindowActive || fail "the Wayland window did not come to front: $(active)"
  if panelOnScreen; then
    keys alt+space
    waitFor 50 panelGone || fail "a press over the panel left on screen did not hide it"
  fi
  # The copies and the key follow each other closely: a text older than the quote's five seconds
  # would not be quoted anyway.
  seen=$(count "seen live at .*, is the quote")
  /usr/bin/python3 "$SRC/tests/support/wayland_copy.py" "older words" >"$T/older-$newer.out" 2>>"$T/copy.log" &
  waitFor 100 moreLogged "seen live at .*, is the quote" "$seen" || { cat "$T/copy.log"; fail "the text copy was not seen"; }
  copiedAt=$(loggedAt "seen live at .*, is the quote")
  /usr/bin/python3 "$SRC/tests/support/wayland_copy.py" "s3cret newer" "--$newer" >"$T/newer-$newer.out" 2>>"$T/copy.log" &
  waitFor 100 grep -q copied "$T/newer-$newer.out" || { cat "$T/copy.log"; fail "the native client could not copy"; }
  keyAt=$(nowMs)
  panelByHotKey || fail "the hot key brought up no panel: $(active)"
  replies=$(storedReplies)
  keys a s k return
  waitFor 300 moreStored "$replies" || fail "the question after the $what got no reply"
  if latestReply | grep -q "older words\|s3cret"; then
    grep ClipboardSelectionMonitor "$T/app.log" | tail -4
    fail "the question after a text and then a $what quoted: $(latestReply | tr '\n' ' ')"
  fi
  log "a text copied $((keyAt - copiedAt)) ms before the hot key, then a $what: the question quoted neither" \
    "($(count "has no text to quote") copies superseded)"
done

# 3. Insert pastes the reply into the Wayland window. By keys: Ctrl+Shift+Tab leaves the composer
# for the reply's last action, Left walks back over Regenerate, Dislike, Like and Copy to Insert,
# Space presses it. A failure here is noted and the journeys after it still run.
keys ctrl+shift+tab left left left left space
inserted() { grep -q "Echo:" "$T/text"; }
if waitFor "$insertWait" inserted; then
  log "Insert wrote into the Wayland window: $(tr '\n' ' ' < "$T/text")"
  grep "\[Keystrokes\] Insert:" "$T/app.log" || true
else
  echo "FAILED: Insert wrote nothing into the Wayland window; then in front: $(active); the window holds: $(tr '\n' ' ' < "$T/text")"
  grep -E "\[(Keystrokes|Clipboard|ClipboardSelectionMonitor|PortalKeystrokes)" "$T/app.log" | tail -20
  cat "$T/dialogs.log" 2>/dev/null
  failures="$failures insert"
fi
# Where the portal knows the application by its id, Plasma 6 asks its user once, and the floating
# panel stays out of the way of its dialog; Plasma 5 asks nothing.
firstInsertAsked

if [ "$MODE" = native ]; then
  # Two Latin layouts, US and Dvorak, with Dvorak in force: the compositor's keymap has a V in each,
  # and the paste key is the one that types V on Dvorak (the US V's key types K there: Ctrl+K).
  # Into a GTK editor and a terminal on the compositor's own protocol, each read back exactly.
  printf '[Layout]\nLayoutList=us,us\nVariantList=,dvorak\nUse=true\n' > "$HOME/.config/kxkbrc"
  dbus-send --session --type=signal /Layouts org.kde.keyboard.reloadConfig
  # Dvorak in force, once KWin has the two layouts: the second is taken where it has one.
  waitFor 100 secondOfTwoLayoutsInForce dvorak || fail "KWin did not put the second of the layouts us,us(dvorak) in force"
  GDK_BACKEND=wayland /usr/bin/python3 "$SRC/tests/support/gtk_text_window.py" "$T/gtk-editor" "" >"$T/gtk-editor.log" 2>&1 &
  gtkEditor=$!
  if panelOnScreen; then
    keys alt+space
    waitFor 50 panelGone || fail "a press over the panel left on screen did not hide it"
  fi
  waitFor 100 frontByPid "$gtkEditor" || { cat "$T/gtk-editor.log"; fail "the GTK editor did not come to front: $(active)"; }
  panelByHotKey || fail "the hot key over the GTK editor brought up no panel: $(active)"
  keys ctrl+shift+tab left left left left space
  pastedExactly() { [ "$(cat "$T/gtk-editor")" = "$(latestReply)" ]; }
  if waitFor 200 pastedExactly; then
    log "layouts us,us(dvorak), Dvorak in force: Insert pasted exactly the reply into the GTK editor;" \
      "$(grep "input event codes" "$T/app.log" | tail -1)"
  else
    echo "FAILED: layouts us,us(dvorak), Dvorak in force: the GTK editor holds \"$(cat "$T/gtk-editor")\""
    grep -E "\[(Keystrokes|PortalKeystrokes)" "$T/app.log" | tail -4
    failures="$failures two-latin-layouts-gtk"
  fi
  kill "$gtkEditor"
  insertIntoTerminal weston-terminal weston-terminal --shell=SHELL
  log "layouts us,us(dvorak), Dvorak in force, the terminal: $(grep "input event codes" "$T/app.log" | tail -1)"
  # The compositor's keymap without a Latin V: nothing is typed.
  activateTextWindow
  waitFor 100 textWindowActive || fail "the Wayland window did not come to front: $(active)"
  russianAloneSendsNothing "$T/text" "the Wayland window"
  # 4. The hot key over the panel hides it; the next press brings it back.
  panelByHotKey || fail "the hot key brought up no panel after Insert"
  keys alt+space
  waitFor 50 panelGone || { cat "$T/app.log"; fail "a press of the hot key over the panel did not hide it"; }
  log "a press over the panel hid it"
  keys alt+space
  waitFor 50 panelActive || { cat "$T/app.log"; fail "the next press brought no panel: $(active)"; }
  log "the next press brought it back"
  stopApp
  log "key to panel, each press that brought it (ms): ${keyToPanel[*]}"
  [ -z "$failures" ] || fail "journeys failed:$failures"
  echo 0 > "$T/result"
  exit 0
fi

# 3b. KDE's backend behind the portal (xdg-desktop-portal-kde) ends while the portal runs on, and the
# bus starts another when the portal next calls it. The hot key is held again within 2 s and brings
# the panel; Insert pastes the reply again, or types nothing and says so, never telling keys as sent
# that went nowhere. The panel coming up tells whether the key is back; the log says when.
activateTextWindow
waitFor 100 textWindowActive || fail "the Wayland window did not come to front: $(active)"
if panelOnScreen; then
  keys alt+space
  waitFor 50 panelGone || fail "a press over the panel left on screen did not hide it"
fi
endKdePortalBackend
insertsBefore=$(grep -o "Echo:" "$T/text" | wc -l)
sentBefore=$(count "Insert: the paste keys went")
unsentBefore=$(count "no keys sent\\|the paste keys failed")
panelByHotKey || fail "the hot key brought up no panel after KDE's portal backend restarted"
keys ctrl+shift+tab left left left left space
insertSettled() {
  [ "$(grep -o "Echo:" "$T/text" | wc -l)" -gt "$insertsBefore" ] || [ "$(count "no keys sent\\|the paste keys failed")" -gt "$unsentBefore" ]
}
waitFor 200 insertSettled || { grep "\[Keystrokes\]" "$T/app.log" | tail -10; fail "Insert after KDE's portal backend restarted neither pasted nor said it sent nothing"; }
if [ "$(grep -o "Echo:" "$T/text" | wc -l)" -gt "$insertsBefore" ]; then
  insertAfterBackend="pasted the reply again"
else
  insertAfterBackend="typed nothing and said so: $(grep "no keys sent\\|the paste keys failed" "$T/app.log" | tail -1)"
  # Keys told as sent must have arrived.
  [ "$(count "Insert: the paste keys went")" = "$sentBefore" ] || fail "Insert told keys as sent that went nowhere"
fi
log "after KDE's portal backend restarted: the key held again $backMs ms after the backend ended; Insert $insertAfterBackend"
[ "$backMs" = kept ] || { [ "$backMs" != never ] && [ "$backMs" -le $((2000 * SCALE)) ]; } ||
  fail "the key was held again only $backMs ms after KDE's portal backend ended"

# 4. After another application was clicked, the panel is still on screen and a press hides it,
# as over an X11 window; or, where the compositor took it away, the first press brings it back.
panelByHotKey || fail "the hot key brought up no panel after Insert"
activateTextWindow
waitFor 100 textWindowActive || fail "the Wayland window did not come to front when clicked: $(active)"
if panelOnScreen; then
  log "the panel stayed on screen when another application was clicked"
  keys alt+space
  waitFor 50 panelGone || fail "a press over the panel left on screen did not hide it"
fi
keys alt+space
waitFor 50 panelActive || { cat "$T/app.log"; fail "the first press after the panel was gone brought no panel: $(active)"; }
log "the first press after the panel was gone brought it back"

# 5. The hot key over the Wayland window brought the panel; another native window then takes the
# focus (as a click on it does), the user goes back to the panel and presses Insert: nothing is
# typed into either window, the reply waits on the clipboard.
textBefore=$(cat "$T/text")
QT_QPA_PLATFORM=wayland "$BUILD/bin/wayland_session_helper" text-window "$T/other" "another window" >"$T/other-window.log" 2>&1 &
other=$!
waitFor 300 pidActive "$other" || { cat "$T/other-window.log"; fail "the second Wayland window did not come to front: $(active)"; }
kwin "(function () { var all = windowList(); for (var i = 0; i < all.length; ++i)
        if (all[i].resourceClass == \"quorvi\" && String(all[i].internalId) != \"$MAIN_ID\") {
          all[i].minimized = false; activate(all[i]); return true; }
      return false; })()" >/dev/null
waitFor 100 panelActive || fail "the panel did not come back to front: $(active)"
keys ctrl+shift+tab left left left left space
# Either road keeps the keys back: the focus change seen since the hot key, or, when that was not
# seen in time, the compositor naming another window in front than the hot key's, or not knowing
# the window before the panel.
if waitFor 100 logged "another window took the focus since the hot key\|another window in front than the one the hot key\|window in front before the panel is not known"; then
  log "Insert after another window took the focus typed nothing: $(grep "\[Keystrokes\] Insert:" "$T/app.log" | tail -1)"
else
  echo "FAILED: Insert after another window took the focus did not keep the keys back"
  grep "\[Keystrokes\] Insert:" "$T/app.log" | tail -5
  failures="$failures insert-elsewhere"
fi
# A paste on its way would have landed by now.
otherHolds() { [ "$(cat "$T/other")" != "another window" ]; }
if waitFor 20 otherHolds || [ "$(cat "$T/text")" != "$textBefore" ]; then
  echo "FAILED: the reply was typed after another window took the focus; the second window holds: $(tr '\n' ' ' < "$T/other")"
  failures="$failures typed-elsewhere"
fi
kill "$other"

# 6. Insert into Wayland-native terminals: KWin tells the window's class.
insertIntoTerminal weston-terminal weston-terminal --shell=SHELL
# Konsole on Qt's wayland plugin, a process of its own.
QT_QPA_PLATFORM=wayland insertIntoTerminal konsole konsole --separate --hide-menubar --hide-tabbar -e SHELL

# The dark scheme's screenshot, after a restart in it. The permission the user gave at the first
# start is kept: Insert is not asked again, and its keys arrive.
firstAsked=$(askedThisStart)
[ "$firstAsked" = "$askedOnce" ] || { echo "FAILED: the first start was asked $firstAsked time(s), not $askedOnce: $(cat "$T/dialogs.log")"; failures="$failures first-start-asked-$firstAsked"; }
stopApp
helper scheme "$T/app" dark
startApp
waitFor 300 mainShown || fail "the main window never came up again: $(active)"
activateTextWindow
waitFor 100 textWindowActive || fail "the Wayland window did not come to front: $(active)"
panelByHotKey || fail "the hot key brought up no panel in the dark scheme"
screenshot wayland-panel-over-native-window-dark.png
finished=$(count "reply finished")
keys a s k return
waitFor 300 moreLogged "reply finished" "$finished" || { tail -40 "$T/app.log"; fail "the question after the restart got no reply"; }
insertsBefore=$(grep -o "Echo:" "$T/text" | wc -l)
keys ctrl+shift+tab left left left left space
insertedAgain() { [ "$(grep -o "Echo:" "$T/text" | wc -l)" -gt "$insertsBefore" ]; }
if waitFor "$insertWait" insertedAgain && [ "$(askedThisStart)" = 0 ]; then
  log "after a restart Insert pasted the reply without asking: the desktop asked $firstAsked time(s) at the first start, 0 at the second"
else
  echo "FAILED: after a restart Insert was asked $(askedThisStart) time(s); the window holds: $(tr '\n' ' ' < "$T/text")"
  grep -E "\[(Keystrokes|PortalKeystrokes)" "$T/app.log" | tail -10
  cat "$T/dialogs.log" 2>/dev/null
  failures="$failures second-start"
fi
stopApp
log "key to panel, each press that brought it (ms): ${keyToPanel[*]}"
[ -z "$failures" ] || fail "journeys failed:$failures"
echo 0 > "$T/result"
INNER

installedEntry
runKWinSession 300 -u XDG_DESKTOP_PORTAL_DIR -u XDG_DATA_HOME SHOTS="$shots" MODE="$mode" KEYS_LAYOUT="$layout" \
  KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 QT_LOGGING_RULES="kwin_scripting=true" "${installed[@]}" \
  -- --socket "wayland-zumvel-$$" $([ "$mode" = native ] || echo --xwayland)
sessionVerdict "$T/kwin.log"
