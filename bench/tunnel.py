#!/usr/bin/env python3
"""`quillon open NAME -- -c 'select 1'` through an ssh tunnel beside the same made by hand:
`ssh -f -N -L SOCKET:HOST:PORT` and then psql on the socket, and ssh ended after it.

Both sides talk to the tests' PostgreSQL (build/real_server) through a throw-away sshd on
a loopback port with the same ssh options, the same key (the hand-made side gets the password in PGPASSWORD); psql is its
own binary under /usr/lib/postgresql/15/bin on both sides. Rounds alternate the two, the
order turned each round, after warm-up rounds; it prints the medians, the ratio of the
medians and the median of the paired ratios.
Usage: bench/tunnel.py [--build build] [--rounds 60]   (as root: sshd needs it here)
"""
import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import whole  # noqa: E402  (the tests' real_server, started as the other benchmarks start it)

PSQL_DIR = "/usr/lib/postgresql/15/bin"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(pred, limit=20.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.01)
    return False


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def ssh_of(path):
    """The pid of the ssh whose -L names path."""
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and argv[0].endswith(b"ssh") and any(a.startswith(path.encode() + b":") for a in argv):
            return int(name)
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--rounds", type=int, default=60)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    quillon = os.path.join(build, "quillon")
    work = tempfile.mkdtemp(prefix="quillon-tunnel-bench-")
    sshd = server = None
    try:
        for key in ("host_key", "user_key"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", f"{work}/{key}"], check=True)
        shutil.copy(f"{work}/user_key.pub", f"{work}/authorized_keys")
        port = free_port()
        with open(f"{work}/sshd_config", "w") as f:
            f.write(f"ListenAddress 127.0.0.1:{port}\nHostKey {work}/host_key\nAuthorizedKeysFile {work}/authorized_keys\n"
                    f"PidFile {work}/sshd.pid\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                    "KbdInteractiveAuthentication no\nAllowTcpForwarding yes\nLogLevel ERROR\n")
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        sshd = subprocess.Popen(["/usr/sbin/sshd", "-D", "-f", f"{work}/sshd_config", "-E", f"{work}/sshd.log"])
        if not wait_for(lambda: accepts(port)):
            sys.exit("sshd did not start")
        host_key = open(f"{work}/host_key.pub").read().split()[:2]
        with open(f"{work}/known_hosts", "w") as f:
            f.write(f"[127.0.0.1]:{port} {' '.join(host_key)}\n")
        home = f"{work}/home"
        os.makedirs(f"{home}/.quillon/hosts")
        config = f"{work}/ssh_config"
        with open(config, "w") as f:
            f.write(f"Host target\n  HostName 127.0.0.1\n  Port {port}\n  User root\n  IdentityFile {work}/user_key\n"
                    f"  IdentitiesOnly yes\n  UserKnownHostsFile {work}/known_hosts\n  BatchMode yes\n")

        user, password, db = "bench", "bench pass", "benchdb"
        server, info = whole.start_real_server(build, "postgres", user, password, db)
        db_port = info["port"]
        definition = f"{home}/.quillon/hosts/bench"
        with open(definition, "w") as f:
            f.write(f'{{\n "secret": "{password}",\n "hostname": "127.0.0.1",\n "databaseName": "{db}",\n'
                    f' "username": "{user}",\n "port": "{db_port}",\n "ssh": "target"\n}}')
        os.chmod(definition, 0o600)
        env = dict(os.environ, HOME=home, PATH=PSQL_DIR + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
                   SSHCOMMAND=f"ssh -F {config}")
        hand_dir = f"{work}/hand"
        os.mkdir(hand_dir, 0o700)
        sock = f"{hand_dir}/.s.PGSQL.5432"
        devnull = subprocess.DEVNULL

        def by_quillon():
            subprocess.run([quillon, "open", "bench", "--", "-c", "select 1"], env=env, stdout=devnull, check=True)

        def by_hand():
            subprocess.run(["ssh", "-F", config, "-f", "-N", "-o", "ExitOnForwardFailure=yes", "-o", "ControlMaster=no",
                            "-o", "ControlPath=none", "-L", f"{sock}:127.0.0.1:{db_port}", "target"],
                           env=env, check=True)
            subprocess.run([PSQL_DIR + "/psql", "-d", f"host={hand_dir} user={user} dbname={db}", "-c", "select 1"],
                           env=dict(env, PGPASSWORD=password), stdout=devnull, check=True)
            pid = ssh_of(sock)
            os.kill(pid, signal.SIGTERM)
            wait_for(lambda: not os.path.exists(f"/proc/{pid}") or open(f"/proc/{pid}/stat").read().split()[2] == "Z")
            os.unlink(sock)

        sides = {"quillon": by_quillon, "hand": by_hand}
        times = {k: [] for k in sides}
        for i in range(10 + a.rounds):
            order = list(sides) if i % 2 == 0 else list(reversed(list(sides)))
            for k in order:
                t0 = time.perf_counter()
                sides[k]()
                t1 = time.perf_counter()
                if i >= 10:
                    times[k].append(t1 - t0)
        q = statistics.median(times["quillon"]) * 1000
        h = statistics.median(times["hand"]) * 1000
        paired = statistics.median(x / y for x, y in zip(times["quillon"], times["hand"]))
        print(f"rounds {a.rounds} (after 10 warm-up), interleaved, order turned each round")
        print(f"quillon open bench -- -c 'select 1' through ssh: median {q:.2f} ms")
        print(f"ssh -f -N -L + psql + ssh ended:               median {h:.2f} ms")
        print(f"ratio of medians {q / h:.3f}, median of paired ratios {paired:.3f}")
    finally:
        if server:
            server.stdin.close()
            server.wait(timeout=60)
        if sshd:
            sshd.terminate()
            sshd.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
