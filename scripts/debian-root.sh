# Sourced by the scripts that work inside a clean Debian root of either supported release
# (scripts/test-in-root.sh, scripts/package.sh, scripts/package-check.sh): one way to name the
# release, to bootstrap and cache its minimal root, and to enter a throw-away copy of it.
#
# What is cached, under $ZUMVEL_DEBIAN_ROOT_CACHE (/var/cache/zumvel-debian-roots), per release:
#   <suite>/base   the release's minbase root made by debootstrap (its apt lists, no more);
#   <suite>/debs   every package apt downloaded into a root of that release, kept so that a later
#                  run unpacks them instead of downloading them again.
# Nothing else is kept there: each run works in an overlay of the base that is thrown away, so the
# cached root stays exactly as debootstrap made it.
#
# The mirror is the machine's own Debian mirror (the one its apt sources name), or
# $ZUMVEL_DEBIAN_MIRROR; security updates come from the machine's security mirror, or from the
# mirror's address with "-security" appended. Needs root: debootstrap, chroot and mounts.

DEBIAN_ROOT_CACHE=${ZUMVEL_DEBIAN_ROOT_CACHE:-/var/cache/zumvel-debian-roots}

debian_root_fail() {
  echo "FAILED: $*" >&2
  exit 1
}
debian_root_step() { echo "== $(date -u +%T) $*"; }

# debian_release NAME: accepts 12, 13, bookworm, trixie, debian12, debian13; sets DEBIAN_SUITE and
# DEBIAN_VERSION.
debian_release() {
  case "$1" in
    12 | bookworm | debian12) DEBIAN_SUITE=bookworm DEBIAN_VERSION=12 ;;
    13 | trixie | debian13) DEBIAN_SUITE=trixie DEBIAN_VERSION=13 ;;
    *) debian_root_fail "unknown Debian release '$1' (12, 13, bookworm or trixie)" ;;
  esac
}

# The machine's own release, as debian_release names it; empty on a system that is not Debian.
debian_machine_suite() {
  (. /etc/os-release 2>/dev/null && [ "${ID:-}" = debian ] && echo "${VERSION_CODENAME:-}") || true
}

# debian_mirror [security]: the machine's Debian mirror (or its security mirror), without a
# trailing slash.
debian_mirror() {
  local kind=${1:-} label=Debian uri=""
  [ "$kind" = security ] && label=Debian-Security
  if [ -n "${ZUMVEL_DEBIAN_MIRROR:-}" ]; then
    uri=$ZUMVEL_DEBIAN_MIRROR
    [ "$kind" = security ] && uri="${uri%/}-security"
  else
    uri=$(apt-get indextargets --format '$(ORIGIN)|$(LABEL)|$(REPO_URI)' 'Identifier: Packages' 2>/dev/null |
      awk -F'|' -v label="$label" '$1 == "Debian" && $2 == label { print $3; exit }')
    if [ -z "$uri" ]; then
      uri=http://deb.debian.org/debian
      [ "$kind" = security ] && uri=http://deb.debian.org/debian-security
    fi
  fi
  echo "${uri%/}"
}

# debian_root_base: makes the cached minbase root of $DEBIAN_SUITE once; sets DEBIAN_ROOT_BASE and
# DEBIAN_ROOT_DEBS.
debian_root_base() {
  local dir="$DEBIAN_ROOT_CACHE/$DEBIAN_SUITE" mirror security
  DEBIAN_ROOT_BASE="$dir/base"
  DEBIAN_ROOT_DEBS="$dir/debs"
  mkdir -p "$DEBIAN_ROOT_DEBS/var/cache/apt/archives"
  [ -d "$DEBIAN_ROOT_BASE" ] && return 0
  # One bootstrap at a time per release: another run may be making the same root.
  exec {lock}>"$dir/.bootstrap.lock"
  flock "$lock"
  if [ ! -d "$DEBIAN_ROOT_BASE" ]; then
    mirror=$(debian_mirror)
    security=$(debian_mirror security)
    debian_root_step "debootstrap --variant=minbase $DEBIAN_SUITE from $mirror (once; later runs reuse it)"
    rm -rf "$DEBIAN_ROOT_BASE.new"
    debootstrap --variant=minbase "$DEBIAN_SUITE" "$DEBIAN_ROOT_BASE.new" "$mirror" >"$dir/debootstrap.log" 2>&1 || {
      tail -n 30 "$dir/debootstrap.log"
      debian_root_fail "debootstrap failed"
    }
    # The release with its updates and security updates, as an installed system has them.
    printf 'deb %s %s main\ndeb %s %s-updates main\ndeb %s %s-security main\n' "$mirror" "$DEBIAN_SUITE" \
      "$mirror" "$DEBIAN_SUITE" "$security" "$DEBIAN_SUITE" >"$DEBIAN_ROOT_BASE.new/etc/apt/sources.list"
    # Packages' scripts start no services in the root.
    printf '#!/bin/sh\nexit 101\n' >"$DEBIAN_ROOT_BASE.new/usr/sbin/policy-rc.d"
    chmod 755 "$DEBIAN_ROOT_BASE.new/usr/sbin/policy-rc.d"
    cp /etc/resolv.conf "$DEBIAN_ROOT_BASE.new/etc/resolv.conf"
    chroot "$DEBIAN_ROOT_BASE.new" apt-get update -qq
    mv "$DEBIAN_ROOT_BASE.new" "$DEBIAN_ROOT_BASE"
  fi
  exec {lock}>&-
}

# debian_root_mount WORK [BASE]: run inside a mount and process namespace of one's own (unshare
# --mount --pid --fork --propagation private), so that every mount and every process started in
# the root ends with it. Mounts a throw-away overlay of BASE (the cached root by default) with the
# cached packages at WORK/root and sets DEBIAN_ROOT.
debian_root_mount() {
  local work=$1 base=${2:-$DEBIAN_ROOT_BASE}
  DEBIAN_ROOT="$work/root"
  mkdir -p "$DEBIAN_ROOT" "$work/upper" "$work/overlay-work"
  # The downloaded packages lie above the base, so apt finds them in its own archive folder; the
  # ones this run downloads land in the overlay's upper layer and are kept by debian_root_keep_debs.
  mount -t overlay overlay -o "lowerdir=$DEBIAN_ROOT_DEBS:$base,upperdir=$work/upper,workdir=$work/overlay-work" \
    "$DEBIAN_ROOT"
  mount -t proc proc "$DEBIAN_ROOT/proc"
  debian_root_devices "$DEBIAN_ROOT/dev"
  mount -t sysfs sysfs "$DEBIAN_ROOT/sys"
  cp /etc/resolv.conf "$DEBIAN_ROOT/etc/resolv.conf"
  # debootstrap writes no /etc/hosts, which an installed system has from its installer: localhost
  # and the machine's name (the root shares it), which sudo looks up at each call.
  [ -e "$DEBIAN_ROOT/etc/hosts" ] ||
    printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost ip6-loopback\n' "$(uname -n)" \
      >"$DEBIAN_ROOT/etc/hosts"
  # The machine's locally added certificate authorities (a proxy's, say): HTTPS clients in the
  # root (npm) trust only the root's own. The ca-certificates package takes them in when it is
  # installed; a root that has it already takes them in now.
  if compgen -G "/usr/local/share/ca-certificates/*" >/dev/null; then
    mkdir -p "$DEBIAN_ROOT/usr/local/share/ca-certificates"
    cp -r /usr/local/share/ca-certificates/. "$DEBIAN_ROOT/usr/local/share/ca-certificates/"
    [ ! -x "$DEBIAN_ROOT/usr/sbin/update-ca-certificates" ] ||
      debian_in_root update-ca-certificates >/dev/null 2>&1 || true
  fi
  # The root is thrown away after the run: dpkg need not sync each file it unpacks, and the
  # manual page index need not be rebuilt.
  echo force-unsafe-io >"$DEBIAN_ROOT/etc/dpkg/dpkg.cfg.d/zumvel-root-unsafe-io"
  echo "man-db man-db/auto-update boolean false" | debian_in_root debconf-set-selections
}

# debian_root_devices DIR: the root's /dev, a folder of its own with only the nodes a build, a
# desktop session and its terminals use, each bound from the machine's one by one, a pseudo-terminal
# instance and a shared-memory folder of its own. Not the machine's /dev bound whole: the machine's
# device folder is one file system for every view of it, so a recursive removal that reached the
# root's /dev (a maintainer script, a clean-up over the root) would empty the machine's.
debian_root_devices() {
  local dev=$1 node
  mount -t tmpfs -o mode=755,nosuid devices "$dev"
  for node in null zero full random urandom tty fuse; do
    [ -c "/dev/$node" ] || continue
    touch "$dev/$node"
    mount --bind "/dev/$node" "$dev/$node"
  done
  mkdir -p "$dev/pts" "$dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$dev/pts"
  ln -s pts/ptmx "$dev/ptmx"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$dev/shm"
  ln -s /proc/self/fd "$dev/fd"
  ln -s /proc/self/fd/0 "$dev/stdin"
  ln -s /proc/self/fd/1 "$dev/stdout"
  ln -s /proc/self/fd/2 "$dev/stderr"
}

# debian_in_root COMMAND...: runs COMMAND as root in the mounted root with a clean environment.
debian_in_root() {
  chroot "$DEBIAN_ROOT" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

# debian_root_in_clone COMMAND...: runs COMMAND as root in the mounted root, in the clone (the
# current folder, bound into the root at its own path), with the environment a user's shell has
# there, the ZUMVEL_* variables passed in, and the release's compiler cache and test gateway
# download (both kept under the cache folder).
debian_root_in_clone() {
  local src=$PWD name cache="$DEBIAN_ROOT_CACHE/$DEBIAN_SUITE"
  local environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=/root
    USER=root LOGNAME=root SHELL=/bin/bash TERM="${TERM:-dumb}" CCACHE_DIR=/var/cache/zumvel-ccache
    ZUMVEL_CACHE=/var/tmp/zumvel-cache)
  mkdir -p "$cache/ccache" "$cache/gateway" "$DEBIAN_ROOT$src" "$DEBIAN_ROOT/var/cache/zumvel-ccache" \
    "$DEBIAN_ROOT/var/tmp/zumvel-cache"
  mount --bind "$src" "$DEBIAN_ROOT$src"
  mount --bind "$cache/ccache" "$DEBIAN_ROOT/var/cache/zumvel-ccache"
  mount --bind "$cache/gateway" "$DEBIAN_ROOT/var/tmp/zumvel-cache"
  while IFS= read -r name; do
    environment+=("$name=${!name}")
  done < <(compgen -e | grep -E '^(ZUMVEL_|CI$|NODE_EXTRA_CA_CERTS$|https?_proxy$|HTTPS?_PROXY$|no_proxy$|NO_PROXY$)' |
    grep -vx ZUMVEL_CACHE)
  chroot "$DEBIAN_ROOT" env -i "${environment[@]}" bash -c 'cd "$1" && shift && exec "$@"' _ "$src" "$@"
}

# debian_root_keep_debs WORK: moves the packages this run downloaded into the cache.
debian_root_keep_debs() {
  local new="$1/upper/var/cache/apt/archives" deb
  [ -d "$new" ] || return 0
  for deb in "$new"/*.deb; do
    [ -f "$deb" ] || continue
    mv -n "$deb" "$DEBIAN_ROOT_DEBS/var/cache/apt/archives/" 2>/dev/null || true
  done
}
