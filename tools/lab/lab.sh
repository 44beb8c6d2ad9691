#!/usr/bin/env bash
# Private network lab for the discovery tests and the demo.
#
# A lab NAME with L links is the network namespace NAME-c (the client) and the
# namespaces NAME-d1 .. NAME-dL (one per link, where simulated devices live).
# Link K is a veth pair created inside the namespaces themselves, so nothing
# ever touches the machine's own network namespace:
#
#   NAME-c   interface cK   10.77.K.1/24
#   NAME-dK  interface dK   10.77.K.2/24
#
# Usage:
#   lab.sh up NAME LINKS    create the lab (a stale lab of that name goes first)
#   lab.sh down NAME        remove the lab and the processes left inside it
#   lab.sh exec NAME CMD..  run CMD in the client namespace NAME-c
#   lab.sh check NAME       send a multicast probe over every link and wait for
#                           the unicast answer (needs python3)
#   lab.sh list             the labs that exist now
#   lab.sh name [PID]       print an unused lab name owned by PID (default: the
#                           caller), of the form bl<PID>x<N>
#   lab.sh sweep            remove the labs bl<PID>x<N> whose owner PID is gone
#
# Names of the form bl<PID>x<N> carry the owner's process id so that labs left
# by a killed test run can be swept; any other name is never swept.
set -euo pipefail

readonly MAX_LINKS=250
readonly SWEEP_PATTERN='^bl([0-9]+)x[0-9]+$'

die() { echo "lab.sh: $*" >&2; exit 2; }

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//'
}

need_root() {
  [ "$(id -u)" -eq 0 ] || die "must run as root (network namespaces)"
}

valid_name() {
  # Namespace names become file names under /run/netns; keep them plain.
  [[ "$1" =~ ^[A-Za-z0-9_.]{1,40}$ ]] || die "bad lab name '$1' (letters, digits, '_' and '.', at most 40)"
}

# Every namespace of lab $1 that exists now, one per line.
lab_namespaces() {
  local name=$1
  ip netns list 2>/dev/null | awk '{print $1}' | grep -E "^${name//./\\.}-(c|d[0-9]+)$" || true
}

# All lab names that exist now.
lab_names() {
  ip netns list 2>/dev/null | awk '{print $1}' | sed -n -E 's/^(.+)-(c|d[0-9]+)$/\1/p' | sort -u
}

# Whether process $1 is to be left alone: this script or one of its
# descendants (a command substitution, an "ip" it runs), the script's caller
# (even when the caller runs inside the lab), or a process already gone.
spared() {
  local pid=$1 stat rest
  [ "$pid" = "$PPID" ] && return 0
  while [ -n "$pid" ] && [ "$pid" -gt 1 ]; do
    [ "$pid" = "$$" ] && return 0
    { read -r stat <"/proc/$pid/stat"; } 2>/dev/null || return 0   # gone already
    rest=${stat##*) }            # after the command name, which may hold spaces
    read -r _ pid _ <<<"$rest"   # state, then the parent's pid
  done
  return 1
}

# The processes inside namespace $1 that may be ended, one per line.
inside() {
  local pid
  for pid in $(ip netns pids "$1" 2>/dev/null); do
    spared "$pid" || echo "$pid"
  done
}

# Ends the processes still inside namespace $1 (simulators, a demo program).
kill_inside() {
  local ns=$1 pid pids tries=0
  pids=$(inside "$ns")
  [ -n "$pids" ] || return 0
  for pid in $pids; do kill -TERM "$pid" 2>/dev/null || true; done
  while [ $tries -lt 40 ]; do
    pids=$(inside "$ns")
    [ -n "$pids" ] || return 0
    sleep 0.05
    tries=$((tries + 1))
  done
  for pid in $pids; do kill -KILL "$pid" 2>/dev/null || true; done
}

lab_down() {
  local name=$1 ns
  for ns in $(lab_namespaces "$name"); do
    kill_inside "$ns"
    # Deleting a namespace also deletes the veth ends inside it, and with
    # them their peers.
    ip netns delete "$ns" 2>/dev/null || true
  done
}

lab_up() {
  local name=$1 links=$2 k
  [[ "$links" =~ ^[0-9]+$ ]] && [ "$links" -ge 1 ] && [ "$links" -le $MAX_LINKS ] ||
    die "LINKS must be a number from 1 to $MAX_LINKS"
  lab_down "$name"
  trap 'lab_down "$name"' ERR
  local client="$name-c"
  # The first "ip netns add" on a machine turns /run/netns into a shared
  # mount; parallel first calls would stack several such mounts. Labs made
  # in parallel therefore add their namespaces one at a time.
  {
    flock 9
    ip netns add "$client"
    for ((k = 1; k <= links; k++)); do ip netns add "$name-d$k"; done
  } 9>/run/brisel-lab.lock
  {
    echo "link set lo up"
    for ((k = 1; k <= links; k++)); do
      echo "link add c$k type veth peer name d$k netns $name-d$k"
      echo "addr add 10.77.$k.1/24 dev c$k"
      echo "link set c$k up"
    done
  } | ip -n "$client" -batch -
  for ((k = 1; k <= links; k++)); do
    printf '%s\n' "link set lo up" "addr add 10.77.$k.2/24 dev d$k" "link set d$k up" |
      ip -n "$name-d$k" -batch -
  done
  trap - ERR
}

lab_check() {
  local name=$1
  command -v python3 >/dev/null || die "check needs python3"
  local ns k=0 links
  links=$(lab_namespaces "$name" | grep -c -E -- '-d[0-9]+$' || true)
  [ "$links" -ge 1 ] || die "no lab '$name'"
  for ((k = 1; k <= links; k++)); do
    # A receiver joined to the group on the device's link answers the sender.
    ip netns exec "$name-d$k" python3 - "$k" <<'EOF' &
import socket, struct, sys
k = sys.argv[1]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", 2362))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
             struct.pack("4s4s", socket.inet_aton("224.0.5.128"), socket.inet_aton("10.77.%s.2" % k)))
s.settimeout(5)
print("joined", flush=True)
data, peer = s.recvfrom(2048)
s.sendto(b"answer " + data, peer)
EOF
    local receiver=$!
    sleep 0.3
    if ! ip netns exec "$name-c" python3 - "$k" <<'EOF'
import socket, sys
k = sys.argv[1]
local = "10.77.%s.1" % k
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((local, 0))
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(local))
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 64)
s.settimeout(3)
s.sendto(b"probe " + k.encode(), ("224.0.5.128", 2362))
data, peer = s.recvfrom(2048)
ok = data == b"answer probe " + k.encode() and peer[0] == "10.77.%s.2" % k
print("link %s: %s from %s" % (k, "ok" if ok else "WRONG ANSWER", peer[0]))
sys.exit(0 if ok else 1)
EOF
    then
      kill "$receiver" 2>/dev/null || true
      wait "$receiver" 2>/dev/null || true
      echo "link $k: no answer" >&2
      return 1
    fi
    wait "$receiver" || true
  done
}

# Whether the owner of a lab name (bl<PID>x<N>) has gone (a zombie counts).
owner_gone() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
  stat=${stat##*) }
  [ "${stat:0:1}" = Z ]
}

lab_sweep() {
  local name dir
  for name in $(lab_names); do
    [[ "$name" =~ $SWEEP_PATTERN ]] || continue
    if owner_gone "${BASH_REMATCH[1]}"; then lab_down "$name"; fi
  done
  # The test fixture keeps simulator logs in ${TMPDIR:-/tmp}/NAME.XXXXXX.
  for dir in "${TMPDIR:-/tmp}"/bl*x*.*; do
    [ -d "$dir" ] || continue
    name=$(basename "$dir")
    name=${name%%.*}
    [[ "$name" =~ $SWEEP_PATTERN ]] || continue
    if owner_gone "${BASH_REMATCH[1]}"; then rm -rf -- "$dir"; fi
  done
}

lab_name() {
  local owner=${1:-$PPID} n=1
  [[ "$owner" =~ ^[0-9]+$ ]] || die "PID must be a number"
  local existing
  existing=$(lab_names)
  while grep -q -x -e "bl${owner}x$n" <<<"$existing"; do n=$((n + 1)); done
  echo "bl${owner}x$n"
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case "$cmd" in
  up)
    [ $# -eq 2 ] || die "usage: lab.sh up NAME LINKS"
    need_root; valid_name "$1"; lab_up "$1" "$2" ;;
  down)
    [ $# -eq 1 ] || die "usage: lab.sh down NAME"
    need_root; valid_name "$1"; lab_down "$1" ;;
  exec)
    [ $# -ge 2 ] || die "usage: lab.sh exec NAME CMD [ARGS...]"
    need_root; valid_name "$1"
    client="$1-c"; shift
    ip netns list | awk '{print $1}' | grep -q -x -e "$client" || die "no lab namespace $client"
    exec ip netns exec "$client" "$@" ;;
  check)
    [ $# -eq 1 ] || die "usage: lab.sh check NAME"
    need_root; valid_name "$1"; lab_check "$1" ;;
  list)
    lab_names ;;
  name)
    [ $# -le 1 ] || die "usage: lab.sh name [PID]"
    lab_name "${1:-$PPID}" ;;
  sweep)
    need_root; lab_sweep ;;
  -h|--help|help)
    usage ;;
  *)
    usage >&2; exit 2 ;;
esac
