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
  ansible-core ansible-lint prometheus prometheus-node-exporter
)

# Packages whose services Debian starts on install. The tests run these
# engines as plain processes inside lab namespaces only; the services must
# never listen on the machine's own interfaces.
BRISEL_QUIET_SERVICES=(prometheus prometheus-node-exporter)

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
    # invoke-rc.d and deb-systemd-invoke ask policy-rc.d first: 101 forbids
    # starting any service while the packages are installed.
    local policy=/usr/sbin/policy-rc.d own_policy=
    if [ ! -e "$policy" ]; then
      printf '#!/bin/sh\nexit 101\n' >"$policy"
      chmod 0755 "$policy"
      own_policy=1
    fi
    local status=0
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" || status=$?
    [ -z "$own_policy" ] || rm -f "$policy"
    [ $status -eq 0 ] || return $status
  fi
  brisel_quiet_services
}

# Stops and disables the services of BRISEL_QUIET_SERVICES wherever they are
# installed, with systemd or without it.
brisel_quiet_services() {
  local service
  for service in "${BRISEL_QUIET_SERVICES[@]}"; do
    dpkg-query -W -f='${Status}' "$service" 2>/dev/null | grep -q 'install ok installed' || continue
    if [ -d /run/systemd/system ]; then
      systemctl disable --now "$service.service" >/dev/null 2>&1 || true
    else
      # Without a running systemd: stop the init script's daemon and remove
      # the links that would start the unit at the next boot.
      [ ! -x "/etc/init.d/$service" ] || "/etc/init.d/$service" stop >/dev/null 2>&1 || true
      if command -v deb-systemd-helper >/dev/null; then
        deb-systemd-helper disable "$service.service" >/dev/null 2>&1 || true
      fi
    fi
    [ ! -x "/etc/init.d/$service" ] || update-rc.d "$service" disable >/dev/null 2>&1 || true
  done
}

brisel_build() {
  local preset
  for preset in "$@"; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
  done
}
