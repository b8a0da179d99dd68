#!/usr/bin/env bash
# The Debian package of the build as a user meets it: built by scripts/package.sh (lintian finds
# no error there), its dependencies computed and each a package of this system (a CJK font among
# them), every file's checksum in its md5sums, unpacked into a root of its own where every library of its programs resolves, its menu
# entry validates and has keywords in the three languages, its manual page is there, and
# its executable started headless there until its first window shows.
# Usage: package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
T=$(mktemp -d -t zumvel-package-test.XXXXXX)
app=""
cleanup() {
  [ -z "$app" ] || kill "$app" 2>/dev/null || true
  rm -rf "$T"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}

deb=$(bash "$src/scripts/package.sh" --build-dir "$build" --out "$T" | tail -n 1)
[ -f "$deb" ] || fail "no package was written"
echo "package: $(basename "$deb"), $(du -h "$deb" | cut -f1)"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
case "$depends" in *libqt6widgets6*) ;; *) fail "the dependencies lack the toolkit" ;; esac
case "$depends" in *fonts-noto-cjk*) ;; *) fail "the dependencies lack a CJK font for the Chinese login screen" ;; esac
# Each dependency is a package installed here, or one that an installed package provides.
provided=$(dpkg-query -W -f='${Provides}\n' | tr ',' '\n' | sed -E 's/\(.*\)//' | tr -d ' ' | sort -u)
for name in $(echo "$depends" | tr ',' '\n' | sed -E 's/\(.*\)//; s/\|.*//' | tr -d ' '); do
  dpkg-query -W -f='${Status}\n' "$name" 2>/dev/null | grep -q "install ok installed" ||
    echo "$provided" | grep -qx "$name" ||
    fail "dependency $name is not a package of this system"
done

root="$T/root"
dpkg-deb -x "$deb" "$root"
# Every file the package installs has its checksum in the control part, and each is right.
dpkg-deb -e "$deb" "$T/control"
[ -s "$T/control/md5sums" ] || fail "the package has no md5sums"
diff <(sed -E 's/^[0-9a-f]{32}  //' "$T/control/md5sums" | sort) \
  <(cd "$root" && find . -type f -printf '%P\n' | sort) || fail "md5sums does not list exactly the package's files"
(cd "$root" && md5sum --quiet -c "$T/control/md5sums") || fail "a checksum in md5sums is wrong"
program="$root/usr/lib/zumvel/zumvel"
[ -x "$program" ] || fail "no executable at /usr/lib/zumvel/zumvel"
[ "$(readlink "$root/usr/bin/zumvel")" = "../lib/zumvel/zumvel" ] || fail "/usr/bin/zumvel does not lead to it"
while IFS= read -r elf; do
  missing=$(ldd "$elf" | grep "not found" || true)
  [ -z "$missing" ] || fail "$(basename "$elf") misses libraries: $missing"
done < <(find "$root" -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF' _ {} \; -print)
entry="$root/usr/share/applications/com.zumvel.desktop.desktop"
desktop-file-validate "$entry" || fail "the menu entry does not validate"
grep -qx 'Exec=/usr/lib/zumvel/zumvel %u' "$entry" || fail "the menu entry starts another program"
grep -q 'x-scheme-handler/quorvi' "$entry" || fail "the menu entry does not handle quorvi: addresses"
for language in "" "[zh_CN]" "[ja]"; do
  grep -qF "Keywords$language=" "$entry" || fail "the menu entry has no Keywords$language"
done
[ -f "$root/usr/share/icons/hicolor/scalable/apps/com.zumvel.desktop.svg" ] || fail "no icon"
zcat "$root/usr/share/man/man1/zumvel.1.gz" | grep -qF 'toggle\-panel' || fail "no manual page with the options"

# The id of a window of the application's class that is on screen (mapped and viewable, under a
# window manager's frame or not); none while only its unmapped windows exist.
shownWindow() {
  local id
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/\("quorvi" "quorvi"\)/ {print $1}'); do
    xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" && { echo "$id"; return 0; }
  done
  return 1
}
home="$T/home"
mkdir -p "$home" "$T/config" "$T/data"
mkdir -m 700 "$T/run"
env HOME="$home" XDG_CONFIG_HOME="$T/config" XDG_DATA_HOME="$T/data" XDG_RUNTIME_DIR="$T/run" \
  QT_LOGGING_RULES="App.info=true" "$program" >"$T/app.log" 2>&1 &
app=$!
shown=0
for _ in $(seq 600); do
  if shownWindow >/dev/null; then
    shown=1
    break
  fi
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
[ "$shown" -eq 1 ] || { cat "$T/app.log"; fail "the installed executable showed no window"; }
# The window comes first; the backend it ships starts right after.
for _ in $(seq 600); do
  grep -q "Bundled backend started" "$T/app.log" && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$app"
wait "$app" && code=0 || code=$?
app=""
[ "$code" -eq 0 ] || { cat "$T/app.log"; fail "the installed executable ended with $code at SIGTERM"; }
grep -q "Bundled backend started" "$T/app.log" || { cat "$T/app.log"; fail "the installed backend did not start"; }
