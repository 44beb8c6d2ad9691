#!/usr/bin/env python3
"""orvo plan and orvo apply against simulated devices in a private lab.

Usage: lab_batch_test.py --orvo ORVO --simulator SIM --lab-script LAB [unittest arguments]

Built on lab_support.py: every test class has its own lab,
orvo runs only in the lab's client namespace. A plan is a list of rows (dicts
of columns); each case states the statuses it expects, the exit status and the
settings the devices report afterwards (read back with orvo search).
"""

import csv
import io
import json
import os
import signal
import socket
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab_support as support  # noqa: E402
from lab_support import ip_of, mac_of, plan_text, static  # noqa: E402

COMMAND_TYPES = {3: "set network", 5: "reboot", 7: "set DHCP"}
STATUSES = ["unchanged", "to-change", "absent", "guard-failed", "changed", "refused", "no-answer", "unverified",
            "mismatch", "skipped"]
QUICK = ["--idle", "1500"]  # the search before the check, with room for a busy machine


def signal_taken(pid, sig, timeout=30):
    """Waits until the process has taken a signal sent to it (it is no longer pending)."""
    bit = 1 << (sig - 1)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/status" % pid) as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            return
        if not (int(fields["ShdPnd"], 16) | int(fields["SigPnd"], 16)) & bit:
            return
        time.sleep(0.01)
    raise AssertionError("process %d did not take signal %d" % (pid, sig))


def reap(proc):
    """Ends a spawned orvo if it still runs; returns its standard error."""
    if proc.poll() is None:
        proc.kill()
        proc.wait()
    err = proc.stderr.read().decode()
    proc.stdout.close()
    proc.stderr.close()
    return err


class BatchCase(support.LabCase):
    LINKS = 2

    def tearDown(self):
        self.stop_simulators()

    def stop_simulators(self):
        # The next simulators reuse the log names: each starts afresh.
        logs = [simulator.log for simulator in self.lab.simulators]
        self.lab.stop_simulators()
        for log in logs:
            if os.path.exists(log):
                os.unlink(log)

    def write(self, name, text, mode=0o600):
        path = os.path.join(self.lab.tmp, name)
        with open(path, "w", newline="") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def apply(self, plan, *args, password="pw", **kwargs):
        path = plan if os.path.isabs(plan) else self.write("plan.csv", plan)
        env = self.lab.env(ORVO_PASSWORD=password) if password is not None else self.lab.env()
        return self.lab.orvo(*QUICK, "apply", path, *args, env=env, **kwargs)

    def report(self, plan, *args, **kwargs):
        """apply --format json: the result and its report, which must match --report FILE."""
        path = os.path.join(self.lab.tmp, "report.json")
        if os.path.exists(path):
            os.unlink(path)
        result = self.apply(plan, "--format", "json", "--report", path, *args, **kwargs)
        if result.rc == 2:
            self.assertEqual(result.out, b"", result)
            return result, None
        report = result.json()
        with open(path) as f:
            self.assertEqual(json.load(f), report)
        self.assertEqual(set(report), {"dry_run", "summary", "devices", "unlisted", "warnings"})
        self.assertEqual(list(report["summary"]), STATUSES + ["unlisted"])
        for status in STATUSES:
            self.assertEqual(report["summary"][status], sum(d["status"] == status for d in report["devices"]))
        return result, report

    def settings(self):
        """Each device's (ip, subnet_mask, gateway, dhcp), as a search finds it."""
        result = self.lab.orvo(*QUICK, "search", "--format", "json")
        return {d["mac"]: (d.get("ip"), d.get("subnet_mask"), d.get("gateway"), d.get("dhcp"))
                for d in (result.json() if result.rc == 0 else [])}

    def commands(self):
        """Commands the simulators received, as (type name, hardware address)."""
        sent = []
        for simulator in self.lab.simulators:
            for request in simulator.requests():
                kind = int.from_bytes(request[4:6], "big")
                if kind in COMMAND_TYPES:
                    offset = {3: 20, 5: 8, 7: 9}[kind]
                    sent.append((COMMAND_TYPES[kind], request[offset:offset + 6].hex(":")))
        return sent

    def statuses(self, report):
        return {d["mac"]: d["status"] for d in report["devices"]}


class ApplyTests(BatchCase):
    """The main path: export, edit, dry run, apply, re-run; parallel; absent rows; reboot."""

    def start_devices(self):
        self.lab.start(1, "--count", "6", "--password", "pw", "--product", "Camera {n}")
        self.lab.start(2, "--password", "pw", "--dhcp", "1", "--product", "Door")

    def test_export_round_trip_changes_nothing(self):
        self.start_devices()
        export = self.lab.orvo(*QUICK, "search", "--format", "csv")
        self.assertEqual(export.rc, 0, export)
        before = self.settings()
        result, report = self.report(export.out.decode(), password=None)
        self.assertEqual(result.rc, 0, result)
        self.assertEqual(set(self.statuses(report).values()), {"unchanged"})
        self.assertEqual(len(report["devices"]), 7)
        self.assertEqual(self.commands(), [])
        self.assertEqual(self.settings(), before)
        # The row numbers are the file's line numbers.
        self.assertEqual([d["row"] for d in report["devices"]], list(range(2, 9)))

    def test_table_of_plans(self):
        new = lambda n: "10.77.1.%d" % (100 + n)  # noqa: E731
        moves = [static(1, n, new(n), gateway="10.77.1.1", comment="desk %d" % n) for n in range(5)]
        cases = [
            # name, rows, extra args, statuses (by mac), exit status, settings afterwards (by mac)
            ("five devices, three at a time", moves, ["--parallel", "3"],
             {mac_of(1, n): "changed" for n in range(5)}, 0,
             {mac_of(1, n): (new(n), "255.255.255.0", "10.77.1.1", False) for n in range(5)}),
            ("the same plan again", moves, ["--parallel", "3"],
             {mac_of(1, n): "unchanged" for n in range(5)}, 0, {}),
            ("a device that is not there", [static(1, 5, "10.77.1.120"), static(2, 7, "10.77.2.50")], [],
             {mac_of(1, 5): "changed", mac_of(2, 7): "absent"}, 3, {mac_of(1, 5): ("10.77.1.120",) * 1}),
            ("absent allowed", [static(2, 7, "10.77.2.50")], ["--allow-absent"], {mac_of(2, 7): "absent"}, 0, {}),
            ("DHCP off and on by the dhcp column alone",
             [{"mac": mac_of(2), "dhcp": "off"}, {"mac": mac_of(1, 0), "dhcp": "on", "ip": "10.0.0.1"}], [],
             {mac_of(2): "changed", mac_of(1, 0): "changed"}, 0,
             {mac_of(2): (ip_of(2), "255.255.255.0", "0.0.0.0", False)}),
            ("a move into an address another planned device leaves",
             [static(1, 1, "10.77.1.105"), static(1, 4, "10.77.1.130")], [],
             {mac_of(1, 1): "changed", mac_of(1, 4): "changed"}, 0,
             {mac_of(1, 1): ("10.77.1.105",), mac_of(1, 4): ("10.77.1.130",)}),
            ("a guard that fails, a guard that holds",
             [static(1, 2, "10.77.1.140", current_ip="10.77.1.2"),
              static(1, 3, "10.77.1.141", current_ip="10.77.1.103", product="Camera 4")], ["--keep-going"],
             {mac_of(1, 2): "guard-failed", mac_of(1, 3): "changed"}, 1,
             {mac_of(1, 2): ("10.77.1.102",), mac_of(1, 3): ("10.77.1.141",)}),
            ("reboot after the change", [static(1, 5, "10.77.1.150", reboot="yes")], ["--verify-timeout", "20"],
             {mac_of(1, 5): "changed"}, 0, {mac_of(1, 5): ("10.77.1.150",)}),
        ]
        self.lab.start(1, "--count", "6", "--password", "pw", "--product", "Camera {n}", "--reboot-time", "500")
        self.lab.start(2, "--password", "pw", "--dhcp", "1", "--product", "Door")
        for name, rows, args, statuses, rc, after in cases:
            with self.subTest(name):
                sent = len(self.commands())
                result, report = self.report(plan_text(rows), *args)
                self.assertEqual(result.rc, rc, result)
                self.assertEqual(self.statuses(report), statuses, result)
                settings = self.settings()
                for mac, values in after.items():
                    self.assertEqual(settings[mac][:len(values)], values, mac)
                if all(s in ("unchanged", "absent", "guard-failed") for s in statuses.values()):
                    self.assertEqual(len(self.commands()), sent, "a command was sent")
        # Comments, before and after reach the report; devices outside the
        # plan are listed and untouched.
        result, report = self.report(plan_text(moves))
        first = report["devices"][0]
        self.assertEqual(first["comment"], "desk 0")
        self.assertEqual(first["before"]["ip"], new(0))
        self.assertEqual(first["wanted"], {"ip": new(0), "subnet_mask": "255.255.255.0", "gateway": "10.77.1.1",
                                           "dhcp": False})
        self.assertEqual(report["summary"]["unlisted"], 2)
        self.assertEqual({u["mac"] for u in report["unlisted"]}, {mac_of(1, 5), mac_of(2)})

    def test_dry_run_then_apply_then_rerun(self):
        self.start_devices()
        rows = [static(1, 0, "10.77.1.20"), static(1, 1, "10.77.1.21"), static(1, 2, ip_of(1, 2))]
        result = self.apply(plan_text(rows), "--dry-run", password=None)
        self.assertEqual(result.rc, 0, result)
        lines = result.text.splitlines()
        self.assertRegex(lines[1], r"^2\s+%s\s+to-change\s+ip 10\.77\.1\.2 -> 10\.77\.1\.20$" % mac_of(1, 0))
        self.assertRegex(lines[3], r"^4\s+%s\s+unchanged$" % mac_of(1, 2))
        self.assertIn("dry run: 1 unchanged, 2 to-change; 4 devices found but not in the plan", lines[-1])
        self.assertEqual(self.commands(), [])
        result, report = self.report(plan_text(rows), "--dry-run", password=None)
        self.assertTrue(report["dry_run"])
        self.assertEqual(report["summary"]["to-change"], 2)

        result, report = self.report(plan_text(rows))
        self.assertEqual(result.rc, 0, result)
        self.assertFalse(report["dry_run"])
        self.assertEqual(report["devices"][0]["after"]["ip"], "10.77.1.20")
        self.assertEqual(sorted(self.commands()), [("set network", mac_of(1, 0)), ("set network", mac_of(1, 1))])
        result = self.apply(plan_text(rows), "--format", "csv")
        self.assertEqual(result.rc, 0, result)
        self.assertEqual([r[2] for r in csv.reader(io.StringIO(result.text))][1:], ["unchanged"] * 3)
        self.assertEqual(len(self.commands()), 2)
        # A report that cannot be written stops the run before anything is sent.
        moved = [static(1, 3, "10.77.1.33")]
        result = self.apply(plan_text(moved), "--report", os.path.join(self.lab.tmp, "missing", "report.json"))
        self.assertEqual(result.rc, 4, result)
        self.assertIn("cannot write the report", result.err)
        self.assertEqual(len(self.commands()), 2)


class PlanErrorTests(BatchCase):
    """Plans refused with exit status 2 and nothing sent, every problem named with its line."""

    def test_errors(self):
        self.lab.start(1, "--count", "3", "--password", "pw")
        self.lab.start(2, "--ip", "10.77.1.50", "--password", "pw")  # not in any plan
        good = static(1, 0, "10.77.1.30")
        cases = [
            ("unknown column", "mac,ip,subnet_mask,gatway\r\n%s,10.77.1.30,255.255.255.0,10.77.1.1\r\n" % mac_of(1),
             ["plan.csv:1: unknown column 'gatway'"]),
            ("password column", "mac,ip,subnet_mask,password\r\n%s,10.77.1.30,255.255.255.0,pw\r\n" % mac_of(1),
             ["plan.csv:1: column 'password'", "--password-map"]),
            ("one device twice, spelled differently",
             plan_text([good, dict(static(1, 0, "10.77.1.31"), mac="02-4F-0A-4D-01-02")]),
             ["plan.csv:3: mac 02:4f:0a:4d:01:02 is already planned on line 2"]),
            ("every bad value, each on its line",
             plan_text([static(1, 0, "10.77.1.0"), static(1, 1, "10.77.1.300"), {"mac": "nonsense", "dhcp": "maybe"},
                        static(1, 2, "10.77.1.9", gateway="10.77.2.1", reboot="later")]),
             ["plan.csv:2: ip 10.77.1.0 is the network address", "plan.csv:3: ip '10.77.1.300'",
              "plan.csv:4: mac 'nonsense'", "plan.csv:4: dhcp 'maybe'", "plan.csv:5: gateway 10.77.2.1 is not in",
              "plan.csv:5: reboot 'later'"]),
            ("two rows changing to one address",
             plan_text([static(1, 0, "10.77.1.30"), static(1, 1, "10.77.1.30")]),
             ["plan.csv:3: changes to 10.77.1.30 as line 2"]),
            ("an address a device outside the plan holds", plan_text([static(1, 0, "10.77.1.50")]),
             ["plan.csv:2: changes to 10.77.1.50, which %s holds and is not in the plan" % mac_of(2)]),
            ("an address a planned device keeps", plan_text([static(1, 0, ip_of(1, 1)), static(1, 1, ip_of(1, 1))]),
             ["plan.csv:2: changes to 10.77.1.3, which %s holds and keeps it (line 3" % mac_of(1, 1)]),
            ("a swap", plan_text([static(1, 0, ip_of(1, 1)), static(1, 1, ip_of(1, 0))]),
             ["swap addresses", "line 2 (%s)" % mac_of(1, 0), "line 3 (%s)" % mac_of(1, 1)]),
            ("a site row without a site", plan_text([dict(good, site="north"), static(1, 1, "10.77.1.31")]),
             ["plan.csv:3: the row names no site"]),
            ("an unclosed quote", 'mac,comment\r\n%s,"open\r\n' % mac_of(1), ["plan.csv:2: a quoted field is not closed"]),
        ]
        for name, text, messages in cases:
            with self.subTest(name):
                path = self.write("plan.csv", text)
                args = ["--site", "north"] if "site" in name else []
                result = self.apply(path, *args)
                self.assertEqual(result.rc, 2, result)
                for message in messages:
                    self.assertIn(message, result.err)
                self.assertIn("nothing was sent", result.err)
                self.assertEqual(result.out, b"")
                self.assertEqual(self.commands(), [])
        # --force waives the address rules; --site leaves other sites' rows out.
        result = self.apply(plan_text([static(1, 2, "10.77.1.255", mask="255.255.255.0")]), "--force")
        self.assertEqual(result.rc, 0, result)
        result, report = self.report(plan_text([dict(static(1, 0, "10.77.1.31"), site="north"),
                                                dict(static(1, 1, "10.77.1.32"), site="south")]), "--site", "south")
        self.assertEqual(self.statuses(report), {mac_of(1, 1): "changed"})
        self.assertNotIn(("set network", mac_of(1, 0)), self.commands())

    def test_address_rules_with_the_device_mask_and_refusals_force_keeps(self):
        self.lab.start(1, "--count", "3", "--password", "pw")

        def no_mask(n, ip, gateway=""):
            return {"mac": mac_of(1, n), "ip": ip, "subnet_mask": "", "gateway": gateway}

        cases = [
            # name, rows, extra args, messages
            ("a row without a mask, at the subnet's broadcast address", [no_mask(0, "10.77.1.255")], ["--dry-run"],
             ["plan.csv:2: ip 10.77.1.255 is the broadcast address of the subnet 10.77.1.0/24, not a device's "
              "address (the row gives no subnet_mask; the device reports 255.255.255.0) (--force sends it anyway)"]),
            ("a row without a mask: network address, gateway outside",
             [no_mask(0, "10.77.1.0"), no_mask(1, "10.77.1.40", "10.77.2.1")], [],
             ["plan.csv:2: ip 10.77.1.0 is the network address", "plan.csv:3: gateway 10.77.2.1 is not in the subnet"]),
            ("a row without a mask, its gateway the broadcast address", [no_mask(0, "10.77.1.40", "10.77.1.255")],
             ["--force"], ["plan.csv:2: gateway 10.77.1.255 is the broadcast address of the subnet 10.77.1.0/24"]),
            ("addresses no device may take",
             [static(1, 0, "127.0.0.9", mask="255.0.0.0"), static(1, 1, "10.77.1.1"),
              static(1, 2, "10.77.1.40", gateway="10.77.1.40")], ["--force"],
             ["plan.csv:2: ip 127.0.0.9 is a loopback address", "plan.csv:3: ip 10.77.1.1 is held by this host "
              "(interface c1)", "plan.csv:4: gateway 10.77.1.40 is the device's own address (ip)"]),
        ]
        for name, rows, args, messages in cases:
            with self.subTest(name):
                result = self.apply(plan_text(rows), *args)
                self.assertEqual(result.rc, 2, result)
                for message in messages:
                    self.assertIn(message, result.err)
                self.assertIn("nothing was sent", result.err)
                self.assertEqual(result.out, b"")
                self.assertEqual(self.commands(), [])

    def test_files_and_numbers_refused_plainly(self):
        self.lab.start(1, "--password", "pw")
        good = plan_text([static(1, 0, "10.77.1.30")])
        cases = [
            # name, plan path or text, extra args, exact standard error
            ("a folder as the plan", self.lab.tmp, [], "orvo: the plan %s is a folder, not a file\n" % self.lab.tmp),
            ("--verify-timeout nan", good, ["--verify-timeout", "nan"], None),
            ("--verify-timeout inf", good, ["--verify-timeout", "inf"], None),
            ("a malformed ip", "mac,ip,subnet_mask\r\n%s,10.77.1.300,255.255.255.0\r\n" % mac_of(1), [],
             "orvo: %s:2: ip '10.77.1.300' is not an IPv4 address (four numbers 0-255 joined by dots)\n"
             "orvo: nothing was sent\n" % os.path.join(self.lab.tmp, "plan.csv")),
        ]
        for name, plan, args, err in cases:
            with self.subTest(name):
                result = self.apply(plan, *args)
                self.assertEqual(result.rc, 2, result)
                if err is not None:
                    self.assertEqual(result.err, err)
                else:
                    self.assertIn("is not a finite number of seconds", result.err)
                self.assertEqual(self.commands(), [])
        # A file name goes to the terminal escaped.
        path = self.write("plan\x1b[2J.csv", "mac,gatway\r\n")
        result = self.apply(path)
        self.assertEqual(result.rc, 2, result)
        self.assertIn("plan\\x1b[2J.csv:1: unknown column 'gatway'", result.err)
        self.assertNotIn("\x1b", result.err)
        # CR alone ends the lines of a plan as well.
        result = self.apply(good.replace("\r\n", "\r"), "--dry-run", password=None)
        self.assertEqual(result.rc, 0, result)
        self.assertRegex(result.text.splitlines()[1], r"^2\s+%s\s+to-change" % mac_of(1))

    def test_output_files_that_are_not_regular_files(self):
        """--output and --report replace only a regular file, and refuse anything else before the search."""
        self.lab.start(1, "--count", "2", "--password", "pw")
        plan = self.write("plan.csv", plan_text([static(1, 0, "10.77.1.30")]))
        folder = os.path.join(self.lab.tmp, "nodes")
        os.mkdir(folder)
        victim = self.write("victim.txt", "keep")

        def socket_at(path):
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.bind(path)
            sock.close()

        nodes = [
            # name, how it is made, what the message calls it
            ("device", lambda p: os.mknod(p, 0o666 | stat.S_IFCHR, os.makedev(1, 3)), "a character device"),
            ("fifo", os.mkfifo, "a FIFO"),
            ("socket", socket_at, "a socket"),
            ("folder", os.mkdir, "a folder"),
            ("link", lambda p: os.symlink(victim, p), "a symbolic link"),
            ("stdout", lambda p: os.symlink("/dev/stdout", p), "a symbolic link"),
        ]
        commands = [
            ("search --output", lambda p: self.lab.orvo(*QUICK, "search", "--output", p)),
            ("apply --dry-run --report", lambda p: self.apply(plan, "--dry-run", "--report", p, password=None)),
            ("apply --report", lambda p: self.apply(plan, "--report", p, password=None)),
        ]
        for name, make, kind in nodes:
            path = os.path.join(folder, name)
            make(path)
            before = os.lstat(path)
            names = sorted(os.listdir(folder))
            for command, run in commands:
                with self.subTest(node=name, command=command):
                    result = run(path)
                    self.assertEqual(result.rc, 2, result)
                    self.assertIn("%s is %s, not a regular file" % (path, kind), result.err)
                    self.assertEqual(result.out, b"")
                    after = os.lstat(path)
                    self.assertEqual((after.st_mode, after.st_ino, after.st_rdev),
                                     (before.st_mode, before.st_ino, before.st_rdev))
                    self.assertEqual(sorted(os.listdir(folder)), names)  # no temporary file left
                    with open(victim) as f:
                        self.assertEqual(f.read(), "keep")
                    # Refused before the search: no device heard a thing.
                    self.assertEqual([r for sim in self.lab.simulators for r in sim.requests()], [])
        # A folder that is not there is a local failure, found before the search too.
        for command, run in commands:
            with self.subTest(command=command, folder="missing"):
                result = run(os.path.join(self.lab.tmp, "missing", "out"))
                self.assertEqual(result.rc, 4, result)
                self.assertIn("missing/out: No such file or directory", result.err)
                self.assertEqual([r for sim in self.lab.simulators for r in sim.requests()], [])

    def test_shared_factory_address_is_a_warning_not_a_conflict(self):
        self.lab.start(1, "--ip", "192.168.0.10", "--password", "pw")
        self.lab.start(2, "--ip", "192.168.0.10", "--password", "pw")
        rows = [static(1, 0, "192.168.0.10"), static(2, 0, "192.168.0.10")]
        result, report = self.report(plan_text(rows))
        self.assertEqual(result.rc, 0, result)
        self.assertEqual(set(self.statuses(report).values()), {"unchanged"})
        self.assertIn("warning: 192.168.0.10 is reported by 2 devices", result.err)
        self.assertEqual(len(report["warnings"]), 1)
        self.assertIn("192.168.0.10 is reported by 2 devices", report["warnings"][0])
        # One of them moves away: no warning, no conflict.
        result, report = self.report(plan_text([static(1, 0, "192.168.0.11"), static(2, 0, "192.168.0.10")]))
        self.assertEqual(result.rc, 0, result)
        self.assertEqual(report["warnings"], [])
        self.assertEqual(self.statuses(report), {mac_of(1): "changed", mac_of(2): "unchanged"})


class FailureTests(BatchCase):
    """Devices that refuse, ignore, fake or fall silent."""

    def test_wrong_password_stops_at_the_first_change(self):
        self.lab.start(1, "--count", "4", "--password", "pw")
        rows = [static(1, n, "10.77.1.%d" % (60 + n)) for n in range(4)]
        result, report = self.report(plan_text(rows), "--keep-going", password="wrong")
        self.assertEqual(result.rc, 1, result)
        self.assertEqual([d["status"] for d in report["devices"]], ["refused", "skipped", "skipped", "skipped"])
        self.assertIn("Invalid password", report["devices"][0]["message"])
        self.assertEqual(self.commands(), [("set network", mac_of(1, 0))])

    def test_devices_that_misbehave(self):
        cases = [
            # name, simulator options, extra args, status, exit status, a text of the message
            ("accepts without effect", ["--commands-without-effect"], ["--verify-timeout", "1.5"], "mismatch", 1,
             "still reports ip 10.77.1.2 -> 10.77.1.70"),
            ("silent after accepting", ["--silent-after-command"], ["--verify-timeout", "1"], "unverified", 3,
             "did not answer within 1 s"),
            ("refuses with its own result", ["--refuse-result", "7", "--refuse-code", "42"], [], "refused", 1,
             "result 7, code 42"),
        ]
        for name, options, args, status, rc, message in cases:
            with self.subTest(name):
                self.lab.start(1, "--password", "pw", *options)
                result, report = self.report(plan_text([static(1, 0, "10.77.1.70")]), *args,
                                             password="wrong" if status == "refused" else "pw")
                self.assertEqual(result.rc, rc, result)
                self.assertEqual(report["devices"][0]["status"], status)
                self.assertIn(message, report["devices"][0]["message"])
                self.stop_simulators()


    def test_device_texts_escaped_once_on_the_terminal(self):
        self.lab.start(1, "--password", "pw", "--product", b"Cam\x1b[0m", "--refuse-message", b"locked \x1b[2J now")
        cases = [
            # name, row, password, status, the text as the table shows it, as the report keeps it
            ("a guard that fails", static(1, 0, "10.77.1.70", product="Door\x1b[2J"), "pw", "guard-failed",
             "the device reports the product 'Cam\\x1b[0m', the row expects 'Door\\x1b[2J'",
             "the device reports the product 'Cam\x1b[0m', the row expects 'Door\x1b[2J'"),
            ("a refusal", static(1, 0, "10.77.1.70"), "wrong", "refused", "locked \\x1b[2J now", "locked \x1b[2J now"),
        ]
        for name, row, password, status, shown, kept in cases:
            with self.subTest(name):
                result = self.apply(plan_text([row]), password=password)
                self.assertEqual(result.rc, 1, result)
                self.assertIn(shown, result.text)
                self.assertNotIn("\\\\", result.text)
                self.assertNotIn("\x1b", result.text)
                result, report = self.report(plan_text([row]), password=password)
                self.assertEqual(report["devices"][0]["status"], status)
                self.assertIn(kept, report["devices"][0]["message"])

    def test_report_on_a_full_file_system(self):
        """The report's disk fills up mid-run: no new device, the started ones finish, exit 4 with the cause."""
        self.lab.start(1, "--count", "8", "--password", "pw", "--command-delay", "500")
        plan = self.write("plan.csv", plan_text([static(1, n, "10.77.1.%d" % (120 + n)) for n in range(8)]))
        mount = os.path.join(self.lab.tmp, "small")
        os.mkdir(mount)
        # A small file system in a mount namespace of its own, gone with it;
        # orvo runs inside it, the test reaches it through /proc.
        holder = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                   'mount -t tmpfs -o size=1m tmpfs "$0" && echo ready && exec sleep 600', mount],
                                  stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(holder.stdout.readline().strip(), "ready")
            inside = "/proc/%d/root%s" % (holder.pid, mount)
            path = os.path.join(mount, "report.json")
            proc = subprocess.Popen(["nsenter", "-t", str(holder.pid), "-m", "--"] + self.lab.client(
                os.path.abspath(support.ORVO), *QUICK, "apply", plan, "--parallel", "2", "--report", path, "--format", "json"),
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                env=self.lab.env(ORVO_PASSWORD="pw"))
            try:
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline:
                    try:
                        with open(os.path.join(inside, "report.json")) as f:
                            if json.load(f)["summary"]["changed"] >= 2:
                                break
                    except (OSError, ValueError):
                        pass
                    time.sleep(0.05)
                with open(os.path.join(inside, "filler"), "wb") as f:
                    try:
                        while True:
                            f.write(b"\0" * 65536)
                            f.flush()
                    except OSError:
                        pass
                out, err = proc.communicate(timeout=60)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            err = err.decode()
            self.assertEqual(proc.returncode, 4, err)
            self.assertIn("cannot write the report %s: No space left on device" % path, err)
            self.assertIn("no device was started after that", err)
            self.assertIn("the last try at the end failed too", err)
            # Standard output has every row's outcome: each device started
            # finished, none after the failure was started.
            report = json.loads(out)
            statuses = self.statuses(report)
            sent = {mac for _, mac in self.commands()}
            self.assertEqual({mac for mac, status in statuses.items() if status == "changed"}, sent)
            self.assertLess(len(sent), 8)
            for device in report["devices"]:
                if device["mac"] not in sent:
                    self.assertEqual(device["status"], "skipped")
                    self.assertIn("the report could not be written", device["message"])
            # The last report that reached the disk claims no change that was
            # not sent; the list beside it, kept since the last write failed,
            # names every change sent. Nothing else is left there.
            with open(os.path.join(inside, "report.json")) as f:
                on_disk = self.statuses(json.load(f))
            self.assertTrue({mac for mac, status in on_disk.items() if status in ("sent", "changed")} <= sent)
            self.assertIn("the changes sent are listed in %s" % os.path.join(mount, ".report.json.sent"), err)
            with open(os.path.join(inside, ".report.json.sent")) as f:
                self.assertEqual({line.split()[1] for line in f}, sent)
            self.assertEqual(sorted(os.listdir(inside)), [".report.json.sent", "filler", "report.json"])
        finally:
            holder.kill()
            holder.wait()
            holder.stdout.close()


class NoAnswerTests(BatchCase):
    """A device that ignores commands: the library waits 30 s for its answer."""

    def test_ignored_command_and_max_failures(self):
        self.lab.start(1, "--password", "pw", "--ignore-commands")
        self.lab.start(2, "--count", "2", "--password", "pw")
        rows = [static(1, 0, "10.77.1.80"), static(2, 0, "10.77.2.80"), static(2, 1, "10.77.2.81")]
        result, report = self.report(plan_text(rows), timeout=120)
        self.assertEqual(result.rc, 3, result)
        self.assertEqual([d["status"] for d in report["devices"]], ["no-answer", "skipped", "skipped"])
        self.assertIn("--max-failures 1", report["devices"][1]["message"])


class InterruptTests(BatchCase):
    """SIGINT during a run: the devices started finish, the rest are skipped, a re-run completes."""

    def test_interrupt_and_rerun(self):
        # Each answer takes 1 s: the run lasts long enough to be interrupted.
        self.lab.start(1, "--count", "6", "--password", "pw", "--command-delay", "1000")
        rows = [static(1, n, "10.77.1.%d" % (90 + n)) for n in range(6)]
        plan = self.write("plan.csv", plan_text(rows))
        path = os.path.join(self.lab.tmp, "interrupted.json")
        proc = self.lab.spawn(*QUICK, "apply", plan, "--parallel", "1", "--report", path, "--format", "json",
                              env=self.lab.env(ORVO_PASSWORD="pw"))
        try:
            # Interrupted once the first device has finished.
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                try:
                    with open(path) as f:
                        if json.load(f)["summary"]["changed"] >= 1:
                            break
                except (OSError, ValueError):
                    pass
                time.sleep(0.05)
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(proc.returncode, 130, err)
        report = json.loads(out)
        with open(path) as f:
            self.assertEqual(json.load(f), report)
        statuses = [d["status"] for d in report["devices"]]
        changed = statuses.count("changed")
        self.assertGreaterEqual(changed, 1)
        self.assertEqual(statuses, ["changed"] * changed + ["skipped"] * (6 - changed), statuses)
        self.assertLess(changed, 6)
        self.assertEqual(len(self.commands()), changed)

        result, report = self.report(plan)
        self.assertEqual(result.rc, 0, result)
        self.assertEqual([d["status"] for d in report["devices"]], ["unchanged"] * changed + ["changed"] * (6 - changed))

    def test_second_interrupt_ends_at_once(self):
        self.lab.start(1, "--count", "2", "--password", "pw", "--command-delay", "20000")
        plan = self.write("plan.csv", plan_text([static(1, n, "10.77.1.%d" % (110 + n)) for n in range(2)]))
        path = os.path.join(self.lab.tmp, "second.json")
        proc = self.lab.spawn(*QUICK, "apply", plan, "--report", path, env=self.lab.env(ORVO_PASSWORD="pw"))
        try:
            deadline = time.monotonic() + 30
            while not self.commands() and time.monotonic() < deadline:
                time.sleep(0.05)
            proc.send_signal(signal.SIGINT)
            time.sleep(0.3)
            self.assertIsNone(proc.poll(), "the first interrupt ended the run while a command was in flight")
            started = time.monotonic()
            proc.send_signal(signal.SIGINT)
            proc.wait(30)
            self.assertLess(time.monotonic() - started, 10)  # not the command's 20 s
        finally:
            err = reap(proc)
        self.assertEqual(proc.returncode, 130, err)
        # The report names the row whose command was sent as sent, the other
        # as still to change; no half-written copy is left beside it.
        with open(path) as f:
            report = json.load(f)
        self.assertEqual([d["status"] for d in report["devices"]], ["sent", "to-change"])
        self.assertEqual(report["summary"]["sent"], 1)
        self.assertEqual(self.commands(), [("set network", mac_of(1, 0))])
        self.assertEqual([n for n in os.listdir(self.lab.tmp) if n.startswith("second.json.")], [])

    def test_an_abrupt_end_leaves_every_sent_row_on_record(self):
        """After a second interrupt the report names every change sent; after SIGKILL the list beside it does."""
        for ending in ("second interrupt", "SIGKILL"):
            with self.subTest(ending):
                self.abrupt_end(ending)
                self.stop_simulators()

    def abrupt_end(self, ending):
        # Many devices, four at a time, each answer 3 s late: the end comes
        # while four changes are on their way.
        self.lab.start(1, "--count", "16", "--password", "pw", "--command-delay", "3000")
        rows = [static(1, n, "10.77.1.%d" % (130 + n)) for n in range(16)]
        plan = self.write("plan.csv", plan_text(rows))
        path = os.path.join(self.lab.tmp, "abrupt.json")
        journal = os.path.join(self.lab.tmp, ".abrupt.json.sent")
        proc = self.lab.spawn(*QUICK, "apply", plan, "--parallel", "4", "--report", path,
                              env=self.lab.env(ORVO_PASSWORD="pw"))
        try:
            # The first device alone, then four more sent.
            deadline = time.monotonic() + 60
            while len(self.commands()) < 5 and time.monotonic() < deadline:
                time.sleep(0.05)
            if ending == "SIGKILL":
                proc.kill()
            else:
                proc.send_signal(signal.SIGINT)
                signal_taken(proc.pid, signal.SIGINT)  # else the two merge into one
                proc.send_signal(signal.SIGINT)
            proc.wait(30)
        finally:
            err = reap(proc)
        sent = {mac for _, mac in self.commands()}
        self.assertGreaterEqual(len(sent), 5)
        with open(path) as f:
            report = json.load(f)
        statuses = self.statuses(report)
        self.assertEqual(report["summary"].get("sent", 0), list(statuses.values()).count("sent"))
        if ending == "SIGKILL":
            self.assertEqual(proc.returncode, -signal.SIGKILL)
            # The list names every change sent, before it left; the report
            # claims none that was not.
            with open(journal) as f:
                listed = {line.split()[1] for line in f}
            self.assertTrue(sent <= listed, (sent, listed))
            self.assertTrue({mac for mac, status in statuses.items() if status in ("sent", "changed")} <= listed)
            os.unlink(journal)
        else:
            self.assertEqual(proc.returncode, 130, err)
            # Every device a change was sent to is in the report as sent or
            # with its outcome; the others are still to change.
            for mac, status in statuses.items():
                self.assertEqual(status in ("sent", "changed"), mac in sent, (mac, status))
            self.assertGreaterEqual(list(statuses.values()).count("sent"), 1)
            self.assertFalse(os.path.exists(journal))  # the report holds it all
        # And the devices agree: each one that moved was sent its change.
        wanted = {row["mac"]: row["ip"] for row in rows}
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            moved = {mac for mac, values in self.settings().items() if values[0] == wanted.get(mac)}
            if moved >= sent:
                break
            time.sleep(0.5)
        self.assertEqual(moved, sent)


class PasswordMapTests(BatchCase):
    def test_per_device_passwords(self):
        self.lab.start(1, "--password", "alpha")
        self.lab.start(2, "--password", "beta", "--challenge", "random")
        plan = plan_text([static(1, 0, "10.77.1.40"), static(2, 0, "10.77.2.40")])
        map_text = "mac,password\r\n%s,alpha\r\n02-4F-0A-4D-02-02,beta\r\n" % mac_of(1)
        readable = self.write("readable.csv", map_text, 0o640)
        result = self.apply(plan, "--password-map", readable, password=None)
        self.assertEqual(result.rc, 2, result)
        self.assertIn("chmod 600", result.err)
        self.assertIn("nothing was sent", result.err)
        self.assertEqual(self.commands(), [])

        private = self.write("private.csv", map_text, 0o600)
        result, report = self.report(plan, "--password-map", private, password=None)
        self.assertEqual(result.rc, 0, result)
        self.assertEqual(set(self.statuses(report).values()), {"changed"})
        # A device the map leaves out gets the usual password.
        self.write("partial.csv", "mac,password\r\n%s,alpha\r\n" % mac_of(1), 0o600)
        result, report = self.report(plan_text([static(1, 0, "10.77.1.41"), static(2, 0, "10.77.2.41")]),
                                     "--password-map", os.path.join(self.lab.tmp, "partial.csv"), password="beta")
        self.assertEqual(result.rc, 0, result)


class PasswordTests(BatchCase):
    """Password maps that name no password; passwords too long for a device."""

    def test_map_messages_quote_no_field(self):
        self.lab.start(1, "--password", "TopSecret")
        plan = plan_text([static(1, 0, "10.77.1.40")])
        cases = [
            # name, map, texts of the refusal
            ("no header", "%s,TopSecret\r\n" % mac_of(1), ["map.csv:1: column 2 of the header is none of mac"]),
            ("columns swapped", "mac,password\r\nTopSecret,%s\r\n" % mac_of(1),
             ["map.csv:2: mac (column 1) is not a hardware address"]),
        ]
        for name, text, texts in cases:
            with self.subTest(name):
                result = self.apply(plan, "--password-map", self.write("map.csv", text), password=None)
                self.assertEqual(result.rc, 2, result)
                for text in texts:
                    self.assertIn(text, result.err)
                self.assertNotIn("TopSecret", result.err)
                self.assertEqual(self.commands(), [])

    def test_password_too_long_for_a_device_without_a_challenge(self):
        self.lab.start(1, "--password", "short")
        self.lab.start(2, "--password", "p" * 300, "--challenge", "random")
        plan = plan_text([static(1, 0, "10.77.1.40"), static(2, 0, "10.77.2.40")])
        result = self.apply(plan, password="p" * 300)
        self.assertEqual(result.rc, 2, result)
        self.assertEqual(result.err, "orvo: %s:2: the password is too long for the device %s: it is 300 bytes, and a "
                                     "device that offers no challenge takes at most 255 bytes (give it a shorter "
                                     "password)\norvo: nothing was sent\n" % (os.path.join(self.lab.tmp, "plan.csv"),
                                                                              mac_of(1)))
        self.assertEqual(self.commands(), [])
        # The device with a challenge takes it as a digest.
        private = self.write("map.csv", "mac,password\r\n%s,short\r\n" % mac_of(1))
        result, report = self.report(plan, "--password-map", private, password="p" * 300)
        self.assertEqual(result.rc, 0, result)
        self.assertEqual(set(self.statuses(report).values()), {"changed"})


class MakePlanTests(BatchCase):
    def test_range_with_a_held_address(self):
        self.lab.start(1, "--count", "3", "--password", "pw", "--product", "Camera {n}")
        self.lab.start(2, "--ip", "10.77.1.51", "--product", "Printer")
        result = self.lab.orvo(*QUICK, "plan", "--range", "10.77.1.50-10.77.1.60", "--mask", "255.255.255.0",
                               "--gateway", "10.77.1.1", "--product", "Camera*")
        self.assertEqual(result.rc, 0, result)
        rows = list(csv.DictReader(io.StringIO(result.text)))
        self.assertEqual([(r["mac"], r["ip"], r["current_ip"], r["product"]) for r in rows],
                         [(mac_of(1, 0), "10.77.1.50", ip_of(1, 0), "Camera 1"),
                          (mac_of(1, 1), "10.77.1.52", ip_of(1, 1), "Camera 2"),
                          (mac_of(1, 2), "10.77.1.53", ip_of(1, 2), "Camera 3")])
        self.assertEqual({r["gateway"] for r in rows}, {"10.77.1.1"})
        result, report = self.report(result.text)
        self.assertEqual(result.rc, 0, result)
        self.assertEqual(set(self.statuses(report).values()), {"changed"})
        # Again: the devices keep the addresses they now have.
        again = self.lab.orvo(*QUICK, "plan", "--range", "10.77.1.50-10.77.1.60", "--mask", "255.255.255.0",
                              "--gateway", "10.77.1.1", "--product", "Camera*", "--keep-in-range")
        self.assertEqual(again.rc, 0, again)
        result, report = self.report(again.text)
        self.assertEqual(result.rc, 0, result)
        self.assertEqual(set(self.statuses(report).values()), {"unchanged"})

        cases = [
            (["--range", "10.77.1.50-10.77.1.51"], "2 addresses are missing"),
            (["--range", "10.77.1.60-10.77.1.50"], "starts after it ends"),
            (["--range", "10.77.1.250-10.77.2.5"], "leaves the subnet"),
            (["--range", "10.77.1.50"], "is not FIRST-LAST"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.lab.orvo(*QUICK, "plan", *args, "--mask", "255.255.255.0", "--product", "Camera*")
                self.assertEqual(result.rc, 2, result)
                self.assertIn(message, result.err)
                self.assertEqual(result.out, b"")


if __name__ == "__main__":
    support.main()
