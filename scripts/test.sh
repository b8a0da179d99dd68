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
# slow or busy machine.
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
trap 'rm -rf "$T"' EXIT
OUTPUT=/dev/null
[ "$SANITIZE" -eq 0 ] || OUTPUT="$REPORTS/test-output.log"
set +e
# The desktop portal, installed for the Wayland session test, is started by the session bus when
# the application asks it for the colour scheme; with no backends it starts none of the desktop's
# own programs (KDE's would join the test display as another client). The Wayland session test
# runs the portals of its own.
mkdir -p "$T/no-portals"
env HOME="$T" XDG_RUNTIME_DIR="$T/run" XDG_DATA_HOME="$T/share" XDG_CACHE_HOME="$T/cache" \
  XDG_CONFIG_HOME="$T/config" XDG_DESKTOP_PORTAL_DIR="$T/no-portals" \
  timeout "$RUN_LIMIT" xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- bash scripts/test-session.sh "$BUILD" "${CTEST_ARGS[@]}" 2>&1 | grep --line-buffered -v 'Failed to set fd limit' | tee "$OUTPUT"
rc=${PIPESTATUS[0]}
set -e
# timeout's status when the limit ended the run.
if [ "$rc" -eq 124 ]; then
  echo "test.sh: the tests were stopped at their time limit of $RUN_LIMIT, before all had run;" \
    "ZUMVEL_TEST_TIME_LIMIT sets a longer one (ZUMVEL_TEST_TIME_LIMIT=90m bash scripts/test.sh)" | tee -a "$OUTPUT" >&2
fi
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
