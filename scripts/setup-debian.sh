#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need. Does nothing when
# they are all present already. Run as root (or with sudo available).
# clang-22 and its runtime libraries (RealtimeSanitizer, libFuzzer) come from
# Debian 12's security updates (bookworm-security).
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config ccache git
  juce-modules-source fst-dev
  libgtest-dev libbenchmark-dev
  libfluidsynth-dev   # the peer yardstick of the render benchmark
  libasound2-dev libfreetype-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev
  libxcursor-dev libxrender-dev libxtst-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev
  libflac-dev libvorbis-dev libogg-dev
  xvfb xauth
  ardour   # the DAW test: ardour7-lua on the Dummy backend
  clang-22 libclang-rt-22-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "All build packages are installed."
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
  else
    echo "Missing packages (${missing[*]}); run this script as root." >&2
    exit 1
  fi
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
