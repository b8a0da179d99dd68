#!/usr/bin/env bash
# Runs the test command, `bash scripts/test.sh` with its set-up, inside a fresh root of Debian 12
# or 13 as on a new machine of that release: a throw-away overlay of the release's minimal
# (debootstrap minbase) root, where scripts/install-deps.sh installs everything with apt, the
# clone is built and every test runs. Works on a machine of either release.
#   test-in-root.sh RELEASE [--user] [--base DIR] [--keep] [--fresh] [test.sh options] [-- ctest arguments]
#     RELEASE      12, 13, bookworm or trixie
#     --user       runs the test command as an ordinary user with sudo, as a newcomer does (see
#                  as_user below), instead of as root
#     --base DIR   start from DIR, a root of that release with the set-up done, instead of the
#                  minimal one (quick runs of some tests; the set-up then only checks), or the
#                  folder a run with --keep left
#     --keep       keeps what the run changed in the root (its installed packages, the user's
#                  build) in the run's folder, which it names, for a later --base
#     --fresh      also drops the build folder and the caches below before the run
#     --sanitize, --long go to test.sh, and so does everything after -- (to CTest), as there.
# The clone is seen inside the root at its own path; the build goes to build-debian<N>/ in it
# ($ZUMVEL_BUILD_DIR names another), so the screenshots and logs stay there after the run.
# ZUMVEL_* variables (ZUMVEL_BUILD_JOBS, ZUMVEL_TEST_GATEWAYS, ...) are passed into the root.
#
# What is kept between runs, for speed, and nothing more: the minimal root and the downloaded
# packages (see scripts/debian-root.sh), and, per release under the same cache folder, the
# compiler cache (ccache) and the test gateway's npm download (scripts/install-openclaw-gateway.sh).
# Needs root, the network (Debian's mirror and the npm registry) and about 8 GB of disk in $TMPDIR
# (or /tmp) for the root's overlay.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-root.sh

usage() {
  echo "usage: $0 12|13|bookworm|trixie [--user] [--base DIR] [--keep] [--fresh] [--sanitize] [--long] [-- <ctest arguments>]" >&2
  exit 2
}

# as_user ARGS...: `bash scripts/test.sh ARGS` as an ordinary user in the mounted root, as a newcomer
# runs it: the root gets what the README asks of a minimal machine first (git and sudo), a user
# "tester" who may use sudo, and in that user's home a copy of the clone's files as they are (those
# git tracks or would add; no build folders), where the build goes. The user logs in as a user
# does (the release's own umask and environment); the ZUMVEL_* variables are passed on. su, not
# runuser: runuser's login leaves out the PAM session modules a real login has, pam_umask among
# them, which gives Debian 13's users their umask 0002. The user's compiler cache and gateway
# download are kept apart from root's, under the same cache folder. A base (--base) that has the
# user already, from an earlier run as the user, keeps it and its build, which is then incremental.
as_user() {
  local src=$PWD cache="$DEBIAN_ROOT_CACHE/$DEBIAN_SUITE" home=/home/tester uid name exports="" args=""
  debian_in_root apt-get update -qq
  debian_in_root apt-get install -y -qq --no-install-recommends git sudo >/dev/null
  debian_in_root id -u tester >/dev/null 2>&1 || debian_in_root useradd -m -s /bin/bash tester
  echo 'tester ALL=(ALL) NOPASSWD:ALL' >"$DEBIAN_ROOT/etc/sudoers.d/tester"
  chmod 440 "$DEBIAN_ROOT/etc/sudoers.d/tester"
  uid=$(debian_in_root id -u tester)
  mkdir -p "$DEBIAN_ROOT$home/zumvel" "$DEBIAN_ROOT$home/.cache/ccache" "$DEBIAN_ROOT$home/.cache/zumvel" \
    "$cache/ccache-user" "$cache/gateway-user"
  copy_changed "$DEBIAN_ROOT$home/zumvel"
  # Only what is not the user's yet: a chown of every file would copy a kept build up into the
  # overlay whole.
  find "$DEBIAN_ROOT$home" ! -user "$uid" -exec chown -h "$uid:$uid" {} +
  chown -R "$uid:$uid" "$cache/ccache-user" "$cache/gateway-user"
  mount --bind "$cache/ccache-user" "$DEBIAN_ROOT$home/.cache/ccache"
  mount --bind "$cache/gateway-user" "$DEBIAN_ROOT$home/.cache/zumvel"
  while IFS= read -r name; do
    exports+="export $name=$(printf %q "${!name}"); "
  done < <(compgen -e | grep -E '^(ZUMVEL_|CI$|NODE_EXTRA_CA_CERTS$|https?_proxy$|HTTPS?_PROXY$|no_proxy$|NO_PROXY$)' |
    grep -vx ZUMVEL_CACHE)
  exports+="export LANG=C.UTF-8 CCACHE_DIR=$home/.cache/ccache ZUMVEL_CACHE=$home/.cache/zumvel; "
  # With no arguments, printf would still print one empty word, which test.sh refuses.
  [ $# -eq 0 ] || args=$(printf '%q ' "$@")
  debian_root_step "as the user tester (umask $(chroot "$DEBIAN_ROOT" su -l tester -c umask)), in $home/zumvel"
  # The root is entered with pivot_root, as a machine's own root, not with chroot: in a chroot the
  # kernel lets no user but root make a user namespace, where the full-disk tests mount their small
  # file system as an ordinary user on a machine of that release does.
  unshare --mount --propagation private \
    sh -c 'cd "$1" && pivot_root . mnt && umount -l /mnt && exec su -l tester -c "$2"' _ "$DEBIAN_ROOT" \
    "$exports cd ~/zumvel && bash scripts/test.sh $args"
}

# copy_changed DEST: the clone's files (those git tracks or would add) copied into DEST where they
# differ from what DEST holds, stamped with the time of the copy. A kept user's build in DEST is
# then rebuilt for exactly what changed: with the clone's own times, a file edited before that
# build was made would look older than its object and not be compiled again.
copy_changed() {
  local dest=$1 stage file
  stage=$(mktemp -d)
  git ls-files -z --cached --others --exclude-standard |
    tar --null --ignore-failed-read -T - -cf - | tar -C "$stage" -xf -
  while IFS= read -r -d '' file; do
    if [ -L "$stage/$file" ] || ! cmp -s "$stage/$file" "$dest/$file"; then
      mkdir -p "$(dirname "$dest/$file")"
      rm -f "$dest/$file"
      cp -P --preserve=mode "$stage/$file" "$dest/$file"
      [ -L "$dest/$file" ] || touch "$dest/$file"
    fi
  done < <(cd "$stage" && find . \( -type f -o -type l \) -printf '%P\0')
  rm -rf "$stage"
}

# The part that runs in a mount and process namespace of its own.
in_namespace() {
  debian_release "$1"
  WORK=$2
  BASE=$3
  # A run kept with --keep: its changes over the minimal root.
  [ ! -d "$BASE/upper" ] || BASE="$BASE/upper:$DEBIAN_ROOT_CACHE/$DEBIAN_SUITE/base"
  AS_USER=$4
  shift 4
  debian_root_base
  debian_root_mount "$WORK" "$BASE"
  if [ "$AS_USER" -eq 1 ]; then
    as_user "$@"
  else
    debian_root_in_clone bash scripts/test.sh "$@"
  fi
}

main() {
  [ $# -ge 1 ] || usage
  RELEASE=$1
  shift
  debian_release "$RELEASE"
  BASE=""
  FRESH=0
  AS_USER=0
  KEEP=0
  TEST_ARGS=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --base) BASE=$(realpath "$2"); shift ;;
      --fresh) FRESH=1 ;;
      --keep) KEEP=1 ;;
      --user) AS_USER=1 ;;
      --sanitize | --long) TEST_ARGS+=("$1") ;;
      --) TEST_ARGS+=("$@"); break ;;
      *) usage ;;
    esac
    shift
  done
  [ "$(id -u)" -eq 0 ] || debian_root_fail "run as root: it bootstraps a Debian root and works in it with chroot"
  [ -z "$BASE" ] || [ -x "$BASE/usr/bin/apt-get" ] || [ -x "$BASE/upper/usr/bin/cmake" ] ||
    debian_root_fail "$BASE is not a Debian root nor a run kept with --keep"
  [ "$KEEP" -eq 0 ] || [ -z "$BASE" ] || [ ! -d "$BASE/upper" ] ||
    debian_root_fail "--keep keeps a run over a root, not over a kept run (that would need both kept)"
  command -v debootstrap >/dev/null || debian_root_fail "debootstrap is missing (scripts/install-deps.sh installs it)"
  started=$(date +%s)

  debian_root_base
  export ZUMVEL_BUILD_DIR=${ZUMVEL_BUILD_DIR:-build-debian$DEBIAN_VERSION}
  if [ "$FRESH" -eq 1 ]; then
    debian_root_step "--fresh: removing $ZUMVEL_BUILD_DIR and the compiler and gateway caches of $DEBIAN_SUITE"
    rm -rf "$ZUMVEL_BUILD_DIR" "$DEBIAN_ROOT_CACHE/$DEBIAN_SUITE/ccache" "$DEBIAN_ROOT_CACHE/$DEBIAN_SUITE/gateway" \
      "$DEBIAN_ROOT_CACHE/$DEBIAN_SUITE/ccache-user" "$DEBIAN_ROOT_CACHE/$DEBIAN_SUITE/gateway-user"
  fi

  WORK=$(mktemp -d "${TMPDIR:-/tmp}/zumvel-root-$DEBIAN_SUITE.XXXXXX")
  if [ "$KEEP" -eq 1 ]; then
    trap 'debian_root_step "kept in $WORK (--base $WORK starts from it; rm -rf it when done)"' EXIT
  else
    trap 'rm -rf "$WORK"' EXIT
  fi
  debian_root_step "Debian $DEBIAN_VERSION ($DEBIAN_SUITE) root from ${BASE:-the minimal root}: bash scripts/test.sh ${TEST_ARGS[*]}"
  set +e
  unshare --mount --pid --fork --propagation private bash "$0" --in-namespace "$DEBIAN_SUITE" "$WORK" \
    "${BASE:-$DEBIAN_ROOT_BASE}" "$AS_USER" "${TEST_ARGS[@]}"
  rc=$?
  set -e
  debian_root_keep_debs "$WORK"
  debian_root_step "test.sh in the Debian $DEBIAN_VERSION root ended with $rc after $(($(date +%s) - started)) s"
  exit "$rc"
}

# Both parts are functions, parsed whole before they run: the script may be edited while a run of
# it goes on.
if [ "${1:-}" = "--in-namespace" ]; then
  shift
  in_namespace "$@"
  exit 0
fi
main "$@"
