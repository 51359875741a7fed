#!/usr/bin/env bash
# Installs everything the build, the app and the tests need on Debian 12:
# system packages with apt, then the UI layer's and the end-to-end tests' npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi

BUILD_PACKAGES=(
  cmake g++ ninja-build pkg-config clang libclang-rt-14-dev
  libwebkit2gtk-4.1-dev libsoup-3.0-dev libgtk-3-dev libx11-dev
  nlohmann-json3-dev libdbusmenu-glib-dev libnotify-dev libsecret-1-dev
  libbrotli-dev libcpp-httplib-dev libgtest-dev
  libcurl4-openssl-dev libssl-dev  # the native fetch; libssl-dev also the devserver's HTTPS
  ccache  # a second build folder (scripts/build-https.sh) reuses build/'s objects
  librsvg2-bin  # icons/generate.sh renders icon.svg
  dpkg-dev file  # cpack's Debian package: dpkg-shlibdeps, and file to find the executables
)
RUNTIME_PACKAGES=( libgl1-mesa-dri xdg-utils bubblewrap xdg-dbus-proxy )
TEST_PACKAGES=(
  xvfb xauth dbus-daemon dbus-bin libglib2.0-bin webkit2gtk-driver xdotool imagemagick
  iproute2  # ip: the loopback of the network namespaces tests run in (scripts/own-network.sh)
  x11-utils python3 python3-dbus python3-gi gir1.2-glib-2.0 haskell-status-notifier-item-utils
  gnome-keyring libsecret-tools chromium wrk openbox
  appstream desktop-file-utils  # the package test validates the metainfo and the desktop entry
  lintian  # and checks the package as Debian's archive would
  weston  # its headless backend is the Wayland display of the portal shortcut tests
)
DOC_PACKAGES=( pngquant )  # packaging/screenshots.mjs shrinks the screenshots

need_install=()
for p in "${BUILD_PACKAGES[@]}" "${RUNTIME_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${DOC_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need_install+=("$p")
done
if [ "${#need_install[@]}" -gt 0 ]; then
  echo "Installing system packages: ${need_install[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need_install[@]}" >/dev/null
fi

if ! command -v node >/dev/null || [ "$(node -p 'process.versions.node.split(".")[0]')" -lt 20 ]; then
  echo "Node.js 20 or later is required (found: $(node -v 2>/dev/null || echo none))." >&2
  exit 1
fi

for dir in src-frontend e2e; do
  if [ -f "$dir/package-lock.json" ]; then
    # Reinstall only when the lock file changed since the last install.
    stamp="$dir/node_modules/.torvex-lock-stamp"
    if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
      cp "$dir/package-lock.json" "$stamp"
    fi
  fi
done
