#!/usr/bin/env bash
# Builds the benchmarks optimised (Release) into ./build-bench, apart from the test command's
# Debug build whose figures mean little, and runs every one of them in a headless session like
# the tests' (Xvfb with a window manager, a private D-Bus session with the accessibility bus and
# Orca, private HOME and XDG folders). Each prints its figures with the goal beside them; the
# lines "goal ...: met / NOT met" are gathered at the end, with the machine's load before and
# after (several goal lines print it too). Figures are for a quiet machine.
#   bash scripts/bench.sh [NAME...]   runs only the named benchmarks (for example
#                                     history_sidebar_bench).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${ZUMVEL_BENCH_BUILD_DIR:-build-bench}
ALL=$(grep -oE 'add_executable\([a-z_]+' bench/CMakeLists.txt | cut -d'(' -f2)
if [ $# -gt 0 ]; then
  for name; do
    grep -qx "$name" <<<"$ALL" || { echo "bench.sh: no benchmark \"$name\"; there are: $(echo $ALL)" >&2; exit 2; }
  done
  BENCHES="$*"
else
  BENCHES=$(echo $ALL)
fi

# The benchmarks need the application, its backend and helpers of the tests, not the tests.
ZUMVEL_BUILD_DIR=$BUILD ZUMVEL_BUILD_TARGETS="$BENCHES" bash scripts/build.sh -DCMAKE_BUILD_TYPE=Release

# The machine's load beside the figures: on a shared machine other work moves them.
LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
T=$(mktemp -d /tmp/zumvel-bench.XXXXXX)
mkdir -m700 "$T/run"
trap 'rm -rf "$T"' EXIT
LOG="$BUILD/bench-output.log"
set +e
env HOME="$T" XDG_RUNTIME_DIR="$T/run" XDG_DATA_HOME="$T/share" XDG_CACHE_HOME="$T/cache" \
  XDG_CONFIG_HOME="$T/config" ZUMVEL_TEST_GATEWAYS=0 BENCHES="$BENCHES" BUILD="$BUILD" \
  xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bash scripts/test-session.sh "$BUILD" --exec \
  bash -c 'rc=0
    for bench in $BENCHES; do
      echo "== $bench"
      "$BUILD/bench/$bench" || { echo "$bench failed (exit $?)"; rc=1; }
      echo
    done
    exit $rc' 2>&1 | grep --line-buffered -v 'Failed to set fd limit' | tee "$LOG"
rc=${PIPESTATUS[0]}
set -e
echo "== goals (Release build in $BUILD; the whole output is in $LOG)"
echo "machine load (1, 5, 15 min) on $(nproc) CPUs: $LOAD_BEFORE before, $(cut -d' ' -f1-3 /proc/loadavg) after"
awk '/^== /{name=$2} /^goal|of the goal/{print name ": " $0}' "$LOG"
exit "$rc"
