#!/usr/bin/env bash
# Installs the Debian packages the build and the test suites need. Safe to run again: it only
# calls apt when something is missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build ccache lld pkg-config clang-format
  libboost1.81-dev libboost-url1.81-dev nlohmann-json3-dev libgtest-dev libgmock-dev
  libcurl4-openssl-dev libssl-dev libsodium-dev libzip-dev libbrotli-dev libsecret-1-dev libicu-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev
  ffmpeg yt-dlp chromium xvfb xauth xdotool x11-utils fonts-dejavu-core
  gstreamer1.0-libav gstreamer1.0-plugins-bad
  bubblewrap
)
# Node.js may come from elsewhere (a newer build); only ask Debian for it when it is absent.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
