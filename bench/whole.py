#!/usr/bin/env python3
"""Whole-process benchmarks of quillon beside the programs a user would otherwise reach
for, each pair measured interleaved (A B A B ...) in the same run, and the Google
Benchmark binaries; writes the tables as Markdown.

Usage: bench/whole.py [--build DIR] [--out FILE] [--quick]
--quick cuts the runs and the idle time, for trying the suite out; the figures it
writes are rougher.

Every table names the command that reproduces its figures. The C helpers (spawn_timer,
pty_probe, list_dir) are compiled into the build directory first.
"""
import argparse
import datetime
import json
import os
import platform
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
COLS, ROWS = 120, 40
TERM_ENV = {"TERM": "xterm-256color", "LANG": "C.UTF-8", "PATH": "/usr/bin:/bin"}
MENU_DONE = "menu exits in"
# The countdown's first step, as the menu writes it at 256 colours.
FIRST_STEP = r"59\e[0m seconds"
DIALOG_FORM = ["dialog", "--title", "define database", "--form", "", "12", "60", "4",
               "hostname", "1", "1", "", "1", "15", "40", "0",
               "databaseName", "2", "1", "", "2", "15", "40", "0",
               "username", "3", "1", "", "3", "15", "40", "0",
               "password", "4", "1", "", "4", "15", "40", "0"]


def long_name(n):
    return f"db-{n:07d}.replica-set.eu-west-1.internal.example-corp.org"[:52 + n % 9]


CYRILLIC = "база-NNNN.реплика-набор.евро-запад.внутренний.пример-корп.орг"


def cyrillic_name(n):
    """52 to 60 characters, mostly Cyrillic (two bytes each): a name whose every code
    point the painter must measure."""
    return CYRILLIC.replace("NNNN", f"{n:04d}")[:52 + n % 9]


def move_floor(before, after, page_lines):
    """The fewest bytes that turn entry 0 (chosen) and entry 1 into entry 0 and entry 1
    (chosen) on an inline page of page_lines lines whose cursor rests on its last line:
    up to entry 0's line, its new text, CR LF, entry 1's new text, back down."""
    up = page_lines - 1 - 3
    return (len(f"\x1b[{up}A\r") + len(("[ ] " + before).encode()) + 2 +
            len(("\x1b[38;5;212m[x] " + after + "\x1b[0m").encode()) + len(f"\x1b[{up - 1}B\r"))


def tmpfs_scratch():
    """A new directory on /dev/shm when that is a tmpfs, else None."""
    try:
        with open("/proc/mounts") as f:
            if not any(line.split()[1:3] == ["/dev/shm", "tmpfs"] for line in f):
                return None
        return tempfile.mkdtemp(prefix="quillon-bench-", dir="/dev/shm")
    except OSError:
        return None


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def start_real_server(build, engine, user, password, db, *extra):
    """The tests' real_server with a login: the process (it runs until its standard input
    closes) and what it printed (port, socket, version, ...). Raises when it did not start."""
    proc = subprocess.Popen([os.path.join(build, "real_server"), engine, user, password, db, *extra],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    info = {}
    for line in proc.stdout:
        k, _, v = line.rstrip("\n").partition("=")
        info[k] = v
        if k == "version":
            break
    if "port" not in info:
        proc.stdin.close()
        proc.wait(timeout=60)
        raise RuntimeError(f"real_server could not start {engine}")
    return proc, info


class Suite:
    def __init__(self, build, quick):
        self.build = os.path.abspath(build)
        self.quillon = os.path.join(self.build, "quillon")
        self.nonpie = os.path.join(self.build, "quillon_nonpie")
        self.image_floor = os.path.join(self.build, "image_floor")
        self.quick = quick
        self.tools = {}
        self.work = tempfile.mkdtemp(prefix="quillon-bench-")
        self.sections = []
        self.verdicts = []  # (figure, holds)
        self.homes = {}  # (count, kind of names) -> (home, names in directory order)
        self.load = os.getloadavg()[0]

    # --- helpers -----------------------------------------------------------------------
    def tool(self, name, libs=()):
        src = os.path.join(HERE, name + ".c")
        exe = os.path.join(self.build, name)
        if not os.path.exists(exe) or os.path.getmtime(src) > os.path.getmtime(exe):
            subprocess.run(["cc", "-O2", "-o", exe, src, *libs], check=True)
        return exe

    def rel(self, path):
        return os.path.relpath(path, ROOT)

    def probe(self, steps, program, home=None, stdin=None, cols=COLS, rows=ROWS):
        """Runs pty_probe once; returns (dict of its key=value lines, the command line)."""
        env = dict(TERM_ENV, HOME=home or self.work)
        cmd = [self.tools["pty_probe"], "--cols", str(cols), "--rows", str(rows)]
        if stdin:
            cmd += ["--stdin", stdin]
        cmd += steps + ["--"] + program
        r = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            raise RuntimeError(f"{shlex.join(cmd)}: {r.stderr.strip()}")
        vals = {}
        for line in r.stdout.splitlines():
            k, _, v = line.partition("=")
            vals.setdefault(k, []).append(float(v))
        shown = "env -i " + " ".join(f"{k}={shlex.quote(v)}" for k, v in env.items()) + " " + \
            shlex.join([self.rel(cmd[0])] + cmd[1:]).replace(self.build + "/", self.rel(self.build) + "/")
        return {k: v[0] if len(v) == 1 else v for k, v in vals.items()}, shown.replace(self.work, "$W")

    def hosts_home(self, count, valid=None, long_names=False):
        """A home whose hosts directory holds `count` empty files (and one valid
        definition named `valid`), with the working tree made by a first run. Long names
        are 52 to 60 bytes, as real host names under a company domain are; "cyrillic"
        ones 52 to 60 characters of cyrillic_name."""
        suffix = {False: "", True: "-long", "cyrillic": "-cyrillic"}[long_names]
        home = os.path.join(self.work, f"home-{count}" + ("-valid" if valid else "") + suffix)
        hosts = os.path.join(home, ".quillon", "hosts")
        os.makedirs(hosts)
        make = {False: lambda n: f"host-{n}.example.org", True: long_name, "cyrillic": cyrillic_name}[long_names]
        for n in range(count):
            name = make(n)
            os.close(os.open(os.path.join(hosts, name), os.O_CREAT | os.O_WRONLY, 0o644))
        if valid:
            with open(os.path.join(hosts, valid), "w") as f:
                f.write('{\n "secret": "pw",\n "hostname": "%s",\n "databaseName": "app",\n'
                        ' "username": "me"\n}' % valid)
        # The first run writes config.toml; the measured runs are the everyday ones.
        subprocess.run([self.quillon, "help"], env=dict(TERM_ENV, HOME=home),
                       capture_output=True, check=True)
        names = os.listdir(hosts)  # readdir order, as the menu lists them
        with open(os.path.join(home, "names"), "w") as f:
            f.write("".join(n + "\n" for n in names))
        return home, names

    def add(self, title, text):
        self.sections.append(f"## {title}\n\n{text.strip()}\n")

    def verdict(self, figure, holds):
        self.verdicts.append((figure, holds))
        return "holds" if holds else "**misses**"

    # --- figures -----------------------------------------------------------------------
    def startup(self):
        log("start-up ...")
        runs = 200 if self.quick else 1000
        timer = self.tools["spawn_timer"]
        cmds = [[self.quillon, "--help"], [self.quillon, "help", "add"], [self.quillon, "nosuch"],
                ["dialog", "--version"], ["git", "--help"], ["/bin/true"]]
        if os.access(self.nonpie, os.X_OK):
            cmds.insert(1, [self.nonpie, "--help"])
        argv = [timer, str(runs), "--fresh-home"]
        for c in cmds:
            argv += ["--"] + c
        r = subprocess.run(argv, capture_output=True, text=True, check=True)
        rows = []
        pat = re.compile(r"^[A-Z] (.*?)\s+median\s+([\d.]+) us\s+min\s+([\d.]+)\s+max\s+([\d.]+)\s+ratio\s+([\d.]+)")
        for line in r.stdout.splitlines():
            m = pat.match(line)
            if m:
                rows.append((m.group(1).replace(self.build + "/", ""), *map(float, m.groups()[1:])))
        out = ["| command | median µs | min µs | max µs | ratio to /bin/true | budget | verdict |",
               "|---|---:|---:|---:|---:|---|---|"]
        for name, med, lo, hi, ratio in rows:
            budget = verdict = ""
            if name == "quillon --help":
                budget = "≤ 1.3x /bin/true"
                verdict = self.verdict("start-up of --help", ratio <= 1.3)
            out.append(f"| `{name}` | {med:.0f} | {lo:.0f} | {hi:.0f} | {ratio:.2f} | {budget} | {verdict} |")
        shown = shlex.join([self.rel(timer)] + argv[1:]).replace(self.build + "/", self.rel(self.build) + "/")
        medians = {name: med for name, med, *_ in rows}
        linkage = ""
        if "quillon_nonpie --help" in medians:
            saved = medians["quillon --help"] - medians["quillon_nonpie --help"]
            linkage = (f" Without PIE, `--help` takes {saved:.0f} µs less here (no relocation of its"
                       " addresses, no copy of the pages they sit on); quillon stays position-independent"
                       " all the same, as a fixed image would give up the randomised addresses of its code"
                       " and data, which is worth more than that.")
        self.add("Start-up", f"""
{runs} rounds; each round runs every command once, in this order, every run with a new,
empty HOME (so `help add` includes making the working tree and writing `config.toml`);
output to /dev/null. `quillon_nonpie` is the same program linked static without PIE
(`-static -no-pie`): no relocation at start, and no address-space randomisation of its
image either.{linkage}

{chr(10).join(out)}

Reproduce: `{shown}`
""")

    def list_names(self):
        log("list over 100,000 definitions ...")
        n = 100000
        runs = 10 if self.quick else 40
        home = os.path.join(self.work, f"home-list-{n}")
        hosts = os.path.join(home, ".quillon", "hosts")
        os.makedirs(hosts)
        for i in range(n):
            open(os.path.join(hosts, f"host-{i}.example.org"), "w").close()
        subprocess.run([self.quillon, "help"], env=dict(TERM_ENV, HOME=home),
                       capture_output=True, check=True)
        timer = self.tools["spawn_timer"]
        # Both sort by bytes (LC_ALL=C); both run in the hosts directory, interleaved.
        argv = [timer, str(runs), "--", self.quillon, "list", "--", "sh", "-c", "ls -f | sort"]
        env = dict(os.environ, HOME=home, LC_ALL="C")
        r = subprocess.run(argv, capture_output=True, text=True, check=True, cwd=hosts, env=env)
        pat = re.compile(r"^[A-Z] (.*?)\s+median\s+([\d.]+) us\s+min\s+([\d.]+)\s+max\s+([\d.]+)\s+ratio\s+([\d.]+)")
        rows = [m.groups() for m in map(pat.match, r.stdout.splitlines()) if m]
        ratio = float(rows[0][4])
        verdict = self.verdict("list over 100,000 within 1.5x of ls -f and sort", ratio <= 1.5)
        out = ["| command | median ms | min | max | ratio to `ls -f \\| sort` | budget | verdict |",
               "|---|---:|---:|---:|---:|---|---|"]
        for i, (name, med, lo, hi, rat) in enumerate(rows):
            name = name.replace(self.build + "/", "").replace("sh -c ls -f | sort", "sh -c 'ls -f | sort'")
            name = name.replace("|", "\\|")
            budget, verd = ("≤ 1.5x", verdict) if i == 0 else ("", "")
            out.append(f"| `{name}` | {float(med) / 1000:.1f} | {float(lo) / 1000:.1f} | "
                       f"{float(hi) / 1000:.1f} | {float(rat):.2f} | {budget} | {verd} |")
        shown = shlex.join([self.rel(timer)] + argv[1:]).replace(self.build + "/", self.rel(self.build) + "/")
        self.add("`quillon list` over 100,000 definitions", f"""
{runs} rounds after 20 warm-up rounds, alternating `quillon list` and the shell pipeline
`ls -f | sort` (the same names, sorted by bytes) in a hosts directory of {n:,} empty files;
`LC_ALL=C`, output to /dev/null. quillon's run includes its start-up (settings, working
directories) and the escaping of each name.

{chr(10).join(out)}

Reproduce: `cd $W/home-list-{n}/.quillon/hosts && HOME=$W/home-list-{n} LC_ALL=C {shown}`
""")

    @staticmethod
    def paired_runs(progs, rounds, warm=10, cwd=None, env=None):
        """Whole-process runs of each program in progs (name -> argv), interleaved, the order
        turned each round; output to /dev/null. Returns name -> list of seconds."""
        null = os.open(os.devnull, os.O_RDWR)
        acts = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
        keys = list(progs)
        times = {k: [] for k in keys}
        old = os.getcwd()
        if cwd:
            os.chdir(cwd)
        try:
            for i in range(warm + rounds):
                order = keys if i % 2 == 0 else keys[::-1]
                for k in order:
                    argv = progs[k]
                    t0 = time.perf_counter()
                    pid = os.posix_spawnp(argv[0], argv, env if env is not None else os.environ, file_actions=acts)
                    _, status = os.waitpid(pid, 0)
                    t1 = time.perf_counter()
                    if os.waitstatus_to_exitcode(status) != 0:
                        raise RuntimeError(f"{shlex.join(argv)} failed")
                    if i >= warm:
                        times[k].append(t1 - t0)
        finally:
            os.chdir(old)
            os.close(null)
        return times

    @staticmethod
    def ratio_spread(a, b):
        """Median of the paired ratios a[i]/b[i], with the 10th and 90th percentiles."""
        r = sorted(x / y for x, y in zip(a, b))
        pick = lambda q: r[min(len(r) - 1, int(q * len(r)))]
        return pick(0.5), pick(0.1), pick(0.9)

    def list_long(self):
        log("list -l over 10,000 definitions ...")
        n = 10000
        rounds = 10 if self.quick else 60
        home = os.path.join(self.work, f"home-list-long-{n}")
        hosts = os.path.join(home, ".quillon", "hosts")
        os.makedirs(hosts)
        for i in range(n):
            path = os.path.join(hosts, f"host-{i}.example.org")
            with open(path, "w") as f:
                f.write(json.dumps({"secret": "pw", "hostname": f"db-{i}.example.org", "databaseName": f"app{i % 97}",
                                    "username": "reporter", "port": str(5432 + i % 7)}, indent=1))
            os.chmod(path, 0o600)
        subprocess.run([self.quillon, "help"], env=dict(TERM_ENV, HOME=home), capture_output=True, check=True)
        env = dict(os.environ, HOME=home, LC_ALL="C")
        progs = {"quillon": [self.quillon, "list", "-l"], "floor": [self.tools["read_all_floor"], hosts]}
        t = self.paired_runs(progs, rounds, cwd=hosts, env=env)
        med, lo, hi = self.ratio_spread(t["quillon"], t["floor"])
        verdict = self.verdict("list -l over 10,000 within 1.3x of a floor that reads every file", med <= 1.3)
        q = statistics.median(t["quillon"]) * 1000
        fl = statistics.median(t["floor"]) * 1000
        self.add(f"`quillon list -l` over {n:,} definitions", f"""
{rounds} rounds after 10 warm-up rounds, alternating (the order turned each round) `quillon
list -l` and the floor `bench/read_all_floor.c` (a static-pie process that lists the
directory, sorts the names by bytes, opens, fstats and reads each file whole and writes a
line for each) in a hosts directory of {n:,} definitions of
about 140 bytes each, mode 0600; `LC_ALL=C`, output to /dev/null. quillon's run includes its
start-up, reading and decoding each definition and laying out the table.

| command | median ms | median of paired ratios | 10th–90th percentile | budget | verdict |
|---|---:|---:|---:|---|---|
| `quillon list -l` | {q:.1f} | {med:.2f} | {lo:.2f}–{hi:.2f} | ≤ 1.3x | {verdict} |
| `read_all_floor $HOSTS` | {fl:.1f} | 1.00 | | reference | |

Reproduce: `cd $W/home-list-long-{n}/.quillon/hosts && HOME=$W/home-list-long-{n} LC_ALL=C {self.rel(self.build)}/quillon list -l`
""")

    def open_real_clients(self):
        """open beside the clients run directly: psql's own binary, not Debian's wrapper, and mariadb."""
        rounds = 40 if self.quick else 200
        rows = []
        real_psql = "/usr/lib/postgresql/15/bin"
        for engine in ("postgres", "mariadb"):
            log(f"open beside {engine}'s client ...")
            user, password, db = "bench", "bench pass", "benchdb"
            server, info = start_real_server(self.build, engine, user, password, db)
            try:
                port = info["port"]
                home = os.path.join(self.work, f"home-open-{engine}")
                hosts = os.path.join(home, ".quillon", "hosts")
                os.makedirs(hosts)
                definition = os.path.join(hosts, "bench")
                fields = {"secret": password, "hostname": "127.0.0.1", "databaseName": db, "username": user,
                          "port": port}
                if engine == "mariadb":
                    fields["engine"] = "mysql"
                with open(definition, "w") as f:
                    f.write(json.dumps(fields, indent=1))
                os.chmod(definition, 0o600)
                env = dict(os.environ, HOME=home)
                if engine == "postgres":
                    passfile = os.path.join(self.work, "pgpass-real")
                    with open(passfile, "w") as f:
                        f.write(f"127.0.0.1:{port}:*:{user}:{password}\n")
                    os.chmod(passfile, 0o600)
                    env["PGPASSFILE"] = passfile
                    env["PATH"] = real_psql + ":" + env.get("PATH", "/usr/bin:/bin")
                    conninfo = f"host='127.0.0.1' port='{port}' user='{user}' dbname='{db}'"
                    progs = {"quillon": [self.quillon, "open", "bench", "--", "-c", "select 1"],
                             "client": [real_psql + "/psql", "-d", conninfo, "-c", "select 1"]}
                    label = (f"`{real_psql}/psql -d \"$CONNINFO\" -c 'select 1'`",
                             f"`quillon open bench -- -c 'select 1'` ({real_psql} first on PATH)")
                else:
                    optfile = os.path.join(self.work, "my-real.cnf")
                    with open(optfile, "w") as f:
                        f.write(f"[client]\npassword={password}\n")
                    os.chmod(optfile, 0o600)
                    progs = {"quillon": [self.quillon, "open", "bench", "--", "-e", "select 1"],
                             "client": ["mariadb", f"--defaults-extra-file={optfile}", "--host=127.0.0.1",
                                        f"--port={port}", f"--user={user}", f"--database={db}", "-e", "select 1"]}
                    label = ("`mariadb --defaults-extra-file=$CNF --host=127.0.0.1 --port=$PORT ... -e 'select 1'`",
                             "`quillon open bench -- -e 'select 1'`")
                t = self.paired_runs(progs, rounds, env=env)
            finally:
                server.stdin.close()
                server.wait(timeout=60)
            med, lo, hi = self.ratio_spread(t["quillon"], t["client"])
            diffs = sorted(a - b for a, b in zip(t["quillon"], t["client"]))
            added = diffs[len(diffs) // 2] * 1000
            q = statistics.median(t["quillon"]) * 1000
            c = statistics.median(t["client"]) * 1000
            rows.append(f"| {label[1]} | {q:.2f} | {med:.3f} | {lo:.3f}–{hi:.3f} | {added:+.2f} | |")
            rows.append(f"| {label[0]} | {c:.2f} | 1.000 | | | reference |")
        self.add("`quillon open` beside the clients themselves", f"""
{rounds} rounds after 10 warm-up rounds each, alternating (the order turned each round)
`quillon open` and the client run directly with the same connection and the same password
from a file on disk; output to /dev/null. psql is its own binary under
/usr/lib/postgresql/15/bin, not Debian's /usr/bin/psql wrapper (a Perl script that adds
about 20 ms to both sides); mariadb is the client against the tests' own MariaDB. The
"added" column is the median of the paired differences. quillon asks mariadb which option
files it reads by default (`mariadb --no-defaults --help --verbose`, 4–7 ms on its own here)
once per client binary and keeps the answer in ~/.cache/quillon; the warm-up rounds ask, the
rounds measured read the kept answer.

| command | median ms | median of paired ratios | 10th–90th percentile | added ms | |
|---|---:|---:|---:|---:|---|
{chr(10).join(rows)}
""")

    def check_all(self):
        """check --all over 8 definitions on both real servers, beside the same 8 checks one
        after another (a shell loop of `quillon check NAME`)."""
        log("check --all over 8 definitions ...")
        rounds = 10 if self.quick else 40
        user, password, db = "bench", "bench pass", "benchdb"
        home = os.path.join(self.work, "home-check-all")
        hosts = os.path.join(home, ".quillon", "hosts")
        os.makedirs(hosts)
        started, names = [], []
        try:
            for engine in ("postgres", "mariadb"):
                server, info = start_real_server(self.build, engine, user, password, db)
                started.append(server)
                for i in range(4):
                    fields = {"secret": password, "hostname": "127.0.0.1", "databaseName": db, "username": user,
                              "port": info["port"]}
                    if engine == "mariadb":
                        fields["engine"] = "mysql"
                    path = os.path.join(hosts, f"{engine}-{i}")
                    with open(path, "w") as f:
                        f.write(json.dumps(fields, indent=1))
                    os.chmod(path, 0o600)
                    names.append(f"{engine}-{i}")
            env = dict(os.environ, HOME=home, PATH="/usr/lib/postgresql/15/bin:/usr/bin:/bin")
            loop = "for n in " + " ".join(names) + "; do \"$0\" check \"$n\" || exit 1; done"
            progs = {"all": [self.quillon, "check", "--all"], "loop": ["/bin/sh", "-c", loop, self.quillon]}
            t = self.paired_runs(progs, rounds, warm=3, env=env)
        finally:
            for server in started:
                server.stdin.close()
                server.wait(timeout=60)
        med, lo, hi = self.ratio_spread(t["all"], t["loop"])
        a = statistics.median(t["all"]) * 1000
        b = statistics.median(t["loop"]) * 1000
        self.add("`quillon check --all` over 8 definitions", f"""
{rounds} rounds after 3 warm-up rounds, alternating (the order turned each round) `quillon check
--all` over 4 PostgreSQL and 4 MariaDB definitions of the tests' own servers (psql's own
binary first on PATH), which runs them side by side, and the same 8 checks one after another
(`sh -c 'for n in ...; do quillon check "$n"; done'`); medians.

| command | median ms | median of paired ratios (10th–90th) |
|---|---:|---:|
| `quillon check --all` | {a:.1f} | {med:.3f} ({lo:.3f}–{hi:.3f}) |
| 8 × `quillon check NAME` | {b:.1f} | 1.000 |
""")

    def import_startup(self):
        """import's start-up, which reads every saved definition to find what is saved already,
        over 0, 1,000 and 10,000 of them, beside the floor that reads every file."""
        log("import start-up over saved definitions ...")
        sizes = [0, 1000, 10000]
        rounds = 10 if self.quick else 40
        url = "postgresql://ann:pw@new.example.org/app"
        rows, base = [], None
        for n in sizes:
            home = os.path.join(self.work, f"home-import-start-{n}")
            hosts = os.path.join(home, ".quillon", "hosts")
            os.makedirs(hosts)
            for i in range(n):
                path = os.path.join(hosts, f"host-{i}.example.org")
                with open(path, "w") as f:
                    f.write(json.dumps({"secret": "pw", "hostname": f"db-{i}.example.org",
                                        "databaseName": f"app{i % 97}", "username": "reporter",
                                        "port": str(5432 + i % 7)}, indent=1))
                os.chmod(path, 0o600)
            subprocess.run([self.quillon, "help"], env=dict(TERM_ENV, HOME=home), capture_output=True, check=True)
            env = dict(os.environ, HOME=home, LC_ALL="C")
            # A dry run writes nothing, so that each round finds the same directory.
            progs = {"import": [self.quillon, "import", "--dry-run", url],
                     "floor": [self.tools["read_all_floor"], hosts]}
            t = self.paired_runs(progs, rounds, cwd=hosts, env=env)
            q = statistics.median(t["import"]) * 1000
            fl = statistics.median(t["floor"]) * 1000
            if base is None:
                base = q
            med, lo, hi = self.ratio_spread(t["import"], t["floor"])
            per = f"{(q - base) / n * 1000:.1f}" if n else ""
            rows.append(f"| {n:,} | {q:.2f} | {fl:.2f} | {med:.2f} ({lo:.2f}–{hi:.2f}) | {per} |")
        self.add("`quillon import` start-up over the saved definitions", f"""
import compares each entry with every definition saved before it writes, so that a run again
saves no copy; it reads them all at start. {rounds} rounds after 10 warm-up rounds each,
alternating (the order turned each round) `quillon import --dry-run {url}` (one URL,
nothing written) and the floor `bench/read_all_floor.c` (lists the directory, sorts it,
reads each file whole) in a hosts directory of N definitions; medians. The last column is
import's time over the empty directory's, per definition.

| saved definitions | import ms | floor ms | paired ratio (10th–90th) | µs per definition |
|---:|---:|---:|---:|---:|
{chr(10).join(rows)}
""")

    def import_files(self):
        """import --pgpass of N pass-file lines on a real disk beside the same work without
        a sync (bench/import_floor.c), and the system calls per entry on a tmpfs."""
        log("import on a disk ...")
        sizes = [1000] if self.quick else [1000, 5000]
        runs = 3 if self.quick else 9
        # The build tree is on a disk where the scratch directory may be a tmpfs.
        disk = tempfile.mkdtemp(prefix="quillon-bench-import-", dir=self.build)
        found = subprocess.run(["findmnt", "-n", "-o", "FSTYPE,SOURCE", "--target", disk], capture_output=True,
                               text=True).stdout.split()
        fstype = " on ".join(found) if found else "unknown"
        floor = self.tools["import_floor"]

        def pass_file(where, n):
            path = os.path.join(where, f"pass-{n}")
            with open(path, "w") as f:
                f.write("".join(f"host-{i}.example.org:5432:app:ann:pw{i}\n" for i in range(n)))
            os.chmod(path, 0o600)
            return path

        def fresh_home(where, tag):
            home = os.path.join(where, f"home-{tag}")
            shutil.rmtree(home, ignore_errors=True)
            os.makedirs(home)
            subprocess.run([self.quillon, "help"], env=dict(TERM_ENV, HOME=home), capture_output=True, check=True)
            os.makedirs(os.path.join(home, ".quillon", "logs"), exist_ok=True)
            return home

        def run(which, home, pf, n, strace=None):
            hosts = os.path.join(home, ".quillon", "hosts")
            if which == "quillon":
                argv, env = [self.quillon, "import", "--pgpass", pf], dict(TERM_ENV, HOME=home)
            else:
                argv, env = [floor, pf, hosts, os.path.join(home, ".quillon", "logs", "log")], dict(TERM_ENV)
            if strace:
                argv = ["strace", "-f", "-c", "-o", strace] + argv
            start = time.perf_counter()
            r = subprocess.run(argv, env=env, capture_output=True, text=True)
            elapsed = time.perf_counter() - start
            if r.returncode != 0 or not r.stdout.endswith(f"imported {n}, unchanged 0, skipped 0\n") or \
                    len(os.listdir(hosts)) != n:
                raise RuntimeError(f"{which} import of {n}: status {r.returncode}, {r.stderr.strip()[:200]}")
            return elapsed * 1000, shlex.join(argv)

        rows, cmds = [], []
        try:
            for n in sizes:
                pf = pass_file(disk, n)
                q, fl = [], []
                for i in range(runs):
                    for which in (("quillon", "floor") if i % 2 == 0 else ("floor", "quillon")):
                        home = fresh_home(disk, which)
                        # What earlier runs left unwritten would fall on this run's sync.
                        os.sync()
                        ms, cmd = run(which, home, pf, n)
                        (q if which == "quillon" else fl).append(ms)
                        if which == "quillon":
                            cmd = f"HOME={home} " + cmd
                        cmds.append((n, which, cmd.replace(disk, "$D").replace(self.build + "/", self.rel(self.build) + "/")))
                        shutil.rmtree(home, ignore_errors=True)
                os.sync()
                ratios = sorted(a / b for a, b in zip(q, fl))
                paired = statistics.median(ratios)
                quarter = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else [paired] * 3
                budget = verdict = ""
                if n == 5000:
                    budget = "≤ 2x floor"
                    verdict = self.verdict("import of 5,000 entries within 2x of the same work without a sync",
                                           paired <= 2.0)
                rows.append(f"| {n:,} | {statistics.median(q):.0f} | {min(q):.0f} | {max(q):.0f} | "
                            f"{statistics.median(fl):.0f} | {paired:.2f} ({quarter[0]:.2f}–{quarter[2]:.2f}) | "
                            f"{statistics.median(q) / n * 1000:.0f} | {budget} | {verdict} |")
            # System calls per entry where a sync costs nothing: the difference between
            # 1,000 entries and one, so that the start-up is left out.
            calls = {}
            shm = tmpfs_scratch()
            where = shm or self.work
            try:
                for which in ("quillon", "floor"):
                    counts = []
                    for n in (1, 1000):
                        pf = pass_file(where, n)
                        home = fresh_home(where, which)
                        out = os.path.join(where, "strace.txt")
                        run(which, home, pf, n, strace=out)
                        with open(out) as f:
                            total = [line.split() for line in f if line.rstrip().endswith(" total")]
                        counts.append(int(total[-1][3]) if total else 0)
                    calls[which] = (counts[1] - counts[0]) / 999
            finally:
                if shm:
                    shutil.rmtree(shm, ignore_errors=True)
        finally:
            shutil.rmtree(disk, ignore_errors=True)
        shown = {(n, w): c for n, w, c in cmds}
        reproduce = "\n".join(f"- {n:,}: `{shown[(n, 'quillon')]}` and `{shown[(n, 'floor')]}`" for n in sizes)
        self.add("`quillon import` on a disk", f"""
`quillon import --pgpass FILE` of a pass file of N lines (`host-I.example.org:5432:app:ann:pwI`)
into an empty hosts directory on a disk ({fstype}), beside `bench/import_floor.c`: a
whole process, linked static-pie like quillon, that does the same work without any sync
(checks each name, writes each file unnamed and links it, appends each event, prints each
line through one buffer). quillon makes each definition whole or absent across a crash:
the files of a batch written unnamed, one sync of the file system, the links, one sync of
the directory. {runs} runs of each in turns (ABBA), each into a fresh home after a `sync`;
quillon / floor is the median of the paired ratios, with their quartiles.

| entries | quillon median ms | min | max | floor median ms | quillon / floor (quartiles) | µs per entry | budget | verdict |
|---:|---:|---:|---:|---:|---:|---:|---|---|
{chr(10).join(rows)}

System calls per entry, on a tmpfs (from `strace -f -c`, 1,000 entries less one):
quillon {calls["quillon"]:.1f}, the floor {calls["floor"]:.1f}. Four of quillon's are the
event's own (open, fstat, write, close: the log is opened for each event), three of the floor's.

Reproduce (`$D` a directory on the disk, `$D/pass-N` the pass file, mode 0600, and
`$D/home-…` a home made by `quillon help`):
{reproduce}
""")

    def open_client(self):
        log("open beside psql ...")
        runs = 50 if self.quick else 200
        user, password, db = "bench", "bench:pass word", "benchdb"
        server, info = start_real_server(self.build, "postgres", user, password, db)
        try:
            port = info["port"]
            home = os.path.join(self.work, "home-open")
            hosts = os.path.join(home, ".quillon", "hosts")
            os.makedirs(hosts)
            definition = os.path.join(hosts, "bench")
            with open(definition, "w") as f:
                f.write(json.dumps({"secret": password, "hostname": "127.0.0.1", "databaseName": db,
                                    "username": user, "port": port}, indent=1))
            os.chmod(definition, 0o600)
            # psql on its own reads the same password from a pass file of its own.
            passfile = os.path.join(self.work, "pgpass")
            with open(passfile, "w") as f:
                f.write(f"127.0.0.1:{port}:*:{user}:{password.replace(':', chr(92) + ':')}\n")
            os.chmod(passfile, 0o600)
            conninfo = f"host='127.0.0.1' port='{port}' user='{user}' dbname='{db}'"
            timer = self.tools["spawn_timer"]
            # quillon's own "--" needs another separator between the timed commands.
            argv = [timer, str(runs), "--sep", ":::", ":::", self.quillon, "open", "bench", "--", "-c", "select 1",
                    ":::", "psql", "-d", conninfo, "-c", "select 1"]
            env = dict(os.environ, HOME=home, PGPASSFILE=passfile)
            r = subprocess.run(argv, capture_output=True, text=True, check=True, env=env)
        finally:
            server.stdin.close()
            server.wait(timeout=60)
        pat = re.compile(r"^[A-Z] (.*?)\s+median\s+([\d.]+) us\s+min\s+([\d.]+)\s+max\s+([\d.]+)\s+ratio\s+([\d.]+)")
        rows = [m.groups() for m in map(pat.match, r.stdout.splitlines()) if m]
        ratio = float(rows[0][4])
        verdict = self.verdict("open -- -c 'select 1' within 1.05x of psql alone", ratio <= 1.05)
        out = ["| command | median ms | min | max | ratio to psql | budget | verdict |",
               "|---|---:|---:|---:|---:|---|---|"]
        names = ["quillon open bench -- -c 'select 1'", "psql -d \"$CONNINFO\" -c 'select 1'"]
        for i, (_, med, lo, hi, rat) in enumerate(rows):
            budget, verd = ("≤ 1.05x", verdict) if i == 0 else ("", "")
            out.append(f"| `{names[i]}` | {float(med) / 1000:.1f} | {float(lo) / 1000:.1f} | "
                       f"{float(hi) / 1000:.1f} | {float(rat):.3f} | {budget} | {verd} |")
        self.add("`quillon open` beside psql", f"""
{runs} rounds after 20 warm-up rounds, alternating `quillon open bench -- -c 'select 1'` and
psql run directly with the same connection (`$CONNINFO` is `{conninfo.replace(port, "$PORT")}`)
and the same password from a pass file on disk; output to /dev/null. The server is the
tests' own PostgreSQL {info.get("version", "").split(" ")[1] if info.get("version") else ""} (`real_server`), on 127.0.0.1 with scram-sha-256.
quillon's run includes its start-up, reading the definition, the memory pass file, the
"opened" event and the exec of psql.

{chr(10).join(out)}

Reproduce: `(sleep 600 | {self.rel(self.build)}/real_server postgres {user} '{password}' {db}) &`, then with
`$PORT` from its output, a definition `bench` for it under `$W/home-open` and the pass file:
`HOME=$W/home-open PGPASSFILE=$W/pgpass {self.rel(timer)} {runs} --sep ::: ::: {self.rel(self.build)}/quillon open bench -- -c 'select 1' ::: psql -d "$CONNINFO" -c 'select 1'`
""")

    def first_frame(self):
        log("first frame of load ...")
        cases = [(10, False), (1000, False), (100000, False), (100000, True), (1000000, False)]
        runs = {10: 40, 1000: 40, 100000: 31, 1000000: 15}
        if self.quick:
            runs = {10: 8, 1000: 8, 100000: 5, 1000000: 3}
        out = ["| host files | name bytes | quillon median ms | min | max | floor median ms | quillon / floor | "
               "whole-listing floor ms | quillon / quillon at 10 | fzf median ms | quillon / fzf | budget | verdict |",
               "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|"]
        cmds = []
        self.frame_medians = {}
        self.rss = {}
        steps = [f"wait:{MENU_DONE}", "quiet:50", "hwm", "send:q"]
        image = None
        for n, long_names in cases:
            home, names = self.hosts_home(n, long_names=long_names)
            self.homes[(n, long_names)] = (home, names)
            name_bytes = sum(len(x.encode()) for x in names)
            hosts = os.path.join(home, ".quillon", "hosts")
            with_fzf = n <= 100000 and not long_names
            # Beside quillon in every round: the floor (only what the first frame needs),
            # the floor that lists the whole directory first, and quillon at 10 names.
            home10 = self.homes[(10, False)][0]
            progs = {"q": ([self.quillon, "load"], home),
                     "floor": ([self.tools["listing_floor"], hosts, str(ROWS), "first"], home)}
            if n > 10:
                progs["whole"] = ([self.tools["listing_floor"], hosts, str(ROWS)], home)
                progs["q10"] = ([self.quillon, "load"], home10)
            elif os.access(self.image_floor, os.X_OK):
                progs["image"] = ([self.image_floor], home)
            times = {k: [] for k in progs}
            shown = {}
            f, fh, flh = [], [], []
            for i in range(runs[n]):
                # Each in turn first, so that what one leaves behind (fzf is large and
                # many-threaded, so it comes last) falls on every side alike.
                keys = list(progs)
                keys = keys[i % len(keys):] + keys[:i % len(keys)]
                for k in keys:
                    prog, h = progs[k]
                    r, shown[k] = self.probe(steps, prog, home=h)
                    times[k].append(r["wait_us"] / 1000)
                    if k == "whole" or (k == "floor" and n == 10):
                        flh.append(r["hwm_kb"])
                if with_fzf:
                    r, fcmd = self.probe([f"wait:{names[0]}", "quiet:50", "hwm", r"send:\x03"],
                                         ["fzf", "--height=20"], stdin=os.path.join(home, "names"))
                    f.append(r["wait_us"] / 1000)
                    fh.append(r["hwm_kb"])
            q = times["q"]
            qm, flm = statistics.median(q), statistics.median(times["floor"])
            # Each run beside the runs of its own round, so that a busy spell on the
            # machine weighs on both sides of a ratio alike; the spread is the middle half.
            paired = self.paired(q, times["floor"])
            fm = statistics.median(f) if f else None
            if not long_names:
                self.frame_medians[n] = qm
            self.rss[(n, long_names)] = (statistics.median(flh), statistics.median(fh) if fh else None, name_bytes)
            label = f"{n:,}" + (" (52–60 bytes)" if long_names else "")
            whole_cell = to10_cell = "—"
            if n > 10:
                whole_cell = f"{statistics.median(times['whole']):.2f}"
                to10 = self.paired(q, times["q10"])
                to10_cell = self.ratio_cell(to10)
            if "image" in times:
                image = (statistics.median(times["image"]), self.paired(times["image"], times["floor"]),
                         self.paired(q, times["image"]), shown["image"])
            if n >= 100000:
                budget = "≤ 2x quillon at 10"
                holds = to10[0] <= 2
            elif n == 10:
                budget = "≤ 1.1x floor"
                holds = paired[0] <= 1.1
            else:
                budget = "< fzf"
                holds = qm < fm
            fzf_cells = f"{fm:.2f} | {qm / fm:.2f}" if fm else "— | —"
            out.append(f"| {label} | {name_bytes:,} | {qm:.2f} | {min(q):.2f} | {max(q):.2f} | {flm:.2f} | "
                       f"{self.ratio_cell(paired)} | {whole_cell} | {to10_cell} | {fzf_cells} | {budget} | "
                       f"{self.verdict(f'first frame at {label}', holds)} |")
            cmds.append(f"- {label}: `{shown['q']}`, the floor `{shown['floor']}`" +
                        (f", the whole-listing floor the same without `first`" if n > 10 else "") +
                        (f" and `{fcmd}`" if with_fzf else ""))
        image_note = ""
        if image:
            image_note = f"""
At 10 names, quillon's own image painting one fixed frame (`bench/image_floor.cpp`: the
same libraries linked the same way, so the same static initialisers, relocation and page
faults before main, and a main that only writes the frame): {image[0]:.2f} ms, {self.ratio_cell(image[1])}
times the floor; quillon is {self.ratio_cell(image[2])} times that. The image's part is
start-up that quillon cannot shed without shedding libraries or position independence:
the relocation of the image (nine pages of relocated data copied on write), the page
faults of a 2.5 MB text and the C runtime's set-up (yaml-cpp's static initialisers, the
C++ streams' set-up among them, run only when a YAML file is read); the
rest is quillon's own work before its first frame: the command tree, the settings (the
working tree checked, config.toml read, the search for a `.config` file), the terminal
(raw mode, the handlers that restore it on every ending signal), the first read of the
directory and the frame. Reproduce: `{image[3]}`
"""
        self.add("First frame of `quillon load`", f"""
Time from spawn to the read that completes "{MENU_DONE}" in a {COLS}x{ROWS} pseudo-terminal.
quillon paints its first frame once the first read of the directory has given the names
of its window, and reads the rest while the menu runs.
The floor is `bench/listing_floor.c first`: a whole process, linked static-pie like
quillon, that reads the hosts directory with getdents64, 4 KiB at a time, until it has the
first window of names, writes one frame of them with the countdown line, then reads the
rest and waits for a key in raw mode: what the kernel charges for the start-up, the first
names and one frame, which no chooser can go under. The whole-listing floor is the same
program reading the whole directory (1 MiB at a time) before its frame: the floor of a
chooser that lists everything first. fzf gets the same names, in the same order, on its
standard input and is timed to the read that completes the first name.
Each round runs quillon, the floor, the whole-listing floor and quillon over 10 names,
each in turn first, then fzf; quillon / floor and quillon / quillon at 10 are medians of
the ratios of each quillon run to the run of its round, with the middle half of those
ratios (25th to 75th percentile) in brackets; quillon / fzf is the ratio of the medians.

{chr(10).join(out)}
{image_note}
Reproduce (one run each; the HOME holds the host files, `names` the same names):
{chr(10).join(cmds)}
""")

    @staticmethod
    def paired(a, b):
        """The median of a[i] / b[i] and the 25th and 75th percentiles of those ratios."""
        ratios = sorted(x / y for x, y in zip(a, b))
        q = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else [ratios[0]] * 3
        return statistics.median(ratios), q[0], q[2]

    @staticmethod
    def ratio_cell(r):
        return f"{r[0]:.3f} ({r[1]:.2f}–{r[2]:.2f})"

    def idle_and_steps(self):
        log("idle menu, cursor move, countdown step ...")
        idle = 3 if self.quick else 5
        rounds = 2 if self.quick else 7
        out = ["| program | entries | CPU ms per s | CPU / floor (quartiles) | CPU / ppoll floor (quartiles) | "
               "wake-ups per s | bytes written | "
               "countdown step bytes | step / floor | cursor move bytes | move floor | move / floor | budget | verdict |",
               "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|"]
        cmds = []
        cases = [(10, False), (1000, False), (100000, False), (100000, True), (1000, "cyrillic")]
        homes = {}
        for case in cases:
            if case not in self.homes:
                self.homes[case] = self.hosts_home(case[0], long_names=case[1])
            homes[case] = self.homes[case]
        floor_steps = [f"sync:{MENU_DONE}", "quiet:1100", f"idle:{idle}", r"send:\x03"]
        steps = [f"sync:{MENU_DONE}", f"sync:{FIRST_STEP}", "quiet:50", f"idle:{idle}", "burst:50", "key:j", "send:q"]
        floor_runs, ppoll_runs, runs, shown = [], [], {c: [] for c in cases}, {}
        # Each round: the floor, then quillon over every directory, each in turn first; each
        # quillon run is a ratio to the floor of its own round, so that a busy spell on the
        # machine weighs on both sides alike.
        for i in range(rounds):
            r, floor_cmd = self.probe(floor_steps, [self.tools["tick_floor"]])
            floor_runs.append(r)
            r, ppoll_cmd = self.probe(floor_steps, [self.tools["tick_floor"], "ppoll"])
            ppoll_runs.append(r)
            order = cases[i % len(cases):] + cases[:i % len(cases)]
            for case in order:
                r, shown[case] = self.probe(steps, [self.quillon, "load"], home=homes[case][0])
                runs[case].append(r)

        def per_s(r, key="idle_cpu_us"):
            return r[key] / r["idle_s"]
        floor_cpu = [per_s(r) / 1000 for r in floor_runs]
        floor_med = statistics.median(floor_cpu)
        ppoll_cpu = [per_s(r) / 1000 for r in ppoll_runs]
        for case in cases:
            n, kind = case
            names = homes[case][1]
            rs = runs[case]
            cpu = [per_s(r) / 1000 for r in rs]
            ratio = self.paired(cpu, floor_cpu)
            to_ppoll = self.paired(cpu, ppoll_cpu)
            wake = statistics.median(per_s(r, "idle_vol_switches") for r in rs)
            written = statistics.median(r["idle_bytes"] for r in rs)
            step = statistics.median(r["burst_bytes"] for r in rs)
            move = statistics.median(r["key_bytes"] for r in rs)
            floor_move = move_floor(names[0], names[1], min(ROWS, 7 + n))
            # Long names: the move within 1.1x its floor; short ones keep their byte budget.
            move_budget = "move ≤ 1.1x floor" if kind else "move ≤ 120 B"
            move_holds = move / floor_move <= 1.1 if kind else move <= 120
            holds = ratio[0] <= 1.2 and wake <= 5 and move_holds and step / 52 <= 1.25
            label = f"{n:,}" + {False: "", True: " (52–60 bytes)", "cyrillic": " (52–60 characters, Cyrillic)"}[kind]
            out.append(f"| quillon load | {label} | {statistics.median(cpu):.3f} | {self.ratio_cell(ratio)} | "
                       f"{self.ratio_cell(to_ppoll)} | {wake:.1f} | "
                       f"{written:.0f} | {step:.0f} | {step / 52:.2f} | {move:.0f} | {floor_move} | "
                       f"{move / floor_move:.2f} | CPU ≤ 1.2x floor, ≤ 5 wake-ups/s, {move_budget}, step ≤ 1.25x floor | "
                       f"{self.verdict(f'idle menu at {label}', holds)} |")
            if n == 1000 or kind:
                cmds.append(f"- quillon, {label}: `{shown[case]}`")
        for label, rs, cell in (("floor: `tick_floor` (wait, write 52 bytes)", floor_runs, "1.00 | "),
                                ("ppoll floor: `tick_floor ppoll` (quillon's wait, write 52 bytes)", ppoll_runs,
                                 self.ratio_cell(self.paired(ppoll_cpu, floor_cpu)) + " | 1.00")):
            out.append(f"| {label} | — | {statistics.median(per_s(r) / 1000 for r in rs):.3f} | {cell} | "
                       f"{statistics.median(per_s(r, 'idle_vol_switches') for r in rs):.1f} | "
                       f"{statistics.median(r['idle_bytes'] for r in rs):.0f} | 52 | 1.00 | — | — | — | reference | |")
        cmds.append(f"- floor: `{floor_cmd}`; the ppoll floor the same with `tick_floor ppoll`")
        home = homes[(1000, False)][0]
        with open(os.path.join(home, "names")) as fh:
            first = fh.readline().strip()
        r, cmd = self.probe([f"sync:{first}", "quiet:300", f"idle:{idle}", r"key:\e[A", r"send:\x03"],
                            ["fzf", "--height=20"], stdin=os.path.join(home, "names"))
        fzf_cpu = per_s(r) / 1000
        out.append(f"| fzf --height=20 | 1,000 | {fzf_cpu:.3f} | {fzf_cpu / floor_med:.2f} | | "
                   f"{per_s(r, 'idle_vol_switches'):.1f} | {r['idle_bytes']:.0f} | — | — | {r['key_bytes']:.0f} | | | peer | |")
        cmds.append(f"- fzf: `{cmd}`")
        r, cmd = self.probe(["sync:define database", "quiet:300", r"key:\eOB", r"send:\e"], DIALOG_FORM)
        out.append(f"| dialog --form (field move) | — | | | | | | — | | {r['key_bytes']:.0f} | | | peer | |")
        cmds.append(f"- dialog: `{cmd}`")
        r, cmd = self.probe(["sync:define database", "quiet:300", r"key:\t", r"send:\x03"], [self.quillon, "add"])
        out.append(f"| quillon add (field move, Tab) | — | | | | | | — | | {r['key_bytes']:.0f} | | | — | |")
        cmds.append(f"- quillon add: `{cmd}`")
        self.add("Idle menu, one countdown step, one cursor move", f"""
{rounds} rounds; each runs the floor, then quillon over each directory (each in turn first),
and takes {idle} s of an idle menu after its first countdown step: CPU time and voluntary
context switches summed over all threads (from /proc/PID/task/*/schedstat and status), and
the bytes written. CPU / floor is the median of the ratios of each quillon run to the floor
of its round, the quartiles of those ratios in brackets; the other columns are medians.
Then the bytes of the next countdown step, and of one cursor move ("j") made right after
it. The move's floor is the fewest bytes that redraw the two entries it changes: cursor up
to the first one, its new text, CR LF, the second one's new text with its colour, and back
down to where the cursor rests. The Cyrillic names are `{CYRILLIC}` cut to 52 + N mod 9
characters, so that every code point painted needs its width. fzf is idle with the same
1,000 names and moves with the up arrow (one run, its CPU over the floor's median);
dialog's form moves one field down (keypad mode, ESC O B). The floor row is a minimal C
program that only waits for each second and writes one step: what the kernel charges here
for one wake-up and one terminal write, which no program with a countdown can go under.
The ppoll floor is the same program waiting as quillon's loop must, to take keys from its
reader thread and the restoring signals only between frames: ppoll on a pipe with the
signals let in, the reader in poll on the input and a pipe of its own.

{chr(10).join(out)}

Reproduce:
{chr(10).join(cmds)}
""")

    def add_form(self):
        log("first frame of add ...")
        runs = 8 if self.quick else 30
        home = os.path.join(self.work, "home-add")
        os.makedirs(home)
        subprocess.run([self.quillon, "help"], env=dict(TERM_ENV, HOME=home), capture_output=True, check=True)
        q, c, d, qh, dh = [], [], [], [], []
        for i in range(runs):
            r, qcmd = self.probe(["wait:define database", "quiet:200", "hwm", r"send:\x03"],
                                 [self.quillon, "add"], home=home)
            q.append(r["wait_us"] / 1000)
            qh.append(r["hwm_kb"])
            # A first run: an empty home, so the working tree and config.toml (synced) are
            # made before the form shows.
            cold = os.path.join(self.work, f"home-add-cold-{i}")
            os.makedirs(cold)
            r, ccmd = self.probe(["wait:define database", "quiet:200", r"send:\x03"], [self.quillon, "add"], home=cold)
            c.append(r["wait_us"] / 1000)
            r, dcmd = self.probe(["wait:define database", "quiet:200", "hwm", r"send:\e"], DIALOG_FORM, home=home)
            d.append(r["wait_us"] / 1000)
            dh.append(r["hwm_kb"])
        qm, cm, dm = statistics.median(q), statistics.median(c), statistics.median(d)
        self.add_rss = (statistics.median(qh), statistics.median(dh))
        ccmd = ccmd.replace(os.path.join("$W", f"home-add-cold-{runs - 1}"), "$(mktemp -d)")
        paste = self.paste()
        self.add("First frame of `quillon add`", f"""
Time from spawn to the read that completes "define database" in a {COLS}x{ROWS}
pseudo-terminal; dialog shows a form of four fields under the same title. {runs} runs
each, alternating. The everyday run finds its working tree made; the first run starts in
an empty home, so it makes the tree and writes and syncs `config.toml` first (reported
apart, no budget: the sync dominates it).

| program | median ms | min | max | ratio to dialog | budget | verdict |
|---|---:|---:|---:|---:|---|---|
| quillon add | {qm:.2f} | {min(q):.2f} | {max(q):.2f} | {qm / dm:.2f} | ≤ dialog | {self.verdict('first frame of add', qm <= dm)} |
| quillon add, first run in an empty home | {cm:.2f} | {min(c):.2f} | {max(c):.2f} | {cm / dm:.2f} | — | |
| dialog --form | {dm:.2f} | {min(d):.2f} | {max(d):.2f} | 1.00 | peer | |

Reproduce: `{qcmd}`, `{ccmd}` and `{dcmd}`

{paste}
""")

    def paste(self):
        """A paste of 100,000 characters into a field of the form, end to end: from the
        first byte written to the program's exit after saving, with the saved value
        checked, beside the floor program that only reads the same bytes and saves them;
        dialog gets the same characters in a field that takes them all."""
        log("paste into add ...")
        n = 100000
        # Both sides sync the file they save; on a tmpfs the sync is free, so that a busy
        # disk does not drown what the form itself costs.
        scratch = tmpfs_scratch() or self.work
        # The one-character value first: its peak is what the others are measured above.
        texts = [("one character", "x"),
                 ("ASCII letters", "".join(chr(97 + (i * 7) % 26) for i in range(n))),
                 ("Greek letters (2 bytes each)", "".join(chr(0x3B1 + (i * 7) % 25) for i in range(n)))]
        runs, druns = (4, 1) if self.quick else (21, 2)
        rows, cmds, baseline = [], [], None
        try:
            for t, (label, text) in enumerate(texts):
                qfile = os.path.join(self.work, f"paste-quillon-{t}")
                with open(qfile, "w") as f:
                    f.write("pasted\t" + text + "\tu\tp\t\r")  # hostname, the paste, user, password, Save
                q, fl, qc, flc, qm_kb, fl_kb, exact = [], [], [], [], [], [], True
                for i in range(runs):
                    # quillon and the floor in turns first (ABBA).
                    for which in ((0, 1) if i % 2 == 0 else (1, 0)):
                        home = os.path.join(scratch, f"home-paste-{t}-{i}-{which}")
                        os.makedirs(os.path.join(home, ".quillon", "hosts"))
                        if which == 0:
                            subprocess.run([self.quillon, "help"], env=dict(TERM_ENV, HOME=home),
                                           capture_output=True, check=True)
                            r, qcmd = self.probe(["sync:define database", "quiet:200", f"paste:{qfile}"],
                                                 [self.quillon, "add"], home=home)
                            q.append(r["paste_us"] / 1000)
                            qc.append(r["paste_cpu_us"] / 1000)
                            qm_kb.append(r["maxrss_kb"])
                            qcmd = qcmd.replace(home, "$W/home-paste")
                        else:
                            r, flcmd = self.probe(["sync:define database", "quiet:200", f"paste:{qfile}"],
                                                  [self.tools["paste_floor"], os.path.join(home, ".quillon", "hosts")],
                                                  home=home)
                            fl.append(r["paste_us"] / 1000)
                            flc.append(r["paste_cpu_us"] / 1000)
                            fl_kb.append(r["maxrss_kb"])
                            flcmd = flcmd.replace(home, "$W/home-paste")
                        try:
                            with open(os.path.join(home, ".quillon", "hosts", "pasted")) as f:
                                exact = exact and json.load(f)["databaseName"] == text
                        except (OSError, ValueError, KeyError):
                            exact = False
                        shutil.rmtree(home, ignore_errors=True)
                ratios = sorted(a / b for a, b in zip(q, fl))
                paired = statistics.median(ratios)
                quarter = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else [paired, paired, paired]
                qm, flm, rss = statistics.median(q), statistics.median(fl), statistics.median(qm_kb)
                cpu = statistics.median(a / b for a, b in zip(qc, flc))
                if baseline is None:
                    baseline = rss
                nbytes = len(text.encode())
                budget = verdict = extra_cell = ""
                if len(text) == n:
                    extra = (rss - baseline) * 1024 / nbytes
                    extra_cell = f"{extra:.1f}"
                if t == 1:
                    holds = paired <= 2.0 and exact and extra <= 4
                    budget = "≤ 2x floor, ≤ 4 B of memory per byte pasted, value exact"
                    verdict = self.verdict("paste of 100,000 characters", holds)
                elif not exact:
                    verdict = self.verdict(f"paste of {label}: value exact", False)
                rows.append(f"| quillon add | {label} | {nbytes:,} | {qm:.2f} | {min(q):.2f} | {max(q):.2f} | "
                            f"{flm:.2f} | {paired:.2f} ({quarter[0]:.2f}–{quarter[2]:.2f}) | "
                            f"{statistics.median(qc):.2f} | {statistics.median(flc):.2f} | {cpu:.2f} | {rss:,.0f} | "
                            f"{statistics.median(fl_kb):,.0f} | {extra_cell} | {'yes' if exact else '**no**'} | "
                            f"{budget} | {verdict} |")
                cmds.append(f"- {label}: `{qcmd}`, the floor `{flcmd}` (`$W/paste-quillon-{t}` holds `pasted`, "
                            "Tab, the text, Tab, `u`, Tab, `p`, Tab, Enter)")
            text = texts[1][1]
            dfile = os.path.join(self.work, "paste-dialog")
            with open(dfile, "w") as f:
                f.write(text + "\r")
            dialog = DIALOG_FORM[:]
            dialog[dialog.index("hostname") + 6] = str(2 * n)  # the first field takes the whole paste
            d = []
            for i in range(druns):
                r, dcmd = self.probe(["sync:hostname", "quiet:300", f"paste:{dfile}"], dialog)
                d.append(r["paste_us"] / 1000)
            dm = statistics.median(d)
        finally:
            if scratch != self.work:
                shutil.rmtree(scratch, ignore_errors=True)
        where = "a tmpfs (/dev/shm)" if scratch != self.work else "the scratch directory (no tmpfs was found)"
        return f"""### A paste into the form

{n:,} characters written into the databaseName field as fast as the terminal takes them
(with the hostname before and the other fields and Save after), timed from the first byte
to the program's exit after saving; the saved value is compared with the pasted text.
The floor is `bench/paste_floor.c`: a whole process, linked static-pie like quillon, that
reads the same bytes in raw mode in 64 KiB blocks until Enter and saves the four values
as add does (an unnamed file, written, synced, linked, the directory synced); it draws
nothing. Each HOME is on {where}, so that the sync both make costs nothing beside the form.
{runs} runs of each in turns (ABBA); quillon / floor is the median of the paired ratios,
with their quartiles; CPU is what the process spent from the first byte to its exit
(user and system), less sensitive to a busy machine than the time. Memory: peak RSS of the whole process; "B per byte" is quillon's
peak above its peak for a one-character value, per byte pasted. dialog gets the ASCII
text in a field long enough for it, then Enter: {dm:.1f} ms (median of {druns}).

| program | text | bytes | median ms | min | max | floor median ms | quillon / floor (quartiles) | CPU ms | floor CPU ms | CPU / floor | peak RSS kB | floor peak RSS kB | B per byte | value exact | budget | verdict |
|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|---|
{chr(10).join(rows)}

Reproduce:
{chr(10).join(cmds)}
- dialog: `{dcmd}` (`$W/paste-dialog` holds the ASCII text and Enter)"""

    def memory(self):
        log("memory of load ...")
        runs = 2 if self.quick else 7
        qa, da = self.add_rss
        rows = []
        cmd = None
        for key, label in (((1000, False), "1,000 names"), ((10, False), "10 names"),
                           ((100000, False), "100,000 names"), ((100000, True), "100,000 names of 52–60 bytes"),
                           ((1000000, False), "1,000,000 names")):
            fl, fz, name_bytes = self.rss[key]
            home = self.homes[key][0]
            # After a key, which the menu handles only once the whole directory is read.
            got = {"hwm_kb": [], "rss_kb": [], "private_kb": [], "anon_kb": []}
            for _ in range(runs):
                r, cmd = self.probe([f"wait:{MENU_DONE}", "quiet:50", "key:j", "hwm", "send:q"],
                                    [self.quillon, "load"], home=home)
                for k in got:
                    got[k].append(r[k])
            hwm, rss, priv, anon = (statistics.median(got[k]) for k in ("hwm_kb", "rss_kb", "private_kb", "anon_kb"))
            budget, verdicts = [], []
            if key == (1000, False):
                budget.append("VmHWM ≤ 4 MB")
                verdicts.append(self.verdict("peak RSS of load", hwm <= 4096))
            elif key[0] == 100000:
                limit = 1.1 * name_bytes / 1024 + 2048
                budget.append(f"VmHWM ≤ 1.1x names + 2 MB = {limit / 1024:.2f} MB")
                verdicts.append(self.verdict(f"peak RSS of load, {label}", hwm <= limit))
                own = name_bytes / 1024 + 512
                budget.append(f"anonymous ≤ names + 0.5 MB = {own / 1024:.2f} MB")
                verdicts.append(self.verdict(f"anonymous memory of load, {label}", anon <= own))
            rows.append(f"| quillon load, {label} | {hwm / 1024:.2f} | {rss / 1024:.2f} | {priv / 1024:.2f} | "
                        f"{anon / 1024:.2f} | {name_bytes / 1048576:.2f} | {fl / 1024:.2f} | "
                        f"{f'{fz / 1024:.2f}' if fz else '—'} | {'; '.join(budget)} | {'; '.join(verdicts)} |")
        self.add("Memory", f"""
quillon: {runs} runs each, the figures taken after the first frame and one key ("j"),
which the menu handles only once the whole directory is read; medians. VmHWM (peak) and
VmRSS from /proc/PID/status; from /proc/PID/smaps_rollup the private memory
(Private_Clean + Private_Dirty: the pages no other process maps) and the anonymous memory
(heap, stacks, the relocated data: what the process alone holds and gives back when it
ends). Private and resident are almost the same here, as no other process maps quillon's
binary: its text and read-only data (about 2 MB of those figures) are clean pages of the
page cache, which every quillon shares. The target is on the anonymous memory. The floor
is the whole-listing floor of the first-frame table (its VmHWM from those runs), which
keeps no names; fzf's VmHWM is from its first-frame runs.

| program | VmHWM MB | RSS MB | private MB | anonymous MB | names MB | floor VmHWM MB | fzf VmHWM MB | budget | verdict |
|---|---:|---:|---:|---:|---:|---:|---:|---|---|
{chr(10).join(rows)}
| quillon add | {qa / 1024:.2f} | | | | | | dialog --form: {da / 1024:.2f} | VmHWM ≤ dialog's | {self.verdict('peak RSS of add', qa <= da)} |

Reproduce (last row): `{cmd}`
""")

    def resize(self):
        log("main screen resize ...")
        home, _ = self.hosts_home(0, valid="db.example.org")
        rows = []
        cmd = None
        for size in ("100x30", "99x30", "150x50"):
            r, cmd = self.probe([f"sync:{MENU_DONE}", r"send:\r", "sync:Footer", "quiet:300",
                                 f"resize:{size}", "count:Footer", r"send:\x03"], [self.quillon, "load"], home=home)
            footers = r["count"]
            holds = r["resize_clears"] <= 1 and footers == 1
            rows.append(f"| 120x40 → {size} | {r['resize_bytes']:.0f} | {r['resize_clears']:.0f} | {footers:.0f} | "
                        f"{self.verdict(f'resize to {size}', holds)} |")
        self.add("Main screen: one resize", f"""
The main screen open at 120x40, then the terminal resized (SIGWINCH): the bytes written until
300 ms pass without output, how many times they clear the screen, and how many times the
"Footer" panel is painted. No flicker: at most one clear and one paint of the new screen.

| resize | bytes | screen clears | "Footer" painted | verdict |
|---|---:|---:|---:|---|
{chr(10).join(rows)}

Reproduce (last row): `{cmd}`
""")

    def micro(self):
        log("Google Benchmark binaries ...")
        bench_dir = os.path.join(self.build, "bench")
        parts = []
        names = sorted(n for n in os.listdir(bench_dir) if n.endswith("_bench") and os.access(os.path.join(bench_dir, n), os.X_OK))
        for name in names:
            exe = os.path.join(bench_dir, name)
            args = [exe, "--benchmark_format=json", f"--benchmark_min_time={0.05 if self.quick else 0.3}"]
            env = dict(os.environ, QUILLON_BIN=self.quillon)
            r = subprocess.run(args, capture_output=True, text=True, env=env, timeout=600)
            if r.returncode != 0:
                parts.append(f"### {name}\n\nfailed: {r.stderr.strip()[:300]}\n")
                continue
            data = json.loads(r.stdout)
            rows = ["| benchmark | time | CPU | throughput | counters |", "|---|---:|---:|---:|---|"]
            for b in data["benchmarks"]:
                if b.get("run_type") == "aggregate":
                    continue
                unit = b.get("time_unit", "ns")
                thr = f"{b['bytes_per_second'] / 1e6:.0f} MB/s" if "bytes_per_second" in b else ""
                skip = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads",
                        "iterations", "real_time", "cpu_time", "time_unit", "bytes_per_second",
                        "family_index", "per_family_instance_index", "items_per_second", "error_occurred",
                        "error_message"}
                counters = ", ".join(f"{k}={v:.4g}" for k, v in b.items() if k not in skip and isinstance(v, (int, float)))
                if b.get("error_occurred"):
                    counters = "error: " + b.get("error_message", "")
                rows.append(f"| `{b['name']}` | {b['real_time']:.3g} {unit} | {b['cpu_time']:.3g} {unit} | {thr} | {counters} |")
            shown = shlex.join([self.rel(exe), "--benchmark_min_time=0.3"])
            parts.append(f"### {name}\n\n" + "\n".join(rows) + f"\n\nReproduce: `{shown}`\n")
            if name == "host_file_bench":
                self.check_decode(data)
            if name == "line_editor_bench":
                self.check_end(data)
            if name == "menu_bench":
                self.menu_micro = {b["name"]: b for b in data["benchmarks"]}
        self.add("Micro-benchmarks (Google Benchmark)", "\n".join(parts))

    def check_decode(self, data):
        """Host files: decoding long strings at 200 MB/s or more, time linear in size."""
        rows = {}
        for b in data["benchmarks"]:
            m = re.match(r"BM_DecodeLongStrings/(\d+)$", b["name"])
            if m and "bytes_per_second" in b:
                rows[int(m.group(1))] = b
        if not rows:
            return
        speeds = [b["bytes_per_second"] / 1e6 for b in rows.values()]
        self.verdict("decoding long strings ≥ 200 MB/s", min(speeds) >= 200)
        sizes = sorted(rows)
        per_byte = [rows[s]["real_time"] / s for s in sizes]
        self.verdict("decoding time linear in size (per-byte time within 2x)", max(per_byte) <= 2 * min(per_byte))

    def check_end(self, data):
        """End on a long value: the same time on 100,000 characters as on 1,024."""
        t = {b["name"]: b["real_time"] for b in data["benchmarks"] if b["name"].startswith("JumpHomeAndEnd/")}
        small, large = t.get("JumpHomeAndEnd/1024"), t.get("JumpHomeAndEnd/100000")
        if small and large:
            self.verdict("Home and End on 100,000 characters within 2x of 1,024 (constant time)", large <= 2 * small)

    def scaling(self):
        m = self.frame_medians
        micro = getattr(self, "menu_micro", {})

        def us(bench, n):
            b = micro.get(f"{bench}/{n}")
            if not b:
                return None
            scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b.get("time_unit", "ns")]
            return b["real_time"] * scale

        rows = []
        prev = None
        for n in sorted(m):
            step = ""
            if prev:
                step = f"{(m[n] - m[prev]) * 1000 / (n - prev):.3f}"
            make, view, move = us("MakeMenu", n), us("View", n), us("CursorMove", n)
            cells = [f"{make:.1f} ({make / n * 1000:.0f} ns each)" if make else "",
                     f"{view:.2f}" if view else "", f"{move:.2f}" if move else ""]
            rows.append(f"| {n:,} | {m[n]:.2f} | {step} | " + " | ".join(cells) + " |")
            prev = n
        self.add("Scaling from 10 to 100,000 entries", f"""
First frame of `quillon load` (medians from above) and the added cost per added entry
between neighbouring sizes (the first frame waits only for the first read of the
directory, so it should not grow). Beside it, from `menu_bench`, the menu's own work: building the
model over all the names (the "::" scan included; linear, so the time per name stays
level), one whole frame, and one cursor move with its frame (both depend on the window,
not on the list).

| host files | first frame ms | added µs per added entry | building the model µs | one frame µs | one cursor move µs |
|---:|---:|---:|---:|---:|---:|
{chr(10).join(rows)}
""")

    def profile(self):
        """Where start-up and the first frame go: system calls (strace -c) and instruction
        counts (callgrind), both stable on a busy machine."""
        log("profile ...")
        parts = []
        if (1000, False) not in self.homes:
            self.homes[(1000, False)] = self.hosts_home(1000)
        home = self.homes[(1000, False)][0]
        env = dict(TERM_ENV, HOME=home)
        if shutil.which("strace"):
            rows = ["| path | system calls | distinct | top calls |", "|---|---:|---:|---|"]
            for label, argv, steps in (
                    ("`quillon --help`", [self.quillon, "--help"], None),
                    ("`quillon load`, 1,000 names, to the first frame", [self.quillon, "load"],
                     [f"sync:{MENU_DONE}", "quiet:50", "send:q"])):
                out = os.path.join(self.work, "strace.txt")
                tracer = ["strace", "-f", "-c", "-o", out]
                if steps:
                    self.probe(steps, tracer + argv, home=home)
                else:
                    subprocess.run(tracer + argv, env=env, capture_output=True)
                calls = []
                with open(out) as f:
                    for line in f:
                        cols = line.split()
                        if len(cols) >= 5 and cols[0][0].isdigit() and cols[-1] != "total":
                            calls.append((int(cols[3]), cols[-1]))
                calls.sort(reverse=True)
                total = sum(c for c, _ in calls)
                top = ", ".join(f"{n} {c}" for c, n in calls[:6])
                rows.append(f"| {label} | {total} | {len(calls)} | {top} |")
            parts.append("System calls (`strace -f -c`):\n\n" + "\n".join(rows))
        if shutil.which("valgrind") and os.access(self.nonpie, os.X_OK):
            counts = []
            for exe in (self.quillon, self.nonpie):
                r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", exe, "--help"],
                                   env=env, capture_output=True, text=True)
                m = re.search(r"Collected : (\d+)", r.stderr)
                counts.append(int(m.group(1)) if m else 0)
            faults = []
            if shutil.which("perf"):
                for exe in (self.quillon, self.nonpie):
                    r = subprocess.run(["perf", "stat", "-x,", "-e", "page-faults", "-r", "50", exe, "--help"],
                                       env=env, capture_output=True, text=True)
                    m = re.search(r"^([\d.]+),", r.stderr, re.M)
                    faults.append(float(m.group(1)) if m else None)
            rows = ["| `--help` linked | instructions | page faults |", "|---|---:|---:|"]
            for i, name in enumerate(("static-pie (quillon)", "static, no PIE (quillon_nonpie)")):
                fcell = f"{faults[i]:.0f}" if faults and faults[i] is not None else ""
                rows.append(f"| {name} | {counts[i]:,} | {fcell} |")
            parts.append("Start-up by linkage (`valgrind --tool=callgrind`, `perf stat -e page-faults`):\n\n" +
                         "\n".join(rows))
        if shutil.which("valgrind") and shutil.which("callgrind_annotate"):
            out = os.path.join(self.work, "callgrind.out")
            subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", self.quillon, "--help"],
                           env=env, capture_output=True)
            ann = subprocess.run(["callgrind_annotate", "--inclusive=yes", out], capture_output=True, text=True).stdout
            total = re.search(r"([\d,]+) \(100.0%\)\s+PROGRAM TOTALS", ann)
            rows = ["| function (inclusive) | instructions | share |", "|---|---:|---:|"]
            seen = set()
            for m in re.finditer(r"^\s*([\d,]+) \(\s*([\d.]+)%\)\s+(\S.*)$", ann, re.M):
                name = m.group(3)
                name = re.sub(r" \[.*\]$", "", name).split(":", 1)[-1]
                if "PROGRAM TOTALS" in name or "below main" in name or name in seen:
                    continue
                seen.add(name)
                rows.append(f"| `{name[:90]}` | {m.group(1)} | {m.group(2)}% |")
                if len(rows) >= 12:
                    break
            parts.append(f"Instructions of `quillon --help` (`valgrind --tool=callgrind`): "
                         f"{total.group(1) if total else '?'} in all.\n\n" + "\n".join(rows))
        if shutil.which("valgrind"):
            parts.append(self.idle_instructions())
        if parts:
            self.add("Profile", "\n\n".join(parts))

    def idle_instructions(self):
        """Instructions of one countdown step (a run idle for 6 s less one idle for 1 s,
        over 5), the system calls a step makes, and the instructions and page faults of
        `load` to its first frame beside the image and listing floors."""
        def collected(program, steps, home):
            out = os.path.join(self.work, "callgrind.idle")
            self.probe(steps, ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + program, home=home)
            with open(out) as f:
                m = re.search(r"^summary: (\d+)", f.read(), re.M)
            return int(m.group(1)) if m else 0
        rows = ["| program | directory | instructions to the first frame and out | instructions per countdown step |",
                "|---|---|---:|---:|"]
        for case, label in (((10, False), "10 names"), ((1000, "cyrillic"), "1,000 names of 52–60 Cyrillic characters")):
            if case not in self.homes:
                self.homes[case] = self.hosts_home(case[0], long_names=case[1])
            home = self.homes[case][0]
            counts = [collected([self.quillon, "load"], [f"sync:{MENU_DONE}", f"sync:{FIRST_STEP}", "quiet:50",
                                                         f"idle:{t}", "send:q"], home) for t in (1, 6)]
            first = collected([self.quillon, "load"], [f"sync:{MENU_DONE}", "quiet:50", "send:q"], home)
            rows.append(f"| quillon load | {label} | {first:,} | {(counts[1] - counts[0]) / 5:,.0f} |")
        home = self.homes[(10, False)][0]
        hosts = os.path.join(home, ".quillon", "hosts")
        for name, program in (("image_floor", [self.image_floor]),
                              ("listing_floor first", [self.tools["listing_floor"], hosts, str(ROWS), "first"])):
            if os.access(program[0], os.X_OK):
                n = collected(program, [f"wait:{MENU_DONE}", "quiet:50", "send:q"], home)
                rows.append(f"| {name} | 10 names | {n:,} | |")
        text = ("Instructions (`valgrind --tool=callgrind` under the same pseudo-terminal as the tables "
                "above):\n\n" + "\n".join(rows))
        if shutil.which("strace"):
            out = os.path.join(self.work, "strace.idle")
            self.probe([f"sync:{MENU_DONE}", f"sync:{FIRST_STEP}", "quiet:50", "idle:3", "send:q"],
                       ["strace", "-f", "-o", out, self.quillon, "load"], home=home)
            with open(out) as f:
                lines = f.read().splitlines()
            # The calls between two countdown steps' writes, on the loop's thread.
            writes = [i for i, l in enumerate(lines) if re.search(r'write\(1, "\\33\[2A', l)]
            if len(writes) >= 2:
                between = [re.sub(r"^\d+\s+", "", l).split("(")[0] for l in lines[writes[-2] + 1:writes[-1] + 1]]
                text += f"\n\nSystem calls of one countdown step (`strace -f`): {len(between)}, " + \
                        ", ".join(f"`{c}`" for c in between) + "."
        return text

    # --- report -----------------------------------------------------------------------
    def machine(self):
        cpu = ""
        try:
            with open("/proc/cpuinfo") as f:
                cpu = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "")
        except OSError:
            pass
        linkage = subprocess.run(["file", "-b", self.quillon], capture_output=True, text=True).stdout.strip() \
            if shutil.which("file") else ""
        cache = os.path.join(self.build, "CMakeCache.txt")
        btype = ""
        if os.path.exists(cache):
            with open(cache) as f:
                btype = next((l.split("=", 1)[1].strip() for l in f if l.startswith("CMAKE_BUILD_TYPE:")), "")
        peers = []
        for p, a in (("fzf", "--version"), ("dialog", "--version"), ("git", "--version"), ("hyperfine", "--version")):
            if shutil.which(p):
                v = subprocess.run([p, a], capture_output=True, text=True).stdout.strip().splitlines()
                peers.append(f"{p} {v[0] if v else '?'}")
        sched = ""
        if os.sched_getscheduler(0) in (os.SCHED_FIFO, os.SCHED_RR):
            # chrt: the measured processes go before the machine's other work.
            sched = f"; run at real-time priority {os.sched_getparam(0).sched_priority} (chrt)"
        cpus = sorted(os.sched_getaffinity(0))
        if len(cpus) < os.cpu_count():
            # taskset: the measured processes on CPUs of their own, away from the rest.
            sched += f", on CPU{'s' if len(cpus) > 1 else ''} {', '.join(map(str, cpus))} (taskset)"
        # Other work on the machine: its load average when the run began.
        sched += f"; load average {self.load:.0f} at the start"
        return (f"- machine: {platform.node()}, {os.cpu_count()} CPUs ({cpu}), Linux {platform.release()}{sched}\n"
                f"- build: `{self.rel(self.build)}` ({btype}); `quillon`: {linkage.split(', BuildID')[0]}\n"
                f"- peers: {'; '.join(peers)}\n")

    def write(self, path):
        held = sum(1 for _, h in self.verdicts if h)
        summary = "\n".join(f"| {f} | {'holds' if h else '**misses**'} |" for f, h in self.verdicts)
        now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
        text = f"""# quillon performance

Written by `make bench` (`bench/run.sh`, `bench/whole.py`) on {now}{' with --quick' if self.quick else ''}.
Every figure is a whole process measured from the outside; each peer runs interleaved
with quillon in the same run, so a busy machine slows both alike.

{self.machine()}
In the commands printed beside the tables, `$W` is a scratch directory: `$W/home-N` is a
HOME whose hosts directory holds N empty files `host-0.example.org` ... (made by one
`quillon help` first), and `$W/home-N/names` lists them in directory order, one a line;
`$W/home-N-long` holds names of 52 to 60 bytes, `db-0000000.replica-set.eu-west-1.internal.example-corp.org`
cut to 52 + N mod 9 bytes.
By hand: `mkdir -p $W/home-N/.quillon/hosts && cd $_ && seq 0 $((N-1)) | sed 's/.*/host-&.example.org/' | xargs touch && ls -f | grep -vx '[.]*' > ../../names`.

## Budgets

{held} of {len(self.verdicts)} hold.

| figure | verdict |
|---|---|
{summary}

""" + "\n".join(self.sections)
        # The live screen's section comes from bench/browse.py: kept as it was.
        begin, end = "<!-- browse.py: begin -->", "<!-- browse.py: end -->"
        if os.path.exists(path):
            old = open(path).read()
            if begin in old and end in old:
                text += "\n" + old[old.index(begin):old.index(end) + len(end)] + "\n"
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        log(f"wrote {path}: {held} of {len(self.verdicts)} budgets hold")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--out", default=os.path.join(ROOT, "docs", "performance.md"))
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--only", help="comma-separated figures: startup,frame,idle,add,resize,list,import,open,micro,profile")
    a = ap.parse_args()
    s = Suite(a.build, a.quick)
    if not os.access(s.quillon, os.X_OK):
        sys.exit(f"no {s.quillon}; build first")
    s.tools["spawn_timer"] = s.tool("spawn_timer")
    s.tools["pty_probe"] = s.tool("pty_probe", ["-lutil"])
    s.tools["list_dir"] = s.tool("list_dir")
    s.tools["tick_floor"] = s.tool("tick_floor", ["-lpthread"])
    s.tools["listing_floor"] = s.tool("listing_floor", ["-static-pie"])
    s.tools["paste_floor"] = s.tool("paste_floor", ["-static-pie"])
    s.tools["read_all_floor"] = s.tool("read_all_floor", ["-static-pie"])
    s.tools["import_floor"] = s.tool("import_floor", ["-static-pie"])
    only = set(a.only.split(",")) if a.only else {"startup", "frame", "idle", "add", "resize", "list", "import",
                                                  "open", "micro", "profile"}
    try:
        if "startup" in only:
            s.startup()
        if "frame" in only:
            s.first_frame()
        if "idle" in only:
            s.idle_and_steps()
        if "add" in only:
            s.add_form()
        if "frame" in only and "add" in only:
            s.memory()
        if "resize" in only:
            s.resize()
        if "list" in only:
            s.list_names()
            s.list_long()
        if "import" in only:
            s.import_startup()
            s.import_files()
        if "open" in only:
            s.open_client()
            s.open_real_clients()
            s.check_all()
        if "micro" in only:
            s.micro()
        if "frame" in only:
            s.scaling()
        if "profile" in only:
            s.profile()
    finally:
        shutil.rmtree(s.work, ignore_errors=True)
    s.write(a.out)


if __name__ == "__main__":
    main()
