# The steps of hotkey_plasma_test.sh's "installed" journey, appended to its inner.sh: the session
# is up and the helpers of inner.sh are defined. The application's desktop file is on the session's
# data path, as a package installs it, so the portal knows the application by its id.

# What kglobalaccel holds, for the log when the key fails: its components and the desktop's file.
accelState() {
  # Each component is four strings, its unique name first.
  echo "kglobalaccel's components: $(accel allMainComponents 2>&1 | grep -o 'string "[^"]*"' | awk 'NR % 4 == 1' |
    cut -d' ' -f2- | tr '\n' ' ')"
  echo "the desktop's file:"
  cat "$T/home/.config/kglobalshortcutsrc" 2>/dev/null || echo "(none)"
}
failWithState() {
  cat "$T/app.log"
  accelState
  fail "$1"
}
heldOrNot() { logged "holds the panel's key: Meta+Ctrl+Z" || logged "the desktop bound no key for the panel"; }

APP_CLASS=quorvi
seedOlderRun "$T/installed" controlCommandZ

# The panel by the key over the Wayland window: rounds of a press that brings it up, then a press
# over it that hides it. `reached` counts the rounds where both presses worked; `keyToPanel` holds
# the milliseconds from each key sent to KWin's activation of the panel.
panelActive() { local now; now=$(activeId); [ "${now%%|*}" = "$APP_CLASS" ] && [ "${now#"$APP_CLASS|"}" != "$MAIN_ID" ]; }
panelNotActive() { ! panelActive; }
rounds() {
  local sent at
  reached=0
  keyToPanel=()
  for round in $(seq "$1"); do
    textWindowToFront
    sent=$(nowMs)
    keys ctrl+super+z
    if ! waitFor 50 panelActive; then
      log "press $round brought no panel: $(active)"
      continue
    fi
    at=$(activatedSince "$sent" "$APP_CLASS" "$MAIN_ID")
    [ -z "$at" ] || keyToPanel+=($((at - sent)))
    keys ctrl+super+z
    if waitFor 50 panelNotActive; then
      reached=$((reached + 1))
    else
      log "press $round over the panel did not hide it"
    fi
  done
}

installedRun() {  # installedRun <what>: the key held, and 3 of 3 rounds
  startApp "$T/installed"
  MAIN_ID=""
  mainShown() { MAIN_ID=$(activeId); case "$MAIN_ID" in "$APP_CLASS|"*) return 0 ;; esac; return 1; }
  waitFor 300 mainShown || fail "the main window never came up: $(active)"
  MAIN_ID=${MAIN_ID#"$APP_CLASS|"}
  waitFor 300 heldOrNot || failWithState "$1: the application never said whether the desktop holds its key"
  logged "holds the panel's key: Meta+Ctrl+Z" ||
    failWithState "$1: the key is not held: $(grep -m1 "the desktop bound no key" "$T/app.log")"
  log "$1: $(grep -m1 -o "the desktop portal.*this application.*" "$T/app.log"); $(grep -m1 -o "[^]]*holds the panel's key: Meta+Ctrl+Z" "$T/app.log")"
  rounds 3
  log "$1: the key brought the panel up and hid it in $reached of 3 rounds; key to panel (ms): ${keyToPanel[*]}"
  [ "$reached" = 3 ] || failWithState "$1: the key worked in $reached of 3 rounds"
  stopApp
}

installedRun "installed, first start"
log "$(accelState | head -1)"
installedRun "installed, after a restart"
echo 0 > "$T/result"
exit 0
