#!/usr/bin/env python3
"""Figures of the fleet integration against simulated devices in a private lab.

Usage (as root): bench_fleet.py --orvo ORVO --simulator SIM --lab-script LAB --fleet DIR
                                [--sites N] [--devices N] [--metrics-devices N]

1. gather.yml over N sites (default 3) of N devices each (default 1,000),
   ansible-playbook in the controller namespace: the play's wall time, and
   the share of it that the searches take (the longest search, as Ansible
   timed it: the sites search at once).
2. The metrics unit's command (search --format prometheus --output FILE,
   with --total long enough for every device) over N devices (default
   65,000) on one site: the search's duration, the time from its end to the
   file in place, and the file's size.

Everything runs inside the lab's namespaces; the lab is removed afterwards.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from fleet_lab import FleetLab  # noqa: E402

SYSTEM_PYTHON = "/usr/bin/python3"


def seconds(delta):
    h, m, s = delta.split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)


def gather(args):
    lab = FleetLab(args.lab_script, args.simulator, args.sites)
    try:
        for k in range(1, args.sites + 1):
            lab.start_simulator(k, "--count", str(args.devices), "--mac", "02:4f:0a:%02x:00:00" % k,
                                "--ip", "10.77.%d.10" % k, "--mask", "255.255.0.0", "--product", "Camera {n}")
        inventory = os.path.join(lab.tmp, "inventory.yml")
        reports = os.path.join(lab.tmp, "reports")
        with open(inventory, "w") as f:
            f.write("sites:\n  hosts:\n")
            for k in range(1, args.sites + 1):
                f.write("    site%d: %s\n" % (k, json.dumps({
                    "ansible_connection": "local",
                    "ansible_python_interpreter": "ip netns exec %s %s" % (lab.site_namespace(k), SYSTEM_PYTHON)})))
            f.write("  vars: %s\n" % json.dumps({"orvo_command": args.orvo, "orvo_report_dir": reports}))
        env = dict(os.environ, ANSIBLE_NOCOLOR="1", ANSIBLE_PIPELINING="1")
        start = time.monotonic()
        proc = lab.run_in(lab.controller(), ["ansible-playbook", "-v", "-i", inventory,
                                             os.path.join(args.fleet, "ansible", "gather.yml")],
                          capture_output=True, text=True, env=env, timeout=900)
        wall = time.monotonic() - start
        if proc.returncode != 0:
            raise RuntimeError(proc.stdout[-4000:] + proc.stderr[-4000:])
        deltas = [seconds(d) for d in re.findall(r'"delta": "([0-9:.]+)"', proc.stdout)]
        with open(os.path.join(reports, "fleet.json")) as f:
            found = sum(len(h["devices"]) for h in json.load(f)["hosts"].values())
        size = os.path.getsize(os.path.join(reports, "fleet.json"))
        search = max(deltas)
        print("gather: %d sites x %d devices, %d in the report (%.1f MB JSON)"
              % (args.sites, args.devices, found, size / 1e6))
        print("  wall time %.1f s; searches %s s (longest %.1f s, %.0f%%); Ansible %.1f s (%.0f%%)"
              % (wall, ", ".join("%.1f" % d for d in deltas), search, 100 * search / wall, wall - search,
                 100 * (wall - search) / wall))
    finally:
        lab.down()


def metrics(args):
    lab = FleetLab(args.lab_script, args.simulator, 1)
    try:
        lab.start_simulator(1, "--count", str(args.metrics_devices), "--mac", "02:4f:0a:01:00:00",
                            "--ip", "10.77.0.10", "--mask", "255.255.0.0", "--product", "Camera {n}")
        path = os.path.join(lab.tmp, "orvo.prom")
        for run in range(2):
            start = time.monotonic()
            proc = lab.run_in(lab.site_namespace(1), [args.orvo, "--total", "120000", "--format", "prometheus",
                                                      "search", "--output", path], capture_output=True, timeout=300)
            wall = time.monotonic() - start
            with open(path) as f:
                text = f.read()
            duration = float(re.search(r"^orvo_search_duration_seconds (\S+)$", text, re.M).group(1))
            devices = int(re.search(r"^orvo_devices (\d+)$", text, re.M).group(1))
            print("metrics run %d: exit %d, %d devices; search %.2f s, then %.3f s to the file in place "
                  "(process %.2f s); %.1f MB" % (run + 1, proc.returncode, devices, duration, wall - duration, wall,
                                                os.path.getsize(path) / 1e6))
    finally:
        lab.down()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--orvo", required=True)
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--lab-script", required=True)
    parser.add_argument("--fleet", required=True)
    parser.add_argument("--sites", type=int, default=3)
    parser.add_argument("--devices", type=int, default=1000)
    parser.add_argument("--metrics-devices", type=int, default=65000)
    parser.add_argument("--only", choices=["gather", "metrics"])
    args = parser.parse_args()
    if args.only != "metrics":
        gather(args)
    if args.only != "gather":
        metrics(args)


if __name__ == "__main__":
    main()
