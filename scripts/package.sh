#!/usr/bin/env bash
# Builds a Debian package of the application: the executable with its backend, the desktop entry
# (which also handles quorvi: addresses) and the icon, with its dependencies computed from the
# binaries by dpkg-shlibdeps, checked by lintian. One package per Debian release, each built on
# that release against its own libraries (a build for one release does not run on the other):
# the version carries the release, <version>~deb12 or <version>~deb13, so the two are told apart
# and order right (an upgrade of the system from 12 to 13 takes the ~deb13 build; any later
# version is newer on either).
#   (no arguments)    a Release build for this machine's release in build-package/release-debian<N>,
#                     the package in build-package/
#   --release R       the release to build for (12, 13, bookworm or trixie; this machine's by
#                     default): another release's package is built inside a fresh root of that
#                     release (scripts/debian-root.sh; needs root), where install-deps.sh runs first
#   --build-dir DIR   packages an existing build of this machine instead (the tests package the
#                     test build)
#   --out DIR         where the .deb is written
# Prints the path of the package it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-root.sh

if [ "${1:-}" = --in-namespace ]; then
  debian_release "$2"
  debian_root_base
  debian_root_mount "$3"
  debian_root_in_clone bash scripts/package.sh --out /tmp/zumvel-package
  exit 0
fi

BUILD=""
OUT=build-package
RELEASE=""
while [ $# -gt 0 ]; do
  case "$1" in
    --release) RELEASE=$2; shift ;;
    --build-dir) BUILD=$2; shift ;;
    --out) OUT=$2; shift ;;
    *) echo "usage: $0 [--release 12|13] [--build-dir DIR] [--out DIR]" >&2; exit 2 ;;
  esac
  shift
done
MACHINE_SUITE=$(debian_machine_suite)
debian_release "${RELEASE:-${MACHINE_SUITE:-none}}"

# A package for another release: built by this script run inside a fresh root of that release,
# in a mount and process namespace of its own. A function, parsed whole before it runs, as the
# build takes a while.
build_in_root() {
  [ -z "$BUILD" ] || debian_root_fail "--build-dir packages a build of this machine's release ($MACHINE_SUITE)"
  [ "$(id -u)" -eq 0 ] || debian_root_fail "run as root: the package for Debian $DEBIAN_VERSION is built in a root of that release"
  debian_root_base >&2
  local built
  # Not local: the trap also runs when the script ends inside the root's build, outside this call.
  work=$(mktemp -d "${TMPDIR:-/tmp}/zumvel-package-$DEBIAN_SUITE.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  echo "package: building for Debian $DEBIAN_VERSION inside a fresh $DEBIAN_SUITE root" >&2
  unshare --mount --pid --fork --propagation private bash "$0" --in-namespace "$DEBIAN_SUITE" "$work" >&2
  debian_root_keep_debs "$work"
  # find stops at the first itself: a head leaving after one line would end find with SIGPIPE,
  # which pipefail takes for a failure; no folder at all is said just below.
  built=$(find "$work/upper/tmp/zumvel-package" -name "zumvel_*~deb${DEBIAN_VERSION}_*.deb" -print -quit \
    2>/dev/null || true)
  [ -n "$built" ] || debian_root_fail "the build in the $DEBIAN_SUITE root wrote no package"
  mkdir -p "$OUT"
  cp "$built" "$OUT/"
  echo "$OUT/$(basename "$built")"
  exit 0
}
if [ "$DEBIAN_SUITE" != "$MACHINE_SUITE" ]; then
  build_in_root
fi

bash scripts/install-deps.sh >&2
if [ -z "$BUILD" ]; then
  BUILD=build-package/release-debian$DEBIAN_VERSION
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
  # Debian's build flags with every hardening feature: stack protector, format checks,
  # _FORTIFY_SOURCE, read-only relocations bound at start (relro, bindnow). They replace the
  # Release type's own optimisation flags, as in Debian's own builds. CMake reads no CPPFLAGS,
  # so the preprocessor's go in front of the compilers'.
  eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUMVEL_BUILD_TESTS=OFF -DZUMVEL_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="$CPPFLAGS $CFLAGS" -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" \
    -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
    -DCMAKE_EXE_LINKER_FLAGS="-fuse-ld=lld $LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="-fuse-ld=lld $LDFLAGS" \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >&2
  ninja -C "$BUILD" ${ZUMVEL_BUILD_JOBS:+-j "$ZUMVEL_BUILD_JOBS"} zumvel zumvel-backend >&2
fi

VERSION=$(sed -nE 's/^project\(Zumvel VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)~deb$DEBIAN_VERSION
ARCH=$(dpkg --print-architecture)
WORK=$(mktemp -d /tmp/zumvel-package.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
ROOT="$WORK/root"
umask 022

DESTDIR="$ROOT" cmake --install "$BUILD" --prefix /usr >&2
# Debug information stays in the build; the package carries stripped programs.
mapfile -t programs < <(find "$ROOT" -type f -exec sh -c 'head -c 4 "$1" | grep -q "ELF"' _ {} \; -print)
for program in "${programs[@]}"; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$program"
done

# The manual page goes compressed, as Debian's policy wants it.
[ -f "$ROOT/usr/share/man/man1/zumvel.1" ] || { echo "package: the build installed no manual page" >&2; exit 1; }
gzip -9n "$ROOT/usr/share/man/man1/zumvel.1"

DOC="$ROOT/usr/share/doc/zumvel"
mkdir -p "$DOC"
cat > "$DOC/copyright" <<COPYRIGHT
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: zumvel

Files: *
Copyright: $(date -u +%Y) The Zumvel developers
License: proprietary
 All rights reserved.
COPYRIGHT
{
  echo "zumvel ($VERSION) $DEBIAN_SUITE; urgency=medium"
  echo
  echo "  * Release $VERSION for Debian $DEBIAN_VERSION."
  echo
  echo " -- The Zumvel developers <packages@zumvel.app>  $(date -u -R)"
} | gzip -9n > "$DOC/changelog.gz"

# The toggle program is built with the same flags as the rest, _FORTIFY_SOURCE included, but its
# few buffer calls have sizes the compiler proves at build time, so none becomes a checked call and
# lintian, which looks for those, cannot tell it was fortified.
mkdir -p "$ROOT/usr/share/lintian/overrides"
echo "zumvel: hardening-no-fortify-functions [usr/lib/zumvel/zumvel-toggle-panel]" \
  > "$ROOT/usr/share/lintian/overrides/zumvel"

# What the programs link, as dpkg-shlibdeps finds it, and what they load or start at run time,
# which no linker sees: the toolkit's X11 platform and image plugins and its own translations,
# ssh for the tunnels, xdg-utils for the menu entry and the address handler. And a font with
# Chinese (and Japanese) glyphs: the login screen is in Chinese whatever the language, and without
# one every character of it is drawn as a box, so nobody could sign in. A dependency, not a
# recommendation, since installs without recommendations would get exactly that; any of the
# CJK fonts Debian has will do, so a system that has one is not made to take another.
mkdir -p "$WORK/debian"
printf 'Source: zumvel\n\nPackage: zumvel\nArchitecture: any\n' > "$WORK/debian/control"
linked=$(cd "$WORK" && dpkg-shlibdeps -O "${programs[@]/#$WORK\//}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$linked" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
DEPENDS="$linked, qt6-qpa-plugins, qt6-image-formats-plugins, qt6-translations-l10n, openssh-client, xdg-utils"
DEPENDS="$DEPENDS, fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei"

mkdir -p "$ROOT/DEBIAN"
cat > "$ROOT/DEBIAN/control" <<CONTROL
Package: zumvel
Version: $VERSION
Architecture: $ARCH
Maintainer: The Zumvel developers <packages@zumvel.app>
Installed-Size: $(du -sk --exclude=DEBIAN "$ROOT" | cut -f1)
Depends: $DEPENDS
Recommends: gnome-keyring
Section: utils
Priority: optional
Homepage: https://zumvel.app
Description: desktop AI assistant with a chat panel on a global hot key
 Zumvel chats with language models and OpenClaw agents from a main window and
 from a floating panel that a global hot key brings up over any application.
 Replies stream in as Markdown with code cards and tables; chat sessions are
 kept per user in a local SQLite database.
CONTROL

# Each file's checksum, as Debian's own packages carry them: dpkg --verify and debsums
# tell a changed or damaged installed file by them.
(cd "$ROOT" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0r md5sum) \
  > "$ROOT/DEBIAN/md5sums"

mkdir -p "$OUT"
DEB="$OUT/zumvel_${VERSION}_${ARCH}.deb"
dpkg-deb --root-owner-group -Zxz --build "$ROOT" "$DEB" >&2
# An error fails the package; warnings (no manual page, say) are shown. Its temporary folder is
# the work folder's: lintian leaves the database of its ELF index (mldbm-elf-*) behind in it.
mkdir "$WORK/lintian-tmp"
TMPDIR="$WORK/lintian-tmp" lintian --fail-on error --tag-display-limit 0 "$DEB" >&2
echo "$DEB"
