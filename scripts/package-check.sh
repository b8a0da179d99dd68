#!/usr/bin/env bash
# The Debian package on a clean system of its release (Debian 12 or 13), as a user installing it
# meets it: apt installs it into a fresh root of that release (debootstrap minbase, apt's default
# settings, so recommendations too) and pulls in a CJK font with it, every library of its programs
# resolves there, the installed program starts headless (Xvfb inside the root, no network but
# loopback), shows its first window, starts its backend and ends cleanly at SIGTERM; then the
# release's own lintian, installed into the root only after all that, says nothing of it.
#   package-check.sh [--release R] [PACKAGE.deb]
#     PACKAGE.deb   a package of scripts/package.sh; its release is the one its version names
#                   (~deb12, ~deb13)
#     --release R   without a package, builds one for release R (12, 13, bookworm or trixie; this
#                   machine's by default) with scripts/package.sh and checks it
# Needs root (debootstrap, chroot, mounts) and Debian's package mirror. The roots and downloaded
# packages are cached as scripts/debian-root.sh says: each run installs into a throw-away overlay
# of the release's minimal root, so the cached root stays clean and reruns download little.
# A screenshot of the first window is left beside the package (package-check-screen-debian<N>.png).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-root.sh

fail() { debian_root_fail "$@"; }
step() { debian_root_step "$@"; }
in_root() { debian_in_root "$@"; }

# The part that runs in a mount and process namespace of its own: every mount and every process
# started in the root (Xvfb, the application, daemons a package's scripts start) ends with it.
if [ "${1:-}" = "--in-namespace" ]; then
  debian_release "$2"
  deb=$3
  WORK=$4
  debian_root_base
  debian_root_mount "$WORK"
  ROOT=$DEBIAN_ROOT
  # The ordinary user the program runs as.
  in_root useradd -m -s /bin/sh tester

  step "apt-get update"
  in_root apt-get update -qq
  in_root dpkg-query -W -f='${Status}\n' fonts-noto-cjk 2>/dev/null | grep -q "install ok installed" &&
    fail "the clean root already has fonts-noto-cjk"

  step "apt-get install ./$(basename "$deb")"
  cp "$deb" "$ROOT/tmp/"
  in_root apt-get install -y -q "./tmp/$(basename "$deb")" >"$WORK/apt.log" 2>&1 || {
    cat "$WORK/apt.log"
    fail "apt could not install the package"
  }
  grep -E "^[0-9]+ upgraded, [0-9]+ newly installed" "$WORK/apt.log"
  in_root dpkg-query -W -f='${Status} ${Version}\n' zumvel
  # The font came with the package (installed automatically), not by hand.
  font=$(in_root dpkg-query -W -f='${Status}\n' fonts-noto-cjk 2>/dev/null || true)
  [ "$font" = "install ok installed" ] || fail "fonts-noto-cjk was not installed with the package"
  # The list is read whole first: under pipefail, grep -q leaving at the first match would end a
  # pipe's writer with SIGPIPE and fail the check on its own race.
  auto=$(in_root apt-mark showauto)
  grep -qx fonts-noto-cjk <<<"$auto" || fail "fonts-noto-cjk is not marked as pulled in"
  ls "$ROOT"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc >/dev/null || fail "no CJK font file"
  echo "font: fonts-noto-cjk $(in_root dpkg-query -W -f='${Version}' fonts-noto-cjk), pulled in by zumvel"

  [ -f "$ROOT/usr/share/man/man1/zumvel.1.gz" ] || fail "no manual page at /usr/share/man/man1/zumvel.1.gz"
  in_root ldd /usr/lib/zumvel/zumvel /usr/lib/zumvel/backend/zumvel-backend/zumvel-backend >"$WORK/ldd.log" 2>&1 ||
    fail "ldd failed: $(cat "$WORK/ldd.log")"
  ! grep "not found" "$WORK/ldd.log" || fail "libraries are missing in the clean root"
  echo "libraries: every one of both programs resolves"

  # Only now the tools of the start check, so that they cannot have supplied anything the
  # package needed.
  step "apt-get install xvfb x11-utils (for the start check only)"
  in_root apt-get install -y -q --no-install-recommends xvfb x11-utils >"$WORK/apt-tools.log" 2>&1 || {
    cat "$WORK/apt-tools.log"
    fail "apt could not install xvfb"
  }

  step "start /usr/bin/zumvel headless as an ordinary user"
  cat >"$ROOT/tmp/start-check.sh" <<'START'
set -u
shownWindow() {  # a window of the program's class that is on screen
  local id
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/\("quorvi" "quorvi"\)/ {print $1}'); do
    xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" && { echo "$id"; return 0; }
  done
  return 1
}
export HOME=/home/tester XDG_RUNTIME_DIR=/tmp/run-tester QT_LOGGING_RULES=App.info=true
mkdir -p -m 700 "$XDG_RUNTIME_DIR" /tmp/fb
exec 3>/tmp/display
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -fbdir /tmp/fb >/tmp/xvfb.log 2>&1 &
for _ in $(seq 100); do [ -s /tmp/display ] && break; sleep 0.1; done
[ -s /tmp/display ] || { cat /tmp/xvfb.log; echo "Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -n 1 /tmp/display)
zumvel >/tmp/app.log 2>&1 &
app=$!
shown=0
for _ in $(seq 600); do
  shownWindow >/dev/null && { shown=1; break; }
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
[ "$shown" -eq 1 ] || { cat /tmp/app.log; echo "the installed program showed no window"; exit 1; }
echo "window: $(xwininfo -id "$(shownWindow)" | grep -E 'Window id|Map State' | tr -s ' ' | tr '\n' ' ')"
for _ in $(seq 600); do
  grep -q "Bundled backend started" /tmp/app.log && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
grep -q "Bundled backend started" /tmp/app.log || { cat /tmp/app.log; echo "the backend did not start"; exit 1; }
grep -m 1 "Bundled backend started" /tmp/app.log
cp /tmp/fb/Xvfb_screen0 /tmp/screen.xwd
kill -TERM "$app"
wait "$app"
code=$?
[ "$code" -eq 0 ] || { cat /tmp/app.log; echo "the program ended with $code at SIGTERM"; exit 1; }
echo "exit: 0 at SIGTERM"
START
  # A network namespace with loopback alone: the program and its backend talk over loopback, and
  # nothing it does reaches further.
  unshare --net sh -c 'ip link set lo up && exec chroot --userspec=tester:tester "$1" \
    env -i PATH=/usr/bin:/bin LANG=C.UTF-8 sh /tmp/start-check.sh' _ "$ROOT" ||
    fail "the installed program did not start and end cleanly"
  cp "$ROOT/tmp/screen.xwd" "$WORK/screen.xwd" 2>/dev/null || true

  # The release's own lintian, as an ordinary user (as root it warns of that), once the package's
  # checks are done, so that nothing it pulls in could have served the package.
  step "lintian of Debian $DEBIAN_VERSION"
  in_root apt-get install -y -q --no-install-recommends lintian >"$WORK/apt-lintian.log" 2>&1 || {
    cat "$WORK/apt-lintian.log"
    fail "apt could not install lintian"
  }
  chmod 644 "$ROOT/tmp/$(basename "$deb")"
  chroot --userspec=tester:tester "$ROOT" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME=/home/tester \
    lintian --display-info --tag-display-limit 0 "/tmp/$(basename "$deb")" >"$WORK/lintian.log" 2>&1 || true
  in_root dpkg-query -W -f='lintian ${Version}\n' lintian
  exit 0
fi

RELEASE=""
PACKAGE=""
while [ $# -gt 0 ]; do
  case "$1" in
    --release) RELEASE=$2; shift ;;
    -*) echo "usage: $0 [--release 12|13] [PACKAGE.deb]" >&2; exit 2 ;;
    *) PACKAGE=$1 ;;
  esac
  shift
done
[ "$(id -u)" -eq 0 ] || fail "run as root: it bootstraps a Debian root and installs into it with chroot"
bash scripts/install-deps.sh >&2
started=$(date +%s)

if [ -n "$PACKAGE" ]; then
  deb=$(realpath "$PACKAGE")
  [ -f "$deb" ] || fail "no package at $deb"
  # The release the package was built for, as its version says.
  built_for=$(dpkg-deb -f "$deb" Version | sed -nE 's/.*~deb([0-9]+)$/\1/p')
  [ -n "$built_for" ] || fail "the package's version names no release (~deb12, ~deb13)"
  [ -z "$RELEASE" ] || { debian_release "$RELEASE" && [ "$DEBIAN_VERSION" = "$built_for" ]; } ||
    fail "the package is built for Debian $built_for, not $RELEASE"
  debian_release "$built_for"
else
  debian_release "${RELEASE:-$(debian_machine_suite)}"
  step "scripts/package.sh --release $DEBIAN_SUITE"
  deb=$(realpath "$(bash scripts/package.sh --release "$DEBIAN_SUITE" | tail -n 1)")
  [ -f "$deb" ] || fail "no package at $deb"
fi
echo "package: $deb (Debian $DEBIAN_VERSION)"
debian_root_base

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zumvel-package-check.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
unshare --mount --pid --fork --propagation private bash "$0" --in-namespace "$DEBIAN_SUITE" "$deb" "$WORK"
debian_root_keep_debs "$WORK"
if [ -f "$WORK/screen.xwd" ] && [ -x /usr/bin/convert ]; then
  screen="$(dirname "$deb")/package-check-screen-debian$DEBIAN_VERSION.png"
  /usr/bin/convert "xwd:$WORK/screen.xwd" "$screen" && echo "screenshot: $screen"
fi
if [ -s "$WORK/lintian.log" ]; then
  cat "$WORK/lintian.log"
  grep -q "hardening-" "$WORK/lintian.log" && fail "lintian finds the programs built without hardening"
  fail "lintian has something to say of the package"
fi
echo "lintian: silent"
echo "package-check: passed in $(($(date +%s) - started)) s"
