#!/usr/bin/env python3
"""The fleet integration with the real engines, at sites of a private lab.

Usage: lab_fleet_test.py --orvo ORVO --simulator SIM --lab-script LAB --fleet DIR
                     --promtool PROMTOOL [unittest arguments]

Each test class builds its own lab (fleet_lab.py): site hosts with simulated
devices on their own networks, and a controller reaching the site hosts over
lab links. ansible-playbook, prometheus and prometheus-node-exporter run as
plain processes inside the lab's namespaces, never as services and never on
the machine's own interfaces. Everything started is ended and the lab is
removed afterwards.
"""

import argparse
import csv
import io
import ipaddress
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fleet_lab import FleetLab  # noqa: E402

ORVO = SIMULATOR = LAB_SCRIPT = FLEET = PROMTOOL = None
SEARCH_CSV_COLUMNS = ["ip", "mac", "product", "dhcp", "subnet_mask", "gateway", "local_address"]
SYSTEM_PYTHON = "/usr/bin/python3"  # the interpreter Debian's Ansible runs modules with
ROOMY_SEARCH = ["--idle", "2500"]


class Group:
    """Simulated devices of one simulator: count devices from mac and ip up."""

    def __init__(self, site, mac, ip, count=1, product="Orvo Simulated Device", extra=()):
        self.site, self.mac, self.ip, self.count, self.product = site, mac, ip, count, product
        self.extra = list(extra)
        self.simulator = None

    def args(self):
        return ["--count", str(self.count), "--mac", self.mac, "--ip", self.ip,
                "--product", self.product] + self.extra

    def devices(self):
        first = int(self.mac.replace(":", ""), 16)
        out = []
        for n in range(self.count):
            mac = "%012x" % (first + n)
            out.append({
                "mac": ":".join(mac[i:i + 2] for i in range(0, 12, 2)),
                "ip": str(ipaddress.IPv4Address(self.ip) + n),
                "product": self.product.replace("{n}", str(n + 1)),
            })
        return out


def start_groups(lab, groups):
    for group in groups:
        group.simulator = lab.start_simulator(group.site, *group.args())


def expected_devices(groups, site):
    return sorted((d["mac"], d["ip"], d["product"]) for g in groups if g.site == site for d in g.devices())


def unit_command(textfile_dir):
    """ExecStart of the metrics unit, with this build's orvo and the given folder."""
    with open(os.path.join(FLEET, "systemd", "orvo-metrics.service")) as f:
        line = next(l for l in f if l.startswith("ExecStart="))
    argv = line[len("ExecStart="):].split()
    assert argv[0] == "/usr/bin/orvo", argv
    out = argv.index("--output") + 1
    assert os.path.dirname(argv[out]) == "/var/lib/prometheus/node-exporter", argv
    return [ORVO] + argv[1:out] + [os.path.join(textfile_dir, os.path.basename(argv[out]))] + argv[out + 1:]


# Ansible ---------------------------------------------------------------------

RECAP = re.compile(r"^(\S+)\s*:\s*ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)", re.M)


class AnsibleTests(unittest.TestCase):
    """gather.yml and provision.yml over three sites."""

    SITES = 3
    PASSWORD = "s3cret pass"
    SECRET = ["--password", PASSWORD]
    GROUPS = [
        Group(1, "02:4f:0a:01:00:10", "10.77.1.10", 3, "Camera {n}", SECRET + ["--challenge", "random"]),
        # Two devices of site 1 that hold one address.
        Group(1, "02:4f:0a:01:00:20", "10.77.1.12", 1, "Camera spare", SECRET),
        # Names a spreadsheet would run: guarded in fleet.csv as in orvo's
        # own CSV, and still matched when the plan made of them is applied.
        Group(2, "02:4f:0a:02:00:10", "10.77.2.10", 2, "@Door {n}", SECRET),
        # A hardware address of site 1 planted at site 2, with a device text
        # that must stay text in the facts and the report.
        Group(2, "02:4f:0a:01:00:11", "10.77.2.50", 1, '{{ 7 * 7 }} "x",y\\z', SECRET),
        Group(3, "02:4f:0a:03:00:10", "10.77.3.10", 2, "Sensor {n}", SECRET),
    ]

    @classmethod
    def setUpClass(cls):
        cls.lab = FleetLab(LAB_SCRIPT, SIMULATOR, cls.SITES)
        try:
            start_groups(cls.lab, cls.GROUPS)
            cls.reports = os.path.join(cls.lab.tmp, "reports")
            cls.inventory = cls.write_inventory("inventory.yml")
        except BaseException:
            cls.lab.down()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.lab.down()

    @classmethod
    def write_inventory(cls, name, host_vars=None):
        path = os.path.join(cls.lab.tmp, name)
        with open(path, "w") as f:
            f.write("sites:\n  hosts:\n")
            for k in range(1, cls.SITES + 1):
                # The site host's modules run inside its namespace; the role
                # does not know.
                host = {"ansible_connection": "local",
                        "ansible_python_interpreter": "ip netns exec %s %s" % (cls.lab.site_namespace(k), SYSTEM_PYTHON)}
                host.update((host_vars or {}).get("site%d" % k, {}))
                f.write("    site%d: %s\n" % (k, json.dumps(host)))
            # Searches with room for a loaded machine.
            f.write("  vars: %s\n" % json.dumps({"orvo_command": ORVO, "orvo_report_dir": cls.reports,
                                                 "orvo_global_options": ROOMY_SEARCH}))
        return path

    def playbook(self, name, *args, inventory=None, folder=None):
        """ansible-playbook at the controller: a playbook of the source tree, or of folder (a copy of the examples)."""
        env = dict(os.environ, ANSIBLE_NOCOLOR="1", ANSIBLE_RETRY_FILES_ENABLED="0", ANSIBLE_PIPELINING="1",
                   ANSIBLE_LOCAL_TEMP=os.path.join(self.lab.tmp, "ansible-local"),
                   ANSIBLE_REMOTE_TEMP=os.path.join(self.lab.tmp, "ansible-remote"),
                   # The role from its own folder, as from /usr/share/ansible/roles when installed.
                   ANSIBLE_ROLES_PATH=os.path.join(FLEET, "ansible", "roles"))
        if folder:
            inventory = inventory or os.path.join(folder, "inventory")
        proc = self.lab.run_in(self.lab.controller(),
                               ["ansible-playbook", "-i", inventory or self.inventory,
                                os.path.join(folder or os.path.join(FLEET, "ansible"), name)]
                               + list(args), capture_output=True, text=True, env=env, timeout=900, cwd=folder)
        recap = {m.group(1): {"ok": int(m.group(2)), "changed": int(m.group(3)), "failed": int(m.group(5))}
                 for m in RECAP.finditer(proc.stdout)}
        return proc, recap

    def example_copy(self, name, password):
        """A copy of the example inventory and playbooks, as an operator makes it, for the lab's sites.

        Its hosts are the lab's site hosts; its vault.yml (created as the
        example says) holds password. Returns the folder and the vault
        password file.
        """
        folder = os.path.join(self.lab.tmp, name)
        shutil.copytree(os.path.join(FLEET, "ansible"), folder, ignore=shutil.ignore_patterns("roles"))
        with open(os.path.join(folder, "inventory", "hosts.yml"), "w") as f:
            f.write("sites:\n  hosts:\n")
            for k in range(1, self.SITES + 1):
                # Root already: no become (there is no sudo in the lab).
                host = {"ansible_connection": "local", "ansible_become": False,
                        "ansible_python_interpreter": "ip netns exec %s %s" % (self.lab.site_namespace(k), SYSTEM_PYTHON)}
                f.write("    site%d: %s\n" % (k, json.dumps(host)))
            f.write("  vars: %s\n" % json.dumps({"orvo_command": ORVO, "orvo_global_options": ROOMY_SEARCH}))
        vault_password = os.path.join(self.lab.tmp, name + "-vault-password")
        with open(vault_password, "w") as f:
            f.write("vault key\n")
        vault = os.path.join(folder, "vault.yml")
        with open(vault, "w") as f:
            f.write("vault_orvo_password: %s\n" % json.dumps(password))
        subprocess.run(["ansible-vault", "encrypt", "--vault-password-file", vault_password, vault], check=True,
                       capture_output=True)
        return folder, vault_password

    def site_search(self, site, fmt):
        return self.lab.run_in(self.lab.site_namespace(site), [ORVO] + ROOMY_SEARCH + ["--format", fmt, "search"],
                               capture_output=True, timeout=60)

    def test_gather_merges_the_sites(self):
        proc, recap = self.playbook("gather.yml")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertEqual(sorted(recap), ["site%d" % k for k in range(1, self.SITES + 1)], proc.stdout)
        with open(os.path.join(self.reports, "fleet.json")) as f:
            report = json.load(f)
        self.assertEqual(sorted(report["hosts"]), sorted(recap))
        for k in range(1, self.SITES + 1):
            host = report["hosts"]["site%d" % k]
            got = sorted((d["mac"], d["ip"], d["product"]) for d in host["devices"])
            self.assertEqual(got, expected_devices(self.GROUPS, k), "site%d" % k)
            self.assertEqual(host["status"], "ok" if got else "no-devices")
            for device in host["devices"]:
                self.assertEqual(device["local_address"], "10.77.%d.1" % k)

        self.assertEqual(report["mac_at_several_sites"], [{"mac": "02:4f:0a:01:00:11", "hosts": ["site1", "site2"]}])
        self.assertEqual(report["shared_addresses"],
                         [{"host": "site1", "ip": "10.77.1.12", "macs": ["02:4f:0a:01:00:12", "02:4f:0a:01:00:20"]}])
        flagged = sorted((host, d["mac"], tuple(d["flags"])) for host, entry in report["hosts"].items()
                         for d in entry["devices"] if d["flags"])
        self.assertEqual(flagged, [
            ("site1", "02:4f:0a:01:00:11", ("mac-at-several-sites",)),
            ("site1", "02:4f:0a:01:00:12", ("shared-address",)),
            ("site1", "02:4f:0a:01:00:20", ("shared-address",)),
            ("site2", "02:4f:0a:01:00:11", ("mac-at-several-sites",)),
        ])

        # The CSV: a site column, then exactly the rows of each site's own
        # search --format csv.
        with open(os.path.join(self.reports, "fleet.csv"), newline="") as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows[0], ["site"] + SEARCH_CSV_COLUMNS)
        for k in range(1, self.SITES + 1):
            search = self.site_search(k, "csv")
            self.assertIn(search.returncode, (0, 3))
            own = list(csv.reader(io.StringIO(search.stdout.decode("utf-8"), newline="")))
            self.assertEqual(own[0], SEARCH_CSV_COLUMNS)
            self.assertEqual(sorted(r[1:] for r in rows[1:] if r[0] == "site%d" % k), sorted(own[1:]), "site%d" % k)

    def test_gather_reports_failed_and_empty_sites(self):
        # Site 2's orvo cannot run: the play fails that host, and the report
        # lists it as failed. Site 3 searches another device family and finds
        # nothing (exit status 3): not a failure.
        inventory = self.write_inventory("other.yml", {"site2": {"orvo_command": "/nonexistent/orvo"},
                                                       "site3": {"orvo_global_options": ["--magic", "ZOKU"]}})
        proc, recap = self.playbook("gather.yml", inventory=inventory)
        self.assertNotEqual(proc.returncode, 0)
        self.assertEqual([recap["site%d" % k]["failed"] for k in range(1, self.SITES + 1)], [0, 1, 0])
        with open(os.path.join(self.reports, "fleet.json")) as f:
            report = json.load(f)
        self.assertEqual(report["hosts"]["site2"], {"status": "failed", "devices": []})
        self.assertEqual(report["hosts"]["site3"], {"status": "no-devices", "devices": []})
        self.assertEqual(len(report["hosts"]["site1"]["devices"]), 4)
        self.assertEqual(report["mac_at_several_sites"], [])

    def site_devices(self):
        """What each site's own search reports now: {site: {mac: (ip, mask, gateway, dhcp)}}.

        The sites are searched at once: each search is in its own namespace.
        """
        sites = range(1, self.SITES + 1)
        results = {}

        def search(k):
            results[k] = self.site_search(k, "json")

        threads = [threading.Thread(target=search, args=(k,)) for k in sites]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        out = {}
        for k in sites:
            self.assertIn(results[k].returncode, (0, 3))
            out[k] = {d["mac"]: (d["ip"], d["subnet_mask"], d["gateway"], d["dhcp"])
                      for d in json.loads(results[k].stdout)}
        return out

    def master_plan(self, folder, edits):
        """gather.yml in the example copy, run without the vault password, then its CSV edited into plans/fleet.csv.

        edits: {(site, mac): new ip}.
        """
        proc, recap = self.playbook("gather.yml", folder=folder)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertEqual(sorted(recap), ["site%d" % k for k in range(1, self.SITES + 1)], proc.stdout)
        with open(os.path.join(folder, "fleet-report", "fleet.csv"), newline="") as f:
            rows = list(csv.reader(f))
        header = rows[0]
        for row in rows[1:]:
            wanted = edits.get((row[0], row[header.index("mac")]))
            if wanted:
                row[header.index("ip")] = wanted
        os.makedirs(os.path.join(folder, "plans"))
        with open(os.path.join(folder, "plans", "fleet.csv"), "w", newline="") as f:
            csv.writer(f, lineterminator="\r\n").writerows(rows)

    # Two devices to change: one at site 1, one at site 2.
    EDITS = {("site1", "02:4f:0a:01:00:10"): "10.77.1.40", ("site2", "02:4f:0a:02:00:11"): "10.77.2.41"}

    def provision_example(self, name):
        """The example as the README has an operator use it.

        The devices' password in vault.yml beside the playbooks; gather.yml
        runs without the vault password and writes the master plan, whose
        EDITS rows are edited. Returns the folder, the playbook arguments,
        the devices before and the devices the plan wants.
        """
        folder, vault_password = self.example_copy(name, self.PASSWORD)
        self.master_plan(folder, self.EDITS)
        self.reports = os.path.join(folder, "fleet-report")
        args = ["--vault-password-file", vault_password, "-v"]
        before = self.site_devices()
        expected = {k: dict(devices) for k, devices in before.items()}
        for (site, mac), ip in self.EDITS.items():
            k = int(site[4:])
            expected[k][mac] = (ip,) + expected[k][mac][1:]
        return folder, args, before, expected

    def test_provision_check_lists_the_changes_only(self):
        folder, args, before, _ = self.provision_example("fleet-check")
        # --check: a dry run at every site; nothing changes. --diff lists
        # each device to change with its current and wanted values.
        proc, recap = self.playbook("provision.yml", "--check", "--diff", *args, folder=folder)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertEqual(self.site_devices(), before)
        self.assertNotIn(self.PASSWORD, proc.stdout + proc.stderr)
        for (site, mac), ip in self.EDITS.items():
            current = before[int(site[4:])][mac][0]
            self.assertIn('"%s to-change: ip %s -> %s"' % (mac, current, ip), proc.stdout)
        for k in range(1, self.SITES + 1):
            with open(os.path.join(self.reports, "site%d-apply.json" % k)) as f:
                report = json.load(f)
            self.assertTrue(report["dry_run"])
            self.assertEqual(report["summary"]["to-change"], 1 if k in (1, 2) else 0, "site%d" % k)

    def test_provision_changes_the_planned_devices_only(self):
        folder, args, before, expected = self.provision_example("fleet")
        proc, recap = self.playbook("provision.yml", *args, folder=folder)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertNotIn(self.PASSWORD, proc.stdout + proc.stderr)
        self.assertEqual(self.site_devices(), expected)
        changed = {}
        for k in range(1, self.SITES + 1):
            with open(os.path.join(self.reports, "site%d-apply.json" % k)) as f:
                report = json.load(f)
            changed[k] = sorted(d["mac"] for d in report["devices"] if d["status"] == "changed")
        self.assertEqual(changed, {1: ["02:4f:0a:01:00:10"], 2: ["02:4f:0a:02:00:11"], 3: []})
        self.assertEqual({h: r["changed"] > 0 for h, r in recap.items()},
                         {"site1": True, "site2": True, "site3": False})
        # Nothing of the run is left on the site hosts.
        self.assertEqual([n for n in os.listdir(os.path.join(self.lab.tmp, "ansible-remote"))
                          if n.startswith("orvo-apply.")] if os.path.isdir(os.path.join(self.lab.tmp, "ansible-remote"))
                         else [], [])

        # The same plan again: nothing to change, nothing reported changed.
        proc, recap = self.playbook("provision.yml", *args, folder=folder)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertEqual({h: r["changed"] for h, r in recap.items()}, {"site%d" % k: 0 for k in range(1, self.SITES + 1)})
        self.assertEqual(self.site_devices(), expected)


    def test_provision_failure_reads_short(self):
        # A wrong password in the vault: site 1's device refuses. The play
        # fails that host with one short line naming the status and the
        # device's message; the whole report stays on the controller.
        wrong = "not the password"
        folder, vault_password = self.example_copy("fleet-wrong", wrong)
        self.master_plan(folder, {("site1", "02:4f:0a:01:00:10"): "10.77.1.45"})
        before = self.site_devices()
        proc, recap = self.playbook("provision.yml", "--vault-password-file", vault_password, folder=folder)
        self.assertNotEqual(proc.returncode, 0, proc.stdout)
        self.assertEqual({h: r["failed"] for h, r in recap.items()}, {"site1": 1, "site2": 0, "site3": 0})
        self.assertEqual(self.site_devices(), before)
        output = proc.stdout + proc.stderr
        self.assertNotIn(wrong, output)
        failures = [line for line in output.splitlines() if line.startswith("fatal: [site1]")]
        self.assertEqual(len(failures), 1, output)
        failure = failures[0]
        report_path = os.path.join(folder, "fleet-report", "site1-apply.json")
        current = before[1]["02:4f:0a:01:00:10"][0]
        for part in ("exit status 1", "1 refused", "02:4f:0a:01:00:10 (%s) refused" % current, "Invalid password",
                     report_path):
            self.assertIn(part, failure)
        self.assertLess(len(failure), 1000, failure)
        # Not the report itself, in the failure or anywhere in the output.
        self.assertNotIn('"dry_run"', output)
        with open(report_path) as f:
            report = json.load(f)
        self.assertEqual([d["status"] for d in report["devices"] if d["mac"] == "02:4f:0a:01:00:10"], ["refused"])


# Prometheus --------------------------------------------------------------------

HTTP_GET = """
import sys, urllib.request
with urllib.request.urlopen(sys.argv[1], timeout=10) as r:
    sys.stdout.write(r.read().decode("utf-8"))
"""


class PrometheusTests(unittest.TestCase):
    """The node exporter at three sites, Prometheus at the controller, the shipped rules."""

    SITES = 3
    GROUPS = [
        Group(1, "02:4f:0a:01:00:10", "10.77.1.10", 3, "Camera {n}"),
        Group(2, "02:4f:0a:02:00:10", "10.77.2.10", 2, 'Door "{n}"\\'),
        Group(2, "02:4f:0a:02:00:40", "10.77.2.40", 1, "Gate"),  # the one that is stopped
        Group(3, "02:4f:0a:03:00:10", "10.77.3.10", 2, "Sensor {n}"),
    ]
    LOST = GROUPS[2]

    @classmethod
    def setUpClass(cls):
        cls.lab = FleetLab(LAB_SCRIPT, SIMULATOR, cls.SITES)
        cls.stop_writers = threading.Event()
        cls.writers = []
        cls.exporters = {}
        try:
            start_groups(cls.lab, cls.GROUPS)
            cls.textfile_dirs = {}
            for k in range(1, cls.SITES + 1):
                folder = os.path.join(cls.lab.tmp, "site%d-textfile" % k)
                os.mkdir(folder)
                cls.textfile_dirs[k] = folder
                cls.exporters[k] = cls.lab.popen(cls.lab.site_namespace(k), [
                    "prometheus-node-exporter", "--web.listen-address=%s:9100" % cls.lab.site_address(k),
                    "--collector.disable-defaults", "--collector.textfile",
                    "--collector.textfile.directory=" + folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                writer = threading.Thread(target=cls.write_metrics, args=(k,), daemon=True)
                writer.start()
                cls.writers.append(writer)
            cls.start_prometheus()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.stop_writers.set()
        for writer in cls.writers:
            writer.join(60)
        cls.lab.down()

    @classmethod
    def write_metrics(cls, site):
        """The metrics unit's command in the site's namespace, about once a second, as its timer would."""
        command = unit_command(cls.textfile_dirs[site])
        while not cls.stop_writers.is_set():
            result = cls.lab.run_in(cls.lab.site_namespace(site), command, capture_output=True, timeout=60)
            if result.returncode not in (0, 3):
                print("metrics command at site%d: %s %r" % (site, result.returncode, result.stderr), file=sys.stderr)
            cls.stop_writers.wait(0.5)

    @classmethod
    def start_prometheus(cls):
        with open(os.path.join(FLEET, "prometheus", "orvo.rules.yml")) as f:
            rules = f.read()
        # Only the wait of the lost-device alert is shortened.
        start = rules.index("- alert: OrvoDeviceLost")
        end = rules.index("- alert:", start + 1)
        lost = rules[start:end]
        assert lost.count("for: 2m") == 1
        rules = rules[:start] + lost.replace("for: 2m", "for: 3s") + rules[end:]
        rules_path = os.path.join(cls.lab.tmp, "orvo.rules.yml")
        with open(rules_path, "w") as f:
            f.write(rules)
        config = {
            "global": {"scrape_interval": "1s", "evaluation_interval": "1s", "scrape_timeout": "1s"},
            "rule_files": [rules_path],
            "scrape_configs": [{
                "job_name": "orvo-sites",
                "static_configs": [{"targets": ["%s:9100" % cls.lab.site_address(k)], "labels": {"site": "site%d" % k}}
                                   for k in range(1, cls.SITES + 1)],
            }],
        }
        config_path = os.path.join(cls.lab.tmp, "prometheus.yml")
        with open(config_path, "w") as f:
            json.dump(config, f)  # JSON is YAML
        cls.prometheus_url = "http://%s:9090" % cls.lab.controller_address(1)
        with open(os.path.join(cls.lab.tmp, "prometheus.log"), "w") as log:
            cls.lab.popen(cls.lab.controller(), [
                "prometheus", "--config.file=" + config_path,
                "--storage.tsdb.path=" + os.path.join(cls.lab.tmp, "tsdb"),
                "--web.listen-address=%s:9090" % cls.lab.controller_address(1)],
                stdout=subprocess.DEVNULL, stderr=log)

    def api(self, path):
        result = self.lab.run_in(self.lab.controller(), [SYSTEM_PYTHON, "-c", HTTP_GET, self.prometheus_url + path],
                                 capture_output=True, text=True, timeout=30)
        if result.returncode != 0:
            return None
        reply = json.loads(result.stdout)
        self.assertEqual(reply["status"], "success", reply)
        return reply["data"]

    def wait_for(self, what, check, seconds=90):
        deadline = time.monotonic() + seconds
        last = None
        while time.monotonic() < deadline:
            last = check()
            if last:
                return last
            time.sleep(1)
        self.fail("%s: not within %d s (last %r)" % (what, seconds, last))

    def query(self, expression):
        import urllib.parse
        data = self.api("/api/v1/query?query=" + urllib.parse.quote(expression))
        return data["result"] if data else None

    def alerts(self):
        data = self.api("/api/v1/alerts")
        return data["alerts"] if data else None

    def test_devices_by_site_then_one_lost(self):
        expected = sorted(("site%d" % g.site, d["mac"]) for g in self.GROUPS for d in g.devices())

        def devices_up():
            result = self.query("orvo_device_up")
            got = sorted((s["metric"].get("site"), s["metric"]["mac"]) for s in result or [])
            return got if got == expected else None
        self.wait_for("every device with its site", devices_up)
        info = {s["metric"]["mac"]: s["metric"] for s in self.query("orvo_device_info")}
        for group in self.GROUPS:
            for device in group.devices():
                self.assertEqual((info[device["mac"]]["ip"], info[device["mac"]]["product"]),
                                 (device["ip"], device["product"]))
        self.assertEqual(sorted((s["metric"]["site"], s["value"][1]) for s in self.query("orvo_search_success")),
                         [("site%d" % k, "1") for k in range(1, self.SITES + 1)])

        # What the metrics command wrote passes promtool's checks. The writers
        # go on meanwhile: a write under way has its temporary file beside the
        # metrics file until it ends (a new name each time); one left behind
        # would stay.
        for k, folder in self.textfile_dirs.items():
            deadline = time.monotonic() + 90
            while True:
                listing = sorted(os.listdir(folder))
                if listing == ["orvo.prom"] or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            self.assertEqual(listing, ["orvo.prom"], "site%d" % k)
            with open(os.path.join(folder, "orvo.prom"), "rb") as f:
                check = subprocess.run([PROMTOOL, "check", "metrics"], input=f.read(), capture_output=True)
            self.assertEqual(check.returncode, 0, check)

        # The file the node exporter read is the one the stale-metrics alert watches.
        mtimes = self.query('node_textfile_mtime_seconds{file=~"(.*/)?orvo\\\\.prom"}')
        self.assertEqual(sorted(s["metric"]["site"] for s in mtimes), ["site%d" % k for k in range(1, self.SITES + 1)])

        # The rules load and evaluate; nothing alerts while every device answers.
        groups = self.api("/api/v1/rules")["groups"]
        self.assertEqual(sorted((r["name"], r["health"]) for g in groups for r in g["rules"]),
                         [("OrvoAddressConflict", "ok"), ("OrvoDeviceLost", "ok"), ("OrvoSiteDown", "ok")])
        self.assertEqual(self.alerts(), [])

        self.LOST.simulator.stop()
        lost_mac = self.LOST.devices()[0]["mac"]

        def lost_firing():
            alerts = self.alerts() or []
            return alerts if any(a["state"] == "firing" for a in alerts) else None
        alerts = self.wait_for("OrvoDeviceLost firing", lost_firing)
        self.assertEqual([(a["labels"]["alertname"], a["labels"]["site"], a["labels"]["mac"], a["state"])
                          for a in alerts], [("OrvoDeviceLost", "site2", lost_mac, "firing")])
        # A few more evaluations: still that alert only.
        time.sleep(3)
        self.assertEqual([(a["labels"]["alertname"], a["labels"].get("mac")) for a in self.alerts()],
                         [("OrvoDeviceLost", lost_mac)])

        # A site whose exporter goes down loses no device: that is the site's
        # alert, not one per device.
        self.exporters[3].terminate()
        self.exporters[3].wait(10)

        def site_down():
            alerts = self.alerts() or []
            return alerts if any(a["labels"]["alertname"] == "OrvoSiteDown" for a in alerts) else None
        self.wait_for("OrvoSiteDown pending", site_down)
        time.sleep(8)  # more than the lost-device alert waits
        self.assertEqual(sorted((a["labels"]["alertname"], a["labels"]["site"], a["labels"].get("mac", ""))
                                for a in self.alerts()),
                         [("OrvoDeviceLost", "site2", lost_mac), ("OrvoSiteDown", "site3", "")])


def parse_args():
    global ORVO, SIMULATOR, LAB_SCRIPT, FLEET, PROMTOOL
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--orvo", required=True)
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--lab-script", required=True)
    parser.add_argument("--fleet", required=True)
    parser.add_argument("--promtool", required=True)
    args, rest = parser.parse_known_args()
    ORVO, SIMULATOR, LAB_SCRIPT = args.orvo, args.simulator, args.lab_script
    FLEET, PROMTOOL = args.fleet, args.promtool
    return [sys.argv[0]] + rest


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("needs root (network namespaces)", file=sys.stderr)
        sys.exit(1)
    unittest.main(argv=parse_args(), verbosity=2)
