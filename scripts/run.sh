#!/usr/bin/env bash
# Builds the project and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
BUILD=${ZUMVEL_BUILD_DIR:-build}
if [ -x "$BUILD/bin/zumvel" ]; then
  exec "$BUILD/bin/zumvel" "$@"
fi
echo "Built the libraries. The application's windows do not exist yet, so there is nothing to start."
