#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address sanitizer) into ./build-fuzz
# and runs each for the given number of seconds (default 60):
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
# With targets named, only those run. ZUMVEL_FUZZ_JOBS runs that many fuzzing
# processes side by side on each target; ZUMVEL_BUILD_JOBS
# caps the parallel compile jobs. An input that fails is kept in
# build-fuzz/artifacts/, and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
shift || true

bash scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
BUILD=build-fuzz
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-O1 -g1 -fsanitize=address,fuzzer-no-link" \
  -DCMAKE_EXE_LINKER_FLAGS="-fuse-ld=lld -fsanitize=address" \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DZUMVEL_BUILD_TESTS=OFF -DZUMVEL_BUILD_BENCH=OFF -DZUMVEL_BUILD_FUZZ=ON >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for target in fuzz/corpus/*/; do
    targets+=("$(basename "$target")")
  done
fi
# shellcheck disable=SC2086
ninja -C "$BUILD" ${ZUMVEL_BUILD_JOBS:+-j "$ZUMVEL_BUILD_JOBS"} "${targets[@]}"

WORK=$(mktemp -d /tmp/zumvel-fuzz.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$BUILD/artifacts"
# The differential targets allocate much and briefly: short allocation stacks, no fill of new
# blocks and a quarantine of freed blocks of 16 MB (at the default 256 MB, new pages touched over
# and over took half the time of an input) keep the sanitizer's cost down; it still catches every
# overflow, and every use of a block after less than 16 MB of later frees.
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=5:max_malloc_fill_size=0:quarantine_size_mb=16}
for name in "${targets[@]}"; do
  target="$BUILD/fuzz/$name"
  mkdir -p "$WORK/$name"
  options=(-max_total_time="$SECONDS_EACH" -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$name-")
  if [ -f "fuzz/$name.dict" ]; then
    # A grammar target reads long inputs from its start.
    options+=(-dict="fuzz/$name.dict" -max_len=2048 -len_control=0)
  fi
  echo "== $name: ${SECONDS_EACH}s, ${ZUMVEL_FUZZ_JOBS:-1} process(es)"
  # Side by side, the processes share the corpus they grow; each stops at the first failure.
  pids=()
  for job in $(seq 1 "${ZUMVEL_FUZZ_JOBS:-1}"); do
    HOME="$WORK" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/share" QT_QPA_PLATFORM=offscreen \
      "$target" "${options[@]}" "$WORK/$name" "fuzz/corpus/$name" >"$WORK/$name.$job.log" 2>&1 &
    pids+=($!)
  done
  failed=0
  for job in $(seq 1 "${ZUMVEL_FUZZ_JOBS:-1}"); do
    if ! wait "${pids[$((job - 1))]}"; then
      failed=1
      grep -A40 -m1 "DIFFERENCE\|ERROR" "$WORK/$name.$job.log" || tail -n 40 "$WORK/$name.$job.log"
    fi
    grep -E "^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb" \
      "$WORK/$name.$job.log" || true
  done
  if [ "$failed" -eq 1 ]; then
    echo "== $name FAILED; the input is in $BUILD/artifacts/"
    exit 1
  fi
done
