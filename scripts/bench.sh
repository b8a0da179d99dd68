#!/usr/bin/env bash
# Builds the benchmarks optimised (Release) into ./build-bench, apart from the test command's
# Debug build whose figures mean little, and runs every one of them in a headless session like
# the tests' (Xvfb with a window manager, a private D-Bus session with the accessibility bus and
# Orca, private HOME and XDG folders). Each prints its figures with the goal beside them; the
# lines "goal ...: met / NOT met" are gathered at the end under the name of their benchmark, with
# the machine's load as that benchmark started and ended. Figures are for a quiet machine.
#   bash scripts/bench.sh [--drop-caches] [NAME...]
#     NAME...        runs only the named benchmarks (for example history_sidebar_bench).
#     --drop-caches  lets the history benchmark take its cold figures: as root it then drops the
#                    whole machine's page cache before each cold run (seven times a run), which
#                    slows everything else on the machine for a while. Without it those figures
#                    are left out.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${ZUMVEL_BENCH_BUILD_DIR:-build-bench}
ALL=$(grep -oE 'add_executable\([a-z_]+' bench/CMakeLists.txt | cut -d'(' -f2)
DROP_CACHES=0
NAMES=()
for arg; do
  case "$arg" in
    --drop-caches) DROP_CACHES=1 ;;
    -*) echo "usage: $0 [--drop-caches] [NAME...]" >&2; exit 2 ;;
    *) grep -qx "$arg" <<<"$ALL" || { echo "bench.sh: no benchmark \"$arg\"; there are: $(echo $ALL)" >&2; exit 2; }
       NAMES+=("$arg") ;;
  esac
done
if [ ${#NAMES[@]} -gt 0 ]; then
  BENCHES="${NAMES[*]}"
else
  BENCHES=$(echo $ALL)
fi
if [ "$DROP_CACHES" -eq 1 ]; then
  if [ -w /proc/sys/vm/drop_caches ]; then
    echo "bench.sh: --drop-caches: the history benchmark drops the whole machine's page cache before each cold run"
  else
    echo "bench.sh: --drop-caches needs root; the history benchmark's cold figures are left out" >&2
  fi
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
  ZUMVEL_BENCH_DROP_CACHES="$DROP_CACHES" \
  xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bash scripts/test-session.sh "$BUILD" --exec \
  bash -c 'rc=0
    load() { echo "load $(cut -d" " -f1-3 /proc/loadavg)"; }
    for bench in $BENCHES; do
      # Markers no benchmark prints: the summary files each goal line under its benchmark.
      echo "==> $bench started, $(load)"
      "$BUILD/bench/$bench" || { echo "$bench failed (exit $?)"; rc=1; }
      echo "<== $bench ended, $(load)"
      echo
    done
    exit $rc' 2>&1 | grep --line-buffered -v 'Failed to set fd limit' | tee "$LOG"
rc=${PIPESTATUS[0]}
set -e
echo "== goals (Release build in $BUILD; the whole output is in $LOG)"
echo "machine load (1, 5, 15 min) on $(nproc) CPUs: $LOAD_BEFORE before, $(cut -d' ' -f1-3 /proc/loadavg) after"
awk '/^==> /{name=$2; started=substr($0, index($0, "load ")); goals=""; next}
     /^<== /{ended=substr($0, index($0, "load "));
             printf "%s (%s as it started, %s as it ended):\n%s", name, started, ended, goals; next}
     /^goal|of the goal/{goals=goals "  " $0 "\n"}' "$LOG"
exit "$rc"
