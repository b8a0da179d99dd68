#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address sanitizer) into ./build-fuzz
# and runs each for the given number of seconds (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}

bash scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
BUILD=build-fuzz
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-O1 -g1 -fsanitize=address,fuzzer-no-link" \
  -DCMAKE_EXE_LINKER_FLAGS="-fuse-ld=lld -fsanitize=address" \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DZUMVEL_BUILD_TESTS=OFF -DZUMVEL_BUILD_BENCH=OFF -DZUMVEL_BUILD_FUZZ=ON >/dev/null
ninja -C "$BUILD"

WORK=$(mktemp -d /tmp/zumvel-fuzz.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
for target in "$BUILD"/fuzz/*_fuzz; do
  name=$(basename "$target")
  mkdir -p "$WORK/$name"
  echo "== $name: ${SECONDS_EACH}s"
  HOME="$WORK" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/share" QT_QPA_PLATFORM=offscreen \
    "$target" -max_total_time="$SECONDS_EACH" -print_final_stats=1 "$WORK/$name" fuzz/corpus/"$name" 2>&1 | tail -n 12
done
