"""One orvo-simulator process for the lab tests: started until it says it is
ready, and ended whatever state it is in. The caller builds the command line
(the namespace to run in and the simulator's options)."""

import os
import select
import subprocess
import time


def start(cmd, timeout):
    """Starts cmd and waits at most timeout seconds for its "ready" line.

    Returns the process. When the simulator ends, stays silent or says
    something else, the process is ended and RuntimeError names what it said.
    """
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    line = b""
    deadline = time.monotonic() + timeout
    while not line.endswith(b"\n"):
        ready, _, _ = select.select([proc.stdout], [], [], max(0, deadline - time.monotonic()))
        chunk = os.read(proc.stdout.fileno(), 1) if ready else b""
        if not chunk:
            err = proc.stderr.read() if proc.poll() is not None else b""
            stop(proc)
            raise RuntimeError("simulator did not start: %r %r" % (cmd, err))
        line += chunk
    if line.strip() != b"ready":
        stop(proc)
        raise RuntimeError("simulator said %r" % line)
    return proc


def stop(proc):
    """Ends the process (terminate, then kill after 10 s) and closes its pipes."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    for stream in (proc.stdout, proc.stderr):
        if stream:
            stream.close()
