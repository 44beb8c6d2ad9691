#!/usr/bin/env python3
"""orvo search --format prometheus and --output FILE against simulated devices.

Usage: lab_metrics_test.py --orvo ORVO --simulator SIM --lab-script LAB [unittest arguments]

Built on lab_support.py. The metrics are parsed (and
checked by promtool), not string-matched.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab_support as support  # noqa: E402
from lab_support import LATIN1_DECODED, LATIN1_TEXT, LabCase, mac_of  # noqa: E402


def parse_metrics(text):
    """Samples of the text exposition format: [(name, {label: value}, value)], and the TYPE of each name."""
    samples, types = [], {}
    label = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\\n]|\\[\\"n])*)"(,?)')
    for line in text.split("\n"):
        if not line:
            continue
        if line.startswith("# TYPE "):
            _, _, name, kind = line.split(" ")
            types[name] = kind
            continue
        if line.startswith("#"):
            continue
        name = re.match(r"[a-zA-Z_:][a-zA-Z0-9_:]*", line).group(0)
        rest, labels = line[len(name):], {}
        if rest.startswith("{"):
            at = 1
            while rest[at] != "}":
                m = label.match(rest, at)
                if not m:
                    raise ValueError("bad labels in %r" % line)
                labels[m.group(1)] = re.sub(r"\\(.)", lambda e: "\n" if e.group(1) == "n" else e.group(1), m.group(2))
                at = m.end()
            rest = rest[at + 1:]
        samples.append((name, labels, float(rest.strip())))
    return samples, types


class MetricsTests(LabCase):
    """search --format prometheus and --output FILE, checked by promtool."""

    LINKS = 2
    HOSTILE = b'Cam "q" \\ \nnext\rline'

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.lab.start(1, "--count", "3", "--product", "Camera {n}", "--gateway", "10.77.1.254")
        cls.lab.start(2, "--product", cls.HOSTILE, "--mac", "02:4f:0a:4d:02:10")
        cls.lab.start(2, "--product", LATIN1_TEXT, "--mac", "02:4f:0a:4d:02:11", "--dhcp", "1")
        cls.lab.start(2, "--omit", "2,3,11,13,16", "--mac", "02:4f:0a:4d:02:12")
        cls.promtool = shutil.which("promtool")

    def check_metrics(self, text):
        check = subprocess.run([self.promtool, "check", "metrics"], input=text, capture_output=True)
        self.assertEqual(check.returncode, 0, check)

    def test_devices_as_metrics(self):
        result = self.orvo("--idle", "1500", "--format", "prometheus", "search")
        self.assertStatus(result, 0)
        self.check_metrics(result.out)
        samples, types = parse_metrics(result.text)
        self.assertEqual(set(types.values()), {"gauge"})
        json_devices = self.orvo("--idle", "1500", "--format", "json", "search").json()
        macs = [d["mac"] for d in json_devices]
        self.assertEqual([labels for name, labels, _ in samples if name == "orvo_device_up"],
                         [{"mac": mac} for mac in macs])
        info = {labels["mac"]: labels for name, labels, value in samples if name == "orvo_device_info"}
        self.assertEqual(sorted(info), sorted(macs))
        for device in json_devices:
            dhcp = device.get("dhcp")
            self.assertEqual(info[device["mac"]], {
                "mac": device["mac"], "ip": device.get("ip", ""), "subnet_mask": device.get("subnet_mask", ""),
                "gateway": device.get("gateway", ""), "dhcp": "" if dhcp is None else str(dhcp).lower(),
                "product": device.get("product", ""), "version": str(device.get("version", "")),
                "local_interface": device["local_interface"]})
        self.assertEqual(info["02:4f:0a:4d:02:10"]["product"], self.HOSTILE.decode())
        self.assertEqual(info["02:4f:0a:4d:02:11"]["product"], LATIN1_DECODED)
        values = {name: value for name, labels, value in samples if not labels}
        self.assertEqual(values["orvo_devices"], 6)
        self.assertEqual(values["orvo_search_success"], 1)
        self.assertGreater(values["orvo_search_duration_seconds"], 0.4)

    def test_output_replaces_the_file_whole(self):
        folder = tempfile.mkdtemp(dir=self.lab.tmp)
        path = os.path.join(folder, "orvo.prom")
        with open(path, "w") as f:
            f.write("old\n")
        os.chmod(path, 0o600)
        # A strict umask: the collector must still be able to read the file.
        result = subprocess.run(self.lab.client("sh", "-c", 'umask 077; exec "$@"', "sh", support.ORVO, "--idle",
                                                "1500", "--format", "prometheus", "search", "--output", path),
                                capture_output=True, env=self.lab.env())
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(os.listdir(folder), ["orvo.prom"])
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o644)
        with open(path, "rb") as f:
            text = f.read()
        self.check_metrics(text)
        self.assertIn(b"orvo_devices 6\n", text)
        # Any format goes to the file; so does a search that finds nothing.
        result = self.orvo("--idle", "300", "--format", "csv", "--magic", "ZOKU", "search", "--output", path)
        self.assertStatus(result, 3)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"ip,mac,product,dhcp,subnet_mask,gateway,local_address\r\n")
        result = self.orvo("--idle", "300", "--format", "prometheus", "--magic", "ZOKU", "search", "--output", path)
        self.assertStatus(result, 3)
        with open(path, "rb") as f:
            samples, _ = parse_metrics(f.read().decode())
        self.assertEqual([(n, v) for n, labels, v in samples if n.startswith("orvo_device")], [("orvo_devices", 0)])

    def test_failed_write_keeps_the_old_file(self):
        # A full file system (a tmpfs mounted in the mount namespace of this
        # one command): exit 4, the old file as it was, no temporary file left.
        full = tempfile.mkdtemp(dir=self.lab.tmp)
        script = ('mount -t tmpfs -o size=64k tmpfs "$DIR" && printf "old\\n" >"$DIR/orvo.prom" || exit 99; '
                  'dd if=/dev/zero of="$DIR/filler" bs=4k 2>/dev/null; '
                  '"$@"; status=$?; cat "$DIR/orvo.prom"; ls -A "$DIR"; exit $status')
        result = subprocess.run(self.lab.client("sh", "-c", script, "sh", support.ORVO, "--idle", "500", "--format",
                                                "prometheus", "search", "--output", os.path.join(full, "orvo.prom")),
                                capture_output=True, env=self.lab.env(DIR=full))
        self.assertEqual(result.returncode, 4, result)
        self.assertIn(b"orvo: cannot write", result.stderr)
        self.assertEqual(result.stdout.split(b"\n"), [b"old", b"filler", b"orvo.prom", b""])

    def test_local_failure_is_a_metric(self):
        subprocess.run(["ip", "-n", self.lab.name + "-c", "link", "set", "c1", "down"], check=True)
        subprocess.run(["ip", "-n", self.lab.name + "-c", "link", "set", "c2", "down"], check=True)
        try:
            result = self.orvo("--format", "prometheus", "search")
        finally:
            for link in ("c1", "c2"):
                subprocess.run(["ip", "-n", self.lab.name + "-c", "link", "set", link, "up"], check=True)
        self.assertStatus(result, 4)
        self.check_metrics(result.out)
        samples, _ = parse_metrics(result.text)
        self.assertEqual([(n, v) for n, _, v in samples if n != "orvo_search_duration_seconds"],
                         [("orvo_search_success", 0)])

    def test_usage(self):
        for args in (["--format", "prometheus", "info", mac_of(1)], ["--format", "prometheus", "search", "--watch"],
                     ["search", "--watch", "--output", "/dev/null"], ["--format", "prometheus", "reboot", mac_of(1)]):
            with self.subTest(args=args):
                result = self.orvo(*args)
                self.assertStatus(result, 2)
                self.assertEqual(result.out, b"")


if __name__ == "__main__":
    support.main()  # runs the tests of this file, the one run as __main__
