#!/usr/bin/env bash
# Builds everything (tests and benchmarks included) and runs every test headless:
# under Xvfb with a window manager, inside a private D-Bus session with an
# unlocked test keyring, with a private HOME and XDG folders.
#   --long      also builds the fuzz targets with clang and runs each for a minute.
#   --sanitize  builds into ./build-sanitize with AddressSanitizer and UBSan (benchmarks left
#               out) and runs the tests there, each with a longer time limit. The reports of
#               both, of every process the tests start, go to build-sanitize/sanitizer-reports/
#               (the run's output is kept there as test-output.log). Either stops the process
#               that hit it. At the end the reports are listed, and any report fails the run.
#               Leaks are not reported: Qt and the application's singletons live until exit.
#   -- ARGS     passes ARGS to CTest (for example: -- -R conversation_view); with
#               ZUMVEL_TEST_GATEWAYS=0 the OpenClaw gateways are not started.
# The tests' run (not the build) ends after 45 minutes (150 with --sanitize), and says so:
# ZUMVEL_TEST_TIME_LIMIT sets another limit, as `timeout` reads it (90m, 2h, 0 for none), for a
# slow or busy machine. A run that leaves anything behind (a process, a file in /tmp) fails, and
# its end names and removes what was left.
set -euo pipefail
cd "$(dirname "$0")/.."

LONG=0
SANITIZE=0
CTEST_ARGS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --long) LONG=1 ;;
    --sanitize) SANITIZE=1 ;;
    --) shift; CTEST_ARGS=("$@"); break ;;
    *) echo "usage: $0 [--long] [--sanitize] [-- <ctest arguments>]" >&2; exit 2 ;;
  esac
  shift
done

RUN_LIMIT=45m
[ "$SANITIZE" -eq 0 ] || RUN_LIMIT=150m
RUN_LIMIT=${ZUMVEL_TEST_TIME_LIMIT:-$RUN_LIMIT}
# A limit timeout cannot read would end the run only after the build.
if ! timeout "$RUN_LIMIT" true 2>/dev/null; then
  echo "test.sh: ZUMVEL_TEST_TIME_LIMIT=$RUN_LIMIT is not a duration (90m, 2h, 0 for none)" >&2
  exit 2
fi
if [ "$SANITIZE" -eq 1 ]; then
  export ZUMVEL_BUILD_DIR=${ZUMVEL_BUILD_DIR:-build-sanitize}
  SAN_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer"
  # g++'s UBSan runtime, loaded as a shared library beside ASan's, writes to standard error
  # whatever its log_path says; linked in statically it honours it.
  SAN_LINK="-fuse-ld=lld -fsanitize=address,undefined -static-libubsan"
  # The sanitized code runs a few times slower: each test gets this long instead of 120 s.
  bash scripts/build.sh -DCMAKE_CXX_FLAGS="$SAN_FLAGS" -DCMAKE_C_FLAGS="$SAN_FLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="$SAN_LINK" -DCMAKE_SHARED_LINKER_FLAGS="$SAN_LINK" \
    -DCMAKE_MODULE_LINKER_FLAGS="$SAN_LINK" -DZUMVEL_BUILD_BENCH=OFF -DZUMVEL_TEST_TIMEOUT=600
  REPORTS="$PWD/$ZUMVEL_BUILD_DIR/sanitizer-reports"
  rm -rf "$REPORTS"
  mkdir -p "$REPORTS"
  # The reports go to files, so that those of the programs the tests start (the backend,
  # helper clients), whose output the tests read or drop, are seen too.
  export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:log_path=$REPORTS/asan"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$REPORTS/ubsan"
else
  bash scripts/build.sh
fi
bash scripts/install-openclaw-gateway.sh  # the real gateway of the OpenClaw integration tests
BUILD=${ZUMVEL_BUILD_DIR:-build}
# The tests' terminals (GNOME Terminal starts in no other) and the application's texts need a UTF-8
# locale. A login without one (a machine whose installer set none, /etc/default/locale empty) has
# POSIX: the tests then run in C.UTF-8, which every Debian system has.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
  unset LC_ALL
  export LANG=C.UTF-8
fi

T=$(mktemp -d /tmp/zumvel-test.XXXXXX)
mkdir -m700 "$T/run"
mkdir "$T/tmp"
WATCHER=""
trap '[ -z "$WATCHER" ] || kill "$WATCHER" 2>/dev/null; rm -rf "$T"' EXIT

# What the run leaves behind. Every program of the run has ZUMVEL_TEST_RUN=$T in its environment,
# and TMPDIR=$T/tmp unless it was given a folder of its own: what honours TMPDIR writes there, and
# whatever is still there after the run was left by it. Some write to /tmp itself: X servers (their
# locks and sockets), the session-manager library (its sockets), whatever ignores TMPDIR. While the
# run lasts, each such file that one of its processes names (an X lock holds its server's process
# id), listens on or holds open is noted with its inode; one still there as it was noted, once its
# process has ended, was left by the run. Other runs on the machine make their own files
# meanwhile, some of them left behind; none is this run's.
run_pids() {
  local environ pid
  for environ in $(grep -lzxF "ZUMVEL_TEST_RUN=$T" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$WATCHER" ] || [ "$pid" = "$BASHPID" ] || echo "$pid"
  done
}
# "path pid" for each file in /tmp, outside the run's own folder, that a process of the run holds:
# an X lock naming it, a socket it listens on or a file it has open. Builtins where it can: under
# load, each program started costs the watcher time in which a short-lived server comes and goes.
held_files() {
  local pids lock pid
  local -A runs=()
  pids=$(run_pids)
  [ -n "$pids" ] || return 0
  for pid in $pids; do runs[$pid]=1; done
  for lock in /tmp/.X*-lock; do
    pid=""
    { read -r pid <"$lock"; } 2>/dev/null || true
    [[ $pid =~ ^[0-9]+$ ]] && [ -n "${runs[$pid]:-}" ] && echo "$lock $pid"
  done
  {
    # shellcheck disable=SC2046
    find $(printf '/proc/%s/fd ' $pids) -mindepth 1 \( -lname 'socket:*' -o -lname '/tmp/*' \) \
      -printf '%h %l\n' 2>/dev/null
    echo "sockets:"
    cat /proc/net/unix
  } | awk -v run="$T/" '
    $0 == "sockets:" { sockets = 1; next }
    !sockets { split($1, at, "/"); pid = at[3]
               if ($2 ~ /^socket:/) { gsub(/[^0-9]/, "", $2); socket[$2] = pid }
               else if (index($2, run) != 1 && $0 !~ / \(deleted\)$/) print $2, pid
               next }
    ($7 in socket) && $8 ~ /^\/tmp\// && index($8, run) != 1 { print $8, socket[$7] }
  '
}
# Files that were there before the run (the output it was sent to, a stale lock naming a process
# id used again) are not its own; where the file system keeps no birth time, only sockets and X
# locks, which their servers make anew, are taken.
note_process_files() {
  local file pid inode born
  local -A noted=()
  while :; do
    while read -r file pid; do
      read -r inode born < <(stat -c '%i %W' "$file" 2>/dev/null) || continue
      [ -z "${noted[$file:$inode]:-}" ] || continue
      if ! [[ $born =~ ^[1-9][0-9]*$ ]]; then
        [ -S "$file" ] || [[ $file == /tmp/.X*-lock ]] || continue
      elif [ "$born" -lt "$RUN_STARTED" ]; then
        continue
      fi
      noted[$file:$inode]=1
      echo "$file $pid $inode"
    done < <(held_files)
    sleep 0.5
  done >"$T/process-files"
}
# Lists (and ends or removes) what the run left; false when it left anything.
left_nothing() {
  local file pid inode left=() running=""
  # A run ended at its time limit takes a few seconds to wind its sessions down.
  for _ in $(seq 100); do
    running=$(run_pids)
    [ -n "$running" ] || break
    sleep 0.1
  done
  if [ -n "$running" ]; then
    for pid in $running; do
      left+=("process $pid ($(cat "/proc/$pid/cmdline" 2>/dev/null | tr '\0' ' ')), still running after the run")
    done
    # shellcheck disable=SC2086
    kill -KILL $running 2>/dev/null
    sleep 0.5
  fi
  kill "$WATCHER" 2>/dev/null
  wait "$WATCHER" 2>/dev/null
  WATCHER=""
  while read -r file pid inode; do
    [ ! -d "/proc/$pid" ] && [ "$(stat -c %i "$file" 2>/dev/null)" = "$inode" ] || continue
    left+=("$file, of process $pid, which has ended")
    rm -f "$file"
  done < <(sort -u "$T/process-files" 2>/dev/null)
  while IFS= read -r -d '' file; do
    left+=("$file, in the run's TMPDIR (/tmp for the programs of the run)")
  done < <(find "$T/tmp" -mindepth 1 -maxdepth 1 -print0)
  [ ${#left[@]} -gt 0 ] || return 0
  echo "test.sh: the tests left behind:"
  printf '  %s\n' "${left[@]}"
  return 1
}
RUN_STARTED=$(date +%s)
note_process_files &
WATCHER=$!
OUTPUT=/dev/null
[ "$SANITIZE" -eq 0 ] || OUTPUT="$REPORTS/test-output.log"
set +e
# The desktop portal, installed for the Wayland session test, is started by the session bus when
# the application asks it for the colour scheme; with no backends it starts none of the desktop's
# own programs (KDE's would join the test display as another client). The Wayland session test
# runs the portals of its own.
mkdir -p "$T/no-portals"
env HOME="$T" XDG_RUNTIME_DIR="$T/run" XDG_DATA_HOME="$T/share" XDG_CACHE_HOME="$T/cache" \
  XDG_CONFIG_HOME="$T/config" XDG_DESKTOP_PORTAL_DIR="$T/no-portals" TMPDIR="$T/tmp" ZUMVEL_TEST_RUN="$T" \
  timeout "$RUN_LIMIT" xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- bash scripts/test-session.sh "$BUILD" "${CTEST_ARGS[@]}" 2>&1 | grep --line-buffered -v 'Failed to set fd limit' | tee "$OUTPUT"
rc=${PIPESTATUS[0]}
# timeout's status when the limit ended the run.
if [ "$rc" -eq 124 ]; then
  echo "test.sh: the tests were stopped at their time limit of $RUN_LIMIT, before all had run;" \
    "ZUMVEL_TEST_TIME_LIMIT sets a longer one (ZUMVEL_TEST_TIME_LIMIT=90m bash scripts/test.sh)" | tee -a "$OUTPUT" >&2
fi
if ! left_nothing >"$T/left"; then
  [ "$rc" -ne 0 ] || rc=1
fi
tee -a "$OUTPUT" <"$T/left"
set -e
if [ "$SANITIZE" -eq 1 ]; then
  found=0
  for report in "$REPORTS"/asan.*; do
    [ -f "$report" ] || continue
    found=1
    echo "== AddressSanitizer report $report =="
    cat "$report"
  done
  # One line per place, however many processes met it; a report that reached the output
  # anyway counts as well.
  ubsan=$({ cat "$REPORTS"/ubsan.* 2>/dev/null; cat "$OUTPUT"; } | { grep -a 'runtime error:' || true; } |
    sed -E 's/address 0x[0-9a-f]+/address …/' | sort | uniq -c)
  if [ -n "$ubsan" ]; then
    found=1
    echo "== UBSan reports (count, place and kind; the stacks are in $REPORTS/ubsan.*) =="
    echo "$ubsan"
  fi
  if [ "$found" -eq 1 ]; then
    [ "$rc" -ne 0 ] || rc=1
  else
    echo "sanitizers: no reports"
  fi
fi
[ "$rc" -eq 0 ] || exit "$rc"

if [ "$LONG" -eq 1 ]; then
  bash scripts/fuzz.sh 60
fi
