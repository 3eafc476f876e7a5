#!/usr/bin/env bash
# Installs every Debian package the build, the app and the tests need. Idempotent.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-14 libclang-rt-14-dev lld-14
  # libraries
  libavcodec-dev libavutil-dev libswscale-dev
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-multimedia-dev qt6-qpa-plugins libgl-dev libegl-dev
  qt6-svg-dev libqt6svg6
  libasio-dev libcurl4-openssl-dev ca-certificates nlohmann-json3-dev libplist-dev libsecret-1-dev
  libdmtx-dev libzbar-dev
  # a font with Chinese glyphs for the string table's Chinese texts
  fonts-wqy-microhei
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg python3 xvfb xauth libgl1-mesa-dri iproute2 libspandsp-dev dmtx-utils zbar-tools
  pulseaudio pulseaudio-utils dbus dbus-x11 gnome-keyring libsecret-tools espeak-ng sox
  python3-pycryptodome qrencode
  # the desktop entry: its check and the URL-scheme registration
  desktop-file-utils xdg-utils
)

# Registers the app as the handler of its share links for this user: the desktop entry with the
# build's executable, the desktop database and the scheme's default handler.
install_desktop_entry() {
  local repo apps exec
  repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
  exec="$repo/build/src/ui/samblor"
  mkdir -p "$apps"
  sed "s|^Exec=samblor |Exec=\"${exec//|/\\|}\" |" "$repo/resources/samblor.desktop" > "$apps/samblor.desktop"
  if command -v update-desktop-database >/dev/null; then update-desktop-database "$apps" || true; fi
  if command -v xdg-mime >/dev/null; then
    xdg-mime default samblor.desktop "$(sed -n 's/^MimeType=\([^;]*\);.*/\1/p' "$repo/resources/samblor.desktop")" || true
  fi
}
trap install_desktop_entry EXIT

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  # Only installing needs root; with everything installed nothing here asks for it.
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    SUDO="sudo -n"
  else
    echo "setup: these Debian packages are missing: ${missing[*]}" >&2
    echo "setup: installing them needs root: run 'sudo bash scripts/setup.sh' once, then this again." >&2
    exit 1
  fi
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
