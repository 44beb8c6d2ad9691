#!/usr/bin/env bash
# Long fuzzing runs of one target of fuzz/ with libFuzzer.
#
#   tools/fuzz.sh TARGET [SECONDS] [-- LIBFUZZER_OPTION...]
#
# Configures and builds the fuzz preset (clang) when needed, then fuzzes
# TARGET for SECONDS (default 60; 0 runs until stopped or until an option
# such as -runs=N ends it), starting from the checked-in seed corpus and the
# regression inputs. New inputs go to a scratch corpus under build/fuzz/scratch/
# (never into the checked-in one); an input that finds a fault (crash, leak,
# timeout, out of memory) is saved into fuzz/regressions/TARGET/, where every
# build replays it from then on. Prints executions, executions per second
# and coverage at the end. Exits with libFuzzer's status (non-zero on a fault).
set -euo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)

usage() {
    echo "usage: tools/fuzz.sh TARGET [SECONDS] [-- LIBFUZZER_OPTION...]" >&2
    echo "targets: $(cd fuzz/corpus && echo *)" >&2
    exit 2
}

[ $# -ge 1 ] || usage
target=$1
shift
seconds=60
if [ $# -ge 1 ] && [ "$1" != "--" ]; then
    seconds=$1
    shift
fi
if [ $# -ge 1 ]; then
    [ "$1" = "--" ] || usage
    shift
fi
[[ "$target" =~ ^[a-z_]+$ ]] && [ -d "fuzz/corpus/$target" ] || usage
[[ "$seconds" =~ ^[0-9]+$ ]] || usage

if [ ! -f build/fuzz/CMakeCache.txt ]; then
    cmake --preset fuzz >/dev/null
fi
cmake --build --preset fuzz --target "fuzz_$target"

regressions="$root/fuzz/regressions/$target"
mkdir -p "$regressions" build/fuzz/scratch
scratch=$(mktemp -d "build/fuzz/scratch/$target.XXXXXX")
log="$scratch/fuzz.log"
echo "fuzz.sh: $target for ${seconds}s; scratch corpus and log in $scratch"

set +e
"build/fuzz/fuzz/fuzz_$target" \
    -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$regressions/" "$@" \
    "$scratch" "fuzz/corpus/$target" "$regressions" 2>&1 | tee "$log" | grep --line-buffered -vE '^#[0-9]+[[:space:]]+(NEW|REDUCE)'
statuses=("${PIPESTATUS[@]}")
set -e
status=${statuses[0]}

executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 || true)
echo "fuzz.sh: $target: ${executions:-?} executions, ${rate:-?} exec/s, ${coverage:-no coverage line}"
if [ "$status" -ne 0 ]; then
    echo "fuzz.sh: $target found a fault (status $status); the input is in fuzz/regressions/$target/" >&2
fi
exit "$status"
