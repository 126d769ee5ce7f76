#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Idempotent: quiet and quick when everything is already there.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev
  # engine libraries
  libssl-dev openssl libc-ares-dev zlib1g-dev libpcre2-dev libpugixml-dev
  libxml2-dev libgeoip-dev geoip-database libpam0g-dev libsystemd-dev
  # administration program
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev libqt6svg6 qt6-image-formats-plugins
  libgl-dev
  # test peers and tools
  python3 python3-ntlm-auth curl nginx wrk iproute2 systemd xvfb xauth procps psmisc goaccess libxml2-utils
  chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
