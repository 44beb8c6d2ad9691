#!/usr/bin/env python3
"""Figures of orvo apply: one plan re-addressing N simulated devices on one link.

Usage (as root): bench_apply.py --orvo ORVO --simulator SIM --lab-script LAB
                 [--devices N ...] [--parallel N] [--idle MS] [--runs N]

For each count of devices (default 1,000 and 10,000): a fresh lab and
simulator, a plan moving every device to a new address (and a gateway), then
`orvo apply` end to end (the search, the checks, the changes, each verified by
a query, the report written after every finished row) timed from start to
exit, with the process's peak memory (resident set, from wait4). Every row must
end `changed`; a second run of the same plan must find every row `unchanged`
and is timed too. Everything runs inside the lab's namespaces; the lab is
removed afterwards.
"""

import argparse
import csv
import io
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_cli import Lab  # noqa: E402


def plan_text(devices, generation):
    """Moves device n (10.77.1.2 + n, the simulator's count) to 10.(100+generation).x.y/16."""
    out = io.StringIO(newline="")
    writer = csv.writer(out, lineterminator="\r\n")
    writer.writerow(["mac", "ip", "subnet_mask", "gateway"])
    for n in range(devices):
        mac = (0x024F0A4D0102 + n).to_bytes(6, "big").hex(":")
        writer.writerow([mac, "10.%d.%d.%d" % (100 + generation, 1 + n // 250, 1 + n % 250), "255.255.0.0",
                         "10.%d.0.1" % (100 + generation)])
    return out.getvalue()


def run_apply(lab, orvo, args, env):
    """Seconds, peak resident memory in MB, exit status, standard output."""
    start = time.monotonic()
    proc = subprocess.Popen(lab.client(orvo, *args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    out = proc.stdout.read()
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    # ru_maxrss of `ip netns exec`, which execs orvo: the same process.
    return seconds, usage.ru_maxrss / 1024, proc.returncode, out, err


def measure(args, devices, tmp):
    lab = Lab(args.lab_script, 1)
    try:
        lab.start(lab.device(1, args.simulator, "--count", str(devices), "--password", "pw"))
        env = dict(os.environ, ORVO_PASSWORD="pw")
        figures = []
        for run in range(args.runs):
            plan = os.path.join(tmp, "plan-%d-%d.csv" % (devices, run))
            with open(plan, "w", newline="") as f:
                f.write(plan_text(devices, run))
            report = os.path.join(tmp, "report-%d.json" % devices)
            common = ["--idle", str(args.idle), "--total", "60000", "apply", plan, "--parallel", str(args.parallel),
                      "--report", report, "--format", "json"]
            seconds, memory, rc, out, err = run_apply(lab, args.orvo, common, env)
            summary = json.loads(out)["summary"] if out else {}
            if rc != 0 or summary.get("changed") != devices:
                raise RuntimeError("apply of %d devices: exit %d, %r, %s" % (devices, rc, summary, err[-2000:]))
            again, again_memory, rc, out, err = run_apply(lab, args.orvo, common, env)
            if rc != 0 or json.loads(out)["summary"]["unchanged"] != devices:
                raise RuntimeError("second run of %d devices: exit %d, %s" % (devices, rc, err[-2000:]))
            figures.append((seconds, memory, again, again_memory))
            print("  run %d: apply %.2f s, %.1f MB; re-run %.2f s, %.1f MB" % (run + 1, seconds, memory, again,
                                                                          again_memory), flush=True)
        return figures
    finally:
        lab.down()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--orvo", required=True)
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--lab-script", required=True)
    parser.add_argument("--devices", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--parallel", type=int, default=16)
    parser.add_argument("--idle", type=int, default=500, help="idle time of the search before the check (ms)")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="bench_apply.") as tmp:
        for devices in args.devices:
            print("%d devices, --parallel %d, --idle %d ms:" % (devices, args.parallel, args.idle), flush=True)
            figures = measure(args, devices, tmp)
            seconds = [f[0] for f in figures]
            memory = max(max(f[1], f[3]) for f in figures)
            print("  apply end to end: median %.2f s (min %.2f, max %.2f); re-run median %.2f s; peak memory "
                  "%.1f MB" % (statistics.median(seconds), min(seconds), max(seconds),
                               statistics.median(f[2] for f in figures), memory), flush=True)


if __name__ == "__main__":
    main()
