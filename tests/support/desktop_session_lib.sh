# What the desktop session tests (tests/app/hotkey_*_test.sh, wayland_session_test.sh) share.
# Each test writes the steps of its session into $T/inner.sh and runs that inside a headless
# compositor of its own. Sourced twice: by the test itself (sessionFolder, runSession,
# sessionVerdict and the KWin set-up) and by its inner.sh, which starts with
#   . "$SRC/tests/support/desktop_session_lib.sh"; insideSession
# for the helpers the steps use.

# --- In the test, before the session ---------------------------------------------------------

# sessionFolder <name>: a private folder $T (kept with KEEP=1) with the session's home and runtime
# folder, and `scale`, by which every wait of the session is lengthened.
sessionFolder() {
  T=$(mktemp -d -t "zumvel-$1.XXXXXX")
  atExit=()
  trap sessionCleanup EXIT
  mkdir -p "$T/home/.config"
  mkdir -m 700 "$T/run"
  # Waits scale with the machine's load: it is shared with other builds and tests.
  scale=$(awk -v cpus="$(nproc)" '{ s = 1 + int($1 / cpus); print (s > 4 ? 4 : s) }' /proc/loadavg)
  # The session writes 0 here once all its steps passed.
  echo 1 > "$T/result"
}
# sessionAtExit <command>: run when the test ends, before its folder goes.
sessionAtExit() { atExit+=("$1"); }
sessionCleanup() {
  local step
  for step in "${atExit[@]}"; do eval "$step" || true; done
  endSessionProcesses
  [ -n "${KEEP:-}" ] || rm -rf "$T"
}
# endSessionProcesses: a test ended before its session did (by the run's time limit, say) ends the
# session too, rather than leave its compositor and X server running on, without their folder.
nestedServer=""
endSessionProcesses() {
  local left
  [ -z "$nestedServer" ] || kill "$nestedServer" 2>/dev/null || true
  left=$(sessionProcesses | cut -d' ' -f1)
  [ -n "$left" ] || return 0
  kill $left 2>/dev/null || true
  for _ in $(seq 50); do
    left=$(sessionProcesses | cut -d' ' -f1)
    [ -n "$left" ] || return 0
    sleep 0.1
  done
  kill -KILL $left 2>/dev/null || true
}

# runSession <desktop> [env arguments...] <command...>: the command with the session's own home,
# runtime folder and desktop, none of the suite's display or XDG folders, and what inner.sh reads
# (T, BUILD, SRC, SCALE); the test's `src`, `build` and `scale`.
runSession() {
  local desktop=$1
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_CONFIG_HOME -u XDG_CACHE_HOME \
    HOME="$T/home" XDG_RUNTIME_DIR="$T/run" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP="$desktop" \
    T="$T" BUILD="$build" SRC="$src" SCALE="$scale" env "$@"
}

# sessionProcesses: the processes that run with the session's runtime folder, "pid name" a line.
sessionProcesses() {
  local environ pid
  for environ in $(grep -lzxF "XDG_RUNTIME_DIR=$T/run" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    echo "$pid $(cat "/proc/$pid/comm" 2>/dev/null)"
  done
}

# sessionVerdict <log>: shows what the session said; when it failed, the end of the log named
# (the compositor's) too, and the test fails. So it does when a process of the session outlives it
# (the daemons a session bus started go once the bus has gone).
sessionVerdict() {
  cat "$T/session.log" 2>/dev/null || true
  # What the desktop's own dialogs were, where it showed any (answerDesktopDialogs).
  [ ! -s "$T/dialogs.log" ] || { echo "[session] the desktop's dialogs:"; cat "$T/dialogs.log"; }
  # Pictures asked for in the output (ZUMVEL_SHOTS_IN_LOG=1; see logShot), where the build folder
  # does not outlive the run (a throw-away root).
  local shot
  for shot in "$T"/log-shots/*.png; do
    [ -e "$shot" ] || continue
    echo "----- BEGIN $(basename "$shot") base64 -----"
    base64 -w 76 "$shot"
    echo "----- END $(basename "$shot") base64 -----"
  done
  local left
  for _ in $(seq $((50 * scale))); do
    left=$(sessionProcesses)
    [ -n "$left" ] || break
    sleep 0.1
  done
  if [ -n "$left" ]; then
    echo "FAILED: still running after the session:" $left
    kill $(cut -d' ' -f1 <<<"$left") 2>/dev/null || true
    exit 1
  fi
  [ "$(cat "$T/result")" = "0" ] || { tail -20 "$1" 2>/dev/null; exit 1; }
}

# kwinSessionFiles: what a KWin session needs in $T: its settings, a copy of KWin, and from Debian's
# plasma-workspace package (scripts/install-deps.sh downloads it, unpacked in $T/pw) what a Plasma
# session has beside KWin.
kwinSessionFiles() {
  # The keys come as separate press and release messages through the portal; under load the two
  # can lie further apart than the key-repeat delay, and KWin would repeat the key (a Left walking
  # past Insert). No key repeats in this session. The session's programs (KWin, the portals, its
  # keyring) keep their files in its own home: the suite's XDG_* directories are not passed on.
  printf '[Keyboard]\nKeyRepeat=nothing\n' > "$T/home/.config/kcminputrc"
  # kwin_wayland carries a file capability that a sandboxed exec may refuse; a copy has none.
  cp /usr/bin/kwin_wayland "$T/kwin_wayland"
  local deb
  deb=$(ls "${ZUMVEL_PLASMA_WORKSPACE_DEB:-/nonexistent}" /var/cache/apt/archives/plasma-workspace_*.deb \
    2>/dev/null | head -1 || true)
  [ -n "$deb" ] || { echo "no plasma-workspace .deb (scripts/install-deps.sh downloads it)"; exit 1; }
  mkdir -p "$T/pw" "$T/xdg"
  dpkg-deb -x "$deb" "$T/pw"
  # The look of Plasma's system dialogs (its Breeze look-and-feel package), where downloaded.
  deb=$(ls /var/cache/apt/archives/plasma-workspace-data_*.deb 2>/dev/null | head -1 || true)
  [ -z "$deb" ] || dpkg-deb -x "$deb" "$T/pw"
  # Plasma 6's menu: KWin offers its privileged protocols (the portal's screen cast, which its
  # RemoteDesktop needs) only to programs whose desktop file asks for them, found through it.
  kwinMenu=""
  if [ -e "$T/pw/etc/xdg/menus/plasma-applications.menu" ]; then
    cp -r "$T/pw/etc/xdg/menus" "$T/xdg/"
    kwinMenu=plasma-
  fi
  # Xwayland's sockets; a machine with X has the folder, a bare root may not.
  [ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix
}

# installedEntry: the application's desktop file where an installed package has it, in $T/share;
# `installed` holds the session's data path with it, for runKWinSession. The desktop portal then
# knows the application by the id it registers (the desktop file's), as an installed copy is known.
installedEntry() {
  mkdir -p "$T/share/applications"
  printf '[Desktop Entry]\nType=Application\nName=quorvi\nExec=%s %%u\nIcon=com.zumvel.desktop\nTerminal=false\nCategories=Utility;\nStartupWMClass=quorvi\nMimeType=x-scheme-handler/quorvi;\n' \
    "$build/bin/zumvel" > "$T/share/applications/com.zumvel.desktop.desktop"
  installed=(XDG_DATA_DIRS="$T/share:/usr/local/share:/usr/share")
}

# runKWinSession <limit in seconds, before scaling> [NAME=value...] -- <kwin arguments...>: KWin on a
# virtual output in a session bus of its own (with KWIN_NESTED set, on an output that is a window of
# an X server of its own instead, whose screen, NESTED_DISPLAY in the session, is what KWin shows:
# KWin 6 takes no pictures of a virtual output without a render node), with runSession's environment and the variables
# given; the session's steps ($T/inner.sh) are its session command, its output goes to $T/kwin.log.
# As in a Plasma session, PipeWire and WirePlumber run before KWin (KWin 6 offers its screen cast
# only with them, and Plasma 6's RemoteDesktop portal needs that), and end after it: nothing else
# would end them. KWin 6 ends at start with the desktop's name in its own environment; the
# session's programs get it.
runKWinSession() {
  local limit=$1 variables=()
  shift
  while [ "$1" != -- ]; do variables+=("$1"); shift; done
  shift
  cat > "$T/kwin-session.sh" <<'OUTER'
daemons=()
trap 'exit 143' TERM INT
trap 'kill "${daemons[@]}" 2>/dev/null; wait' EXIT
if command -v pipewire >/dev/null && command -v wireplumber >/dev/null; then
  pipewire >"$T/pipewire.log" 2>&1 &
  daemons+=($!)
  wireplumber >"$T/wireplumber.log" 2>&1 &
  daemons+=($!)
  for _ in $(seq $((50 * SCALE))); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
fi
env -u XDG_CURRENT_DESKTOP -u KDE_FULL_SESSION -u KDE_SESSION_VERSION "$@" \
  --exit-with-session "env XDG_CURRENT_DESKTOP=$XDG_CURRENT_DESKTOP bash $T/inner.sh"
OUTER
  local output=(--virtual) nested=""
  if [ -n "${KWIN_NESTED:-}" ]; then
    Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$T/nested-display" >"$T/xvfb.log" 2>&1 &
    nested=$!
    nestedServer=$nested
    for _ in $(seq $((100 * scale))); do [ -s "$T/nested-display" ] && break; sleep 0.1; done
    [ -s "$T/nested-display" ] || { cat "$T/xvfb.log"; echo "no X server for KWin's output"; exit 1; }
    output=(--x11-display ":$(cat "$T/nested-display")")
    variables+=(NESTED_DISPLAY=":$(cat "$T/nested-display")")
  fi
  runSession KDE "${variables[@]}" XDG_CONFIG_DIRS="$T/xdg:/etc/xdg" ${kwinMenu:+XDG_MENU_PREFIX=$kwinMenu} \
    dbus-run-session -- timeout $((limit * scale)) bash "$T/kwin-session.sh" "$T/kwin_wayland" "${output[@]}" \
    --width 1440 --height 900 "$@" >"$T/kwin.log" 2>&1 || true
  if [ -n "$nested" ]; then
    kill "$nested" 2>/dev/null || true
    wait "$nested" 2>/dev/null || true
    nestedServer=""
  fi
}

# --- Inside the session (inner.sh) -------------------------------------------------------------

# insideSession: the session's output to $T/session.log, and everything started in it ends with
# it, passed or failed.
insideSession() {
  set -u
  exec >"$T/session.log" 2>&1
  trap 'kill $(jobs -p) 2>/dev/null' EXIT
}
log() { echo "[session] $*"; }
fail() { echo "FAILED: $*"; echo 1 > "$T/result"; exit 1; }
waitFor() {  # waitFor <tenths of a second, before scaling> <command...>
  local limit=$(($1 * SCALE)); shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}
busName() {  # busName <name>: someone owns the name on the session bus
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner string:"$1" \
    2>/dev/null | grep -q "boolean true"
}
helper() { "$BUILD/bin/wayland_session_helper" "$@"; }

# Plasma 6 asks the user before a program takes the keyboard through its RemoteDesktop portal; the
# tests' key sender, which tells the portal no application id, is allowed beforehand, as a machine's
# owner allows a remote-control program. That entry is for the empty id alone: the application,
# known by its own id, is asked as any installed copy is (answerDesktopDialogs). Plasma 5 asks nothing.
allowRemoteDesktop() {
  dbus-send --session --print-reply --dest=org.freedesktop.impl.portal.PermissionStore \
    /org/freedesktop/impl/portal/PermissionStore org.freedesktop.impl.portal.PermissionStore.SetPermission \
    string:kde-authorized boolean:true string:remote-desktop string:"" array:string:yes >/dev/null
}

# The desktop portal's own dialogs (KDE's backend asking "Remote control requested"), each as KWin
# shows it: watchDesktopDialogs logs "zumvel-dialog=<nowMs>|<class>|<KWin's id>" for every window of
# a portal's process; answerDesktopDialogs, started in the background, looks at each one against
# the floating panel (the application's window other than its main one, named in $T/app-class and
# $T/main-id), writes what it saw to $T/dialogs.log, and answers it as its user does
# (tests/support/portal_dialog.py with the buttons named).
watchDesktopDialogs() {
  cat > "$T/dialogs.js" <<'SCRIPT'
function added(w) {
  if (w && String(w.resourceClass).indexOf("portal") >= 0)
    print("zumvel-dialog=" + Date.now() + "|" + w.resourceClass + "|" + w.internalId);
}
(workspace.windowAdded || workspace.clientAdded).connect(added);
SCRIPT
  runKWinScript dialogs
}
# logShot <file>: the picture is also printed in the test's output (with ZUMVEL_SHOTS_IN_LOG=1).
logShot() {
  [ -n "${ZUMVEL_SHOTS_IN_LOG:-}" ] && [ -s "$1" ] || return 0
  mkdir -p "$T/log-shots"
  cp "$1" "$T/log-shots/"
}
dialogLines() { grep -a -o "zumvel-dialog=.*" "$T/kwin.log" | cut -d= -f2-; }
# dialogsSince <nowMs>: how many portal dialogs KWin showed since then.
dialogsSince() { dialogLines | awk -F'|' -v since="$1" '$1 >= since' | wc -l; }
# dialogAgainstPanel <KWin's id of the dialog>: the dialog's and the panel's frames and places in
# KWin's stacking order, and "covered" when the panel lies over any part of the dialog.
dialogAgainstPanel() {
  kwin "(function () { var all = windowList(), order = workspace.stackingOrder, dialog = null, panel = null;
    for (var i = 0; i < all.length; ++i) { var w = all[i];
      if (String(w.internalId) == \"$1\") dialog = w;
      else if (w.resourceClass == \"$(cat "$T/app-class" 2>/dev/null)\" && String(w.internalId) != \"$(cat "$T/main-id" 2>/dev/null)\"
               && !w.minimized && !w.hidden) panel = w; }
    function at(w) { for (var i = 0; i < order.length; ++i) if (String(order[i].internalId) == String(w.internalId)) return i; return -1; }
    function frame(w) { var r = w.frameGeometry; return r.x + ',' + r.y + ' ' + r.width + 'x' + r.height; }
    if (!dialog) return 'gone';
    var told = 'dialog \"' + dialog.caption + '\" ' + frame(dialog) + ' at ' + at(dialog) + ' of ' + order.length;
    if (!panel) return told + '; panel not on screen; in view';
    var d = dialog.frameGeometry, p = panel.frameGeometry;
    var overlap = Math.max(0, Math.min(d.x + d.width, p.x + p.width) - Math.max(d.x, p.x)) *
                  Math.max(0, Math.min(d.y + d.height, p.y + p.height) - Math.max(d.y, p.y));
    return told + '; panel ' + frame(panel) + ' at ' + at(panel) + ', kept above ' + panel.keepAbove +
      '; overlap ' + overlap + ' px; ' + (overlap > 0 && at(panel) > at(dialog) ? 'covered' : 'in view');
  })()"
}
dialogSized() { case "$(dialogAgainstPanel "$1")" in gone | *" 0x0 "* | *" 0x"* | *"x0 "*) return 1 ;; esac; }
answerDesktopDialogs() {  # answerDesktopDialogs <button names, "|" between>
  local handled=0 line id
  while true; do
    line=$(dialogLines | sed -n "$((handled + 1))p")
    if [ -z "$line" ]; then
      sleep 0.2
      continue
    fi
    handled=$((handled + 1))
    id=$(cut -d'|' -f3 <<<"$line")
    waitFor 100 dialogSized "$id" || true
    echo "dialog $handled, $(cut -d'|' -f2 <<<"$line"), shown at $(cut -d'|' -f1 <<<"$line"): $(dialogAgainstPanel "$id")" \
      >>"$T/dialogs.log"
    ! declare -F dialogInView >/dev/null || dialogInView "$handled" "$id"
    /usr/bin/python3 "$SRC/tests/support/portal_dialog.py" "$1" $((30 * SCALE)) >>"$T/dialogs.log" 2>&1 ||
      echo "dialog $handled: not answered" >>"$T/dialogs.log"
  done
}

# startKeys <sender> <what fails without it>: a key sender of tests/support (mutter_keys.py,
# remote_desktop_keys.py) started, once its session is up; `keysPid` is its process.
keysIn=""; keysOut=""; keysPid=""
startKeys() {
  tryStartKeys "$1" || { cat "$T/keys.log"; fail "$2"; }
}
# tryStartKeys <sender>: as startKeys, false when its session did not come up.
tryStartKeys() {
  coproc KEYS { /usr/bin/python3 "$SRC/tests/support/$1" 2>>"$T/keys.log"; }
  keysPid=$KEYS_PID
  local ready=""
  read -r -t $((30 * SCALE)) ready <&"${KEYS[0]}" || true
  if [ "$ready" != "ready" ]; then
    kill "$keysPid" 2>/dev/null || true
    wait "$keysPid" 2>/dev/null || true
    return 1
  fi
  keysIn=${KEYS[1]}; keysOut=${KEYS[0]}
}
# startKeysAfterBackend <sender> <what fails without it>: the key sender started again once the
# desktop's portal backend ended: a session it asks while the portal still hands calls to the backend
# that ended is refused, and it asks again.
startKeysAfterBackend() {
  local attempt
  for attempt in 1 2 3; do
    tryStartKeys "$1" && return 0
    log "the key sender's session was refused (attempt $attempt): $(tail -1 "$T/keys.log")"
  done
  cat "$T/keys.log"
  fail "$2"
}
keys() {  # keys <combination>...: typed one after the other
  local sent
  for combination in "$@"; do
    echo "$combination" >&"$keysIn"
    read -r -t $((10 * SCALE)) sent <&"$keysOut" || fail "the key $combination was not sent"
  done
}

# What the application logs once the desktop holds its key through the portal. Plasma 6 keeps the
# key of a program known by its id where it keeps its own shortcuts (the application then says
# "kglobalaccel holds"); a session that runs it so sets KEY_HELD="holds the panel's key".
KEY_HELD=${KEY_HELD:-"portal holds the panel's key"}
# endKdePortalBackend: KDE's backend behind the desktop portal (xdg-desktop-portal-kde) ends while the
# portal runs on, and the bus starts another when the portal next calls it, with the session's
# display (as Plasma's start tells the bus). `backMs`: how long after the end the application logged
# the key held again ("never" when it did not); the key sender is started again.
endKdePortalBackend() {
  dbus-update-activation-environment WAYLAND_DISPLAY QT_QPA_PLATFORM=wayland || fail "the bus's environment was not set"
  kill "$keysPid" 2>/dev/null || true
  wait "$keysPid" 2>/dev/null || true
  local backend heldBefore endedAt
  backend=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.impl.portal.desktop.kde | awk '/uint32/ { print $2 }')
  [ -n "$backend" ] || fail "no process owns KDE's portal backend"
  heldBefore=$(count "$KEY_HELD")
  keyHeldAgain() { [ "$(count "$KEY_HELD")" -gt "$heldBefore" ]; }
  endedAt=$(nowMs)
  kill "$backend"
  backMs=never
  # A key Plasma 6 keeps with its own shortcuts (kglobalaccel) does not go with the backend.
  if grep "holds the panel's key" "$T/app.log" | tail -1 | grep -q "kglobalaccel holds"; then
    backMs=kept
  elif waitFor 300 keyHeldAgain; then
    backMs=$(($(loggedAt "$KEY_HELD") - endedAt))
  fi
  startKeysAfterBackend remote_desktop_keys.py "no RemoteDesktop keyboard after KDE's portal backend restarted"
}

# The application, its log in $T/app.log.
app=""
runApp() {  # runApp [NAME=value...]: started in the background as `app`, logging what it does, when
  # The log of an earlier run is kept beside.
  [ ! -e "$T/app.log" ] || mv "$T/app.log" "$T/app.log.$(ls "$T" | grep -c '^app\.log')"
  env QT_LOGGING_RULES="App.info=true" \
    QT_MESSAGE_PATTERN='%{time yyyy-MM-ddTHH:mm:ss.zzz} %{if-category}%{category}: %{endif}%{message}' \
    "$@" "$BUILD/bin/zumvel" >"$T/app.log" 2>&1 &
  app=$!
}
stopApp() {
  kill -TERM "$app"
  wait "$app" || fail "the application ended with $? at SIGTERM"
}
logged() { grep -q "$1" "$T/app.log"; }
count() { grep -c "$1" "$T/app.log" || true; }
expectLogged() {  # expectLogged <tenths> <pattern> <what failed>: the application's log, shown if not
  waitFor "$1" logged "$2" || { cat "$T/app.log"; fail "$3"; }
}
# replyQuotes <text>: a stored reply holds the text as a quote (the fake model echoes what it was
# sent, and the reply is stored as shown).
replyQuotes() {
  sqlite3 "$T/app/data/Zumvel/users/apple-user-1/chat_sessions.sqlite3" \
    "SELECT text FROM messages WHERE role = 'assistant'" 2>/dev/null | tr '\n' ' ' | grep -q "<quote> $1 </quote>"
}
# typedQuestion: the last question stored, its quote left out: what was typed into the composer.
# The messages of a chat may share one time: their place in it comes next.
typedQuestion() {
  sqlite3 "$T/app/data/Zumvel/users/apple-user-1/chat_sessions.sqlite3" \
    "SELECT trim(substr(text, instr(text, '</quote>') + CASE WHEN instr(text, '</quote>') > 0 THEN 8 ELSE 1 END),
       char(10) || char(32)) FROM messages WHERE role = 'user' ORDER BY created_at DESC, sort_index DESC LIMIT 1" 2>/dev/null
}
# lastReply: the last reply stored, as Insert types it.
lastReply() {
  sqlite3 "$T/app/data/Zumvel/users/apple-user-1/chat_sessions.sqlite3" \
    "SELECT text FROM messages WHERE role = 'assistant' ORDER BY created_at DESC, sort_index DESC LIMIT 1" 2>/dev/null
}
# expectTyped <text>: the question typed after the hot key is the text alone, none of the hot key's own keys.
expectTyped() {
  [ "$(typedQuestion)" = "$1" ] || {
    tail -60 "$T/app.log"
    fail "the question typed after the hot key went as \"$(typedQuestion)\", not \"$1\""
  }
}
nowMs() { date +%s%3N; }
# loggedAt <pattern>: when the application logged its last line matching the pattern (as nowMs).
loggedAt() { date -d "$(grep "$1" "$T/app.log" | tail -1 | cut -d' ' -f1)" +%s%3N; }
PRESSED="hot key pressed"
morePresses() { [ "$(count "$PRESSED")" -gt "$1" ]; }
presses() {  # presses <n> <combination> [command before each press]: `reached` counts those the application
  local before sent  # got, `delays` holds the milliseconds from each key sent to the application's log of it
  reached=0
  delays=()
  for press in $(seq "$1"); do
    [ $# -lt 3 ] || "${@:3}"
    before=$(count "$PRESSED")
    sent=$(nowMs)
    keys "$2"
    if waitFor 50 morePresses "$before"; then
      reached=$((reached + 1))
      delays+=($(($(loggedAt "$PRESSED") - sent)))
    else
      log "press $press did not arrive"
    fi
  done
}

# The desktop portal with its GlobalShortcuts.
shortcutsOffered() {
  dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
    org.freedesktop.DBus.Properties.Get string:org.freedesktop.portal.GlobalShortcuts string:version 2>/dev/null |
    grep -q uint32
}

# KWin's scripting: evaluates one expression in the compositor and prints its value.
# The expression may use activeWindow(), windowList() and activate(window), which read and set
# the same on KWin 5 (activeClient, clientList) and KWin 6 (activeWindow, windowList).
kwin() {
  local name="zumvel-query-$(date +%s%N)"
  cat > "$T/$name.js" <<'SCRIPT'
var kwin6 = workspace.activeWindow !== undefined;
function activeWindow() { return kwin6 ? workspace.activeWindow : workspace.activeClient; }
function windowList() { return kwin6 ? workspace.windowList() : workspace.clientList(); }
function activate(window) { if (kwin6) workspace.activeWindow = window; else workspace.activeClient = window; }
SCRIPT
  printf 'print("%s=" + (%s));\n' "$name" "$1" >> "$T/$name.js"
  dbus-send --session --print-reply --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting.loadScript \
    string:"$T/$name.js" string:"$name" >/dev/null
  dbus-send --session --print-reply --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting.start >/dev/null
  waitFor 50 grep -q "$name=" "$T/kwin.log"
  dbus-send --session --print-reply --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting.unloadScript \
    string:"$name" >/dev/null
  grep -a -m1 "$name=" "$T/kwin.log" | sed "s/.*$name=//"
}
kwinVersions() {  # the session's KWin and desktop portals, as Debian names their versions
  dpkg-query -W -f '${Package} ${Version}, ' kwin-wayland xdg-desktop-portal xdg-desktop-portal-kde 2>/dev/null
}
# watchActivations: KWin logs each window it activates, "zumvel-activated=<nowMs>|<class>|<KWin's id>".
watchActivations() {
  cat > "$T/activations.js" <<'SCRIPT'
function told(w) { if (w) print("zumvel-activated=" + Date.now() + "|" + w.resourceClass + "|" + w.internalId); }
(workspace.windowActivated || workspace.clientActivated).connect(told);
SCRIPT
  runKWinScript activations
}
# runKWinScript <name>: KWin runs $T/<name>.js for as long as the session lasts.
runKWinScript() {
  dbus-send --session --print-reply --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting.loadScript \
    string:"$T/$1.js" string:"zumvel-$1" >/dev/null
  dbus-send --session --print-reply --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting.start >/dev/null
}
# activatedSince <nowMs> <class> [id left out]: when KWin first activated a window of that class
# (other than the one with that id) since then; empty when it has not.
activatedSince() {
  grep -a -o "zumvel-activated=.*" "$T/kwin.log" | cut -d= -f2- |
    awk -F'|' -v since="$1" -v class="$2" -v other="${3:-}" \
      '$1 >= since && $2 == class && (other == "" || $3 != other) { print $1; exit }'
}
# The window in front as KWin tells it: "class|caption", or "none".
active() { kwin '(function () { var w = activeWindow(); return w ? w.resourceClass + "|" + w.caption : "none"; })()'; }
# The same with KWin's id of the window, "class|id": KWin 6 no longer numbers windows of one
# application that share a caption, so the caption does not tell them apart.
activeId() { kwin '(function () { var w = activeWindow(); return w ? w.resourceClass + "|" + w.internalId : "none"; })()'; }
# Every window KWin manages, for a failure's message, separated by "; ": each as
# "class|caption|pid|minimized|active|wants input|X11 id (- for a native one)|size|kind".
windows() {
  kwin '(function () { var all = windowList(), out = [];
    for (var i = 0; i < all.length; ++i) { var w = all[i];
      out.push(w.resourceClass + "|" + w.caption + "|" + w.pid + "|" + w.minimized + "|" + w.active + "|" + w.wantsInput + "|" + (w.windowId ? w.windowId.toString(16) : "-") + "|" + w.width + "x" + w.height + "|" + (w.dialog ? "dialog" : w.normalWindow ? "normal" : "other")); }
    return out.join("; "); })()'
}
# The native Wayland text window of wayland_session_helper (its text-window command).
TEXT_CLASS=zumvel-test-text-window
textWindowActive() { case "$(active)" in "$TEXT_CLASS|"*) return 0 ;; esac; return 1; }
# A user looks at what came up before clicking elsewhere: true once no window has come to front for
# 0.3 s (watchActivations runs).
activationsSettled() {
  local last
  last=$(grep -a -o "zumvel-activated=[0-9]*" "$T/kwin.log" | tail -1 | cut -d= -f2)
  [ -z "$last" ] || [ $(($(nowMs) - last)) -ge 300 ]
}
activateTextWindow() {  # as a click on it does, once what came up was seen
  waitFor 50 activationsSettled || true
  kwin "(function () { var all = windowList(); for (var i = 0; i < all.length; ++i)
          if (all[i].resourceClass == \"$TEXT_CLASS\") { activate(all[i]); return true; }
        return false; })()" >/dev/null
}
