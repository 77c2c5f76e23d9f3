#!/usr/bin/env python3
"""What the chooser menu costs, in a 120x40 pseudo-terminal, for 10, 1,000 and 100,000
entries: time from start to the first whole frame; CPU time, voluntary context switches
(over all threads) and bytes written over 10 idle seconds; bytes for one countdown step
and for one cursor move.

Usage: bench/menu_idle.py [MENU_PROGRAM] [--idle SECONDS] [--sizes 10,1000,100000]
                          [--load QUILLON]
MENU_PROGRAM defaults to build/menu_demo (built with the tests); it takes --count N.
With --load, `QUILLON load` runs instead, over N empty files in a temporary hosts
directory, so the first frame includes start-up and the directory listing.
"""
import argparse
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import sys
import tempfile
import termios
import time

COLS, ROWS = 120, 40
HELP_END = b"q, esc: quit"


def task_totals(pid):
    """(cpu ns from schedstat, utime+stime ticks, voluntary switches) over all threads."""
    ns = ticks = vol = 0
    base = f"/proc/{pid}/task"
    for tid in os.listdir(base):
        try:
            with open(f"{base}/{tid}/schedstat") as f:
                ns += int(f.read().split()[0])
            with open(f"{base}/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
                ticks += int(fields[11]) + int(fields[12])  # utime, stime
            with open(f"{base}/{tid}/status") as f:
                vol += int(re.search(r"voluntary_ctxt_switches:\s+(\d+)", f.read()).group(1))
        except FileNotFoundError:
            pass
    return ns, ticks, vol


class Menu:
    def __init__(self, program, count, home=None):
        self.start = time.perf_counter()
        pid, fd = pty.fork()
        if pid == 0:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
            env = {"TERM": "xterm-256color", "LANG": "C.UTF-8", "PATH": "/usr/bin:/bin"}
            if home:
                env["HOME"] = home
                os.execve(program, [program, "load"], env)
            os.execve(program, [program, "--count", str(count)], env)
        self.pid, self.fd = pid, fd
        self.out = bytearray()

    def read(self, timeout):
        """Reads what arrives within timeout; returns the bytes."""
        got = bytearray()
        end = time.perf_counter() + timeout
        while True:
            left = end - time.perf_counter()
            if left <= 0:
                break
            r, _, _ = select.select([self.fd], [], [], left)
            if not r:
                break
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
            self.out += chunk
        return bytes(got)

    def wait_for(self, needle, timeout=10.0):
        end = time.perf_counter() + timeout
        while needle not in self.out:
            if time.perf_counter() > end:
                raise RuntimeError(f"no {needle!r} within {timeout}s; got {bytes(self.out[-300:])!r}")
            r, _, _ = select.select([self.fd], [], [], 0.05)
            if r:
                self.out += os.read(self.fd, 65536)
        return time.perf_counter()

    def close(self):
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        self.read(0.2)
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def measure(program, count, idle, home=None):
    m = Menu(program, count, home)
    first = m.wait_for(HELP_END) - m.start
    # Align with a countdown step, so that the idle window holds whole steps.
    m.wait_for(b"59\x1b[0m seconds")
    m.read(0.05)
    ns0, ticks0, vol0 = task_totals(m.pid)
    t0 = time.perf_counter()
    steps = []
    total = 0
    while time.perf_counter() - t0 < idle:
        chunk = m.read(min(0.3, idle - (time.perf_counter() - t0)))
        if chunk:
            steps.append(len(chunk))
            total += len(chunk)
    elapsed = time.perf_counter() - t0
    ns1, ticks1, vol1 = task_totals(m.pid)
    # One cursor move, right after a countdown step so that none falls into it.
    select.select([m.fd], [], [], 1.5)
    m.read(0.01)
    os.write(m.fd, b"j")
    move = m.read(0.3)
    m.close()
    return {
        "count": count,
        "first_ms": first * 1000,
        "cpu_ms_per_s": (ns1 - ns0) / 1e6 / elapsed,
        "ticks": ticks1 - ticks0,
        "wakeups_per_s": (vol1 - vol0) / elapsed,
        "idle_bytes": total,
        "idle_s": elapsed,
        "step_bytes": max(steps) if steps else 0,
        "move_bytes": len(move),
        "moved": b"[x] " in move,
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program", nargs="?", default="build/menu_demo")
    ap.add_argument("--idle", type=float, default=10.0)
    ap.add_argument("--sizes", default="10,1000,100000")
    ap.add_argument("--load", metavar="QUILLON")
    a = ap.parse_args()
    print(f"{'entries':>8} {'first frame':>12} {'cpu/idle s':>11} {'ticks':>6} {'wake-ups/s':>11} "
          f"{'idle bytes':>11} {'step bytes':>11} {'move bytes':>11}")
    for count in [int(s) for s in a.sizes.split(",")]:
        home = None
        if a.load:
            home = tempfile.mkdtemp(prefix="quillon-bench-")
            hosts = os.path.join(home, ".quillon", "hosts")
            os.makedirs(hosts)
            for n in range(count):
                open(os.path.join(hosts, f"host-{n}.example.org"), "w").close()
        try:
            r = measure(os.path.abspath(a.load or a.program), count, a.idle, home)
        finally:
            if home:
                shutil.rmtree(home)
        print(f"{r['count']:>8} {r['first_ms']:>9.2f} ms {r['cpu_ms_per_s']:>8.4f} ms {r['ticks']:>6} "
              f"{r['wakeups_per_s']:>11.2f} {r['idle_bytes']:>11} {r['step_bytes']:>11} "
              f"{r['move_bytes']:>11}{'' if r['moved'] else ' (move not seen)'}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
