#!/usr/bin/env python3
"""What orvo search, info, plan and apply print, byte for byte, against known devices.

Usage: lab_golden_test.py --orvo ORVO --simulator SIM --lab-script LAB [--update] [unittest arguments]

One lab of two links with devices whose reports are fixed (hardware
addresses, products, settings). Every case is one command line; its standard
output, standard error, exit status and the file it writes (apply --report,
search --output) are compared with the files under golden/, named
CASE.stdout, CASE.stderr, CASE.status and CASE.report.json / CASE.output. A
file that the command does not write has no golden file.

Only what changes from run to run is replaced before the comparison (see
NORMALISATIONS); everything else must match exactly.

--update runs the same cases and rewrites the golden files from what the tool
prints now (and removes those of cases that no longer exist). Read the
difference (git diff cli/tests/golden) before committing it: every changed
byte is a change of what the tool prints.
"""

import argparse
import concurrent.futures
import difflib
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab_support as support  # noqa: E402
from lab_support import EVERY_ELEMENT, LabCase, ip_of, mac_of, plan_text, static  # noqa: E402

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")

FORMATS = ["table", "json", "csv"]
QUICK = ["--idle", "1500"]  # every device of the lab, with room for a busy machine
EMPTY = ["--idle", "300"]  # a search that finds nothing need not wait longer

CAMERAS = [mac_of(1, n) for n in range(3)]  # 10.77.1.2 .. 10.77.1.4, password pw
RICH = mac_of(2)  # every kind of element, texts that are not plain, a password it alone takes
BARE = "02:4f:0a:4d:02:10"  # only a hardware address
# Two devices that report one address, with products made to break a format:
# a formula with a right-to-left override and an escape sequence; quotes, a
# backslash, line ends, wide and combining characters.
SHARED = "10.77.2.9"
FORMULA = "02:4f:0a:4d:02:11"
WIDE = "02:4f:0a:4d:02:12"
ABSENT = "02:4f:0a:4d:07:07"  # no such device

# The devices of the lab: link, simulator options.
DEVICES = [
    (1, ["--count", "3", "--password", "pw", "--product", "Camera {n}", "--gateway", "10.77.1.254"]),
    (2, ["--password", "other", *EVERY_ELEMENT]),
    (2, ["--omit", "2,3,11,13,16", "--mac", BARE]),
    (2, ["--mac", FORMULA, "--ip", SHARED, "--product", '=1+2,"x" \u202ecba\x1b[31m'.encode()]),
    (2, ["--mac", WIDE, "--ip", SHARED, "--product", 'Cam "q" \\ \nnext\rline \u30ab\u30e1\u30e9 e\u0301'.encode()]),
]

# Substitutions for what varies from run to run; each is (name, pattern,
# replacement) applied to every stream and file. The lab's temporary folder is
# added per run (TMP).
NORMALISATIONS = [
    # How long the search took, in the metrics.
    ("search duration", re.compile(rb"^(orvo_search_duration_seconds) [0-9.e+-]+$", re.M), rb"\1 SECONDS"),
    # apply's warning on devices that share an address names them in the
    # order their answers arrived, which nothing fixes: sorted here.
    ("devices sharing an address", re.compile(rb"(which keep it: )([0-9a-f:]{17}(?:, [0-9a-f:]{17})+)"),
     lambda m: m.group(1) + b", ".join(sorted(m.group(2).split(b", ")))),
]


class Case:
    """One command line; plan is the text of a plan file, placed in the lab's folder as CASE.csv."""

    def __init__(self, name, *args, plan=None, password=None, report=False, output=False):
        self.name, self.args, self.plan, self.password = name, list(args), plan, password
        self.report, self.output = report, output


def cases_reading():
    """Cases that change no device: they may run at the same time."""
    cases = []
    for fmt in FORMATS + ["prometheus"]:
        cases.append(Case("search-" + fmt, *QUICK, "--format", fmt, "search"))
        cases.append(Case("search-none-" + fmt, *EMPTY, "--magic", "ABCD", "--format", fmt, "search"))
    cases.append(Case("search-json-output", *QUICK, "--format", "json", "search", "--output", "OUTPUT", output=True))
    for fmt in FORMATS:
        cases.append(Case("info-mac-" + fmt, "info", RICH, "--format", fmt))
    cases += [
        Case("info-bare-table", "info", BARE),
        Case("info-ip-json", *QUICK, "info", ip_of(1, 1), "--format", "json"),
        Case("info-ip-shared", *QUICK, "info", SHARED),
        Case("info-formula-csv", "info", FORMULA, "--format", "csv"),
        Case("info-wide-table", "info", WIDE),
        Case("info-absent", "info", ABSENT),
        Case("info-prometheus", "--format", "prometheus", "info", RICH),
    ]
    plan = ["plan", "--range", "10.77.1.50-10.77.1.60", "--mask", "255.255.255.0", "--gateway", "10.77.1.1",
            "--product", "Camera*"]
    for fmt in FORMATS + ["prometheus"]:
        cases.append(Case("plan-" + fmt, *QUICK, "--format", fmt, *plan))
    cases.append(Case("plan-range-too-small", *QUICK, "plan", "--range", "10.77.1.50-10.77.1.51", "--mask",
                      "255.255.255.0", "--product", "Camera*"))

    # Two moves (one with a comment that a spreadsheet would run and a
    # terminal obey, one with a reboot), a row that changes nothing, the DHCP
    # column alone; the other devices unlisted.
    dry = plan_text([static(1, 0, "10.77.1.20", gateway="10.77.1.1", comment='=A1 desk "1", \x1b[2J'),
                     static(1, 1, "10.77.1.21", reboot="yes"), static(1, 2, ip_of(1, 2), gateway="10.77.1.254"),
                     {"mac": RICH, "dhcp": "on"}])
    # Rows of two sites, one of them taken.
    sites = plan_text([dict(static(1, 0, "10.77.1.20"), site="north"), dict(static(1, 1, "10.77.1.21"), site="south"),
                       dict(static(1, 2, "10.77.1.22"), site="north")])
    # The first device started refuses (a password it does not take): the
    # rest are not started.
    refused = plan_text([static(2, 0, "10.77.2.50"), static(1, 2, "10.77.1.70")])
    # A device that is not there and a guard that fails, every row started.
    absent = plan_text([dict(static(1, 0, "10.77.1.80"), mac=ABSENT),
                        static(1, 1, "10.77.1.81", current_ip="10.77.1.99")])
    # Two devices swapping their addresses: refused before anything is sent.
    swap = plan_text([static(1, 0, ip_of(1, 1)), static(1, 1, ip_of(1, 0))])
    for fmt in FORMATS:
        cases += [
            Case("apply-dry-run-" + fmt, *QUICK, "--format", fmt, "apply", "PLAN", "--dry-run", plan=dry, report=True),
            Case("apply-refused-" + fmt, *QUICK, "--format", fmt, "apply", "PLAN", plan=refused, password="pw",
                 report=True),
            Case("apply-absent-guard-" + fmt, *QUICK, "--format", fmt, "apply", "PLAN", "--keep-going", plan=absent,
                 password="pw", report=True),
            Case("apply-conflict-" + fmt, *QUICK, "--format", fmt, "apply", "PLAN", plan=swap, password="pw",
                 report=True),
        ]
    cases.append(Case("apply-site-json", *QUICK, "--format", "json", "apply", "PLAN", "--site", "north", "--dry-run",
                      plan=sites, report=True))
    invalid = ("mac,ip,subnet_mask,gateway,dhcp\r\n%s,10.77.1.0,255.255.255.0,,\r\n%s,10.77.1.300,,,\r\n"
               "nonsense,,,,maybe\r\n%s,10.77.1.9,255.255.255.0,10.77.2.1,\r\n" % tuple(CAMERAS))
    cases.append(Case("apply-invalid-plan", *QUICK, "apply", "PLAN", plan=invalid, password="pw", report=True))
    return cases


def cases_changing():
    """Cases that change devices: one after the other, in this order."""
    cases = []
    for k, fmt in enumerate(FORMATS):
        # Each run moves the cameras to addresses of its own, so that every
        # one of them changes something.
        moves = plan_text([static(1, 0, "10.77.1.%d" % (20 + k), gateway="10.77.1.1", comment="desk 1"),
                           static(1, 1, "10.77.1.%d" % (30 + k))])
        cases.append(Case("apply-" + fmt, *QUICK, "--format", fmt, "apply", "PLAN", plan=moves, password="pw",
                          report=True))
    return cases


class GoldenTests(LabCase):
    LINKS = 2

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        for link, options in DEVICES:
            cls.lab.start(link, *options)

    def run_case(self, case):
        """Runs one case; returns {suffix: bytes} of what it left, normalised."""
        tmp = self.lab.tmp
        paths = {"PLAN": os.path.join(tmp, case.name + ".csv"), "OUTPUT": os.path.join(tmp, case.name + ".output")}
        if case.plan is not None:
            with open(paths["PLAN"], "w", newline="") as f:
                f.write(case.plan)
        args = [paths.get(arg, arg) for arg in case.args]
        report = os.path.join(tmp, case.name + ".report.json")
        if case.report:
            args += ["--report", report]
        env = self.lab.env(ORVO_PASSWORD=case.password) if case.password is not None else self.lab.env()
        result = self.lab.orvo(*args, env=env)
        found = {"stdout": result.out, "stderr": result.err.encode(), "status": b"%d\n" % result.rc}
        for wanted, suffix, path in ((case.report, "report.json", report), (case.output, "output", paths["OUTPUT"])):
            if wanted and os.path.exists(path):
                with open(path, "rb") as f:
                    found[suffix] = f.read()
        return {suffix: self.normalise(data) for suffix, data in found.items()}

    def normalise(self, data):
        data = data.replace(self.lab.tmp.encode(), b"TMP")  # the lab's temporary folder
        for _, pattern, replacement in NORMALISATIONS:
            data = pattern.sub(replacement, data)
        return data

    def test_golden(self):
        reading, changing = cases_reading(), cases_changing()
        names = [case.name for case in reading + changing]
        self.assertEqual(len(names), len(set(names)))
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            results = dict(zip([case.name for case in reading], pool.map(self.run_case, reading)))
        for case in changing:
            results[case.name] = self.run_case(case)

        if support.ARGUMENTS.update:
            write_golden(results)
            return
        for name in names:
            with self.subTest(case=name):
                self.assertEqual(read_golden(name), results[name], difference(name, results[name]))
        stray = sorted(set(golden_files()) - {"%s.%s" % (n, s) for n, r in results.items() for s in r})
        self.assertEqual(stray, [], "golden files of no case; run with --update")


def golden_files():
    return [name for name in os.listdir(GOLDEN) if not name.startswith(".")]


def read_golden(case):
    found = {}
    for name in golden_files():
        if name.startswith(case + "."):
            with open(os.path.join(GOLDEN, name), "rb") as f:
                found[name[len(case) + 1:]] = f.read()
    return found


def write_golden(results):
    for name in golden_files():
        os.unlink(os.path.join(GOLDEN, name))
    for case, streams in results.items():
        for suffix, data in streams.items():
            with open(os.path.join(GOLDEN, "%s.%s" % (case, suffix)), "wb") as f:
                f.write(data)


def difference(case, found):
    """The difference from the golden files, as text a reader can follow."""
    golden = read_golden(case)
    lines = []
    for suffix in sorted(set(golden) | set(found)):
        old = golden.get(suffix, b"(no file)\n").decode("utf-8", "backslashreplace").splitlines(keepends=True)
        new = found.get(suffix, b"(no file)\n").decode("utf-8", "backslashreplace").splitlines(keepends=True)
        lines += difflib.unified_diff([repr(l) + "\n" for l in old], [repr(l) + "\n" for l in new],
                                      "golden/%s.%s" % (case, suffix), "now")
    return "\n" + "".join(lines)


if __name__ == "__main__":
    options = argparse.ArgumentParser()
    options.add_argument("--update", action="store_true", help="rewrite the golden files from this run")
    support.main(options)
