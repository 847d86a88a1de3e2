#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, skipping those present.
# Run as root (or with sudo) on Debian 12.
set -euo pipefail

packages=(
  cmake ninja-build ccache g++ lld pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libboost-context-dev zlib1g-dev
  libssl-dev
  libcrypt-dev
  bison flex libfl-dev
  liblmdb-dev libsqlite3-dev
  locales
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
