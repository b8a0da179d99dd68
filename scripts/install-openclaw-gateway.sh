#!/usr/bin/env bash
# Installs the OpenClaw gateway that the integration tests run against: Node 24
# (the gateway needs Node >= 24.16, newer than Debian's) and the gateway itself,
# both pinned and both from the npm registry, into a cache folder outside the
# clone so that later runs reuse them. Quick when already installed.
#   ZUMVEL_CACHE   the cache folder (default /var/tmp/zumvel-cache)
set -euo pipefail

NODE_VERSION=24.21.0
OPENCLAW_VERSION=2026.9.6
CACHE=${ZUMVEL_CACHE:-/var/tmp/zumvel-cache}
NODE_DIR="$CACHE/node24"
GATEWAY_DIR="$CACHE/gw"
NODE_BIN="$NODE_DIR/node_modules/node/bin"
GATEWAY_ENTRY="$GATEWAY_DIR/node_modules/openclaw/openclaw.mjs"

installed_version() {  # <package folder>
  [ -f "$1/package.json" ] || return 0
  sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$1/package.json" | head -n1
}

if [ "$(installed_version "$NODE_DIR/node_modules/node")" = "$NODE_VERSION" ] && [ -x "$NODE_BIN/node" ] &&
   [ "$(installed_version "$GATEWAY_DIR/node_modules/openclaw")" = "$OPENCLAW_VERSION" ] && [ -f "$GATEWAY_ENTRY" ]; then
  exit 0
fi

if ! command -v npm >/dev/null; then
  echo "install-openclaw-gateway: npm is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

# One installer at a time: parallel test runs share the cache.
mkdir -p "$CACHE"
exec 9>"$CACHE/.install.lock"
flock 9

export npm_config_audit=false npm_config_fund=false npm_config_update_notifier=false
# Node's own builds, as the pinned one below, trust only the certificate authorities they carry,
# where Debian's Node trusts the system's: behind a proxy that inspects TLS, whose authority the
# system trusts, npm would refuse the registry once it runs under the pinned Node. npm under either
# Node is given the system's authorities as well, unless the user named certificates of their own.
SYSTEM_CERTIFICATES=/etc/ssl/certs/ca-certificates.crt
if [ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -r "$SYSTEM_CERTIFICATES" ]; then
  export NODE_EXTRA_CA_CERTS=$SYSTEM_CERTIFICATES
fi
if [ "$(installed_version "$NODE_DIR/node_modules/node")" != "$NODE_VERSION" ] || [ ! -x "$NODE_BIN/node" ]; then
  echo "install-openclaw-gateway: installing node@$NODE_VERSION into $NODE_DIR"
  mkdir -p "$NODE_DIR"
  (cd "$NODE_DIR" && { [ -f package.json ] || npm init -y >/dev/null; } &&
    npm install --no-save --loglevel=error "node@$NODE_VERSION" >/dev/null)
fi

# npm must run under Node 24 from here on: the gateway's install scripts check it. npm finds its
# machine-wide settings (a proxy, a registry mirror, a cafile) beside the Node it runs under, unless
# its own installation names them (as Debian's does): they are kept where the system's Node has them.
npm_config_globalconfig=$(npm config get globalconfig)
export npm_config_globalconfig
export PATH="$NODE_BIN:$PATH"
if [ "$(installed_version "$GATEWAY_DIR/node_modules/openclaw")" != "$OPENCLAW_VERSION" ] || [ ! -f "$GATEWAY_ENTRY" ]; then
  echo "install-openclaw-gateway: installing openclaw@$OPENCLAW_VERSION into $GATEWAY_DIR"
  mkdir -p "$GATEWAY_DIR"
  (cd "$GATEWAY_DIR" && { [ -f package.json ] || npm init -y >/dev/null; } &&
    npm install --no-save --loglevel=error "openclaw@$OPENCLAW_VERSION" >/dev/null)
fi

"$NODE_BIN/node" --version >/dev/null
[ -f "$GATEWAY_ENTRY" ] || { echo "install-openclaw-gateway: $GATEWAY_ENTRY is missing" >&2; exit 1; }
