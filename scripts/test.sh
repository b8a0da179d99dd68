#!/usr/bin/env bash
# Builds everything (tests and benchmarks included) and runs every test headless:
# under Xvfb with a window manager, inside a private D-Bus session with an
# unlocked test keyring, with a private HOME and XDG folders.
#   --long   also builds the fuzz targets with clang and runs each for a minute.
#   -- ARGS  passes ARGS to CTest (for example: -- -R conversation_view); with
#            ZUMVEL_TEST_GATEWAYS=0 the OpenClaw gateways are not started.
set -euo pipefail
cd "$(dirname "$0")/.."

LONG=0
CTEST_ARGS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --long) LONG=1 ;;
    --) shift; CTEST_ARGS=("$@"); break ;;
    *) echo "usage: $0 [--long] [-- <ctest arguments>]" >&2; exit 2 ;;
  esac
  shift
done

bash scripts/build.sh
bash scripts/install-openclaw-gateway.sh  # the real gateway of the OpenClaw integration tests
BUILD=${ZUMVEL_BUILD_DIR:-build}

T=$(mktemp -d /tmp/zumvel-test.XXXXXX)
mkdir -m700 "$T/run"
trap 'rm -rf "$T"' EXIT
set +e
env HOME="$T" XDG_RUNTIME_DIR="$T/run" XDG_DATA_HOME="$T/share" XDG_CACHE_HOME="$T/cache" \
  XDG_CONFIG_HOME="$T/config" \
  timeout 45m xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- bash scripts/test-session.sh "$BUILD" "${CTEST_ARGS[@]}" 2>&1 | grep --line-buffered -v 'Failed to set fd limit'
rc=${PIPESTATUS[0]}
set -e
[ "$rc" -eq 0 ] || exit "$rc"

if [ "$LONG" -eq 1 ]; then
  bash scripts/fuzz.sh 60
fi
