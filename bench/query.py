#!/usr/bin/env python3
"""`quillon query NAME -- 'select * from t'` writing a 1,000,000-row table as CSV, beside
`psql --csv -c` on the same server (the tests' PostgreSQL, build/real_server), both into
/dev/null; and the peak resident set of each (ru_maxrss of the process, which for quillon
is quillon-browse, exec'd in its place). Rounds alternate the two, the order turned each
round, after two warm-up rounds; it prints the medians, their spread (the middle half of
the runs) and the ratio. psql is its own binary under /usr/lib/postgresql/15/bin.
Usage: bench/query.py [--build build] [--rounds 15]
"""
import argparse
import filecmp
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import whole  # noqa: E402  (the tests' real_server, started as the other benchmarks start it)

PSQL = "/usr/lib/postgresql/15/bin/psql"
PASSWORD = "bench pass"
TABLE = ("create table t as select g as id, 'name ' || g as name, (g * 1.25)::numeric(12,2) as amount,"
         " case when g % 7 = 0 then null else 'note, \"quoted\" ' || md5(g::text) end as note,"
         " now() - g * interval '1 second' as at from generate_series(1, 1000000) g")


def run(argv, env):
    """One whole run with its output to /dev/null: (ms, peak resident set in kB)."""
    null = os.open(os.devnull, os.O_RDWR)
    acts = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1)]
    try:
        t0 = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, env, file_actions=acts)
        _, status, usage = os.wait4(pid, 0)
        t1 = time.perf_counter()
    finally:
        os.close(null)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{argv} failed")
    return (t1 - t0) * 1000, usage.ru_maxrss


def quartiles(values):
    q = statistics.quantiles(values, n=4)
    return q[0], q[2]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--rounds", type=int, default=15)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    server, info = whole.start_real_server(build, "postgres", "bench", PASSWORD, "bench")
    port = info["port"]
    home = tempfile.mkdtemp(prefix="quillon-query-bench-")
    try:
        hosts = os.path.join(home, ".quillon", "hosts")
        os.makedirs(hosts)
        path = os.path.join(hosts, "bench")
        with open(path, "w") as f:
            f.write(json.dumps({"secret": PASSWORD, "hostname": "127.0.0.1", "databaseName": "bench",
                                "username": "bench", "port": port, "engine": "postgres"}, indent=1))
        os.chmod(path, 0o600)
        with open(os.path.join(home, ".pgpass"), "w") as f:
            f.write(f"127.0.0.1:{port}:*:bench:{PASSWORD}\n")
        os.chmod(os.path.join(home, ".pgpass"), 0o600)
        env = {"HOME": home, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
        psql = [PSQL, "-X", "-h", "127.0.0.1", "-p", port, "-U", "bench", "-d", "bench"]
        subprocess.run(psql + ["-q", "-c", TABLE, "-c", "vacuum analyze t"], env=env, check=True)
        sql = "select * from t"
        sides = {
            "quillon query": [os.path.join(build, "quillon"), "query", "bench", "--", sql],
            "psql --csv -c": psql + ["--csv", "-c", sql],
        }
        # The same bytes from both, checked once through files: this process stays small,
        # as a spawned child's peak counts what its parent held when it started.
        files = {}
        for k, v in sides.items():
            files[k] = os.path.join(home, k.split()[0] + ".csv")
            with open(files[k], "wb") as f:
                subprocess.run(v, env=env, stdout=f, check=True)
        same = filecmp.cmp(files["quillon query"], files["psql --csv -c"], shallow=False)
        size = os.path.getsize(files["psql --csv -c"])
        for path in files.values():
            os.unlink(path)
        times = {k: [] for k in sides}
        peaks = {k: [] for k in sides}
        keys = list(sides)
        for i in range(a.rounds + 2):
            order = keys if i % 2 == 0 else keys[::-1]
            for k in order:
                ms, kb = run(sides[k], env)
                if i >= 2:
                    times[k].append(ms)
                    peaks[k].append(kb)
        print(f"server: {info['version']}")
        print(f"1,000,000 rows, {size} bytes of CSV; identical output: {same}")
        for k in keys:
            lo, hi = quartiles(times[k])
            print(f"{k:15s} median {statistics.median(times[k]):7.1f} ms  (middle half {lo:.1f}-{hi:.1f} ms,"
                  f" {len(times[k])} runs)  peak RSS {max(peaks[k]) / 1024:.1f} MB")
        ratio = statistics.median(times["quillon query"]) / statistics.median(times["psql --csv -c"])
        paired = statistics.median(q / p for q, p in zip(times["quillon query"], times["psql --csv -c"]))
        print(f"ratio of medians {ratio:.3f}; median of paired ratios {paired:.3f}")
    finally:
        server.stdin.close()
        server.wait(timeout=60)
        subprocess.run(["rm", "-rf", home])


if __name__ == "__main__":
    sys.exit(main())
