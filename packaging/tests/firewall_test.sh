#!/usr/bin/env bash
# The README's firewall rules, checked in a private network lab (as root):
#   firewall_test.sh LAB_SCRIPT PREFIX LIBDIR LIBRARY_GUIDE README WORK
# The guide's example program, built against the installed library (PREFIX),
# searches from the lab's client namespace while the installed simulator
# plays devices on two links. With a default-drop input policy that accepts
# only established traffic, it must find no device; with the README's rule
# for source port 2362 added, every device. Once for nftables, once for
# iptables. All firewall rules are made inside the client namespace, which is
# checked first; the machine's own firewall is never touched.
set -euo pipefail
lab_script=$1 prefix=$2 libdir=$3 guide=$4 readme=$5 work=$6
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root (network namespaces)"
rm -rf "$work"
mkdir -p "$work"

nft_rule='nft add rule inet filter input udp sport 2362 accept'
iptables_rule='iptables -A INPUT -p udp --sport 2362 -j ACCEPT'
for rule in "$nft_rule" "$iptables_rule"; do
  grep -q -x -F "$rule" "$readme" || fail "the README does not give the rule: $rule"
done

# The first C block of the guide is the complete example program.
awk '/^```c$/ {inside = 1; next} /^```$/ {if (inside) exit} inside' "$guide" >"$work/find_devices.c"
[ -s "$work/find_devices.c" ] || fail "no C program in $guide"
flags=$(PKG_CONFIG_LIBDIR="$prefix/$libdir/pkgconfig" PKG_CONFIG_PATH='' pkg-config --cflags --libs orvo)
# shellcheck disable=SC2086 # the flags are words
"${CC:-cc}" -Wall -Wextra -Werror -o "$work/find_devices" "$work/find_devices.c" $flags ||
  fail "the guide's example does not build"

lab=$("$lab_script" name $$)
cleanup() { "$lab_script" down "$lab" || true; }
trap cleanup EXIT
trap 'exit 130' INT TERM
"$lab_script" up "$lab" 2
devices=(3 2)
for k in 1 2; do
  ip netns exec "$lab-d$k" "$prefix/bin/orvo-simulator" --count "${devices[k - 1]}" >"$work/simulator$k.log" 2>&1 &
done
for k in 1 2; do
  for _ in $(seq 300); do
    grep -q ready "$work/simulator$k.log" && break
    sleep 0.1
  done
  grep -q ready "$work/simulator$k.log" || fail "simulator $k did not start: $(cat "$work/simulator$k.log")"
done
total=$((devices[0] + devices[1]))

ip netns exec "$lab-c" env LD_LIBRARY_PATH="$prefix/$libdir" bash -s -- "$lab-c" "$work/find_devices" "$total" \
  "$nft_rule" "$iptables_rule" <<'CLIENT'
set -euo pipefail
namespace=$1 program=$2 total=$3 nft_rule=$4 iptables_rule=$5
fail() { echo "FAIL: $*" >&2; exit 1; }
# Only inside the lab's client namespace, with no address but the lab's.
own=$(stat -L -c %d:%i /proc/self/ns/net) || fail "cannot tell the network namespace"
lab=$(stat -L -c %d:%i "/run/netns/$namespace") || fail "no namespace $namespace"
[ "$own" = "$lab" ] || fail "not in the lab namespace $namespace; no firewall rule made"
others=$(ip -4 -o addr show | awk '{print $4}' | grep -v -E '^(127\.0\.0\.1|10\.77\.[0-9]+\.[0-9]+)/' || true)
[ -z "$others" ] || fail "the namespace has other addresses ($others); no firewall rule made"

found() {
  local output
  output=$("$program" 6000) || fail "the search failed: $output"
  sed -n 's/^\([0-9]*\) devices found$/\1/p' <<<"$output"
}
expect() {
  local count
  count=$(found)
  [ "$count" = "$2" ] || fail "$1: found $count devices, expected $2"
  echo "$1: $count devices"
}

expect "no firewall" "$total"

nft -f - <<'RULES'
table inet filter {
  chain input {
    type filter hook input priority filter; policy drop;
    ct state established,related accept
    iifname "lo" accept
  }
}
RULES
expect "nftables, input dropped" 0
$nft_rule
expect "nftables, with the rule" "$total"
nft flush ruleset

iptables -P INPUT DROP
iptables -A INPUT -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT
iptables -A INPUT -i lo -j ACCEPT
expect "iptables, input dropped" 0
$iptables_rule
expect "iptables, with the rule" "$total"
CLIENT
