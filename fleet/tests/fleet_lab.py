"""A private lab of several sites and a controller, for the fleet tests.

Namespaces of lab NAME (from `lab.sh name`, so that `lab.sh down NAME` removes
them and a lab left by a killed test is swept like any other):

    NAME-c        the controller; interface uK 10.77.(100+K).1/24 to site K
    NAME-dK       site host K (1..9); interface wan 10.77.(100+K).2/24 to the
                  controller, interface sK 10.77.K.1/24 to its device network
    NAME-d(10+K)  the device network of site K; interface dK 10.77.K.2/24,
                  where the simulated devices of site K answer

Every link is a veth pair created inside the lab's namespaces; the machine's
own namespace is never touched. Processes started through the lab (Popen)
are ended by down(), and down() runs at exit and on SIGTERM, SIGINT, SIGHUP.
"""

import atexit
import fcntl
import ipaddress
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "lab"))
import simulator_process  # noqa: E402

LOCK = "/run/brisel-lab.lock"


def run(cmd, **kwargs):
    kwargs.setdefault("check", True)
    return subprocess.run(cmd, **kwargs)


def ip_batch(namespace, commands):
    run(["ip", "-n", namespace, "-batch", "-"], input="\n".join(commands) + "\n", text=True)


class Simulator:
    """One orvo-simulator process in a site's device network."""

    def __init__(self, lab, site, args):
        self.site = site
        self.args = list(args)
        cmd = ["ip", "netns", "exec", lab.device_namespace(site), lab.simulator, "--interface", "d%d" % site]
        self.proc = simulator_process.start(cmd + self.args, 30)

    def stop(self):
        simulator_process.stop(self.proc)


class FleetLab:
    def __init__(self, lab_script, simulator, sites):
        if not 1 <= sites <= 9:
            raise ValueError("1 to 9 sites")
        self.lab_script = lab_script
        self.simulator = simulator
        self.sites = sites
        self.processes = []
        self.simulators = []
        self.name = run([lab_script, "name", str(os.getpid())], capture_output=True, text=True).stdout.strip()
        self.tmp = tempfile.mkdtemp(prefix=self.name + ".")
        self._installed = True
        atexit.register(self.down)
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, self._on_signal)
        try:
            self._build()
        except BaseException:
            self.down()
            raise

    # Names and addresses.
    def controller(self):
        return self.name + "-c"

    def site_namespace(self, site):
        return "%s-d%d" % (self.name, site)

    def device_namespace(self, site):
        return "%s-d%d" % (self.name, 10 + site)

    @staticmethod
    def controller_address(site):
        return "10.77.%d.1" % (100 + site)

    @staticmethod
    def site_address(site):
        """The site host's address on its link to the controller."""
        return "10.77.%d.2" % (100 + site)

    @staticmethod
    def device_ip(site, n):
        """The IPv4 address simulated device n (from 0) of site reports by default."""
        return str(ipaddress.IPv4Address("10.77.%d.10" % site) + n)

    def _build(self):
        namespaces = [self.controller()]
        for k in range(1, self.sites + 1):
            namespaces += [self.site_namespace(k), self.device_namespace(k)]
        # One namespace at a time across labs: the first "ip netns add" on a
        # machine makes /run/netns a shared mount.
        with open(LOCK, "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            for namespace in namespaces:
                run(["ip", "netns", "add", namespace])
        commands = ["link set lo up"]
        for k in range(1, self.sites + 1):
            commands += [
                "link add u%d type veth peer name wan netns %s" % (k, self.site_namespace(k)),
                "addr add %s/24 dev u%d" % (self.controller_address(k), k),
                "link set u%d up" % k,
            ]
        ip_batch(self.controller(), commands)
        for k in range(1, self.sites + 1):
            ip_batch(self.site_namespace(k), [
                "link set lo up",
                "addr add %s/24 dev wan" % self.site_address(k),
                "link set wan up",
                "link add s%d type veth peer name d%d netns %s" % (k, k, self.device_namespace(k)),
                "addr add 10.77.%d.1/24 dev s%d" % (k, k),
                "link set s%d up" % k,
            ])
            ip_batch(self.device_namespace(k), [
                "link set lo up",
                "addr add 10.77.%d.2/24 dev d%d" % (k, k),
                "link set d%d up" % k,
            ])

    # Processes.
    def start_simulator(self, site, *args):
        simulator = Simulator(self, site, args)
        self.simulators.append(simulator)
        return simulator

    def popen(self, namespace, cmd, **kwargs):
        """A process inside a lab namespace, ended by down()."""
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        proc = subprocess.Popen(["ip", "netns", "exec", namespace] + list(cmd), **kwargs)
        self.processes.append(proc)
        return proc

    def run_in(self, namespace, cmd, **kwargs):
        kwargs.setdefault("check", False)
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.run(["ip", "netns", "exec", namespace] + list(cmd), **kwargs)

    def down(self):
        if not self._installed:
            return
        self._installed = False
        for proc in self.processes:
            if proc.poll() is None:
                proc.terminate()
        for proc in self.processes:
            try:
                proc.wait(15)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        for simulator in self.simulators:
            simulator.stop()
        # Ends what is left inside and deletes the namespaces with their links.
        subprocess.run([self.lab_script, "down", self.name], check=False)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def _on_signal(self, signum, _frame):
        self.down()
        sys.exit(128 + signum)
