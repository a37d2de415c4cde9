#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev nlohmann-json3-dev liburiparser-dev
  libbrotli-dev libsodium-dev libcurl4-openssl-dev libarchive-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  webkit2gtk-driver xvfb xauth minisign openssl ca-certificates
  fonts-dejavu-core poppler-utils clang-format
  imagemagick x11-utils
)
if ! command -v node >/dev/null 2>&1; then pkgs+=(nodejs npm); fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
