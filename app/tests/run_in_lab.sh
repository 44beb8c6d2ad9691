#!/usr/bin/env bash
# Runs one application test program inside a private network lab:
#   run_in_lab.sh LAB_SCRIPT SIMULATOR PROGRAM [ARGS...]
# Builds a lab of three links (tools/lab/lab.sh), runs PROGRAM in its client
# namespace, headless, and always removes the lab afterwards. The program
# starts the simulated devices it needs in the device namespaces itself; it
# finds the lab and the simulator in BRISEL_LAB_NAME, BRISEL_LAB_LINKS and
# BRISEL_SIMULATOR.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 LAB_SCRIPT SIMULATOR PROGRAM [ARGS...]" >&2; exit 2; }
lab_script=$1 simulator=$2 program=$3
shift 3
links=3

name=$("$lab_script" name $$)
cleanup() { "$lab_script" down "$name" || true; }
trap cleanup EXIT
trap 'exit 130' INT TERM
"$lab_script" up "$name" "$links"

export BRISEL_LAB_NAME=$name BRISEL_LAB_LINKS=$links BRISEL_SIMULATOR=$simulator
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
status=0
ip netns exec "$name-c" "$program" "$@" || status=$?
exit $status
