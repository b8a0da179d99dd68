#!/usr/bin/env bash
# The Debian package on a clean Debian 12 system, as a user installing it meets it: lintian finds
# none of its hardening tags, apt installs it into a freshly bootstrapped root (minbase, apt's
# default settings, so recommendations too) and pulls in a CJK font with it, every library of its
# programs resolves there, and the installed program starts headless (Xvfb inside the root, no
# network but loopback), shows its first window, starts its backend and ends cleanly at SIGTERM.
#   package-check.sh [PACKAGE.deb]   without a package, builds one with scripts/package.sh
# Needs root (debootstrap, chroot, mounts) and Debian's package mirror ($ZUMVEL_DEBIAN_MIRROR, else
# debootstrap's default). The bootstrapped root and every package downloaded into it are kept in
# $ZUMVEL_PACKAGE_CHECK_CACHE (/var/cache/zumvel-package-check): each run installs into a
# throw-away overlay of that root, so the cached root stays clean and reruns download little.
# A screenshot of the first window is left beside the package (package-check-screen.png).
set -euo pipefail
cd "$(dirname "$0")/.."

CACHE=${ZUMVEL_PACKAGE_CHECK_CACHE:-/var/cache/zumvel-package-check}
SUITE=bookworm
BASE="$CACHE/$SUITE"
ARCHIVES="$CACHE/archives"

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
step() { echo "== $(date -u +%T) $*"; }
in_root() { chroot "$ROOT" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

# The part that runs in a mount and process namespace of its own: every mount and every process
# started in the root (Xvfb, the application, daemons a package's scripts start) ends with it.
if [ "${1:-}" = "--in-namespace" ]; then
  deb=$2
  WORK=$3
  ROOT="$WORK/root"
  mkdir -p "$ROOT" "$WORK/upper" "$WORK/overlay-work"
  mount -t overlay overlay -o "lowerdir=$BASE,upperdir=$WORK/upper,workdir=$WORK/overlay-work" "$ROOT"
  mount -t proc proc "$ROOT/proc"
  mount --rbind /dev "$ROOT/dev"
  mount -t sysfs sysfs "$ROOT/sys"
  mkdir -p "$ARCHIVES/partial"
  mount --bind "$ARCHIVES" "$ROOT/var/cache/apt/archives"
  cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
  # The root is thrown away after the run: dpkg need not sync each file it unpacks, and the
  # manual page index need not be rebuilt.
  echo force-unsafe-io >"$ROOT/etc/dpkg/dpkg.cfg.d/zumvel-check-unsafe-io"
  echo "man-db man-db/auto-update boolean false" | in_root debconf-set-selections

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
  in_root apt-mark showauto | grep -qx fonts-noto-cjk || fail "fonts-noto-cjk is not marked as pulled in"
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
  xwininfo -root -children 2>/dev/null | grep -q '("quorvi" "quorvi")' && { shown=1; break; }
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
[ "$shown" -eq 1 ] || { cat /tmp/app.log; echo "the installed program showed no window"; exit 1; }
echo "window: $(xwininfo -root -children | grep '("quorvi" "quorvi")' | head -n 1 | sed 's/^ *//')"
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
  exit 0
fi

[ "$(id -u)" -eq 0 ] || fail "run as root: it bootstraps a Debian root and installs into it with chroot"
bash scripts/install-deps.sh >&2
started=$(date +%s)

if [ ! -d "$BASE" ]; then
  step "debootstrap $SUITE into $BASE (once; later runs reuse it)"
  rm -rf "$BASE.new"
  mkdir -p "$CACHE"
  debootstrap --variant=minbase "$SUITE" "$BASE.new" ${ZUMVEL_DEBIAN_MIRROR:-} >"$CACHE/debootstrap.log" 2>&1 || {
    tail -n 30 "$CACHE/debootstrap.log"
    fail "debootstrap failed"
  }
  # The release with its updates and security updates, as an installed system has them (the
  # package's library versions come from such a system).
  mirror=$(awk '$1 == "deb" { print $2; exit }' "$BASE.new/etc/apt/sources.list")
  printf 'deb %s %s main\ndeb %s %s-updates main\ndeb %s-security %s-security main\n' \
    "$mirror" "$SUITE" "$mirror" "$SUITE" "$mirror" "$SUITE" >"$BASE.new/etc/apt/sources.list"
  # Packages' scripts start no services in the root.
  printf '#!/bin/sh\nexit 101\n' >"$BASE.new/usr/sbin/policy-rc.d"
  chmod 755 "$BASE.new/usr/sbin/policy-rc.d"
  # The ordinary user the program runs as.
  chroot "$BASE.new" useradd -m -s /bin/sh tester
  cp /etc/resolv.conf "$BASE.new/etc/resolv.conf"
  chroot "$BASE.new" apt-get update -qq
  mv "$BASE.new" "$BASE"
fi

if [ $# -gt 0 ]; then
  deb=$(realpath "$1")
else
  step "scripts/package.sh"
  deb=$(realpath "$(bash scripts/package.sh | tail -n 1)")
fi
[ -f "$deb" ] || fail "no package at $deb"
echo "package: $deb"

step "lintian"
lint=$(lintian --display-info --no-tag-display-limit "$deb" 2>&1 || true)
[ -z "$lint" ] || echo "$lint"
! grep -q "hardening-" <<<"$lint" || fail "lintian finds the programs built without hardening"
echo "lintian: no hardening tags"

WORK=$(mktemp -d /tmp/zumvel-package-check.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
unshare --mount --pid --fork --propagation private bash "$0" --in-namespace "$deb" "$WORK"
if [ -f "$WORK/screen.xwd" ] && [ -x /usr/bin/convert ]; then
  screen="$(dirname "$deb")/package-check-screen.png"
  /usr/bin/convert "xwd:$WORK/screen.xwd" "$screen" && echo "screenshot: $screen"
fi
echo "package-check: passed in $(($(date +%s) - started)) s"
