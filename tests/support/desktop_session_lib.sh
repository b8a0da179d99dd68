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
  T=$(mktemp -d "/tmp/zumvel-$1.XXXXXX")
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
  [ -n "${KEEP:-}" ] || rm -rf "$T"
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

# sessionVerdict <log>: shows what the session said; when it failed, the end of the log named
# (the compositor's) too, and the test fails.
sessionVerdict() {
  cat "$T/session.log" 2>/dev/null || true
  [ "$(cat "$T/result")" = "0" ] || { tail -20 "$1" 2>/dev/null; exit 1; }
}

# kwinSessionFiles: what a KWin session needs in $T.
kwinSessionFiles() {
  # The keys come as separate press and release messages through the portal; under load the two
  # can lie further apart than the key-repeat delay, and KWin would repeat the key (a Left walking
  # past Insert). No key repeats in this session. The session's programs (KWin, the portals, its
  # keyring) keep their files in its own home: the suite's XDG_* directories are not passed on.
  printf '[Keyboard]\nKeyRepeat=nothing\n' > "$T/home/.config/kcminputrc"
  # kwin_wayland carries a file capability that a sandboxed exec may refuse; a copy has none.
  cp /usr/bin/kwin_wayland "$T/kwin_wayland"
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

# startKeys <sender> <what fails without it>: a key sender of tests/support (mutter_keys.py,
# remote_desktop_keys.py) started, once its session is up; `keysPid` is its process.
keysIn=""; keysOut=""; keysPid=""
startKeys() {
  coproc KEYS { /usr/bin/python3 "$SRC/tests/support/$1" 2>>"$T/keys.log"; }
  keysPid=$KEYS_PID
  local ready=""
  read -r -t $((30 * SCALE)) ready <&"${KEYS[0]}" || true
  [ "$ready" = "ready" ] || { cat "$T/keys.log"; fail "$2"; }
  keysIn=${KEYS[1]}; keysOut=${KEYS[0]}
}
keys() {  # keys <combination>...: typed one after the other
  local sent
  for combination in "$@"; do
    echo "$combination" >&"$keysIn"
    read -r -t $((10 * SCALE)) sent <&"$keysOut" || fail "the key $combination was not sent"
  done
}

# The application, its log in $T/app.log.
app=""
runApp() {  # runApp [NAME=value...]: started in the background as `app`, logging what it does
  env QT_LOGGING_RULES="App.info=true" "$@" "$BUILD/bin/zumvel" >"$T/app.log" 2>&1 &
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
PRESSED="hot key pressed"
morePresses() { [ "$(count "$PRESSED")" -gt "$1" ]; }
presses() {  # presses <n> <combination> [command before each press]: `reached` counts those the application got
  local before
  reached=0
  for press in $(seq "$1"); do
    [ $# -lt 3 ] || "${@:3}"
    before=$(count "$PRESSED")
    keys "$2"
    if waitFor 50 morePresses "$before"; then reached=$((reached + 1)); else log "press $press did not arrive"; fi
  done
}

# The desktop portal with its GlobalShortcuts.
shortcutsOffered() {
  dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
    org.freedesktop.DBus.Properties.Get string:org.freedesktop.portal.GlobalShortcuts string:version 2>/dev/null |
    grep -q uint32
}

# KWin's scripting: evaluates one expression in the compositor and prints its value.
kwin() {
  local name="zumvel-query-$(date +%s%N)"
  printf 'print("%s=" + (%s));\n' "$name" "$1" > "$T/$name.js"
  dbus-send --session --print-reply --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting.loadScript \
    string:"$T/$name.js" string:"$name" >/dev/null
  dbus-send --session --print-reply --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting.start >/dev/null
  waitFor 50 grep -q "$name=" "$T/kwin.log"
  dbus-send --session --print-reply --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting.unloadScript \
    string:"$name" >/dev/null
  grep -a -m1 "$name=" "$T/kwin.log" | sed "s/.*$name=//"
}
# The window in front as KWin tells it: "class|caption", or "none".
active() { kwin 'workspace.activeClient ? workspace.activeClient.resourceClass + "|" + workspace.activeClient.caption : "none"'; }
# The native Wayland text window of wayland_session_helper (its text-window command).
TEXT_CLASS=zumvel-test-text-window
textWindowActive() { case "$(active)" in "$TEXT_CLASS|"*) return 0 ;; esac; return 1; }
activateTextWindow() {  # as a click on it does
  kwin "(function () { var all = workspace.clientList(); for (var i = 0; i < all.length; ++i)
          if (all[i].resourceClass == \"$TEXT_CLASS\") { workspace.activeClient = all[i]; return true; }
        return false; })()" >/dev/null
}
