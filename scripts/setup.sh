#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine (as root)
# and configures and builds the given presets. Sourced by ./run and ./test.
set -euo pipefail

BRISEL_PACKAGES=(
  cmake ninja-build g++ gcc pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libssl-dev openssl
  iproute2 procps
  xvfb xauth x11-utils imagemagick fonts-dejavu-core
  clang-format git scdoc
  dpkg-dev lintian desktop-file-utils appstream file nftables iptables
  libcli11-dev nlohmann-json3-dev libfmt-dev python3
  clang libclang-rt-14-dev
)

brisel_install_packages() {
  local missing=()
  local p
  for p in "${BRISEL_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
      echo "Missing packages and not root; install them: ${missing[*]}" >&2
      return 1
    fi
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

brisel_build() {
  local preset
  for preset in "$@"; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
  done
}
