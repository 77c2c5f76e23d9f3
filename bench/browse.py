#!/usr/bin/env python3
"""The live screen (`quillon browse`) beside what a user would otherwise run against the
same server: psql running the screen's own catalog query, pgcli reaching its prompt, psql
fetching the rows the screen shows; its memory while scrolling, and its idle wake-ups.
Every pair is measured interleaved (the order turned each round) against one server.

Usage: bench/browse.py [--build DIR] [--out FILE] [--quick]
Writes its section into FILE (docs/performance.md) between the browse markers, leaving the
rest of the file as it is; bench/whole.py keeps the section when it rewrites the file.
"""
import argparse
import json
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import whole  # noqa: E402  (the probes, the pairing and the machine's description)

BEGIN, END = "<!-- browse.py: begin -->", "<!-- browse.py: end -->"
COLS, ROWS = 140, 40
PSQL = "/usr/lib/postgresql/15/bin/psql"  # the binary itself, not Debian's Perl wrapper
PASSWORD = "bench pass"
# Text the screen draws: a table's name in the tree, a row of the big table in the grid.
QUIT = "q"


def log(msg):
    print(msg, file=sys.stderr, flush=True)


class Server:
    """bench's real_server: one PostgreSQL with a login, its tables, the browse seed."""

    def __init__(self, build, user, args):
        self.proc, self.info = whole.start_real_server(build, "postgres", user, PASSWORD, user, *args)
        self.port = self.info["port"]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)


class Bench(whole.Suite):
    def __init__(self, build, quick):
        super().__init__(build, quick)
        self.rows = []  # (figure, table text)

    def home(self, tag, port, user, password, database):
        """A HOME with one definition `bench` and a pass file for psql and pgcli."""
        home = os.path.join(self.work, f"home-{tag}")
        hosts = os.path.join(home, ".quillon", "hosts")
        os.makedirs(hosts)
        subprocess.run([self.quillon, "help"], env=dict(whole.TERM_ENV, HOME=home), capture_output=True, check=True)
        path = os.path.join(hosts, "bench")
        with open(path, "w") as f:
            f.write(json.dumps({"secret": password, "hostname": "127.0.0.1", "databaseName": database,
                                "username": user, "port": port, "engine": "postgres"}, indent=1))
        os.chmod(path, 0o600)
        passfile = os.path.join(home, ".pgpass")
        with open(passfile, "w") as f:
            f.write(f"127.0.0.1:{port}:*:{user}:{password}\n")
        os.chmod(passfile, 0o600)
        return home

    def catalog_sql(self, port, user, database):
        """The tree's statement as the screen sends it (bench/catalog_sql prints it)."""
        r = subprocess.run([os.path.join(self.build, "catalog_sql"), "127.0.0.1", port, user, database],
                           input=PASSWORD + "\n", capture_output=True, text=True, check=True)
        return r.stdout

    def spawn_ms(self, argv, env):
        """One whole run of argv with its output to /dev/null, in ms."""
        null = os.open(os.devnull, os.O_RDWR)
        acts = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
        try:
            t0 = time.perf_counter()
            pid = os.posix_spawn(argv[0], argv, env, file_actions=acts)
            _, status = os.waitpid(pid, 0)
            t1 = time.perf_counter()
        finally:
            os.close(null)
        if os.waitstatus_to_exitcode(status) != 0:
            raise RuntimeError(f"{shlex.join(argv)} failed")
        return (t1 - t0) * 1000

    def interleave(self, runs, sides):
        """sides: name -> function returning ms. Each round runs every side once, each in
        turn first; returns name -> list of ms (after two warm-up rounds)."""
        keys = list(sides)
        times = {k: [] for k in keys}
        for i in range(runs + 2):
            order = keys[i % len(keys):] + keys[:i % len(keys)]
            for k in order:
                t = sides[k]()
                if i >= 2:
                    times[k].append(t)
        return times

    def bprobe(self, steps, program, home, env=None):
        """Runs browse_probe once; returns (dict of its key=value lines, the command line)."""
        cmd = [self.tools["browse_probe"], "--cols", str(COLS), "--rows", str(ROWS), "--home", home]
        for k, v in (env or {}).items():
            cmd += ["--env", f"{k}={v}"]
        cmd += steps + ["--"] + program
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
        if r.returncode != 0:
            raise RuntimeError(f"{shlex.join(cmd)}: {r.stderr.strip()}")
        vals = {}
        for line in r.stdout.splitlines():
            k, _, v = line.partition("=")
            vals.setdefault(k, []).append(float(v))
        shown = shlex.join([self.rel(cmd[0])] + cmd[1:]).replace(self.build + "/", self.rel(self.build) + "/")
        return {k: v[0] if len(v) == 1 else v for k, v in vals.items()}, shown.replace(self.work, "$W")

    def browse(self, home, steps):
        return self.bprobe(steps + [f"quit:{QUIT}"], [self.quillon, "browse", "bench"], home)

    # --- figures -------------------------------------------------------------------------
    def tree(self):
        runs = 8 if self.quick else 40
        out = ["| tables | quillon browse: first frame with the tree, median ms | psql -Atc, median ms | "
               "browse / psql (25th–75th) | pgcli to its prompt, median ms | browse / pgcli | budget | verdict |",
               "|---:|---:|---:|---:|---:|---:|---|---|"]
        cmds = []
        for n in (10, 10000):
            log(f"first frame with the tree, {n} tables ...")
            user = f"b{n}"
            server = Server(self.build, user, ["--tables", str(n)])
            try:
                home = self.home(f"tree-{n}", server.port, user, PASSWORD, user)
                sql = self.catalog_sql(server.port, user, user)
                env = {"PATH": "/usr/bin:/bin", "HOME": home, "LANG": "C.UTF-8",
                       "PGPASSFILE": os.path.join(home, ".pgpass")}
                conninfo = f"host=127.0.0.1 port={server.port} user={user} dbname={user}"
                psql = [PSQL, "-X", "-w", "-d", conninfo, "-Atc", sql]
                shown = {}

                def browse_side():
                    r, shown["browse"] = self.browse(home, [f"wait:{tree_text(n)}"])
                    return r["wait_ms"]

                def pgcli_side():
                    r, shown["pgcli"] = self.bprobe([f"wait:{user}@127:{user}>", r"quit:\x04"],
                                                    ["/usr/bin/pgcli", "-h", "127.0.0.1", "-p", server.port, "-U", user,
                                                     user], home, {"PGPASSFILE": os.path.join(home, ".pgpass")})
                    return r["wait_ms"]
                t = self.interleave(runs, {"browse": browse_side, "psql": lambda: self.spawn_ms(psql, env),
                                           "pgcli": pgcli_side})
            finally:
                server.close()
            b, p, g = (statistics.median(t[k]) for k in ("browse", "psql", "pgcli"))
            ratio = self.paired(t["browse"], t["psql"])
            holds = ratio[0] <= 1.2 and b < g
            out.append(f"| {n:,} | {b:.1f} | {p:.1f} | {self.ratio_cell(ratio)} | {g:.1f} | {b / g:.2f} | "
                       f"≤ 1.2x psql, < pgcli | {self.verdict(f'first frame with the tree, {n:,} tables', holds)} |")
            cmds.append(f"- {n:,} tables: `{shown['browse']}`; psql: `{shlex.join(psql[:-1])} \"$TREE_SQL\"`; "
                        f"pgcli: `{shown['pgcli']}`")
        self.add_section("First frame with the tree", f"""
{runs} rounds after 2 warm-up rounds, each of the three in turn first, against one
PostgreSQL 15 (the tests' `real_server`, 127.0.0.1, scram-sha-256) holding `n` empty
tables in its database. quillon browse: from spawn until the name of the last table the
tree shows is on the screen of a {COLS}x{ROWS} pseudo-terminal read back by libvterm
(`bench/browse_probe.cpp`, the end-to-end tests' harness): `quillon` starting, its exec of
quillon-browse, connecting, the catalog query and the frame. psql: the same statement
(`$TREE_SQL`, printed by `bench/catalog_sql`) with `-Atc`, output to /dev/null, from spawn
to exit. pgcli: from spawn until its prompt is on the screen, the same way. browse / psql is the median of each round's ratio, with the middle
half of those ratios; browse / pgcli is the ratio of the medians.

{chr(10).join(out)}

Reproduce:
{chr(10).join(cmds)}
""")

    def big(self):
        """Enter on the 1,000,000-row table, the memory while scrolling, idle, cancel."""
        runs = 6 if self.quick else 30
        log("the 1,000,000-row table ...")
        server = Server(self.build, "bench", ["--browse"])
        try:
            i = server.info
            user, password, db, schema = i["browse_user"], i["browse_password"], i["browse_database"], i["browse_schema"]
            home = self.home("big", server.port, user, password, db)
            env = {"PATH": "/usr/bin:/bin", "HOME": home, "LANG": "C.UTF-8",
                   "PGPASSFILE": os.path.join(home, ".pgpass")}
            conninfo = f"host=127.0.0.1 port={server.port} user={user} dbname={db}"
            visible = GRID_ROWS
            psql = [PSQL, "-X", "-w", "-d", conninfo, "-c", f"select * from {schema}.big limit {visible}"]
            shown = {}

            def browse_side():
                r, shown["enter"] = self.browse(home, [f"sync:{tree_text(None)}"] + open_big() +
                                                [f"since:{last_row_text(visible)}"])
                return r["since_ms"]
            t = self.interleave(runs, {"browse": browse_side, "psql": lambda: self.spawn_ms(psql, env)})
            b, p = statistics.median(t["browse"]), statistics.median(t["psql"])
            ratio = self.paired(t["browse"], t["psql"])
            enter = (f"| Enter on `{schema}.big` (1,000,000 rows) to its first page drawn | {b:.1f} | "
                     f"`psql -c 'select * from {schema}.big limit {visible}'`: {p:.1f} | {self.ratio_cell(ratio)} | "
                     f"≤ 1.2x | {self.verdict('Enter on 1,000,000 rows to the first page', ratio[0] <= 1.2)} |")

            log("memory while scrolling ...")
            mem = []
            mem_runs = 1 if self.quick else 3
            targets = (1000, 10000, 100000)
            got = {t: [] for t in targets}
            for _ in range(mem_runs):
                steps = [f"sync:{tree_text(None)}"] + open_big() + [f"sync:{last_row_text(visible)}"]
                for target in targets:
                    steps += [f"row:{target}", "settle:200", "hwm"]
                r, shown["scroll"] = self.browse(home, steps)
                for k, target in enumerate(targets):
                    got[target].append((whole_list(r["hwm_kb"])[k], whole_list(r["rss_kb"])[k],
                                        whole_list(r["anon_kb"])[k]))
            for target in targets:
                mem.append((target, *(statistics.median(g[k] for g in got[target]) for k in range(3))))
            first_hwm = mem[0][1]
            mem_rows = []
            for target, hwm, rss, anon in mem:
                holds = hwm <= first_hwm * 1.25 + 2048
                mem_rows.append(f"| {target:,} | {hwm / 1024:.2f} | {rss / 1024:.2f} | {anon / 1024:.2f} | "
                                f"≤ 1.25x the figure at 1,000 + 2 MB | "
                                f"{self.verdict(f'peak memory scrolling to row {target:,}', holds)} |")

            log("idle ...")
            idle = 2 if self.quick else 5
            r, shown["idle"] = self.browse(home, [f"sync:{tree_text(None)}", "settle:300", f"idle:{idle}"] +
                                           open_big() + [f"sync:{last_row_text(visible)}", "settle:300",
                                                         f"idle:{idle}"])
            idle_tree = (whole_list(r["idle_switches"])[0], whole_list(r["idle_cpu_us"])[0],
                         whole_list(r["idle_bytes"])[0])
            idle_grid = (whole_list(r["idle_switches"])[1], whole_list(r["idle_cpu_us"])[1],
                         whole_list(r["idle_bytes"])[1])
            strace = self.strace_idle(home, idle)
            idle_rows = [
                f"| tree shown | {idle_tree[0]:.0f} | {idle_tree[1]:.0f} | {idle_tree[2]:.0f} | 0 wake-ups | "
                f"{self.verdict('idle with the tree: no wake-ups', idle_tree[0] == 0)} |",
                f"| grid of `big` shown | {idle_grid[0]:.0f} | {idle_grid[1]:.0f} | {idle_grid[2]:.0f} | 0 wake-ups | "
                f"{self.verdict('idle with the grid: no wake-ups', idle_grid[0] == 0)} |"]

            log("cancel ...")
            cancel = self.cancel(home, server, user, db, schema, 3 if self.quick else 10)
        finally:
            server.close()
        self.add_section("A table of 1,000,000 rows: first page, memory, idle, cancel", f"""
One PostgreSQL 15 seeded as the end-to-end tests seed theirs (`tests/support/browse_seed.cpp`):
`{schema}.big` holds 1,000,000 rows (id bigint primary key, label text, n integer).
The screen is {COLS}x{ROWS}; its grid shows {visible} rows.

**Enter to the first page.** {runs} rounds after 2 warm-up rounds, interleaved: quillon
browse from the Enter on `big` in the tree (connected, the tree drawn) until the last row
the grid shows is on the screen; psql from spawn to exit, output to /dev/null, for the
same rows. The ratio is the median of each round's ratio, with the middle half.

| figure | quillon browse median ms | peer median ms | ratio (25th–75th) | budget | verdict |
|---|---:|---:|---:|---|---|
{enter}

**Peak memory while scrolling.** The table opened, then PgDn until the row shown is
the target; VmHWM, VmRSS and the anonymous memory (smaps_rollup) of the screen's process
after 200 ms of quiet, medians of {mem_runs} runs. Bounded by the window of pages the screen
keeps, not by the rows seen: the figure at 100,000 rows is the figure at 1,000.

| rows scrolled | VmHWM MB | VmRSS MB | anonymous MB | budget | verdict |
|---|---:|---:|---:|---|---|
{chr(10).join(mem_rows)}

**Idle.** Over {idle} s with nothing happening: voluntary context switches summed over all
threads, CPU time and bytes written (/proc/PID/task/*/status and schedstat), reading
nothing meanwhile.
{strace}

| state | wake-ups | CPU µs | bytes written | budget | verdict |
|---|---:|---:|---:|---|---|
{chr(10).join(idle_rows)}

**Cancel.** {cancel}

Reproduce: `(sleep 600 | {self.rel(self.build)}/real_server postgres bench '{PASSWORD}' bench --browse) &`, then
`{shown['enter']}`; memory: `{shown['scroll']}`; idle: `{shown['idle']}`.
""")

    def strace_idle(self, home, seconds):
        """strace -f -c over an idle spell: the system calls made while nothing happens."""
        if not shutil.which("strace"):
            return "strace is not installed: no count of system calls."
        fifo = os.path.join(self.work, "strace.out")
        self.bprobe([f"sync:{tree_text(None)}", "settle:300", f"idle:{seconds}", f"quit:{QUIT}"],
                    [shutil.which("strace"), "-f", "-c", "-o", fifo, "--", self.quillon, "browse", "bench"], home)
        # strace counts the whole run; the figure that matters is the idle spell's, which
        # pty_probe gives. Its table shows no timer among the calls.
        try:
            with open(fifo) as f:
                calls = [l.split()[-1] for l in f.read().splitlines()[2:] if l and not l.startswith("-")]
        except OSError:
            calls = []
        has_timer = any(c in ("timerfd_settime", "setitimer", "alarm", "clock_nanosleep", "nanosleep")
                        for c in calls)
        return (f"Under `strace -f -c` over a whole run (start, the tree, {seconds} s idle, quit) the calls "
                f"include {'a timer' if has_timer else 'no timer (no timerfd, setitimer, alarm or sleep)'}.")

    def cancel(self, home, server, user, db, schema, runs):
        """Esc while the page query waits on a lock another session holds: the time from the
        Esc to the screen saying the query was cancelled."""
        admin_env = {"PATH": "/usr/bin:/bin", "PGPASSFILE": os.path.join(home, ".pgpass")}
        conninfo = f"host=127.0.0.1 port={server.port} user={user} dbname={db}"
        times = []
        shown = ""
        for _ in range(runs):
            # The login owns the table, so it may lock it; the lock holds while psql sleeps.
            holder = subprocess.Popen([PSQL, "-X", "-w", "-d", conninfo, "-c",
                                       f"begin; lock table {schema}.big in access exclusive mode; "
                                       "select pg_sleep(60)"], env=admin_env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                time.sleep(0.3)
                r, shown = self.browse(home, [f"sync:{tree_text(None)}"] + open_big() +
                                       [f"sync:{BUSY_TEXT}", "pause:300", "type:\\e", f"since:{CANCELLED_TEXT}"])
                times.append(r["since_ms"])
            finally:
                holder.terminate()
                holder.wait(timeout=30)
                # The server holds the lock until it notices the client gone: end it now.
                subprocess.run([PSQL, "-X", "-w", "-d", conninfo, "-c",
                                "select pg_terminate_backend(pid) from pg_stat_activity"
                                " where query like '%pg_sleep(60)%' and pid <> pg_backend_pid()"],
                               env=admin_env, capture_output=True, check=True)
        m = statistics.median(times)
        v = self.verdict("Esc cancels a waiting query within 200 ms", m <= 200)
        return (f"`big` locked by another session (`LOCK TABLE ... IN ACCESS EXCLUSIVE MODE`), "
                f"Enter on it, then Esc once the footer shows the spinner: {runs} runs, from the Esc until "
                f"the footer says \"{CANCELLED_TEXT}\": median {m:.1f} ms "
                f"(min {min(times):.1f}, max {max(times):.1f}); budget 200 ms: {v}. "
                f"Reproduce: `{shown}`.")

    def add_section(self, title, text):
        self.rows.append(f"### {title}\n\n{text.strip()}\n")

    def write_into(self, path):
        held = sum(1 for _, h in self.verdicts if h)
        summary = "\n".join(f"| {f} | {'holds' if h else '**misses**'} |" for f, h in self.verdicts)
        now = time.strftime("%Y-%m-%d %H:%M")
        block = f"""{BEGIN}
## The live screen (`quillon browse`)

Written by `bench/browse.py` on {now}{' with --quick' if self.quick else ''}.

{self.machine()}
{held} of {len(self.verdicts)} hold.

| figure | verdict |
|---|---|
{summary}

""" + "\n".join(self.rows) + f"\n{END}\n"
        text = open(path).read() if os.path.exists(path) else ""
        if BEGIN in text and END in text:
            a, b = text.index(BEGIN), text.index(END) + len(END)
            text = text[:a] + block.rstrip("\n") + text[b:]
        else:
            text = text.rstrip("\n") + "\n\n" + block
        with open(path, "w") as f:
            f.write(text)
        log(f"wrote {path}: {held} of {len(self.verdicts)} budgets hold")


def whole_list(v):
    return v if isinstance(v, list) else [v]


# What the screen shows, for the waits: the tree's last line at 140x40 (a schema's
# heading and 29 tables), the last row of big the grid shows, the footer's words.
GRID_ROWS = 29
BUSY_TEXT = "loading"
CANCELLED_TEXT = "cancelled"


def tree_text(n):
    if n is None:
        return " relations"
    return f"t{min(n, 29):05d}"


def last_row_text(visible):
    return f"row {visible}"


def open_big():
    """Keys that open big: the filter, then Enter to keep it and Enter to open."""
    return ["type:/big", "type:\\r", "type:\\r"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--out", default=os.path.join(ROOT, "docs", "performance.md"))
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--only", help="comma-separated: tree,big")
    a = ap.parse_args()
    b = Bench(a.build, a.quick)
    b.tools["browse_probe"] = os.path.join(b.build, "browse_probe")
    only = set(a.only.split(",")) if a.only else {"tree", "big"}
    try:
        if "tree" in only:
            b.tree()
        if "big" in only:
            b.big()
    finally:
        shutil.rmtree(b.work, ignore_errors=True)
    b.write_into(a.out)


if __name__ == "__main__":
    main()
