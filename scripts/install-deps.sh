#!/usr/bin/env bash
# Installs the Debian packages the project needs:
#   install-deps.sh          what building and running need (run.sh)
#   install-deps.sh --tests  that, and the test builds' compilers and
#                            libraries and the peers the tests drive (test.sh)
# The test peers stay out of the first set: installing nginx on a machine
# with systemd starts it on port 80, which a person who only wants to run
# the engine has not asked for.
# Idempotent: quiet and quick when everything is already there.
set -euo pipefail

case "${1:-}" in
  "") tests=0 ;;
  --tests) tests=1 ;;
  *)
    echo "usage: $0 [--tests]" >&2
    exit 2
    ;;
esac

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config
  # a faster linker than GNU ld, which CMakeLists.txt takes where it is installed
  lld
  # engine libraries, and what it reads at run time (OpenSSL's configuration,
  # the country database); libidn2 gives names their ASCII (xn--) form
  libssl-dev openssl libc-ares-dev zlib1g-dev libpcre2-dev libpugixml-dev libidn2-dev
  libxml2-dev libgeoip-dev geoip-database libpam0g-dev libsystemd-dev
  # administration program
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev libqt6svg6 qt6-image-formats-plugins
  libgl-dev
  # the README's first steps: a back end and a client
  python3 curl
)
if [ "$tests" = 1 ]; then
  PACKAGES+=(
    # fuzzers and unit tests
    clang libclang-rt-14-dev libgtest-dev libgmock-dev
    # test peers and tools
    python3-ntlm-auth nginx wrk iproute2 systemd xvfb xauth procps psmisc goaccess libxml2-utils
    chromium strace
  )
fi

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
