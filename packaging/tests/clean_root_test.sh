#!/usr/bin/env bash
# The tools as an operator meets them, on a clean Debian 12 root: the
# packages installed with apt by the README's own site-host line and the
# guide's controller line, the documentation an operator reads there (man
# orvo, /usr/share/doc/orvo-tools, ansible-doc -t role orvo), and the
# metrics units through enable, remove and purge. No systemd runs in the
# root: what deb-systemd-helper and systemctl do there is checked by the
# links and files they leave.
#
# Not part of ./test: it takes a few minutes and needs
#   - root (chroot, mounts, a network namespace),
#   - debootstrap (installed with apt-get when missing),
#   - the Debian archive (MIRROR, by default http://deb.debian.org/debian),
#   - about 700 MB below TMPDIR (/var/tmp by default).
# The programs of this project run in the root only inside a network
# namespace that this script makes, with nothing but loopback. Everything is
# removed afterwards: mounts, the namespace and the root.
#
#   clean_root_test.sh DEBS SOURCE_DIR
set -euo pipefail
debs=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
mirror=${MIRROR:-http://deb.debian.org/debian}
[ "$(id -u)" -eq 0 ] || { echo "needs root" >&2; exit 1; }
shopt -s nullglob
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
step() { echo "== $*"; }

if ! command -v debootstrap >/dev/null; then
  apt-get install -y debootstrap
fi

root=$(mktemp -d "${TMPDIR:-/var/tmp}/orvo-clean-root.XXXXXX")
netns=orvo-operator-clean-$$
mounted=()
cleanup() {
  set +e
  ip netns delete "$netns" 2>/dev/null
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" || { sleep 2; umount "${mounted[i]}"; }
  done
  # Removed only with nothing mounted below it (never the machine's /dev).
  left=$(grep -F " $root/" /proc/mounts)
  if [ -z "$left" ]; then
    rm -rf --one-file-system "$root"
  else
    echo "still mounted, $root not removed: $left" >&2
  fi
  [ ! -e "$root" ] || echo "left behind: $root" >&2
  ! ip netns list | grep -q "^$netns" || echo "left behind: network namespace $netns" >&2
}
trap cleanup EXIT

step "debootstrap bookworm into $root"
debootstrap --variant=minbase --include=systemd,man-db bookworm "$root" "$mirror" >"$root.log" 2>&1 ||
  { tail -20 "$root.log"; exit 1; }
rm -f "$root.log"
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount -t sysfs sysfs "$root/sys" && mounted+=("$root/sys")
mount --bind /dev "$root/dev" && mounted+=("$root/dev")
mount --bind /dev/pts "$root/dev/pts" && mounted+=("$root/dev/pts")
cp /etc/resolv.conf "$root/etc/resolv.conf"
# No service starts in the root, as in any chroot.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive "$@"; }
in_root apt-get update -qq

mkdir -p "$root/root/packages"
cp "$debs"/*.deb "$root/root/packages/"
# The README's line for a site host and the guide's for the controller, as
# they stand.
site_line=$(grep -m1 -E '^apt install .*prometheus-node-exporter' "$source/README.md")
controller_line=$(grep -m1 -E '^apt install .*ansible-core' "$source/docs/operator-guide.md")
for line in "$site_line" "$controller_line"; do
  step "$line"
  in_root sh -c "cd /root/packages && ${line/apt install/apt-get install -y -q}" >"$root/root/apt.log" 2>&1 ||
    { tail -20 "$root/root/apt.log"; fail "'$line' fails"; exit 1; }
  grep -E '^(Setting up|Unpacking) (liborvo|orvo)' "$root/root/apt.log" || true
done
in_root dpkg-query -W liborvo1 orvo-tools prometheus-node-exporter ansible-core

wants=/etc/systemd/system/timers.target.wants/orvo-metrics.timer
prom=/var/lib/prometheus/node-exporter/orvo.prom
state() {
  (cd "$root" && find etc/systemd var/lib/systemd var/lib/prometheus \( -type l -o -type f \) \
    \( -name 'orvo*' -o -name '.orvo*' \) -printf '  %p %l\n' 2>/dev/null | sort) || true
}

step "installed: the documentation"
[ ! -e "$root$wants" ] || fail "the install enables the timer"
for file in /usr/share/doc/orvo-tools/operator-guide.md.gz /usr/share/doc/orvo-tools/examples/fleet/gather.yml \
  /usr/share/ansible/roles/orvo/meta/argument_specs.yml /usr/share/orvo-tools/prometheus/orvo.rules.yml; do
  [ -f "$root$file" ] && echo "  $file" || fail "no $file"
done
page=$(in_root env MANWIDTH=120 man orvo 2>/dev/null | col -bx)
grep -E "^(FILES|SEE ALSO)$|operator-guide|--product 'Camera\*'" <<<"$page" | sed 's/^ */  man orvo: /' ||
  fail "man orvo shows no FILES or no wildcard"
roles=$(in_root ansible-doc -t role orvo 2>&1 | grep '^ENTRY POINT' || true)
echo "$roles" | sed 's/^/  ansible-doc: /'
[ "$(grep -c '^ENTRY POINT' <<<"$roles")" -eq 3 ] || fail "ansible-doc -t role orvo does not show main, gather and apply"

step "enable: systemctl enable --now orvo-metrics.timer (no systemd runs: the links only)"
in_root systemctl enable --now orvo-metrics.timer 2>&1 | sed 's/^/  /' || true
[ -L "$root$wants" ] || fail "enabling makes no link"
# The metrics unit's command, inside a network namespace of this script's
# own (loopback only): no device can answer, the file is written all the
# same.
ip netns add "$netns"
ip -n "$netns" link set lo up
status=0
ip netns exec "$netns" chroot "$root" /usr/bin/orvo search --format prometheus --output "$prom" || status=$?
ip netns delete "$netns"
echo "  orvo search --output $prom: exit status $status"
[ -f "$root$prom" ] || fail "the metrics command wrote no $prom"
grep -E '^orvo_(devices|search_success) ' "$root$prom" | sed 's/^/  orvo.prom: /' || true
state

step "remove: apt-get remove orvo-tools"
in_root apt-get remove -y -q orvo-tools >"$root/root/apt.log" 2>&1 || { tail "$root/root/apt.log"; fail "remove fails"; }
state
[ -L "$root$wants" ] || fail "the removal drops the enablement (configuration until the purge)"

step "purge: apt-get purge orvo-tools"
in_root apt-get purge -y -q orvo-tools >"$root/root/apt.log" 2>&1 || { tail "$root/root/apt.log"; fail "purge fails"; }
left=$(state)
[ -z "$left" ] || fail "the purge leaves:
$left"
[ -z "$(in_root dpkg-query -W -f '${Status}' orvo-tools 2>/dev/null)" ] || fail "dpkg still knows orvo-tools"
[ -d "$root/var/lib/prometheus/node-exporter" ] || fail "the purge removes the node exporter's folder"
echo "  nothing of orvo-tools left below /etc/systemd, /var/lib/systemd, /var/lib/prometheus"

[ "$failures" -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "clean root: install, documentation, enable, remove and purge as expected"
