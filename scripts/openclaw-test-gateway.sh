#!/usr/bin/env bash
# Starts and stops the real OpenClaw gateways that the integration tests talk to:
# one ordinary gateway and one that does not approve new devices by itself (for
# the pairing tests), each with its own HOME, configuration file and free port,
# both served by one fake model server of ours. Everything binds to 127.0.0.1.
#
#   openclaw-test-gateway.sh start <state folder> <fake model program>
#       Installs what is missing (scripts/install-openclaw-gateway.sh), starts the
#       gateways, waits until both are ready and have answered a first agent turn
#       (bounded: ZUMVEL_OPENCLAW_READY_LIMIT_S, 240 s) and writes "<state>/env",
#       export lines for the tests' environment variables (the gateways, and the
#       program that runs them, for tests that start one of their own).
#   openclaw-test-gateway.sh stop <state folder>
#       Stops every process that start recorded, by process id.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
CACHE=${ZUMVEL_CACHE:-/var/tmp/zumvel-cache}
NODE="$CACHE/node24/node_modules/node/bin/node"
ENTRY="$CACHE/gw/node_modules/openclaw/openclaw.mjs"
READY_LIMIT_S=${ZUMVEL_OPENCLAW_READY_LIMIT_S:-240}

usage() { echo "usage: $0 start <state folder> <fake model program> | stop <state folder>" >&2; exit 2; }

# A free loopback port P whose neighbours up to P+10 are free as well: the gateway
# derives further ports from its own.
free_port() {
  "$NODE" -e '
    const net = require("net");
    const tryBind = (port) => new Promise((ok) => {
      const s = net.createServer(); s.once("error", () => ok(false));
      s.listen(port, "127.0.0.1", () => s.close(() => ok(true))); });
    (async () => {
      for (let i = 0; i < 200; i++) {
        const base = 20000 + 120 * Math.floor(Math.random() * 300);
        let free = true;
        for (let p = base; p <= base + 10 && free; p++) free = await tryBind(p);
        if (free) { console.log(base); return; }
      }
      process.exit(1);
    })();'
}

# Node's compile cache and the gateway's own temporary files go with its home (TMPDIR).
gateway_env() {  # <home>
  echo "HOME=$1 TMPDIR=$1/tmp NO_COLOR=1 OPENCLAW_DISABLE_BONJOUR=1 OPENCLAW_NO_RESPAWN=1 OPENCLAW_SKIP_CHANNELS=1 OPENCLAW_NO_AUTO_UPDATE=1" \
       "OPENCLAW_EXEC_SHELL_SNAPSHOT=0 OPENCLAW_SKIP_CRON=1"
}

write_config() {  # <home> <port> <token> <model port> <auto-approve local devices: true|false>
  mkdir -p "$1/.openclaw" "$1/work" "$1/tmp"
  cat >"$1/.openclaw/openclaw.json" <<JSON
{ "gateway": { "mode": "local", "port": $2, "bind": "loopback",
    "auth": { "mode": "token", "token": "$3" },
    "nodes": { "pairing": { "autoApproveLocal": $5 } },
    "http": { "endpoints": { "responses": { "enabled": true } } } },
  "update": { "checkOnStart": false }, "discovery": { "mdns": { "mode": "off" } },
  "agents": { "defaults": { "workspace": "$1/work",
      "model": { "primary": "fake/fake-model" }, "heartbeat": { "every": "0m" } } },
  "models": { "mode": "replace", "catalogRefresh": { "enabled": false },
    "providers": { "fake": { "baseUrl": "http://127.0.0.1:$4/v1", "apiKey": "fake-local",
      "api": "openai-completions",
      "models": [ { "id": "fake-model", "name": "Fake Model", "reasoning": false, "input": ["text", "image"],
        "cost": {"input":0,"output":0,"cacheRead":0,"cacheWrite":0}, "contextWindow": 128000, "maxTokens": 4096 } ] } } },
  "logging": { "file": "$1/openclaw-gateway.log" } }
JSON
  # The command line of this gateway, for tests that approve devices with it.
  cat >"$1/openclaw-cli" <<SH
#!/usr/bin/env bash
exec env $(gateway_env "$1") "$NODE" "$ENTRY" "\$@"
SH
  chmod +x "$1/openclaw-cli"
}

start_gateway() {  # <home> <port>
  # shellcheck disable=SC2046
  env $(gateway_env "$1") "$NODE" "$ENTRY" gateway --port "$2" >"$1/gateway.out" 2>&1 </dev/null &
  echo $! >"$1/gateway.pid"
  echo "$2" >"$1/gateway.port"
}

wait_ready() {  # <home> <deadline in seconds since epoch>
  local pid; pid=$(cat "$1/gateway.pid")
  while :; do
    sed 's/\x1b\[[0-9;]*m//g' "$1/gateway.out" 2>/dev/null | grep -q '\[gateway\] ready' && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "openclaw-test-gateway: the gateway in $1 exited early:" >&2; tail -n 30 "$1/gateway.out" >&2; return 2
    fi
    if [ "$(date +%s)" -ge "$2" ]; then
      echo "openclaw-test-gateway: the gateway in $1 was not ready within ${READY_LIMIT_S}s:" >&2
      tail -n 30 "$1/gateway.out" >&2; return 1
    fi
    sleep 0.25
  done
}

# On a loaded machine a gateway may give up on its own start (its watchdogs allow a few
# seconds), and the port found free for it may have been taken by another program before it
# bound it; one that ended so is started again on a port found free now, twice at most, within
# the same deadline. The port it runs on is in <home>/gateway.port.
ready_or_restarted() {  # <home> <deadline in seconds since epoch>
  local attempt rc port
  for attempt in 1 2 3; do
    rc=0
    wait_ready "$1" "$2" || rc=$?
    if [ "$rc" -ne 2 ] || [ "$attempt" -eq 3 ]; then return "$rc"; fi
    port=$(free_port)
    echo "openclaw-test-gateway: starting the gateway in $1 again, on port $port" >&2
    sed -i -E "s/(\{ \"gateway\": \{ \"mode\": \"local\", \"port\": )[0-9]+/\1$port/" "$1/.openclaw/openclaw.json"
    start_gateway "$1" "$port"
  done
}

# One agent turn through the gateway's HTTP endpoint, answered by the fake model. A fresh gateway
# makes and checks its agent's database at its first turn, and beside other work the first turns
# of a test run then waited a minute or more for it, all at once: that is done here, before the
# tests, within the same deadline. Prints the gateway's error when the turn fails.
warm_up() {  # <home> <deadline in seconds since epoch>
  local port token left
  port=$(cat "$1/gateway.port")
  token=$(sed -n 's/.*"auth": { "mode": "token", "token": "\([^"]*\)".*/\1/p' "$1/.openclaw/openclaw.json")
  left=$(( $2 - $(date +%s) ))
  [ "$left" -gt 0 ] || left=1
  "$NODE" -e '
    const [port, token, seconds] = process.argv.slice(1);
    fetch(`http://127.0.0.1:${port}/v1/responses`, {
      method: "POST",
      headers: { "Authorization": `Bearer ${token}`, "Content-Type": "application/json",
                 "x-openclaw-session-key": "test-run-warm-up" },
      body: JSON.stringify({ model: "agent:main", input: "warm up" }),
      signal: AbortSignal.timeout(seconds * 1000),
    }).then(async (answer) => {
      if (!answer.ok) { console.error(`HTTP ${answer.status}: ${(await answer.text()).slice(0, 300)}`); process.exit(1); }
    }).catch((error) => { console.error(String(error)); process.exit(1); });' "$port" "$token" "$left"
}

any_alive() {  # <pid>...
  local pid
  for pid; do kill -0 "$pid" 2>/dev/null && return 0; done
  return 1
}

# A gateway keeps its state's lock files in /tmp/openclaw-state-locks-<uid> whatever TMPDIR says,
# each named by the first 8 hex digits of the SHA-256 of its database's path, and leaves them at
# its end: they go with the gateway, which no longer runs.
remove_state_locks() {  # <gateway home>
  local hash
  hash=$(printf %s "$(realpath -m "$1")/.openclaw/state/openclaw.sqlite" | sha256sum | cut -c1-8)
  rm -f "/tmp/openclaw-state-locks-$(id -u)"/*."$hash".lock.sqlite
}

stop_all() {  # <state folder>
  local f home pids=()
  for f in "$1"/*.pid "$1"/*/gateway.pid; do
    [ -f "$f" ] || continue
    pids+=("$(cat "$f")"); rm -f "$f"
  done
  if [ ${#pids[@]} -gt 0 ]; then
    kill -TERM "${pids[@]}" 2>/dev/null || true
    # A gateway shuts down in well under a second but its process may linger after that.
    for _ in $(seq 60); do any_alive "${pids[@]}" || break; sleep 0.05; done
    kill -KILL "${pids[@]}" 2>/dev/null || true
  fi
  for home in "$1"/*/; do
    [ ! -d "$home/.openclaw" ] || remove_state_locks "$home"
  done
}

case "${1:-}" in
  start)
    [ $# -eq 3 ] || usage
    STATE=$2; FAKE_MODEL=$3
    bash "$HERE/install-openclaw-gateway.sh"
    mkdir -p "$STATE"; STATE=$(cd "$STATE" && pwd)
    started=$(date +%s)

    "$FAKE_MODEL" "$STATE/model.port" >"$STATE/model.out" 2>&1 </dev/null &
    echo $! >"$STATE/model.pid"
    for _ in $(seq 100); do [ -s "$STATE/model.port" ] && break; sleep 0.05; done
    [ -s "$STATE/model.port" ] || { echo "openclaw-test-gateway: the fake model server did not start" >&2; stop_all "$STATE"; exit 1; }
    MODEL_PORT=$(cat "$STATE/model.port")

    MAIN="$STATE/main"; PAIRING="$STATE/pairing"
    MAIN_PORT=$(free_port); PAIRING_PORT=$(free_port)
    while [ $((PAIRING_PORT > MAIN_PORT ? PAIRING_PORT - MAIN_PORT : MAIN_PORT - PAIRING_PORT)) -lt 120 ]; do
      PAIRING_PORT=$(free_port)
    done
    MAIN_TOKEN="main-token-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
    PAIRING_TOKEN="pairing-token-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
    write_config "$MAIN" "$MAIN_PORT" "$MAIN_TOKEN" "$MODEL_PORT" true
    write_config "$PAIRING" "$PAIRING_PORT" "$PAIRING_TOKEN" "$MODEL_PORT" false
    start_gateway "$MAIN" "$MAIN_PORT"
    start_gateway "$PAIRING" "$PAIRING_PORT"
    deadline=$(( $(date +%s) + READY_LIMIT_S ))
    if ! ready_or_restarted "$MAIN" "$deadline" || ! ready_or_restarted "$PAIRING" "$deadline"; then
      stop_all "$STATE"; exit 1
    fi
    ready=$(( $(date +%s) - started ))
    warm_up "$MAIN" "$deadline" & WARM_MAIN=$!
    warm_up "$PAIRING" "$deadline" & WARM_PAIRING=$!
    if ! wait "$WARM_MAIN" || ! wait "$WARM_PAIRING"; then
      echo "openclaw-test-gateway: a gateway's first agent turn failed" >&2; stop_all "$STATE"; exit 1
    fi
    MAIN_PORT=$(cat "$MAIN/gateway.port"); PAIRING_PORT=$(cat "$PAIRING/gateway.port")
    cat >"$STATE/env" <<ENV
export ZUMVEL_OPENCLAW_GATEWAY_URL=ws://127.0.0.1:$MAIN_PORT
export ZUMVEL_OPENCLAW_GATEWAY_HOME=$MAIN
export ZUMVEL_OPENCLAW_PAIRING_GATEWAY_URL=ws://localhost:$PAIRING_PORT
export ZUMVEL_OPENCLAW_PAIRING_GATEWAY_HOME=$PAIRING
export ZUMVEL_OPENCLAW_PAIRING_GATEWAY_CLI=$PAIRING/openclaw-cli
export ZUMVEL_OPENCLAW_NODE=$NODE
export ZUMVEL_OPENCLAW_ENTRY=$ENTRY
ENV
    echo "openclaw-test-gateway: ready after ${ready}s, first agent turns done after $(( $(date +%s) - started ))s" \
      "(ports $MAIN_PORT, $PAIRING_PORT)"
    ;;
  stop)
    [ $# -eq 2 ] || usage
    [ -d "$2" ] && stop_all "$2"
    ;;
  *) usage ;;
esac
