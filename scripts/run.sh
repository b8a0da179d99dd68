#!/usr/bin/env bash
# Builds the project and starts the application from the build folder, with its settings,
# data and autostart entry kept under build/run-profile/ (nothing lands in your own profile).
#
# While the build carries the placeholder sign-in credentials (no ZUMVEL_AUTH_CREDENTIALS_FILE
# at configure time) and ZUMVEL_AUTH_CREDENTIALS is not set, a local stand-in sign-in service
# is started on loopback and the application is pointed at it. It approves every sign-in at
# once and is for development only; it is never installed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
BUILD=${ZUMVEL_BUILD_DIR:-build}
if [ ! -x "$BUILD/bin/zumvel" ]; then
  echo "run: $BUILD/bin/zumvel was not built" >&2
  exit 1
fi

PROFILE="$PWD/$BUILD/run-profile"
mkdir -p "$PROFILE/config" "$PROFILE/data"
export XDG_CONFIG_HOME="$PROFILE/config" XDG_DATA_HOME="$PROFILE/data"

STAND_IN_PID=""
cleanup() {
  if [ -n "$STAND_IN_PID" ]; then
    kill "$STAND_IN_PID" 2>/dev/null || true
    wait "$STAND_IN_PID" 2>/dev/null || true
  fi
}
trap cleanup EXIT

compiled_file=$(sed -n 's/^ZUMVEL_AUTH_CREDENTIALS_FILE:[A-Z]*=//p' "$BUILD/CMakeCache.txt" 2>/dev/null || true)
if [ -z "${ZUMVEL_AUTH_CREDENTIALS:-}" ] && [ -z "$compiled_file" ]; then
  CREDENTIALS="$PROFILE/stand-in-credentials.plist"
  READY="$PROFILE/stand-in.out"
  rm -f "$READY"
  "$BUILD/bin/auth_stand_in" --write-credentials "$CREDENTIALS" >"$READY" 2>&1 &
  STAND_IN_PID=$!
  for _ in $(seq 1 100); do
    grep -qx ready "$READY" 2>/dev/null && break
    if ! kill -0 "$STAND_IN_PID" 2>/dev/null; then
      cat "$READY" >&2
      echo "run: the stand-in sign-in service did not start" >&2
      exit 1
    fi
    sleep 0.1
  done
  export ZUMVEL_AUTH_CREDENTIALS="$CREDENTIALS"
  echo "run: using a LOCAL STAND-IN sign-in service on loopback (development only):"
  sed -n 's/^backend /  auth backend: /p' "$READY"
  echo "run: chatting needs a model provider key (model settings) or a local Ollama."
fi

"$BUILD/bin/zumvel" "$@"
