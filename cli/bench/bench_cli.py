#!/usr/bin/env python3
"""Figures of the orvo tool against simulated devices in a private lab.

Usage (as root): bench_cli.py --orvo ORVO --simulator SIM --lab-script LAB [--devices N] [--runs N]

1. search --format json over N devices (default 65,000) answering at once on
   one link: every device listed, and the time from the end of the search
   (fixed by --total) to the last byte of output.
2. search --watch: time from a reply's arrival at the client interface
   (kernel time stamp, read by a packet socket inside the lab) to the line
   that reports the device on standard output.
3. An interrupt (SIGINT) during a search: time to the complete output and to
   the end of the process.

Everything runs inside the lab's namespaces; the lab is removed afterwards.
"""

import argparse
import json
import os
import select
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import lab_support  # noqa: E402

SNIFFER = r"""
import socket, struct, sys, time
# Every UDP datagram from port 2362 that reaches the interface: its kernel
# time stamp and the hardware address it reports (element 1).
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)
s = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))
s.bind((sys.argv[1], 0))
s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
s.settimeout(float(sys.argv[2]))
print("ready", flush=True)
try:
    while True:
        data, ancillary, _, _ = s.recvmsg(2048, 256)
        stamp = None
        for level, kind, value in ancillary:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                sec, nsec = struct.unpack("qq", value[:16])
                stamp = sec + nsec / 1e9
        ihl = (data[0] & 0x0F) * 4
        if data[9] != 17 or struct.unpack("!H", data[ihl:ihl + 2])[0] != 2362:
            continue
        payload = data[ihl + 8:]
        at, mac = 8, None
        while at + 2 <= len(payload):
            kind, length = payload[at], payload[at + 1]
            if kind == 1 and length == 6:
                mac = payload[at + 2:at + 8].hex(":")
            at += 2 + length
        print("%.6f %s" % (stamp if stamp else time.time(), mac), flush=True)
except socket.timeout:
    pass
"""


class Lab(lab_support.Namespaces):
    """The lab's namespaces, and the processes started in them (a simulator, the sniffer) until they are stopped."""

    def __init__(self, script, links):
        super().__init__(links, script)
        self.up()
        self.processes = []

    def start(self, cmd):
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = proc.stdout.readline()
        if line.strip() != "ready":
            raise RuntimeError("%s did not start" % cmd)
        self.processes.append(proc)
        return proc

    def stop(self, proc):
        proc.terminate()
        proc.wait()
        self.processes.remove(proc)

    def down(self):
        for proc in list(self.processes):
            self.stop(proc)
        super().down()


def search_output(lab, orvo, devices, total_ms):
    """Seconds from the search's fixed end to the last byte of output."""
    start = time.monotonic()
    proc = subprocess.Popen(lab.client(orvo, "search", "--format", "json", "--idle", "600000", "--total",
                                       str(total_ms)), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    chunks = []
    first = None
    while True:
        chunk = os.read(proc.stdout.fileno(), 1 << 20)
        if not chunk:
            break
        if first is None:
            first = time.monotonic()
        chunks.append(chunk)
    done = time.monotonic()
    proc.wait()
    listed = json.loads(b"".join(chunks))
    end_of_search = start + total_ms / 1000.0
    return {
        "listed": len(listed),
        "distinct": len({d["mac"] for d in listed}),
        "sorted": [d["ip"] for d in listed] == sorted((d["ip"] for d in listed),
                                                       key=lambda ip: tuple(int(x) for x in ip.split("."))),
        "exit": proc.returncode,
        "output_after_end_s": done - end_of_search,
        "first_byte_after_end_s": (first or done) - end_of_search,
        "bytes": sum(len(c) for c in chunks),
    }


def watch_latency(lab, orvo, simulator, runs):
    """Milliseconds from a reply's arrival to the line that reports it."""
    samples = []
    for run in range(runs):
        sim = lab.start(lab.device(1, simulator, "--count", "10", "--delay", "300", "--mac",
                                   "02:00:00:%02x:00:01" % run))
        sniffer = lab.start(lab.client(sys.executable, "-c", SNIFFER, "c1", "3"))
        proc = subprocess.Popen(lab.client(orvo, "search", "--watch", "--format", "json", "--idle", "2000"),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        printed = {}
        buffer = b""
        deadline = time.monotonic() + 10
        while len(printed) < 10 and time.monotonic() < deadline:
            ready, _, _ = select.select([proc.stdout], [], [], 0.5)
            if not ready:
                continue
            buffer += os.read(proc.stdout.fileno(), 65536)
            now = time.time()
            while b"\n" in buffer:
                line, buffer = buffer.split(b"\n", 1)
                event = json.loads(line)
                printed.setdefault(event["mac"], now)
        proc.send_signal(signal.SIGINT)
        proc.wait()
        arrived = {}
        for line in sniffer.stdout:
            stamp, mac = line.split()
            arrived.setdefault(mac, float(stamp))
        sniffer.wait()
        lab.processes.remove(sniffer)
        lab.stop(sim)
        for mac, when in printed.items():
            if mac in arrived:
                samples.append((when - arrived[mac]) * 1000)
    return samples


def interrupt_latency(lab, orvo, simulator, runs):
    """Milliseconds from SIGINT to the complete output and to the process's end."""
    sim = lab.start(lab.device(1, simulator, "--count", "100"))
    output, ended = [], []
    for _ in range(runs):
        proc = subprocess.Popen(lab.client(orvo, "search", "--format", "json", "--idle", "60000", "--total",
                                           "60000"), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        time.sleep(0.7)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        data = b""
        while True:
            chunk = os.read(proc.stdout.fileno(), 1 << 20)
            if not chunk:
                break
            data += chunk
            try:
                json.loads(data)
                output.append((time.monotonic() - sent) * 1000)
            except ValueError:
                pass
        proc.wait()
        ended.append((time.monotonic() - sent) * 1000)
        if proc.returncode != 130 or len(json.loads(data)) != 100:
            raise RuntimeError("interrupted search: exit %s, %d devices" % (proc.returncode, len(json.loads(data))))
    lab.stop(sim)
    return output, ended


def summary(values):
    values = sorted(values)
    return "median %.1f, p90 %.1f, max %.1f (n=%d)" % (statistics.median(values), values[int(len(values) * 0.9)],
                                                        values[-1], len(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--orvo", required=True)
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--lab-script", required=True)
    parser.add_argument("--devices", type=int, default=65000)
    parser.add_argument("--total-ms", type=int, default=15000)
    parser.add_argument("--runs", type=int, default=20)
    args = parser.parse_args()

    lab = Lab(args.lab_script, 1)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        sim = lab.start(lab.device(1, args.simulator, "--count", str(args.devices)))
        result = search_output(lab, args.orvo, args.devices, args.total_ms)
        lab.stop(sim)
        print("search over %d devices: listed %d (distinct %d, sorted %s, exit %d, %d bytes); output complete "
              "%.3f s after the search's end (first byte %.3f s)" %
              (args.devices, result["listed"], result["distinct"], result["sorted"], result["exit"],
               result["bytes"], result["output_after_end_s"], result["first_byte_after_end_s"]))
        print("watch: reply arrival to printed line, ms:", summary(watch_latency(lab, args.orvo, args.simulator,
                                                                                  args.runs)))
        output, ended = interrupt_latency(lab, args.orvo, args.simulator, args.runs)
        print("interrupt: SIGINT to complete output, ms:", summary(output))
        print("interrupt: SIGINT to process end, ms:", summary(ended))
    finally:
        lab.down()


if __name__ == "__main__":
    main()
