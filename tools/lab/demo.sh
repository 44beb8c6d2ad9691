#!/usr/bin/env bash
# Shows Brisel Utility at work without hardware: builds a private network lab,
# starts simulated devices of several kinds in it, and runs the application
# inside the lab's client namespace on the current display. The lab goes away
# when the window closes. Nothing reaches the machine's own networks.
#
#   tools/lab/demo.sh APPLICATION
#
# The device simulator is taken from the same build as the application
# (APPLICATION/../../tools/simulator/orvo-simulator) unless BRISEL_SIMULATOR
# names another.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 APPLICATION" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
app=$(realpath "$1")
simulator=${BRISEL_SIMULATOR:-$(dirname "$app")/../tools/simulator/orvo-simulator}
lab="$here/lab.sh"

[ -x "$app" ] || { echo "demo: the application $1 is not built" >&2; exit 1; }
[ -x "$simulator" ] || { echo "demo: the device simulator $simulator is not built" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "demo: needs root, for the network namespaces of the lab" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display (DISPLAY or WAYLAND_DISPLAY) to show the window on" >&2
  exit 1
fi
case "${DISPLAY:-}" in
  *?:*) echo "demo: warning: DISPLAY=$DISPLAY is reached over the network, which the lab cannot see;" \
             "use a local display" >&2 ;;
esac

name=$("$lab" name $$)
work=$(mktemp -d)
cleanup() {
  "$lab" down "$name" || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
"$lab" up "$name" 3

# start LINK LABEL OPTIONS...: one simulator on a link, waiting until it listens.
start() {
  local link=$1 label=$2 out="$work/sim$1.out" tries=0
  shift 2
  ip netns exec "$name-d$link" "$simulator" --interface "d$link" "$@" >"$out" 2>&1 &
  until grep -q ready "$out" 2>/dev/null; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ] || ! kill -0 $! 2>/dev/null; then
      echo "demo: the simulated $label did not start:" >&2
      cat "$out" >&2
      exit 1
    fi
    sleep 0.1
  done
}

start 1 camera --mac 02:4f:0a:4d:01:02 --product "Orvo Camera 200" --dhcp 1 \
  --mask 255.255.255.0 --gateway 10.77.1.254 --password admin --reboot-time 4000
start 2 "print servers" --mac 02:4f:0a:4d:02:02 --count 2 --product "Orvo Print Server {n}" \
  --gateway 10.77.2.1 --password admin --challenge random --reboot-time 3000
start 3 sensor --mac 02:4f:0a:4d:03:02 --product "Orvo Environmental Sensor" --password admin \
  --broadcast-only

cat <<TEXT
Brisel Utility demo: a private network lab with simulated devices.
  10.77.1.2  Orvo Camera 200          DHCP on
  10.77.2.2  Orvo Print Server 1      password as a digest over a challenge
  10.77.2.3  Orvo Print Server 2      password as a digest over a challenge
  10.77.3.2  Orvo Environmental Sensor  answers searches only, not queries
The device password is "admin". The first search takes about five seconds.
Right-click a device for its commands: Device Info, Open Web Interface, Configure IP
Settings, Reboot Device. Right-click elsewhere (or press Shift+F10) for the window menu
with "About". Close the window to end the demo.
TEXT

# The application runs as a child that this script waits for, so that an
# interrupt ends both and still removes the lab.
ip netns exec "$name-c" "$app" &
app_pid=$!
trap 'kill -TERM "$app_pid" 2>/dev/null || true; exit 130' INT TERM
status=0
wait "$app_pid" || status=$?
exit $status
