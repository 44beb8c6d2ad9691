#!/usr/bin/env python3
"""orvo doctor against simulated devices in a private lab.

Usage: lab_doctor_test.py --orvo ORVO --simulator SIM --lab-script LAB [unittest arguments]

Built on lab_support.py: every test class has its own lab,
orvo runs only in the lab's client namespace, and every namespace of the lab
has its reverse-path filter set explicitly. Each row makes one cause and
checks that the doctor names it with its evidence (the JSON report, read by
its fields), and its control shows that nothing is claimed without the cause.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab_support as support  # noqa: E402
from lab_support import mac_of  # noqa: E402

# Devices answer at once; an idle second ends the search after the last one.
TIMES = ["--idle", "1000", "--total", "5000"]


def ruleset(family, policy, *rules):
    """An nftables ruleset: the table "lab" with an input chain of these rules."""
    lines = ["table %s lab {" % family, "  chain input {",
             "    type filter hook input priority 0; policy %s;" % policy]
    lines += ["    " + rule for rule in rules]
    return "\n".join(lines + ["  }", "}", ""])


class Report:
    def __init__(self, result):
        self.result = result
        self.rc = result.rc
        self.data = result.json()
        self.findings = self.data["findings"]

    def of(self, kind, **fields):
        """The findings of a kind whose fields have the values given."""
        return [f for f in self.findings if f["kind"] == kind and all(f.get(k) == v for k, v in fields.items())]

    def one(self, kind, **fields):
        found = self.of(kind, **fields)
        if len(found) != 1:
            raise AssertionError("%d findings %s %s in %s" % (len(found), kind, fields, self.findings))
        return found[0]

    def verdicts(self):
        return {f["verdict"] for f in self.findings}

    def __repr__(self):
        return repr(self.result)


class DoctorCase(support.LabCase):
    RP_FILTER = 0

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.set_rp_filter(cls.RP_FILTER)
        for link in range(1, cls.LINKS + 1):
            cls.sysctl("%s-d%d" % (cls.lab.name, link), "net.ipv4.conf.all.rp_filter=0",
                       "net.ipv4.conf.default.rp_filter=0", "net.ipv4.conf.d%d.rp_filter=0" % link)

    @classmethod
    def sysctl(cls, namespace, *settings):
        subprocess.run(["ip", "netns", "exec", namespace, "sysctl", "-qw"] + list(settings), check=True)

    @classmethod
    def set_rp_filter(cls, value):
        settings = ["net.ipv4.conf.all.rp_filter=%d" % value, "net.ipv4.conf.default.rp_filter=%d" % value]
        settings += ["net.ipv4.conf.c%d.rp_filter=%d" % (k, value) for k in range(1, cls.LINKS + 1)]
        cls.sysctl(cls.lab.name + "-c", *settings)

    def client(self, *args):
        subprocess.run(self.lab.client(*args), check=True)

    def doctor(self, *args, rc=None):
        result = self.orvo(*TIMES, "--format", "json", "doctor", *args)
        report = Report(result)
        if rc is not None:
            self.assertEqual(report.rc, rc, result)
        return report

    def assertNothingDropped(self, report):
        self.assertEqual(report.of("replies_dropped"), [], report)
        self.assertEqual(report.of("reverse_path_refused"), [], report)


class FirewallTests(DoctorCase):
    """A firewall in the client namespace that drops the devices' replies."""

    LINKS = 2

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.lab.start(1, "--count", "2")
        cls.lab.start(2)

    def tearDown(self):
        subprocess.run(self.lab.client("nft", "flush", "ruleset"), check=False)

    def nft(self, ruleset):
        subprocess.run(self.lab.client("nft", "-f", "-"), input=ruleset.encode(), check=True)

    def test_a_clean_lab_is_all_ok(self):
        report = self.doctor(rc=0)
        self.assertEqual(report.data["verdict"], "ok")
        self.assertEqual(report.verdicts(), {"ok"}, report)
        self.assertEqual(report.data["skipped"], [])
        self.assertNothingDropped(report)
        self.assertEqual(report.one("replies_reached", interface="c1")["devices"], [mac_of(1, 0), mac_of(1, 1)])
        self.assertEqual(report.one("answered", interface="c2")["devices"], [mac_of(2)])
        self.assertTrue(report.one("interface", interface="c1")["searched"])

    def test_dropped_replies_name_the_interface_the_devices_and_the_rule(self):
        cases = [
            # ruleset, cause, what the finding names (None: no rule named)
            (ruleset("inet", "accept", "ct state established,related accept", 'udp sport 2362 iifname "c1" drop'),
             "firewall_rule", "table inet lab, chain input, handle"),
            (ruleset("ip", "drop", 'iifname "c2" accept', 'iifname "lo" accept'), "firewall_policy",
             "table ip lab, chain input: policy drop"),
            # A rule the doctor cannot judge: the cause stays unnamed.
            (ruleset("inet", "accept", 'meta mark != 0x5 iifname "c1" udp sport 2362 drop'), "firewall", None),
        ]
        for rules, cause, named in cases:
            with self.subTest(cause=cause, named=named):
                subprocess.run(self.lab.client("nft", "flush", "ruleset"), check=True)
                self.nft(rules)
                report = self.doctor(rc=1)
                dropped = report.one("replies_dropped", interface="c1")
                self.assertEqual(dropped["verdict"], "problem")
                self.assertEqual(dropped["devices"], [mac_of(1, 0), mac_of(1, 1)])
                self.assertEqual(dropped["replies"], 2)
                self.assertEqual(dropped["replies_per_device"], {mac_of(1, 0): 1, mac_of(1, 1): 1})
                self.assertEqual(dropped["cause"], cause)
                if named is None:
                    self.assertNotIn("rule", dropped)
                    self.assertIn("a firewall input rule or a policy", dropped["text"])
                else:
                    self.assertIn(named, dropped["rule"])
                self.assertIn("udp sport 2362 accept", dropped["fix"])
                # Not the reverse-path filter: the kernel accepts the route.
                self.assertEqual(len(report.of("reverse_path_accepted", interface="c1")), 2, report)
                # The other link is untouched.
                self.assertEqual(report.of("replies_dropped", interface="c2"), [])
                self.assertEqual(report.one("answered", interface="c2")["devices"], [mac_of(2)])
        # The control: without the rules nothing is dropped.
        subprocess.run(self.lab.client("nft", "flush", "ruleset"), check=True)
        self.assertNothingDropped(self.doctor(rc=0))

    def test_without_the_privilege_the_rest_still_runs(self):
        self.nft(ruleset("inet", "accept", 'udp sport 2362 iifname "c1" drop'))

        def unprivileged():
            cmd = self.lab.client("setpriv", "--inh-caps=-all", "--bounding-set=-net_raw", support.ORVO, *TIMES,
                                  "--format", "json", "doctor")
            proc = subprocess.run(cmd, capture_output=True, stdin=subprocess.DEVNULL, timeout=90)
            return Report(support.Result(proc.returncode, proc.stdout, proc.stderr.decode("utf-8", "replace")))

        report = unprivileged()
        skipped = report.one("capture_skipped")
        self.assertEqual(skipped["verdict"], "warning")
        self.assertEqual(skipped["fix"], "sudo orvo doctor")
        self.assertEqual(report.data["skipped"], ["capture", "reverse_path"])
        # Nothing claimed without the evidence: the lost devices are not named.
        self.assertEqual(report.of("replies_dropped"), [])
        self.assertEqual(report.one("answered", interface="c2")["devices"], [mac_of(2)])
        self.assertEqual(report.rc, 0, report)
        # The control: with the privilege the same machine shows the drop.
        privileged = self.doctor(rc=1)
        self.assertEqual(privileged.one("replies_dropped", interface="c1")["devices"], [mac_of(1, 0), mac_of(1, 1)])
        self.assertEqual(privileged.of("capture_skipped"), [])
        # Nothing answers at all: still a problem without the privilege.
        subprocess.run(self.lab.client("nft", "flush", "ruleset"), check=True)
        self.nft(ruleset("inet", "accept", "udp sport 2362 drop"))
        report = unprivileged()
        self.assertEqual(report.rc, 1, report)
        self.assertIn("sudo orvo doctor", report.one("nothing_answered")["fix"])


class ReversePathTests(DoctorCase):
    """A device configured for another subnet, with a strict reverse-path filter."""

    LINKS = 2
    RP_FILTER = 1

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        name = cls.lab.name
        # Link 2's device lives in 10.88.0.0/24 and reaches the client's
        # 10.77.2.1 directly on its link (a static neighbour: the client's
        # filter would refuse its address resolution too).
        client_mac = subprocess.run(["ip", "-n", name + "-c", "-br", "link", "show", "c2"], check=True,
                                    capture_output=True, text=True).stdout.split()[2]
        for command in (["addr", "flush", "dev", "d2"], ["addr", "add", "10.88.0.2/24", "dev", "d2"],
                        ["route", "add", "10.77.2.0/24", "dev", "d2"],
                        ["neigh", "replace", "10.77.2.1", "lladdr", client_mac, "dev", "d2", "nud", "permanent"]):
            subprocess.run(["ip", "-n", name + "-d2"] + command, check=True)
        cls.lab.start(1)
        cls.lab.start(2, "--mac", "02:4f:0a:58:00:02")

    def test_strict_filter_drops_the_other_subnet(self):
        report = self.doctor(rc=1)
        dropped = report.one("replies_dropped", interface="c2")
        self.assertEqual(dropped["devices"], ["02:4f:0a:58:00:02"])
        self.assertEqual(dropped["cause"], "reverse_path_filter")
        refused = report.one("reverse_path_refused", interface="c2")
        self.assertEqual(refused["verdict"], "problem")
        self.assertEqual((refused["source"], refused["destination"]), ("10.88.0.2", "10.77.2.1"))
        self.assertEqual((refused["rp_filter_all"], refused["rp_filter_interface"]), (1, 1))
        self.assertIn("rp_filter", refused["fix"])
        # The device in the subnet is found on the same machine.
        self.assertEqual(report.of("replies_dropped", interface="c1"), [])
        self.assertEqual(report.one("answered", interface="c1")["devices"], [mac_of(1)])

        # The control: with the filter off the device is found, reachable by
        # discovery only.
        self.set_rp_filter(0)
        try:
            report = self.doctor(rc=0)
        finally:
            self.set_rp_filter(1)
        self.assertNothingDropped(report)
        outside = report.one("outside_subnet", interface="c2")
        self.assertEqual((outside["verdict"], outside["devices"], outside["address"]),
                         ("warning", ["02:4f:0a:58:00:02"], "10.88.0.2"))
        self.assertIn("orvo set-ip 02:4f:0a:58:00:02", outside["fix"])


class NeverDroppedTests(DoctorCase):
    """Replies the search rightly ignores or counts once are never "dropped"."""

    LINKS = 4

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.lab.start(1, "--repeat", "3")                 # repeated replies
        cls.lab.start(2, "--reply-magic", "VAPL")         # another family's replies
        cls.lab.start(3, "--malformed")                   # malformed replies
        cls.lab.start(4, "--mac", mac_of(1))              # the device of link 1 on link 4 too

    def test_no_drop_claimed(self):
        report = self.doctor(rc=0)
        self.assertNothingDropped(report)
        # Each was seen arriving: the evidence was there and was read.
        reached = report.one("replies_reached", interface="c1")
        self.assertEqual((reached["devices"], reached["replies"]), ([mac_of(1)], 3))
        other = report.one("other_family", interface="c2")
        self.assertEqual((other["magic"], other["replies"], other["verdict"]), ("VAPL", 1, "warning"))
        self.assertIn("--magic VAPL", other["fix"])
        malformed = report.one("malformed_replies", interface="c3")
        self.assertEqual((malformed["replies"], malformed["verdict"]), (1, "warning"))
        self.assertEqual(report.one("replies_reached", interface="c4")["devices"], [mac_of(1)])
        self.assertEqual(report.one("answered", interface="c1")["devices"], [mac_of(1)])
        self.assertEqual(report.one("answered", interface="c4")["devices"], [mac_of(1)])
        self.assertEqual(report.of("answered", interface="c2") + report.of("answered", interface="c3"), [])


class InterfaceTests(DoctorCase):
    """An interface without multicast; loopback only; usage."""

    LINKS = 2

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.lab.start(1)

    def test_interface_without_multicast(self):
        self.client("ip", "link", "set", "c2", "multicast", "off")
        try:
            # Nobody answers there: a problem.
            report = self.doctor(rc=1)
            c2 = report.one("interface", interface="c2")
            self.assertEqual((c2["verdict"], c2["multicast"], c2["up"]), ("problem", False, True))
            self.assertIn("ip link set c2 multicast on", c2["fix"])
            self.assertNothingDropped(report)
            # A device answers all the same (Linux sends to the group
            # anyway): only a warning, by the evidence.
            if len(self.lab.simulators) < 2:
                self.lab.start(2)
            report = self.doctor(rc=0)
            self.assertEqual(report.one("interface", interface="c2")["verdict"], "warning")
            self.assertEqual(report.one("answered", interface="c2")["devices"], [mac_of(2)])
        finally:
            self.client("ip", "link", "set", "c2", "multicast", "on")
        # The control: the interface with multicast, and c2 once it is back.
        c1 = report.one("interface", interface="c1")
        self.assertEqual((c1["verdict"], c1["multicast"]), ("ok", True))
        report = self.doctor(rc=0)
        self.assertEqual(report.one("interface", interface="c2")["verdict"], "ok")

    def test_loopback_only(self):
        self.client("ip", "link", "set", "c1", "down")
        self.client("ip", "link", "set", "c2", "down")
        try:
            report = self.doctor(rc=1)
        finally:
            self.client("ip", "link", "set", "c1", "up")
            self.client("ip", "link", "set", "c2", "up")
        missing = report.one("no_usable_interface")
        self.assertEqual(missing["verdict"], "problem")
        self.assertIn("only loopback is up; down: c1, c2", missing["text"])
        self.assertEqual(report.one("interface", interface="lo")["loopback"], True)
        self.assertEqual(report.one("interface", interface="c1")["up"], False)
        # The control: with the links up there is a usable interface.
        self.assertEqual(self.doctor().of("no_usable_interface"), [])

    def test_formats(self):
        for fmt in ("csv", "prometheus"):
            with self.subTest(format=fmt):
                result = self.orvo("--format", fmt, "doctor")
                self.assertEqual(result.rc, 2, result)
                self.assertEqual(result.out, b"")
        result = self.orvo(*TIMES, "doctor")
        self.assertEqual(result.rc, 0, result)
        lines = result.text.splitlines()
        self.assertEqual(lines[0].split(), ["VERDICT", "CHECK", "FINDING"])
        self.assertTrue(any(line.split()[:2] == ["ok", "devices"] and "c1: 1 device answered" in line
                            for line in lines), result)


class AddressTests(DoctorCase):
    """Two devices on one address; a device on an address of this machine."""

    LINKS = 3

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.lab.start(1, "--ip", "10.77.1.50")
        cls.lab.start(2, "--ip", "10.77.1.50", "--mask", "255.255.255.0")
        cls.lab.start(3, "--count", "2", "--ip", "10.77.3.1")  # .1 is the client's own address

    def test_address_conflicts(self):
        report = self.doctor(rc=1)
        shared = report.one("shared_address", address="10.77.1.50")
        self.assertEqual((shared["verdict"], shared["devices"]), ("problem", [mac_of(1), mac_of(2)]))
        local = report.one("local_address", address="10.77.3.1")
        self.assertEqual((local["devices"], local["interface"]), ([mac_of(3, 0)], "c3"))
        # The control: the second device of link 3 (10.77.3.2) has its own
        # address, and link 1's device is inside its subnet.
        self.assertEqual(len(report.of("shared_address")), 1, report)
        self.assertEqual(len(report.of("local_address")), 1, report)
        self.assertEqual(report.of("outside_subnet", interface="c1"), [])
        self.assertEqual(report.one("outside_subnet", interface="c2")["devices"], [mac_of(2)])
        self.assertNothingDropped(report)


if __name__ == "__main__":
    support.main()
