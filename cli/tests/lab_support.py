"""What the tool's lab tests share: the lab, the simulators in it, orvo run in it, and main().

A lab (tools/lab/lab.sh, named bl<pid>x<n>) is a client namespace NAME-c and
one device namespace NAME-dK per link; simulators run only in the device
namespaces and orvo only in the client namespace. Every lab made here is
removed when the test run ends, also on SIGTERM, SIGINT and SIGHUP.

A test script imports this module and ends with main(), which takes --orvo,
--simulator, --lab-script and --completion (and options of the script's own)
and runs the tests of the script with the rest of its command line.
"""

import argparse
import atexit
import csv
import io
import json
import os
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "lab"))
import simulator_process  # noqa: E402

# The programs under test, from the command line (main()); ARGUMENTS is all
# that was parsed there, options of the script included.
ORVO = SIMULATOR = LAB_SCRIPT = COMPLETION = None
ARGUMENTS = None

APP_GUID = "bf6db409-c83d-44a3-a36d-21797d2f73f9"
CSV_HEADER = ["ip", "mac", "product", "dhcp", "subnet_mask", "gateway", "local_address"]

# Device texts that must reach every format intact and never drive a
# terminal: Latin-1 (not UTF-8) with a comma, quotes and an escape sequence,
# and valid UTF-8 with an OSC sequence and a C1 control.
LATIN1_TEXT = b'Caf\xe9, "Q" \x1b[31mred'
LATIN1_DECODED = 'Café, "Q" \x1b[31mred'
UTF8_TEXT = b'Gr\xc3\xbc\xc3\x9fe, "x" \x1b]0;t\x07 \xc2\x9b2J'
UTF8_DECODED = 'Grüße, "x" \x1b]0;t\x07 \x9b2J'

# Simulator options of a device that reports every kind of element: a
# product that is not UTF-8, a text element in UTF-8, a number, an address, a
# byte and raw data, a challenge, its own version and family, and a gateway
# on link 2.
EVERY_ELEMENT = ["--product", LATIN1_TEXT, "--element", "4:" + UTF8_TEXT.hex(), "--element", "12:0102", "--element",
                 "15:0a000001", "--element", "22:07", "--element", "24:deadbeef00", "--challenge", "random", "--dhcp",
                 "2", "--version", "0x0305", "--guid", "{01234567-89AB-CDEF-0123-456789ABCDEF}", "--gateway",
                 "10.77.2.1"]


def mac_of(link, n=0):
    """Hardware address of simulated device n on link (the simulator's default)."""
    return "02:4f:0a:4d:%02x:%02x" % (link, 2 + n)


def ip_of(link, n=0):
    return "10.77.%d.%d" % (link, 2 + n)


def plan_text(rows, columns=None):
    """A plan file (CRLF, like the export) from rows given as dicts."""
    if columns is None:
        columns = []
        for row in rows:
            columns += [c for c in row if c not in columns]
    out = io.StringIO(newline="")
    writer = csv.writer(out, lineterminator="\r\n")
    writer.writerow(columns)
    for row in rows:
        writer.writerow([row.get(c, "") for c in columns])
    return out.getvalue()


def static(link, n, ip, mask="255.255.255.0", gateway="0.0.0.0", **extra):
    """A plan row giving device n on link a fixed address."""
    row = {"mac": mac_of(link, n), "ip": ip, "subnet_mask": mask, "gateway": gateway, "dhcp": "false"}
    row.update(extra)
    return row


class Result:
    def __init__(self, rc, out, err):
        self.rc, self.out, self.err = rc, out, err

    @property
    def text(self):
        return self.out.decode("utf-8")

    def json(self):
        return json.loads(self.out.decode("utf-8"))

    def csv(self):
        return list(csv.reader(io.StringIO(self.out.decode("utf-8"), newline="")))

    def __repr__(self):
        return "rc=%s out=%r err=%r" % (self.rc, self.out[:2000], self.err[:2000])


class Simulator:
    def __init__(self, lab, link, args):
        self.link = link
        self.log = os.path.join(lab.tmp, "sim-%d-%d.log" % (link, len(lab.simulators)))
        cmd = lab.device(link, SIMULATOR, "--log", self.log, *args)
        self.proc = simulator_process.start(cmd, 20)

    def stop(self):
        simulator_process.stop(self.proc)

    def requests(self):
        """Datagrams the simulator received, as bytes."""
        try:
            with open(self.log) as f:
                return [bytes.fromhex(line.split()[3]) for line in f if line.strip()]
        except FileNotFoundError:
            return []


class Namespaces:
    """The namespaces of a lab of L links, named after this process; up() makes them, down() removes them."""

    def __init__(self, links, script=None):
        self.script = script or LAB_SCRIPT
        self.links = links
        self.name = subprocess.run([self.script, "name", str(os.getpid())], check=True, capture_output=True,
                                   text=True).stdout.strip()

    def up(self):
        subprocess.run([self.script, "up", self.name, str(self.links)], check=True)

    def down(self):
        subprocess.run([self.script, "down", self.name], check=False)

    def client(self, *args):
        """A command line run in the client namespace."""
        return ["ip", "netns", "exec", self.name + "-c"] + list(args)

    def device(self, link, *args):
        """A command line run in the namespace of a link's devices."""
        return ["ip", "netns", "exec", "%s-d%d" % (self.name, link)] + list(args)


LABS = []


class Lab(Namespaces):
    """A lab for tests: labs left by runs that were killed go first; a temporary folder beside it."""

    def __init__(self, links):
        self.simulators = []
        LABS.append(self)
        subprocess.run([LAB_SCRIPT, "sweep"], check=False)
        super().__init__(links)
        self.tmp = tempfile.mkdtemp(prefix=self.name + ".")
        self.up()

    def down(self):
        if self in LABS:
            LABS.remove(self)
        self.stop_simulators()
        super().down()
        subprocess.run(["rm", "-rf", self.tmp], check=False)

    def start(self, link, *args):
        simulator = Simulator(self, link, args)
        self.simulators.append(simulator)
        return simulator

    def stop_simulators(self):
        for simulator in self.simulators:
            simulator.stop()
        self.simulators = []

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if k != "ORVO_PASSWORD"}
        env.update(extra)
        return env

    def orvo(self, *args, stdin=subprocess.DEVNULL, input=None, env=None, timeout=90):
        if input is not None:
            stdin = None
        proc = subprocess.run(self.client(ORVO, *args), stdin=stdin, input=input, capture_output=True,
                              env=env if env is not None else self.env(), timeout=timeout)
        return Result(proc.returncode, proc.stdout, proc.stderr.decode("utf-8", "replace"))

    def spawn(self, *args, env=None, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        kwargs.setdefault("stdout", subprocess.PIPE)
        kwargs.setdefault("stderr", subprocess.PIPE)
        return subprocess.Popen(self.client(ORVO, *args), env=env if env is not None else self.env(), **kwargs)


class LabCase(unittest.TestCase):
    """A test class with a lab of LINKS links of its own, made before its first test and removed after its last."""

    LINKS = 1
    lab = None

    @classmethod
    def setUpClass(cls):
        cls.lab = Lab(cls.LINKS)

    @classmethod
    def tearDownClass(cls):
        if cls.lab is not None:
            cls.lab.down()
            cls.lab = None

    def orvo(self, *args, **kwargs):
        return self.lab.orvo(*args, **kwargs)

    def assertStatus(self, result, rc):
        self.assertEqual(result.rc, rc, result)


def main(parser=None):
    """Runs the tests of the script started (__main__) with the programs its command line names.

    parser: an argparse.ArgumentParser holding options of the script's own;
    what it parsed is in ARGUMENTS. The rest goes to unittest.
    """
    global ORVO, SIMULATOR, LAB_SCRIPT, COMPLETION, ARGUMENTS
    parser = parser or argparse.ArgumentParser()
    parser.add_argument("--orvo")
    parser.add_argument("--simulator")
    parser.add_argument("--lab-script")
    parser.add_argument("--completion")
    ARGUMENTS, rest = parser.parse_known_args()
    ORVO, SIMULATOR = ARGUMENTS.orvo, ARGUMENTS.simulator
    LAB_SCRIPT, COMPLETION = ARGUMENTS.lab_script, ARGUMENTS.completion

    def end(signum, _frame):
        raise SystemExit(128 + signum)

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, end)
    atexit.register(lambda: [lab.down() for lab in list(LABS)])
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)
