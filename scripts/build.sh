#!/usr/bin/env bash
# Configures and builds the project into ./build (or $ZUMVEL_BUILD_DIR) with
# ccache and lld. Shared by the run and test commands.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# ccache keeps its cache outside the clone; these two let different clone
# folders share hits.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
BUILD=${ZUMVEL_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache "$@" >/dev/null
# ZUMVEL_BUILD_JOBS caps the parallel compile jobs (several builds sharing one machine);
# ZUMVEL_BUILD_TARGETS names the targets to build instead of all.
# shellcheck disable=SC2086
ninja -C "$BUILD" ${ZUMVEL_BUILD_JOBS:+-j "$ZUMVEL_BUILD_JOBS"} ${ZUMVEL_BUILD_TARGETS:-}
