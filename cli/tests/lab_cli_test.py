#!/usr/bin/env python3
"""The orvo command-line tool against simulated devices in a private lab.

Usage: lab_cli_test.py --orvo ORVO --simulator SIM --lab-script LAB [--completion FILE] [unittest arguments]

Each test class builds its own lab of a few links (lab_support.py), starts
the simulators it needs in the device namespaces and runs orvo in the client
namespace only. Output is parsed (JSON, CSV), not string-matched.
"""

import csv
import io
import json
import os
import re
import select
import signal
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab_support as support  # noqa: E402
from lab_support import (APP_GUID, CSV_HEADER, EVERY_ELEMENT, LATIN1_DECODED, LATIN1_TEXT, UTF8_DECODED,  # noqa: E402
                         UTF8_TEXT, LabCase, Result, ip_of, mac_of)


def table_escaped(text):
    """A decoded device text as the table shows it."""
    out = []
    for ch in text:
        c = ord(ch)
        if c < 0x20 or c == 0x7F:
            out.append("\\x%02x" % c)
        elif ch == "\\":
            out.append("\\\\")
        elif 0x80 <= c <= 0x9F or 0x202A <= c <= 0x202E or 0x2066 <= c <= 0x2069:
            out.append("\\u%04x" % c)
        else:
            out.append(ch)
    return "".join(out)


def drain(fd):
    """Reads what a pty holds once its writer is done (0.2 s of quiet)."""
    data = b""
    while select.select([fd], [], [], 0.2)[0]:
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    return data


def read_until(stream, pattern, timeout):
    """Reads a pipe or pty until the bytes match pattern; returns all read."""
    data = b""
    deadline = time.monotonic() + timeout
    fd = stream if isinstance(stream, int) else stream.fileno()
    while not re.search(pattern, data):
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError("no %r within %s s in %r" % (pattern, timeout, data))
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            raise AssertionError("stream ended before %r: %r" % (pattern, data))
        data += chunk
    return data


class JsonLines:
    """The objects of a --watch --format json stream, read as they come."""

    def __init__(self, stream):
        self.stream = stream
        self.buffer = b""

    def next(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no event within %s s (have %r)" % (timeout, self.buffer))
            ready, _, _ = select.select([self.stream], [], [], left)
            if ready:
                chunk = os.read(self.stream.fileno(), 65536)
                if not chunk:
                    raise AssertionError("stream ended (have %r)" % self.buffer)
                self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def until(self, predicate, timeout):
        deadline = time.monotonic() + timeout
        seen = []
        while True:
            event = self.next(max(0.01, deadline - time.monotonic()))
            seen.append(event)
            if predicate(event):
                return event, seen


# ---------------------------------------------------------------------------


class SearchTests(LabCase):
    """search and info in every format against devices whose reports are known."""

    LINKS = 5

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        lab = cls.lab
        # Twelve devices 10.77.1.2 .. 10.77.1.13: numeric order puts .10 after .9.
        lab.start(1, "--count", "12", "--product", "Camera {n}", "--dhcp", "1", "--gateway", "10.77.1.254",
                  "--mask", "255.255.255.0")
        # Every kind of element, a device text that is not UTF-8, a challenge.
        lab.start(2, *EVERY_ELEMENT)
        # Only a hardware address (and the family's elements 20 and 21).
        lab.start(3, "--omit", "2,3,11,13,16")
        # Other families: found only when asked for.
        lab.start(4, "--magic", "VAPL", "--product", "Vapl device")
        lab.start(5, "--magic", "ZOKU", "--product", "Zoku device")

    def search(self, *args):
        result = self.orvo("--idle", "1500", *args)  # every device, with room for a busy machine
        self.assertStatus(result, 0)
        self.assertEqual(result.err, "")
        return result

    def test_json_lists_every_field_sorted_by_address(self):
        devices = self.search("search", "--format", "json").json()
        self.assertEqual([d["mac"] for d in devices],
                         [mac_of(1, n) for n in range(12)] + [mac_of(2), mac_of(3)])
        for n, d in enumerate(devices[:12]):
            self.assertEqual(d, {
                "mac": mac_of(1, n), "ip": ip_of(1, n), "subnet_mask": "255.255.255.0", "gateway": "10.77.1.254",
                "dhcp": True, "product": "Camera %d" % (n + 1), "version": 0x0200, "guid": APP_GUID,
                "auth": "clear", "local_address": "10.77.1.1", "local_interface": "c1"})
        self.assertEqual(devices[12], {
            "mac": mac_of(2), "ip": ip_of(2), "subnet_mask": "255.255.255.0", "gateway": "10.77.2.1",
            "tlv15_address": "10.0.0.1", "dhcp": False, "product": LATIN1_DECODED, "tlv4_text": UTF8_DECODED,
            "version": 0x0305, "tlv12_value": 0x0102, "tlv22_byte": 7,
            "guid": "01234567-89ab-cdef-0123-456789abcdef", "tlv24_data": "deadbeef00", "auth": "digest",
            "local_address": "10.77.2.1", "local_interface": "c2"})
        self.assertEqual(devices[13], {"mac": mac_of(3), "version": 0x0200, "guid": APP_GUID, "auth": "clear",
                                       "local_address": "10.77.3.1", "local_interface": "c3"})
        # Keys in a fixed order, the same for every device.
        self.assertEqual(list(devices[12].keys())[:3], ["mac", "ip", "subnet_mask"])

    def test_csv_rows(self):
        result = self.search("search", "--format", "csv")
        self.assertTrue(result.out.endswith(b"\r\n"))
        self.assertEqual(result.out.count(b"\r\n"), 15)  # no bare line feeds inside fields
        rows = result.csv()
        self.assertEqual(rows[0], CSV_HEADER)
        self.assertEqual(len(rows), 15)
        self.assertEqual(rows[1], [ip_of(1, 0), mac_of(1, 0), "Camera 1", "true", "255.255.255.0",
                                   "10.77.1.254", "10.77.1.1"])
        self.assertEqual([r[0] for r in rows[1:13]], [ip_of(1, n) for n in range(12)])
        self.assertEqual(rows[13], [ip_of(2), mac_of(2), LATIN1_DECODED, "false", "255.255.255.0", "10.77.2.1",
                                    "10.77.2.1"])
        self.assertEqual(rows[14], ["", mac_of(3), "", "", "", "", "10.77.3.1"])

    def test_table_aligned_and_escaped(self):
        result = self.search("search")
        self.assertNotIn(b"\x1b", result.out)
        self.assertNotIn(b"\x07", result.out)
        lines = result.text.splitlines()
        self.assertEqual(len(lines), 15)
        header = lines[0]
        columns = [header.index(title) for title in ("IP ADDRESS", "MAC ADDRESS", "PRODUCT", "DHCP", "INTERFACE")]
        self.assertEqual(columns[0], 0)
        rows = {}
        for line in lines[1:]:
            mac = re.search(r"[0-9a-f]{2}(:[0-9a-f]{2}){5}", line)
            self.assertEqual(mac.start(), columns[1], line)
            self.assertTrue(line[columns[3] - 2:columns[3]] == "  ", line)
            rows[mac.group(0)] = line
        self.assertEqual([re.search(r"[0-9a-f]{2}(:[0-9a-f]{2}){5}", l).group(0) for l in lines[1:]],
                         [mac_of(1, n) for n in range(12)] + [mac_of(2), mac_of(3)])
        weird = rows[mac_of(2)]
        self.assertEqual(weird[columns[2]:columns[2] + len(table_escaped(LATIN1_DECODED))],
                         table_escaped(LATIN1_DECODED))
        self.assertEqual(weird[columns[3]:].split()[0], "off")
        self.assertTrue(weird.endswith("c2 (10.77.2.1)"), weird)
        self.assertEqual(rows[mac_of(1, 0)][columns[3]:].split()[0], "on")
        self.assertEqual(rows[mac_of(3)][:columns[1]].strip(), "-")
        self.assertEqual(rows[mac_of(3)][columns[3]:].split()[0], "-")

    def test_info_in_every_format(self):
        for target in (mac_of(2), ip_of(2)):
            with self.subTest(target=target):
                as_json = self.search("info", target, "--format", "json").json()
                self.assertEqual(as_json["product"], LATIN1_DECODED)
                self.assertEqual(as_json["tlv4_text"], UTF8_DECODED)
                self.assertEqual(as_json["mac"], mac_of(2))

                as_csv = self.search("info", target, "--format", "csv").csv()
                self.assertEqual(as_csv, [CSV_HEADER, [ip_of(2), mac_of(2), LATIN1_DECODED, "false", "255.255.255.0",
                                                       "10.77.2.1", "10.77.2.1"]])

                as_table = self.search("info", target)
                self.assertNotIn(b"\x1b", as_table.out)
                fields = dict(line.split(": ", 1) for line in as_table.text.splitlines())
                self.assertEqual(fields["product"], table_escaped(LATIN1_DECODED))
                self.assertEqual(fields["tlv4_text"], table_escaped(UTF8_DECODED))
                self.assertEqual(fields["dhcp"], "false")
                self.assertEqual(fields["tlv24_data"], "deadbeef00")
                self.assertEqual(fields["auth"], "digest")
                self.assertEqual(fields["local_interface"], "c2")
                self.assertEqual(list(fields)[0], "mac")

    def test_info_of_a_bare_device_shows_what_is_known(self):
        fields = dict(l.split(": ", 1) for l in self.search("info", mac_of(3)).text.splitlines())
        self.assertEqual(set(fields), {"mac", "version", "guid", "auth", "local_address", "local_interface"})

    def test_global_options_before_or_after_the_command(self):
        before = self.search("--format", "json", "search").json()
        after = self.search("search", "--format", "json").json()
        self.assertEqual([d["mac"] for d in before], [d["mac"] for d in after])

    def test_device_families(self):
        cases = [
            (["--magic", "VAPL"], [mac_of(4)]),
            (["--guid", "{85CE4A71-1F89-4AA2-8B4D-3B1FCE4D2941}"], [mac_of(5)]),
            (["--guid", "85ce4a71-1f89-4aa2-8b4d-3b1fce4d2941"], [mac_of(5)]),
            (["--guid", "{85ce4a71-1f89-4aa2-8b4d-3b1fce4d2941}", "--magic", "RENX"],
             [mac_of(1, n) for n in range(12)] + [mac_of(2), mac_of(3)]),
        ]
        for args, macs in cases:
            with self.subTest(args=args):
                devices = self.search("search", "--format", "json", *args).json()
                self.assertEqual([d["mac"] for d in devices], macs)

    def test_live_count_only_on_a_terminal(self):
        master, slave = os.openpty()
        try:
            proc = self.lab.spawn("search", "--idle", "1500", "--format", "json", stderr=slave)
            os.close(slave)
            out, _ = proc.communicate(timeout=60)
            self.assertEqual(proc.returncode, 0)
            err = drain(master)
        finally:
            os.close(master)
        self.assertRegex(err, rb"\rSearching: \d+ devices? answered")
        self.assertIn(b"Searching: 14 devices answered", err)
        self.assertTrue(err.endswith(b"\r\x1b[K"), err)
        self.assertEqual(len(json.loads(out)), 14)
        # Not a terminal: nothing on standard error (search() checks it).
        self.search("search")


class HostileTextTests(LabCase):
    """A product name made to run in a spreadsheet and to show reversed on a terminal."""

    # A formula with a comma and quotes, a right-to-left override and an
    # escape sequence.
    PRODUCT = b'=1+2,"x" \xe2\x80\xaecba\x1b[31m'
    DECODED = '=1+2,"x" \u202ecba\x1b[31m'

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.lab.start(1, "--product", cls.PRODUCT)

    def on_terminal(self, *args):
        """What orvo writes with standard output on a terminal (no line-end translation)."""
        master, slave = os.openpty()
        try:
            attributes = termios.tcgetattr(slave)
            attributes[1] &= ~termios.OPOST
            termios.tcsetattr(slave, termios.TCSANOW, attributes)
            proc = self.lab.spawn("--idle", "500", *args, stdout=slave)
            os.close(slave)
            slave = None
            _, err = proc.communicate(timeout=60)
            out = drain(master)
        finally:
            os.close(master)
            if slave is not None:
                os.close(slave)
        self.assertEqual(proc.returncode, 0, err)
        return out

    def test_files_guard_the_cell_and_keep_the_text(self):
        for command in (["search"], ["info", mac_of(1)]):
            with self.subTest(command=command[0]):
                result = self.orvo("--idle", "500", *command, "--format", "csv")
                self.assertStatus(result, 0)
                self.assertEqual(result.csv()[1][2], "'" + self.DECODED)
                # The controls are data in a file: written as the device sent them.
                self.assertIn(b"\xe2\x80\xaecba\x1b[31m", result.out)

    def test_a_plan_from_the_export_matches_its_guard(self):
        made = self.orvo("--idle", "500", "plan", "--range", "10.77.1.50-10.77.1.60", "--mask", "255.255.255.0")
        self.assertStatus(made, 0)
        self.assertEqual(list(csv.DictReader(io.StringIO(made.text)))[0]["product"], "'" + self.DECODED)
        path = os.path.join(self.lab.tmp, "plan.csv")
        with open(path, "wb") as f:
            f.write(made.out)
        result = self.orvo("--idle", "500", "--format", "json", "apply", path, "--dry-run")
        self.assertStatus(result, 0)
        self.assertEqual([row["status"] for row in result.json()["devices"]], ["to-change"])

    def test_a_terminal_gets_every_format_escaped(self):
        escaped = {
            "table": table_escaped(self.DECODED).encode(),
            "csv": b'"\'=1+2,""x"" \\u202ecba\\u001b[31m"',
            "json": b'"=1+2,\\"x\\" \\u202ecba\\u001b[31m"',
        }
        for fmt, cell in escaped.items():
            for command in (["search"], ["info", mac_of(1)]):
                with self.subTest(format=fmt, command=command[0]):
                    out = self.on_terminal(*command, "--format", fmt)
                    self.assertIn(cell, out)
                    self.assertNotIn(b"\x1b", out)
                    self.assertNotIn(b"\xe2\x80\xae", out)
                    if fmt == "json":
                        # Still JSON, and it reads back as the device's text.
                        self.assertEqual(json.loads(out)[0]["product"] if command == ["search"]
                                         else json.loads(out)["product"], self.DECODED)
                    if fmt == "csv":
                        self.assertTrue(out.endswith(b"\r\n"))
                        self.assertEqual(out.count(b"\r\n"), 2)


class ExitStatusTests(LabCase):
    """A table of command lines, their exit status and what they say."""

    LINKS = 3

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.device = cls.lab.start(1, "--password", "secret")
        # Two devices that report the same IPv4 address.
        cls.lab.start(2, "--ip", "10.77.9.9")
        cls.lab.start(3, "--ip", "10.77.9.9")

    def test_table(self):
        m = mac_of(1)
        cases = [
            # args, status, a text standard error must hold (stdout checked below)
            (["--version"], 0, ""),
            (["--help"], 0, ""),
            (["reboot", "--help"], 0, ""),
            (["search", "--idle", "1500"], 0, ""),
            (["info", m, "--idle", "1500"], 0, ""),
            (["set-dhcp", m, "on"], 1,
             "orvo: %s refused the command (result 1, code 1): Invalid password\n" % m),
            ([], 2, "subcommand is required"),
            (["frobnicate"], 2, ""),
            (["search", "--password", "secret"], 2, "ORVO_PASSWORD"),
            (["search", "--password=secret"], 2, "--password-file"),
            (["--format", "xml", "search"], 2, "xml"),
            (["--idle", "0", "search"], 2, "--idle"),
            (["--total", "-5", "search"], 2, "--total"),
            (["search", "--interval", "5"], 2, "--watch"),
            (["reboot", m, "--timeout", "5"], 2, "--wait"),
            (["set-dhcp", m, "maybe"], 2, "maybe"),
            (["set-ip", m, "--ip", "10.77.1.7"], 2, "--mask"),
            (["info"], 2, "TARGET"),
            (["--guid", "{not-a-guid}", "search"], 2, "--guid {not-a-guid}"),
            (["--guid", "{BF6DB409-C83D-44A3-A36D-21797D2F73F9", "search"], 2, "--guid"),
            (["--magic", "RNX", "search"], 2, "--magic RNX"),
            (["--magic", "R3NX", "search"], 2, "--magic R3NX"),
            (["info", "ff:ff:ff:ff:ff:ff"], 2, "broadcast or multicast"),
            (["reboot", "01:00:5e:00:05:80"], 2, "broadcast or multicast"),
            (["info", "02:4f:0a:4d:01"], 2, "neither a hardware address"),
            (["info", "10.77.1.256"], 2, "neither a hardware address"),
            (["info", "10.77.9.9", "--idle", "1500"], 2, "%s, %s" % (mac_of(2), mac_of(3))),
            (["info", "10.77.1.200", "--idle", "300"], 3, "no device reports the IPv4 address 10.77.1.200"),
            (["info", "02:4f:0a:4d:07:07"], 3, "orvo: 02:4f:0a:4d:07:07 did not answer"),
            (["set-dhcp", "02:4f:0a:4d:07:07", "on"], 3, "orvo: 02:4f:0a:4d:07:07 did not answer"),
            (["--magic", "ABCD", "search", "--idle", "300"], 3, "no device answered"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = self.orvo(*args)
                self.assertEqual(result.rc, status, result)
                self.assertIn(message, result.err)
                if status == 0:
                    self.assertEqual(result.err, "")
                else:
                    self.assertTrue(result.err.startswith("orvo: "), result)
                if status in (1, 2) or args[:1] == ["info"] and status == 3:
                    self.assertEqual(result.out, b"", result)

    def test_version_and_help_texts(self):
        self.assertEqual(self.orvo("--version").text, "orvo 0.0.0.1\n")
        text = self.orvo("--help").text
        for line in ("130  interrupted", "4    local failure", "3    no answer", "1    a device refused"):
            self.assertIn(line, text)
        for command in ("search", "info", "set-ip", "set-dhcp", "reboot", "plan", "apply"):
            self.assertIn(command, text)
        self.assertIn("2 > 4 > 130 > 1 > 3 > 0", text)

    def test_empty_results_in_every_format(self):
        # No device of this family: an empty list, still well-formed.
        result = self.orvo("--magic", "ABCD", "search", "--idle", "300", "--format", "json")
        self.assertStatus(result, 3)
        self.assertEqual(result.json(), [])
        result = self.orvo("--magic", "ABCD", "search", "--idle", "300", "--format", "csv")
        self.assertStatus(result, 3)
        self.assertEqual(result.csv(), [CSV_HEADER])
        result = self.orvo("--magic", "ABCD", "search", "--idle", "300")
        self.assertStatus(result, 3)
        self.assertEqual(result.out, b"")


class CommandTests(LabCase):
    """set-ip, set-dhcp and info against a fresh device each time."""

    LINKS = 1

    def setUp(self):
        self.device = self.lab.start(1, "--password", "pw")
        self.env = self.lab.env(ORVO_PASSWORD="pw")

    def tearDown(self):
        self.lab.stop_simulators()

    def info(self):
        result = self.orvo("info", mac_of(1), "--format", "json")
        self.assertStatus(result, 0)
        return result.json()

    def test_set_ip_then_the_device_reports_it(self):
        for target in (mac_of(1), "02-4F-0A-4D-01-02", "024f0a4d0102", ip_of(1)):
            with self.subTest(target=target):
                before = self.info()
                result = self.orvo("set-ip", target, "--ip", "10.77.1.77", "--mask", "255.255.0.0", "--gateway",
                                   "10.77.200.1", "--idle", "1500", env=self.env)
                self.assertStatus(result, 0)
                self.assertEqual((result.out, result.err), (b"", ""))
                after = self.info()
                self.assertEqual((after["ip"], after["subnet_mask"], after["gateway"]),
                                 ("10.77.1.77", "255.255.0.0", "10.77.200.1"))
                # Back, for the next form of the target.
                self.assertStatus(self.orvo("set-ip", mac_of(1), "--ip", before["ip"], "--mask", "255.255.255.0",
                                            env=self.env), 0)
                self.assertEqual(self.info()["gateway"], "0.0.0.0")

    def test_validation_refuses_before_anything_is_sent_and_force_sends(self):
        m = mac_of(1)
        cases = [
            # --ip, --mask, --gateway, texts of the refusal
            ("10.77.1.0", "255.255.255.0", None, ["--ip 10.77.1.0", "network address", "10.77.1.0/24"]),
            ("10.77.1.255", "255.255.255.0", None, ["--ip 10.77.1.255", "broadcast address"]),
            ("10.77.0.0", "255.255.0.0", None, ["network address", "10.77.0.0/16"]),
            ("10.77.1.5", "255.0.255.0", None, ["--mask 255.0.255.0", "contiguous"]),
            ("10.77.1.5", "255.255.255.1", None, ["--mask 255.255.255.1", "contiguous"]),
            ("10.77.1.5", "255.255.255.0", "10.77.2.1", ["--gateway 10.77.2.1", "not in the subnet 10.77.1.0/24"]),
            ("10.77.1.0", "255.255.255.0", "10.78.1.1", ["network address", "--gateway 10.78.1.1"]),
        ]
        for ip, mask, gateway, texts in cases:
            with self.subTest(ip=ip, mask=mask, gateway=gateway):
                args = ["set-ip", m, "--ip", ip, "--mask", mask] + (["--gateway", gateway] if gateway else [])
                sent = len(self.device.requests())
                result = self.orvo(*args, env=self.env)
                self.assertStatus(result, 2)
                for text in texts:
                    self.assertIn(text, result.err)
                self.assertIn("--force", result.err)
                self.assertEqual(len(self.device.requests()), sent, "something was sent")

                result = self.orvo(*(args + ["--force"]), env=self.env)
                self.assertStatus(result, 0)
                after = self.info()
                self.assertEqual((after["ip"], after["subnet_mask"], after["gateway"]),
                                 (ip, mask, gateway or "0.0.0.0"))
        # Allowed without --force: /31 and /32 have no network or broadcast
        # address to avoid, a gateway of 0.0.0.0 means none.
        for ip, mask in (("10.77.1.4", "255.255.255.254"), ("10.77.1.5", "255.255.255.255"),
                         ("10.77.1.9", "255.255.255.0")):
            with self.subTest(ip=ip, mask=mask):
                self.assertStatus(self.orvo("set-ip", m, "--ip", ip, "--mask", mask, "--gateway", "0.0.0.0",
                                            env=self.env), 0)
                self.assertEqual(self.info()["subnet_mask"], mask)
        # Addresses that are not dotted quads are refused even with --force.
        for bad in ("10.77.1", "10.77.1.256", "010.77.1.5", "10.77.1.5 "):
            with self.subTest(bad=bad):
                result = self.orvo("set-ip", m, "--ip", bad, "--mask", "255.255.255.0", "--force", env=self.env)
                self.assertStatus(result, 2)
                self.assertIn("is not an IPv4 address", result.err)

    def test_settings_no_device_should_get_are_refused_even_with_force(self):
        m = mac_of(1)
        cases = [
            # --ip, --mask, --gateway, texts of the refusal
            ("127.0.0.9", "255.0.0.0", None, ["--ip 127.0.0.9 is a loopback address"]),
            ("224.0.0.9", "255.255.255.0", None, ["--ip 224.0.0.9 is a multicast address"]),
            ("0.0.0.9", "255.255.255.0", None, ["--ip 0.0.0.9 is in 0.0.0.0/8"]),
            ("240.0.0.9", "255.255.255.0", None, ["--ip 240.0.0.9 is in the reserved block"]),
            ("255.255.255.255", "255.255.255.255", None, ["--ip 255.255.255.255 is the broadcast address of every"]),
            ("10.77.1.9", "0.0.0.0", None, ["--mask 0.0.0.0 is no subnet mask"]),
            ("10.77.1.9", "255.255.255.0", "10.77.1.9", ["--gateway 10.77.1.9 is the device's own address"]),
            ("10.77.1.9", "255.255.255.0", "10.77.1.0", ["--gateway 10.77.1.0 is the network address"]),
            ("10.77.1.9", "255.255.255.0", "10.77.1.255", ["--gateway 10.77.1.255 is the broadcast address"]),
            # The lab's client holds 10.77.1.1 on its interface c1.
            ("10.77.1.1", "255.255.255.0", None, ["--ip 10.77.1.1 is held by this host (interface c1)"]),
        ]
        for ip, mask, gateway, texts in cases:
            for force in ([], ["--force"]):
                with self.subTest(ip=ip, mask=mask, gateway=gateway, force=force):
                    args = ["set-ip", m, "--ip", ip, "--mask", mask] + (["--gateway", gateway] if gateway else [])
                    sent = len(self.device.requests())
                    result = self.orvo(*(args + force), env=self.env)
                    self.assertStatus(result, 2)
                    for text in texts:
                        self.assertIn(text, result.err)
                    self.assertTrue(result.err.endswith("orvo: nothing was sent (--force does not send this either)\n"),
                                    result.err)
                    self.assertEqual(len(self.device.requests()), sent, "something was sent")
        self.assertEqual(self.info()["ip"], ip_of(1))

    def test_password_too_long_for_a_device_without_a_challenge(self):
        self.lab.stop_simulators()
        clear = self.lab.start(1, "--password", "p" * 300)
        env = self.lab.env(ORVO_PASSWORD="p" * 300)
        for target in (mac_of(1), ip_of(1)):
            with self.subTest(target=target):
                result = self.orvo("set-ip", target, "--ip", "10.77.1.77", "--mask", "255.255.255.0", "--idle", "300",
                                   env=env)
                self.assertStatus(result, 2)
                self.assertEqual(result.err, "orvo: the password is too long for the device %s: it is 300 bytes, "
                                             "and a device that offers no challenge takes at most 255 bytes (give it "
                                             "a shorter password); nothing was sent\n" % mac_of(1))
                self.assertEqual([r for r in clear.requests() if r[4:6] != b"\x00\x01"], [], "a command was sent")
        # A device that offers a challenge takes it: the password travels as a digest.
        self.lab.stop_simulators()
        digest = self.lab.start(1, "--password", "p" * 300, "--challenge", "random")
        result = self.orvo("set-ip", mac_of(1), "--ip", "10.77.1.79", "--mask", "255.255.255.0", env=env)
        self.assertStatus(result, 0)
        self.assertEqual(len([r for r in digest.requests() if r[4:6] == b"\x00\x03"]), 1)

    def test_set_dhcp_on_and_off(self):
        for state, expected in (("on", True), ("off", False), ("on", True)):
            with self.subTest(state=state):
                result = self.orvo("set-dhcp", mac_of(1), state, env=self.env)
                self.assertStatus(result, 0)
                self.assertEqual((result.out, result.err), (b"", ""))
                self.assertEqual(self.info()["dhcp"], expected)

    def test_refusal_shows_the_device_result_code_and_message_safely(self):
        self.lab.stop_simulators()
        self.lab.start(1, "--password", "pw", "--refuse-result", "7", "--refuse-code", "42", "--refuse-message",
                       b"locked \x1b[2J now")
        result = self.orvo("set-dhcp", mac_of(1), "on", env=self.lab.env(ORVO_PASSWORD="wrong"))
        self.assertStatus(result, 1)
        self.assertEqual(result.err,
                         "orvo: %s refused the command (result 7, code 42): locked \\x1b[2J now\n" % mac_of(1))

    def test_silent_device(self):
        self.lab.stop_simulators()
        self.lab.start(1, "--silent")
        for args in (["info", mac_of(1)], ["reboot", mac_of(1)], ["set-ip", mac_of(1), "--ip", "10.77.1.9",
                                                                  "--mask", "255.255.255.0"]):
            with self.subTest(args=args):
                result = self.orvo(*args, env=self.env)
                self.assertStatus(result, 3)
                self.assertEqual(result.err, "orvo: %s did not answer\n" % mac_of(1))


class PasswordTests(LabCase):
    """Each source of the password, against a device with and without a challenge."""

    LINKS = 2

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.lab.start(1, "--password", "s3cret word")  # the password in clear
        cls.lab.start(2, "--password", "s3cret word", "--challenge", "random")  # a digest

    def write(self, content):
        self.files = getattr(self, "files", 0) + 1
        path = os.path.join(self.lab.tmp, "password%d" % self.files)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def test_sources(self):
        good, bad = b"s3cret word", b"wrong"
        for link in (1, 2):
            m = mac_of(link)
            cases = [
                # name, extra args, standard input, environment, status
                ("file", ["--password-file", self.write(good + b"\n")], None, {}, 0),
                ("file with CRLF and more lines", ["--password-file", self.write(good + b"\r\nsecond\n")], None,
                 {}, 0),
                ("file without line end", ["--password-file", self.write(good)], None, {}, 0),
                ("wrong file", ["--password-file", self.write(bad + b"\n")], None, {}, 1),
                ("standard input", ["--password-file", "-"], good + b"\n", {}, 0),
                ("wrong standard input", ["--password-file", "-"], bad + b"\n", {}, 1),
                ("environment", [], None, {"ORVO_PASSWORD": good.decode()}, 0),
                ("wrong environment", [], None, {"ORVO_PASSWORD": bad.decode()}, 1),
                ("file before environment", ["--password-file", self.write(good + b"\n")], None,
                 {"ORVO_PASSWORD": "wrong"}, 0),
                ("none: the empty password", [], None, {}, 1),
                ("missing file", ["--password-file", os.path.join(self.lab.tmp, "absent")], None, {}, 2),
            ]
            for name, args, stdin, env, status in cases:
                with self.subTest(link=link, source=name):
                    result = self.orvo("set-dhcp", m, "on", *args, input=stdin, env=self.lab.env(**env))
                    self.assertStatus(result, status)
                    if status == 1:
                        self.assertIn("Invalid password", result.err)
                    if status == 2:
                        self.assertIn("password file", result.err)

    def test_prompt_on_a_terminal_without_echo(self):
        for link in (1, 2):
            with self.subTest(link=link):
                master, slave = os.openpty()
                try:
                    proc = self.lab.spawn("set-dhcp", mac_of(link), "on", stdin=slave)
                    read_until(proc.stderr, rb"Password for %s: $" % mac_of(link).encode(), 30)
                    self.assertFalse(termios.tcgetattr(slave)[3] & termios.ECHO, "echo is on at the prompt")
                    os.write(master, b"s3cret word\n")
                    proc.wait(60)
                    self.assertEqual(proc.returncode, 0, proc.stderr.read())
                    self.assertTrue(termios.tcgetattr(slave)[3] & termios.ECHO, "echo was not restored")
                    proc.stdout.close()
                    proc.stderr.close()
                finally:
                    os.close(master)
                    os.close(slave)

    def test_no_prompt_when_input_is_not_a_terminal(self):
        result = self.orvo("set-dhcp", mac_of(1), "on", input=b"s3cret word\n")
        self.assertStatus(result, 1)  # the empty password, standard input unread
        self.assertNotIn("Password for", result.err)

    def test_password_file_that_is_a_folder(self):
        # A folder reads as nothing: it must not pass for the empty password.
        result = self.orvo("set-dhcp", mac_of(1), "on", "--password-file", self.lab.tmp)
        self.assertStatus(result, 2)
        self.assertEqual(result.err, "orvo: the password file %s is a folder, not a file\n" % self.lab.tmp)

    def test_password_nul_byte(self):
        result = self.orvo("set-dhcp", mac_of(1), "on", "--password-file", self.write(b"s3cret\0word\n"))
        self.assertStatus(result, 2)
        self.assertIn("NUL", result.err)


class RebootTests(LabCase):
    LINKS = 3

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.lab.start(1, "--reboot-time", "1500")
        cls.lab.start(2, "--reboot-time", "60000")
        cls.lab.start(3, "--reboot-time", "0")

    def test_wait_reports_how_long_the_device_was_away(self):
        result = self.orvo("reboot", mac_of(1), "--wait", "--format", "json")
        self.assertStatus(result, 0)
        report = result.json()
        self.assertEqual(report["mac"], mac_of(1))
        # The device was silent for 1.5 s after it accepted.
        self.assertGreaterEqual(report["away_seconds"], 1.4)
        self.assertLess(report["away_seconds"], 30)
        self.assertEqual(result.err, "")
        time.sleep(0.2)
        table = self.orvo("reboot", ip_of(1), "--wait", "--idle", "1500")
        self.assertStatus(table, 0)
        self.assertRegex(table.text, r"^%s was away for \d+\.\d s\n$" % mac_of(1))

    def test_wait_gives_up(self):
        cases = [(2, "did not come back within 2 s"), (3, "never went down within 2 s")]
        for link, text in cases:
            with self.subTest(link=link):
                result = self.orvo("reboot", mac_of(link), "--wait", "--timeout", "2")
                self.assertStatus(result, 3)
                self.assertIn(text, result.err)
                self.assertEqual(result.out, b"")

    def test_reboot_without_wait_is_quiet(self):
        result = self.orvo("reboot", mac_of(3))
        self.assertStatus(result, 0)
        self.assertEqual((result.out, result.err), (b"", ""))


class WatchTests(LabCase):
    LINKS = 2

    def tearDown(self):
        self.lab.stop_simulators()

    def test_found_changed_lost(self):
        self.lab.start(1, "--product", UTF8_TEXT)
        second = self.lab.start(2, "--product", LATIN1_TEXT)
        # Rounds with room for a busy machine: a device missed twice is lost.
        proc = self.lab.spawn("search", "--watch", "--interval", "1", "--idle", "900", "--format", "json")
        try:
            events = JsonLines(proc.stdout)
            found = {}
            while len(found) < 2:
                event = events.next(120)
                self.assertEqual(event["event"], "found")
                found[event["mac"]] = event
            self.assertEqual(found[mac_of(1)]["product"], UTF8_DECODED)
            self.assertEqual(found[mac_of(2)]["product"], LATIN1_DECODED)
            self.assertEqual(found[mac_of(2)]["local_interface"], "c2")

            self.assertStatus(self.orvo("set-dhcp", mac_of(1), "on"), 0)
            event, seen = events.until(lambda e: e["event"] == "changed", 120)
            self.assertEqual((event["mac"], event["dhcp"]), (mac_of(1), True))
            self.assertEqual([e["event"] for e in seen], ["changed"])

            second.stop()
            event, seen = events.until(lambda e: e["event"] == "lost", 120)
            self.assertEqual(event["mac"], mac_of(2))
            self.assertEqual([e["event"] for e in seen], ["lost"])
            self.assertIsNone(proc.poll())
            proc.send_signal(signal.SIGINT)
            proc.wait(30)
            self.assertEqual(proc.returncode, 0, proc.stderr.read())
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
            proc.stderr.close()

    def test_found_is_printed_before_the_first_search_ends(self):
        self.lab.start(1)
        # The first search would last 60 s: the device must show before.
        proc = self.lab.spawn("search", "--watch", "--idle", "60000", "--format", "json")
        try:
            event = JsonLines(proc.stdout).next(120)
            self.assertEqual((event["event"], event["mac"]), ("found", mac_of(1)))
            self.assertIsNone(proc.poll())
            proc.send_signal(signal.SIGTERM)
            proc.wait(30)
            self.assertEqual(proc.returncode, 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
            proc.stderr.close()

    def test_table_and_csv_events_until_total(self):
        self.lab.start(1, "--product", LATIN1_TEXT)
        table = self.orvo("search", "--watch", "--interval", "1", "--idle", "900", "--total", "2500")
        self.assertStatus(table, 0)
        self.assertNotIn(b"\x1b", table.out)
        lines = table.text.splitlines()
        self.assertTrue(lines[0].startswith("EVENT"), lines)
        self.assertEqual(len(lines), 2, lines)
        self.assertEqual(lines[1].split()[:3], ["found", ip_of(1), mac_of(1)])
        self.assertIn(table_escaped(LATIN1_DECODED), lines[1])

        rows = self.orvo("search", "--watch", "--interval", "1", "--idle", "900", "--total", "2500", "--format",
                         "csv")
        self.assertStatus(rows, 0)
        parsed = rows.csv()
        self.assertEqual(parsed[0], ["event"] + CSV_HEADER)
        self.assertEqual(parsed[1][:4], ["found", ip_of(1), mac_of(1), LATIN1_DECODED])
        self.assertEqual(len(parsed), 2)

    def test_no_device_ever(self):
        result = self.orvo("search", "--watch", "--interval", "0.3", "--idle", "100", "--total", "1000")
        self.assertStatus(result, 3)
        self.assertIn("no device answered", result.err)


class InterruptTests(LabCase):
    LINKS = 2

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.lab.start(1, "--count", "3")
        cls.silent = cls.lab.start(2, "--silent")

    def interrupt(self, proc, sig, after=None, timeout=30):
        if after is not None:
            after()
        proc.send_signal(sig)
        out, err = proc.communicate(timeout=timeout)
        return Result(proc.returncode, out, err.decode("utf-8", "replace"))

    def test_search_prints_what_it_found(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            for fmt in ("json", "csv"):
                with self.subTest(signal=sig, format=fmt):
                    # On a terminal the live count shows the answers have come.
                    master, slave = os.openpty()
                    try:
                        proc = self.lab.spawn("search", "--idle", "60000", "--total", "60000", "--format", fmt,
                                              stderr=slave)
                        os.close(slave)
                        shown = read_until(master, rb"Searching: [1-9]\d* devices? answered", 30)
                        time.sleep(0.3)
                        proc.send_signal(sig)
                        out, _ = proc.communicate(timeout=30)
                        err = drain(master)
                    finally:
                        os.close(master)
                    self.assertEqual(proc.returncode, 130)
                    self.assertIn(b"orvo: interrupted", err)
                    result = Result(130, out, "")
                    # Every device counted is listed, in order (normally all
                    # three have answered by now).
                    counted = int(re.findall(rb"Searching: (\d+) dev", shown + err)[-1])
                    if fmt == "json":
                        macs = [d["mac"] for d in result.json()]
                    else:
                        macs = [r[1] for r in result.csv()[1:]]
                    self.assertGreaterEqual(len(macs), counted)
                    self.assertEqual(macs, sorted(set(macs) & {mac_of(1, n) for n in range(3)}))

    def test_blocking_query_and_resolution_end_at_once(self):
        cases = [
            ["info", mac_of(2)],  # a query of a silent device, 5 s
            ["info", "10.77.2.99", "--idle", "60000", "--total", "60000"],  # resolving an address
            ["set-dhcp", mac_of(2), "on"],
        ]
        for args in cases:
            with self.subTest(args=args):
                sent = len(self.silent.requests())
                proc = self.lab.spawn(*args)
                # Interrupted once its request is out (so it is waiting).
                deadline = time.monotonic() + 30
                while len(self.silent.requests()) == sent and time.monotonic() < deadline:
                    time.sleep(0.02)
                result = self.interrupt(proc, signal.SIGINT)
                self.assertStatus(result, 130)
                self.assertIn("interrupted", result.err)
                self.assertEqual(result.out, b"")

    def test_prompt_interrupted_restores_the_terminal(self):
        master, slave = os.openpty()
        try:
            proc = self.lab.spawn("reboot", mac_of(1), stdin=slave)
            read_until(proc.stderr, rb"Password for ", 30)
            self.assertFalse(termios.tcgetattr(slave)[3] & termios.ECHO)
            result = self.interrupt(proc, signal.SIGINT)
            self.assertStatus(result, 130)
            self.assertTrue(termios.tcgetattr(slave)[3] & termios.ECHO, "echo was not restored")
        finally:
            os.close(master)
            os.close(slave)
        # The device was not rebooted: it still answers at once.
        self.assertStatus(self.orvo("info", mac_of(1)), 0)

    def test_watch_interrupted_is_success(self):
        proc = self.lab.spawn("search", "--watch", "--format", "json", "--idle", "900")
        JsonLines(proc.stdout).next(120)
        result = self.interrupt(proc, signal.SIGINT)
        self.assertStatus(result, 0)


class LocalFailureTests(LabCase):
    """Exit status 4: the client namespace without a usable interface."""

    LINKS = 1

    def client_ip(self, *args):
        subprocess.run(["ip", "-n", self.lab.name + "-c"] + list(args), check=True)

    def test_no_usable_interface(self):
        self.lab.start(1)
        self.client_ip("link", "set", "c1", "down")
        try:
            for args in (["search"], ["search", "--watch"], ["info", mac_of(1)], ["info", ip_of(1)],
                         ["set-dhcp", mac_of(1), "on"], ["reboot", mac_of(1), "--wait"]):
                with self.subTest(args=args):
                    result = self.orvo(*args)
                    self.assertStatus(result, 4)
                    self.assertIn("no usable IPv4 interface (only loopback is up; down: c1)", result.err)
                    self.assertEqual(result.out, b"")
        finally:
            self.client_ip("link", "set", "c1", "up")
        self.client_ip("addr", "flush", "dev", "c1")
        result = self.orvo("search")
        self.assertStatus(result, 4)
        self.assertIn("no IPv4 address on c1", result.err)


class CompletionTests(unittest.TestCase):
    """The bash completion file, in plain bash (no lab needed)."""

    def complete(self, line):
        script = support.COMPLETION
        words = line.split(" ")
        command = (
            'source "$1"; COMP_WORDS=(%s); COMP_CWORD=%d; COMP_LINE=%s; COMP_POINT=${#COMP_LINE}; '
            '_orvo; printf "%%s\\n" "${COMPREPLY[@]}"'
            % (" ".join("'%s'" % w for w in words), len(words) - 1, "'%s'" % line))
        out = subprocess.run(["bash", "-c", command, "bash", script], capture_output=True, text=True, check=True)
        return out.stdout.split()

    def test_completions(self):
        cases = [
            ("orvo ", {"search", "info", "set-ip", "set-dhcp", "reboot", "plan", "apply", "doctor"}),
            ("orvo d", {"doctor"}),
            ("orvo doctor --format ", {"table", "json"}),
            ("orvo doctor --", {"--format", "--idle", "--total", "--guid", "--magic", "--password-file", "--help"}),
            ("orvo se", {"search", "set-ip", "set-dhcp"}),
            ("orvo --format ", {"table", "json", "csv", "prometheus"}),
            ("orvo search --", {"--watch", "--interval", "--output", "--format", "--idle", "--total", "--guid", "--magic",
                                "--password-file", "--help"}),
            ("orvo set-dhcp 02:4f:0a:4d:01:02 ", {"on", "off"}),
            ("orvo reboot 02:4f:0a:4d:01:02 --w", {"--wait"}),
            ("orvo set-ip 02:4f:0a:4d:01:02 --", {"--ip", "--mask", "--gateway", "--force", "--format", "--idle",
                                                  "--total", "--guid", "--magic", "--password-file", "--help"}),
            ("orvo plan --", {"--range", "--mask", "--gateway", "--product", "--keep-in-range", "--format", "--idle",
                              "--total", "--guid", "--magic", "--password-file", "--help"}),
            ("orvo apply plan.csv --", {"--dry-run", "--parallel", "--max-failures", "--keep-going", "--allow-absent",
                                        "--site", "--verify-timeout", "--report", "--password-map", "--force",
                                        "--format", "--idle", "--total", "--guid", "--magic", "--password-file",
                                        "--help"}),
            ("orvo apply plan.csv --site north --d", {"--dry-run"}),
            ("orvo apply plan.csv --parallel ", set()),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(set(self.complete(line)), expected)
        self.assertNotIn("--password", self.complete("orvo info --pass"))
        self.assertEqual(self.complete("orvo apply --password-m"), ["--password-map"])


if __name__ == "__main__":
    support.main()
