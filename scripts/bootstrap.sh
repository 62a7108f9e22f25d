#!/usr/bin/env bash
# Installs what the project needs from Debian's packages (only what is missing), then configures
# and builds into build/. Safe to run again.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins libgl-dev
  libgtest-dev libgmock-dev libasound2-dev libjpeg-dev
  fonts-liberation fonts-dejavu-core
  clang libclang-rt-dev clang-format
  wine wine64 g++-mingw-w64-x86-64
  xvfb libx11-dev libxtst-dev
  openbox xfwm4 mutter weston dbus-daemon at-spi2-core python3-pyatspi
  mmdebstrap fusefat bindfs dosfstools mtools  # the medium tests: Debian systems, the stick
  qt6-wayland tigervnc-standalone-server
  libisofs-dev libjte-dev libacl1-dev  # the media tool writes and reads ISO 9660 images through libisofs (linked in)
  fuseiso  # the benchmarks and the medium tests mount the demo image without kernel drivers
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=(); [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$here/build" -j "$(nproc)"
