#!/usr/bin/env bash
# Installs every Debian package the build, the application and the tests need.
# Idempotent: when everything is already installed it only checks and returns.
set -euo pipefail

PKGS=(
  cmake ninja-build g++ pkg-config lld clang libclang-rt-dev ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-websockets-dev qt6-httpserver-dev qt6-svg-dev qt6-tools-dev qt6-l10n-tools libgl-dev
  qt6-image-formats-plugins qt6-translations-l10n
  libcmark-gfm-dev libcmark-gfm-extensions-dev libsqlite3-dev libsodium-dev qtkeychain-qt6-dev qcoro-qt6-dev
  # The sqlite3 shell, for the test of session databases that users make or repair with it.
  sqlite3
  libsecret-1-dev libglib2.0-dev libarchive-dev
  libx11-dev libxtst-dev libxi-dev libxfixes-dev libxcb1-dev libxkbcommon-dev xvfb xauth dbus-x11 gnome-keyring libsecret-tools openbox
  # X session management (libSM, libICE), for the tests' stand-in session manager.
  libsm-dev
  # The Wayland clipboard client: libwayland-client and -server (the tests' compositor), and
  # wayland-scanner (libwayland-bin), which makes the protocols' code from their XML at build time.
  libwayland-dev libwayland-bin
  openssh-server openssh-client imagemagick fonts-noto-cjk
  # The tests' sshd runs as the user running the tests; for a user other than root it is shown an
  # account "root" that is that user (nss_wrapper), as the login the tests make.
  libnss-wrapper
  xdg-utils desktop-file-utils
  # The end-to-end tests' stand-in browser follows the sign-in's redirects with curl.
  curl
  # The Debian package and its test: lintian checks it, xwininfo sees its first window;
  # debootstrap makes the clean Debian root that scripts/package-check.sh installs it into.
  lintian x11-utils debootstrap
  # The accessibility bus (D-Bus activated as org.a11y.Bus) and pyatspi, which reads it as a screen
  # reader does, for the test of what a screen reader hears; and a real screen reader, Orca, with
  # speech-dispatcher (its dummy output module speaks into nothing) for the tests of what it says.
  at-spi2-core python3-pyatspi gir1.2-atspi-2.0 orca speech-dispatcher
  # Qt's wayland plugin: installed, Qt would pick it in a Wayland session; the tests check that
  # the application runs on Xwayland there all the same.
  qt6-wayland
  # Qt 6.4's platform interface, through which the application reaches the toolkit's own Wayland
  # connection (the keyboard layout in force); Qt 6.5 and later name it publicly.
  qt6-base-private-dev
  # A headless KDE Plasma Wayland session for the tests: KWin with Xwayland and its plugins (on
  # Debian 13 kwin-wayland no longer pulls them in), the desktop portals with KDE's backend (a Qt 5
  # program on Debian 12, hence qtwayland5), PipeWire and WirePlumber (without them Plasma 6's
  # RemoteDesktop portal refuses every session), and weston-terminal as a native window.
  kwin-wayland kwin-common xwayland xdg-desktop-portal xdg-desktop-portal-kde qtwayland5 pipewire wireplumber weston
  # Real terminals that Insert pastes into, each by its own key: xterm and rxvt-unicode (Shift+Insert),
  # VTE terminals (GNOME Terminal, and sakura, both also native on Wayland), Konsole, LXTerminal,
  # QTerminal, Alacritty, st, foot (Wayland only); and Geany, an editor with a terminal pane, which
  # gets none.
  xterm rxvt-unicode sakura gnome-terminal konsole lxterminal qterminal alacritty stterm foot geany
  # A headless GNOME session for the tests: mutter's compositor with Xwayland (the clipboard it
  # hands over from native windows).
  mutter
  # GNOME's key settings (their schemas), read by the hot key's test against GNOME's defaults.
  gsettings-desktop-schemas
  # GNOME's shell and its settings daemon (media keys run custom keyboard shortcuts), with settings
  # in dconf, for the hot key over native windows in a headless GNOME session.
  gnome-shell gnome-settings-daemon dconf-gsettings-backend
  # The desktop portals of a GNOME machine (GNOME's own and the GTK one it relies on for its
  # file chooser and settings), which the GNOME hot-key test runs on their own.
  xdg-desktop-portal-gnome xdg-desktop-portal-gtk
)
# npm only bootstraps the pinned Node and OpenClaw gateway of the tests; a Node install that
# already brings npm is left alone.
command -v npm >/dev/null || PKGS+=(nodejs npm)

# apt-get as root, through sudo for another user. Nothing may wait for an answer unseen: sudo would
# drop DEBIAN_FRONTEND from the environment, so it is set on its command line (debconf then takes
# each question's default, and apt-listchanges shows no news), and dpkg keeps a configuration file
# the machine's owner changed rather than ask which to keep. apt's own output stays in view.
apt_get() {
  local run=(env)
  [ "$(id -u)" -eq 0 ] || run=(sudo env)
  "${run[@]}" DEBIAN_FRONTEND=noninteractive apt-get -o Dpkg::Options::=--force-confdef \
    -o Dpkg::Options::=--force-confold "$@"
}
missing=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${PKGS[@]}" 2>&1 | awk '$1!="ii"{print $NF}' || true)
if [ -n "$missing" ]; then
  echo "install-deps: installing: $(echo $missing | tr '\n' ' ')"
  apt_get update -qq
  apt_get install -y -q --no-install-recommends "${PKGS[@]}"
fi
# Plasma's default KRunner shortcuts and its system dialogs (which Plasma 6's portal backend draws
# its questions with; their look comes from plasma-workspace-data) come from Debian's
# plasma-workspace packages, unpacked by the KDE session tests, not installed (they would pull in
# the whole desktop); fetched after the update above, so that a new machine's package lists name
# the mirror's current version.
for package in plasma-workspace plasma-workspace-data; do
  if ! ls /var/cache/apt/archives/${package}_*.deb >/dev/null 2>&1; then
    (cd /var/cache/apt/archives 2>/dev/null && apt_get download -qq "$package") ||
      echo "install-deps: could not download $package (the KDE session tests need it)"
  fi
done
