#!/usr/bin/env python3
"""Runs natjoin and its peers (sqlite3, Miller, csvkit, coreutils sort + join,
and DuckDB when node and npm are present) on the workloads of gen.py, checks
that every tool produced the same multiset of joined rows as natjoin, and
prints a table of median wall time, peak memory (the largest max RSS of the
process and its children) and natjoin / peer, then the targets as ratios.

At N=10M natjoin also runs under a small memory budget (NATJOIN_MEMORY set
to --budget); its output file must be byte for byte the one of the run
without a budget. At N=2M it runs under the least budget, NATJOIN_MEMORY=1M,
beside the run without one: peak RSS and time of both, and the same bytes.
The plain natjoin runs have NATJOIN_MEMORY removed from
their environment, so they run under natjoin's default budget.

The runs of one workload go round-robin over the tools, so that load from
other processes on the machine falls on all of them alike.

Two cases time natjoin alone on keys made to collide, each beside the same
join of random keys (hostile.py writes both inputs: N distinct 8-byte keys
in each relation, one match per row):
  old-hash collisions     every key shares one value of the hash natjoin
                          used before its hash was keyed; the released binary.
  one hash for every key  one_hash (bench/one_hash.cpp, built on natjoin's
                          library) runs the join with a key hash that returns
                          one value for every key; its output must be byte
                          for byte the one of the same program with
                          natjoin's own hash.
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

import gen
import hostile

HERE = os.path.dirname(os.path.abspath(__file__))
FAST = ("natjoin", "sort+join")
BIG = 10_000_000  # from this N on, every tool gets --big-reps runs

# Stands in CASES for natjoin under the memory budget of --budget; the
# table names it "natjoin 64M" (the budget given).
BUDGETED = "natjoin budgeted"
# Stands in CASES for natjoin under the least memory budget, NATJOIN_MEMORY=1M;
# the man page says up to 12 MiB come on top of the budget.
LEAST = "natjoin 1M"
LEAST_BYTES = 1024**2
ON_TOP = 12 * 1024**2
CLASSIC = ("sqlite3", "mlr join", "csvjoin", "sort+join")
# Stands in CASES for the floor: `cat` of the input file and the part of
# natjoin's output that follows the input, so the same bytes as natjoin's
# output written by the cheapest means. The part is cut from natjoin's
# first run of the case, before the floor's first run.
FLOOR = "floor (cat)"

# (workload, N, label, the peers that run it: None for all of them). At
# N=10M sqlite3, Miller and csvkit do not run: they take minutes each.
CASES = [
    ("join", 10_000, "join N=10k", (FLOOR,)),
    ("join", 100_000, "join N=100k", CLASSIC),
    ("join", 1_000_000, "join N=1M", CLASSIC + ("duckdb", FLOOR)),
    ("join", 2_000_000, "join N=2M", (LEAST,)),
    ("join", BIG, "join N=10M", ("sort+join", "duckdb", BUDGETED, FLOOR)),
    ("chain", 100_000, "chain N=100k", None),
    ("cross", 300, "cross 300x300", None),
]

# The cases of hostile keys: (label, N).
HOSTILE_N = 1_000_000
HOSTILE = [("old-hash collisions", HOSTILE_N), ("one hash for every key", HOSTILE_N)]


def sql_script(names):
    lines = [".mode csv", ".headers on"]
    lines += [f".import ../{n}.csv {n}" for n in names]
    lines += [".output out.csv", "SELECT * FROM " + " NATURAL JOIN ".join(names) + ";"]
    return "\n".join(lines) + "\n"


def peer_commands(workload, duckdb_dir):
    """Returns (tool, shell command, output columns) for each peer; None as
    the columns means the output starts with a header row. DuckDB is among
    them only for the join workload and when duckdb_dir is given."""
    c_sort = "LC_ALL=C sort -t, -k1,1"
    c_join = "LC_ALL=C join -t,"
    if workload == "join":
        peers = [
            ("sqlite3", "sqlite3 :memory: < ../query.sql", None),
            ("mlr join", "mlr --icsv --ocsv join -j k -f ../A.csv ../B.csv > out.csv", None),
            ("csvjoin", "csvjoin -I -c k ../A.csv ../B.csv > out.csv", None),
            (
                "sort+join",
                f"{c_join} <({c_sort} ../A.rows) <({c_sort} ../B.rows) > out.csv",
                ["k", "a1", "a2", "b1", "b2"],
            ),
        ]
        if duckdb_dir:
            script = shlex.quote(os.path.join(HERE, "duckdb_join.js"))
            folder = shlex.quote(duckdb_dir)
            peers.append(("duckdb", f"node {script} {folder} ../A.csv ../B.csv out.csv", None))
        return peers
    if workload == "chain":
        return [
            ("sqlite3", "sqlite3 :memory: < ../query.sql", None),
            (
                "mlr join",
                "mlr --icsv --ocsv join -j k -f ../A.csv then join -j m -f ../C.csv ../B.csv"
                " > out.csv",
                None,
            ),
            (
                "csvjoin",
                "csvjoin -I -c k ../A.csv ../B.csv | csvjoin -I -c m - ../C.csv > out.csv",
                None,
            ),
            (
                "sort+join",
                f"{c_join} <({c_sort} ../A.rows) <({c_sort} ../B.rows)"
                f" | LC_ALL=C sort -t, -k4,4 | {c_join} -1 4 -2 1 - <({c_sort} ../C.rows)"
                " > out.csv",
                ["m", "k", "a1", "a2", "b1", "c1", "c2"],
            ),
        ]
    # Miller and csvkit have no cross join; join on a field neither side has
    # pairs every row with every row.
    return [
        ("sqlite3", "sqlite3 :memory: < ../query.sql", None),
        (
            "sort+join",
            f"{c_join} -j 99 -o 1.1,1.2,2.1,2.2 ../A.rows ../B.rows > out.csv",
            ["a1", "a2", "b1", "b2"],
        ),
    ]


def budget_bytes(text):
    """Returns the byte count of a NATJOIN_MEMORY value (digits and an
    optional K, M or G, powers of 1024)."""
    m = re.fullmatch(r"(\d+)([KMG]?)", text)
    if not m:
        raise argparse.ArgumentTypeError(f"not a byte count like 64M: {text!r}")
    return int(m.group(1)) * 1024 ** " KMG".index(m.group(2) or " ")


class DuckDB:
    """Installs @duckdb/node-api under WORK/duckdb the first time a case asks
    for it; `folder` is then that folder, or None with `why` saying why."""

    def __init__(self, work, wanted):
        self.work, self.wanted = work, wanted
        self.folder, self.why, self.version, self.tried = None, "not asked for", None, False

    def get(self):
        if not self.tried:
            self.tried = True
            self.folder, self.why = self.install() if self.wanted else (None, "--no-duckdb")
            if self.folder is None:
                print(f"# DuckDB skipped: {self.why}", file=sys.stderr, flush=True)
        return self.folder

    def install(self):
        if not (shutil.which("node") and shutil.which("npm")):
            return None, "node or npm not found"
        folder = os.path.join(self.work, "duckdb")
        package = os.path.join(folder, "node_modules", "@duckdb", "node-api", "package.json")
        if not os.path.isfile(package):
            print(f"# installing @duckdb/node-api into {folder}", file=sys.stderr, flush=True)
            os.makedirs(folder, exist_ok=True)
            # A package.json of its own keeps npm from installing into a
            # folder further up.
            with open(os.path.join(folder, "package.json"), "w") as f:
                f.write('{"name": "natjoin-bench-duckdb", "private": true}\n')
            npm = ["npm", "install", "--prefix", folder, "--no-audit", "--no-fund"]
            if not quiet_run(npm + ["@duckdb/node-api"], folder, 900):
                return None, "npm install @duckdb/node-api failed"
        with open(package) as f:
            self.version = json.load(f)["version"]
        return (folder, None) if self.works(folder) else (None, "the DuckDB join did not run")

    def works(self, folder):
        """Returns whether the join script runs on two tiny files."""
        check = os.path.join(folder, "check")
        os.makedirs(check, exist_ok=True)
        for name, text in (("A.csv", "k,a\n1,x\n2,y\n"), ("B.csv", "k,b\n2,z\n")):
            with open(os.path.join(check, name), "w") as f:
                f.write(text)
        script = os.path.join(HERE, "duckdb_join.js")
        if not quiet_run(["node", script, folder, "A.csv", "B.csv", "out.csv"], check, 120):
            return False
        with open(os.path.join(check, "out.csv")) as f:
            return f.read().split() == ["k,a,b", "2,y,z"]


def quiet_run(command, cwd, timeout):
    """Runs a command, its output shown only when it fails; returns whether
    it exited 0 within timeout seconds."""
    try:
        done = subprocess.run(
            command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout
        )
    except subprocess.TimeoutExpired:
        print(f"# timed out after {timeout} s: {' '.join(command)}", file=sys.stderr)
        return False
    if done.returncode != 0:
        sys.stderr.write(done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace"))
    return done.returncode == 0


def timed(command, cwd):
    """Runs a shell command; returns (wall seconds, peak RSS in MiB).

    The peak comes from /usr/bin/time: a process forked from this script
    would report this script's own peak, which a child keeps across exec.
    The output of the run before is removed first, untimed, so that every
    run writes a new file: replacing a large one costs the time the system
    takes to let its pages and blocks go."""
    for name in ("out.txt", "out.csv"):
        if os.path.exists(os.path.join(cwd, name)):
            os.remove(os.path.join(cwd, name))
    peak_file = os.path.join(cwd, "peak-rss")
    start = time.perf_counter()
    status = subprocess.call(
        ["/usr/bin/time", "-f", "%M", "-o", peak_file, "bash", "-c", command],
        cwd=cwd,
        stdin=subprocess.DEVNULL,
    )
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed with status {status} in {cwd}: {command}")
    with open(peak_file) as f:
        return wall, int(f.read().split()[-1]) / 1024


def natjoin_rows(path):
    """Returns the columns and rows under the last "result(" header line.
    Bytes that are not UTF-8 (the 8-byte keys of hostile.py) pass through."""
    with open(path, errors="surrogateescape") as f:
        lines = f.read().split("\n")
    start = max(i for i, line in enumerate(lines) if line.startswith("result("))
    header = lines[start]
    cols = header[header.index("(") + 1 : -1].split(", ")
    rows = []
    for line in lines[start + 1 :]:
        if not line:
            break
        rows.append(line)
    return cols, rows


def csv_rows(path, cols):
    with open(path) as f:
        lines = [line.rstrip("\r") for line in f.read().split("\n") if line]
    if cols is None:
        return lines[0].split(","), lines[1:]
    return cols, lines


def canonical(cols, rows, order):
    """Returns the rows, columns put in `order`, sorted: a multiset to compare."""
    pick = [cols.index(c) for c in order]
    out = []
    for row in rows:
        fields = row.split(",")
        out.append(",".join(fields[i] for i in pick))
    out.sort()
    return out


def tool_dir(data, tool):
    return os.path.join(data, tool.replace(" ", "-").replace("+", "-"))


def case_tools(workload, n, peers, args):
    """Returns the tools of one case as (tool, shell command, output columns,
    runs) and the ones left out as (tool, why)."""
    natjoin = f"{shlex.quote(args.natjoin)} ../natjoin.txt out.txt"
    budgeted = f"natjoin {args.budget}"

    def wants(tool, name=None):
        listed = peers is None or tool in peers
        return listed and (not args.tools or (name or tool) in args.tools.split(","))

    tools = [("natjoin", natjoin, "natjoin")]
    if peers is not None and wants(BUDGETED, budgeted):
        tools.append((budgeted, f"NATJOIN_MEMORY={args.budget} {natjoin}", "bytes"))
    if peers is not None and wants(LEAST):
        tools.append((LEAST, f"NATJOIN_MEMORY=1M {natjoin}", "bytes"))
    if peers is not None and wants(FLOOR):
        tools.append((FLOOR, "cat ../natjoin.txt ../joined.txt > out.txt", "bytes"))
    duckdb_dir = args.duckdb.get() if workload == "join" and wants("duckdb") else None
    tools += [p for p in peer_commands(workload, duckdb_dir) if wants(p[0])]
    skipped = []
    if workload == "join" and wants("duckdb") and duckdb_dir is None:
        skipped.append(("duckdb", f"skipped ({args.duckdb.why})"))
    out = []
    for tool, command, cols in tools:
        # The tools that take well under a few seconds get more runs: their
        # medians move most with the load from other processes.
        fast = tool in FAST or tool.startswith("natjoin")
        reps = max(args.reps, args.fast_reps) if fast else args.reps
        if n >= BIG:
            reps = args.big_reps
        elif tool == "csvjoin" and n >= 1_000_000:
            reps = 0 if args.skip_csvkit_1m else args.slow_reps
            if args.skip_csvkit_1m:
                skipped.append((tool, "skipped (--skip-csvkit-1m)"))
        if reps > 0:
            out.append((tool, command, cols, reps))
    return out, skipped


def cut_joined(data):
    """Writes DATA/joined.txt: natjoin's output file past the copy of the
    input, what the floor writes after the input."""
    skip = os.path.getsize(os.path.join(data, "natjoin.txt"))
    with open(os.path.join(data, "natjoin", "out.txt"), "rb") as src:
        src.seek(skip)
        with open(os.path.join(data, "joined.txt"), "wb") as dst:
            shutil.copyfileobj(src, dst, 1 << 20)


def same_bytes(data, tool):
    """Returns whether the tool's output file is byte for byte natjoin's of
    the same round, and removes it: two outputs of a large case are never
    kept side by side for longer than this check."""
    out = os.path.join(tool_dir(data, tool), "out.txt")
    same = subprocess.call(["cmp", "-s", os.path.join(data, "natjoin", "out.txt"), out]) == 0
    os.remove(out)
    return same


def run_case(workload, n, label, peers, args):
    data = os.path.join(args.work, f"{workload}-{n}")
    if os.path.isdir(data):
        shutil.rmtree(data)
    tools, skipped = case_tools(workload, n, peers, args)
    print(f"# {label}: writing the data to {data}", file=sys.stderr, flush=True)
    names = gen.write(workload, n, data)
    with open(os.path.join(data, "query.sql"), "w") as f:
        f.write(sql_script(names))

    samples = {tool: [] for tool, _, _, _ in tools}
    differ = set()
    for rep in range(max(t[3] for t in tools)):
        for tool, command, cols, reps in tools:
            if rep >= reps:
                continue
            cwd = tool_dir(data, tool)
            os.makedirs(cwd, exist_ok=True)
            if tool == FLOOR and rep == 0:
                cut_joined(data)
            print(f"# {label}: {tool} run {rep + 1}", file=sys.stderr, flush=True)
            samples[tool].append(timed(command, cwd))
            if cols == "bytes" and not same_bytes(data, tool):
                differ.add(tool)

    natjoin_cols, rows = natjoin_rows(os.path.join(data, "natjoin", "out.txt"))
    expected = canonical(natjoin_cols, rows, natjoin_cols)
    del rows
    results = []
    for tool, _, cols, _ in tools:
        times = [s[0] for s in samples[tool]]
        peak = max(s[1] for s in samples[tool])
        if tool == "natjoin":
            same = f"{len(expected)} rows"
        elif cols == "bytes":
            same = "DIFFER (bytes)" if tool in differ else "same bytes"
        else:
            print(f"# {label}: comparing {tool}'s rows", file=sys.stderr, flush=True)
            peer_cols, peer_rows = csv_rows(os.path.join(tool_dir(data, tool), "out.csv"), cols)
            same = "same" if canonical(peer_cols, peer_rows, natjoin_cols) == expected else "DIFFER"
        results.append((tool, statistics.median(times), peak, len(times), same))
    return results, skipped


def run_hostile(label, n, args):
    """Runs one case of hostile keys and its random keys round-robin;
    returns [(tool, median time, peak RSS, runs, rows or check)], the
    hostile run first."""
    data = os.path.join(args.work, f"hostile-{n}")
    os.makedirs(data, exist_ok=True)
    inputs = {"collide": "collide.txt", "random": "random.txt"}
    for kind, name in inputs.items():
        path = os.path.join(data, name)
        if not os.path.isfile(path):
            print(f"# {label}: writing {path}", file=sys.stderr, flush=True)
            hostile.write(kind, n, path)
    natjoin = shlex.quote(args.natjoin)
    if label == "old-hash collisions":
        tools = [
            ("natjoin, colliding keys", f"{natjoin} ../collide.txt out.txt"),
            ("natjoin, random keys", f"{natjoin} ../random.txt out.txt"),
        ]
    else:
        one_hash = shlex.quote(args.one_hash)
        tools = [
            ("one_hash, one hash", f"{one_hash} ../random.txt out.txt"),
            ("one_hash, own hash", f"{one_hash} --own-hash ../random.txt out.txt"),
        ]
    reps = max(args.reps, args.fast_reps)
    samples = {tool: [] for tool, _ in tools}
    differ = False
    for rep in range(reps):
        for tool, command in tools:
            cwd = tool_dir(data, tool.replace(",", ""))
            os.makedirs(cwd, exist_ok=True)
            print(f"# {label}: {tool} run {rep + 1}", file=sys.stderr, flush=True)
            samples[tool].append(timed(command, cwd))
        if label != "old-hash collisions":
            outs = [os.path.join(tool_dir(data, t.replace(",", "")), "out.txt") for t, _ in tools]
            differ = differ or subprocess.call(["cmp", "-s"] + outs) != 0
    results = []
    for tool, _ in tools:
        _, rows = natjoin_rows(os.path.join(tool_dir(data, tool.replace(",", "")), "out.txt"))
        check = f"{len(rows)} rows"
        if tool == "one_hash, one hash":
            check += ", DIFFER (bytes)" if differ else ", same bytes"
        times = [t for t, _ in samples[tool]]
        peak = max(p for _, p in samples[tool])
        results.append((tool, statistics.median(times), peak, len(times), check))
    return results


def fmt_time(t):
    return f"{t:.3f} s" if t < 10 else f"{t:.1f} s"


def parse_args():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--natjoin", default=os.path.join(HERE, "..", "build-release", "natjoin"))
    parser.add_argument(
        "--one-hash", default=os.path.join(HERE, "..", "build-release", "one_hash")
    )
    parser.add_argument("--work", default=os.path.join(HERE, "..", "build-release", "bench"))
    parser.add_argument("--reps", type=int, default=5, help="runs of each tool (default 5)")
    parser.add_argument("--fast-reps", type=int, default=9, help="runs of natjoin and sort+join")
    parser.add_argument("--slow-reps", type=int, default=2, help="runs of csvjoin at N=1M")
    parser.add_argument(
        "--big-reps", type=int, default=5, help="runs of every tool at N=10M (default 5)"
    )
    parser.add_argument("--skip-csvkit-1m", action="store_true", help="no csvjoin at N=1M")
    parser.add_argument("--only", help="comma-separated labels, e.g. 'join N=100k'")
    parser.add_argument(
        "--tools",
        help="comma-separated peers to run beside natjoin, e.g. 'duckdb,natjoin 64M'",
    )
    parser.add_argument(
        "--budget",
        default="64M",
        help="NATJOIN_MEMORY of the budgeted natjoin run at N=10M (default 64M)",
    )
    parser.add_argument("--no-duckdb", action="store_true", help="no DuckDB, no npm install")
    args = parser.parse_args()
    try:
        args.budget_bytes = budget_bytes(args.budget)
    except argparse.ArgumentTypeError as e:
        parser.error(f"--budget: {e}")
    args.natjoin = os.path.abspath(args.natjoin)
    args.one_hash = os.path.abspath(args.one_hash)
    args.work = os.path.abspath(args.work)
    args.duckdb = DuckDB(args.work, not args.no_duckdb)
    return args


def main():
    args = parse_args()
    # The plain natjoin runs are the ones under the default budget.
    os.environ.pop("NATJOIN_MEMORY", None)

    table = [
        "| workload | tool | median time | peak RSS | runs | rows | natjoin / peer time |"
        " natjoin / peer RSS |",
        "|---|---|---|---|---|---|---|---|",
    ]
    medians = {}
    for workload, n, label, peers in CASES:
        if args.only and label not in args.only.split(","):
            continue
        results, skipped = run_case(workload, n, label, peers, args)
        nat_time, nat_peak = results[0][1], results[0][2]
        for tool, median, peak, runs, same in results:
            medians[(label, tool)] = (median, peak, same)
            ratio_t = "" if tool == "natjoin" else f"{nat_time / median:.3f}"
            ratio_m = "" if tool == "natjoin" else f"{nat_peak / peak:.2f}"
            table.append(
                f"| {label} | {tool} | {fmt_time(median)} | {peak:.1f} MiB | {runs} | {same} |"
                f" {ratio_t} | {ratio_m} |"
            )
        for tool, why in skipped:
            table.append(f"| {label} | {tool} | {why} | | | | | |")
        print("\n".join(table[-len(results) - len(skipped) :]), file=sys.stderr, flush=True)
    for label, n in HOSTILE:
        if args.only and label not in args.only.split(","):
            continue
        results = run_hostile(label, n, args)
        hostile_time = results[0][1]
        for tool, median, peak, runs, same in results:
            medians[(label, tool)] = (median, peak, same)
            ratio_t = "" if median == hostile_time else f"{hostile_time / median:.3f}"
            table.append(
                f"| {label} | {tool} | {fmt_time(median)} | {peak:.1f} MiB | {runs} | {same} |"
                f" {ratio_t} | |"
            )
        print("\n".join(table[-len(results) :]), file=sys.stderr, flush=True)

    print("\n".join(table))
    print()
    if args.duckdb.tried:
        if args.duckdb.folder:
            print(f"DuckDB: @duckdb/node-api {args.duckdb.version}, 2 threads, every field as text")
        else:
            print(f"DuckDB: skipped ({args.duckdb.why})")
    print("Targets (figures from this run's medians; printed, never enforced):")
    for line in target_lines(medians, args):
        print(line)


def target_lines(m, args):
    """Returns one line per target; a target whose figures this run did not
    measure says so."""
    out = []

    def have(*keys):
        return all(k in m for k in keys)

    def ratio(text, a, b, target, figure=0):
        """A line for m[a] / m[b] (time, or peak RSS with figure=1)."""
        if not have(a, b):
            return f"- {text}: not measured"
        r = m[a][figure] / m[b][figure]
        return f"- {text} = {r:.3f} (target <= {target}): {met(r <= target)}"

    tiny, small, big, huge = "join N=10k", "join N=100k", "join N=1M", "join N=10M"
    nat = lambda label: (label, "natjoin")
    out.append(ratio("N=10M: natjoin / floor time", nat(huge), (huge, FLOOR), 2.5))
    out.append(ratio("N=10M: natjoin / DuckDB time", nat(huge), (huge, "duckdb"), 0.35))
    out.append(ratio("N=10M: natjoin / sort+join time", nat(huge), (huge, "sort+join"), 0.35))
    out.append(ratio("N=1M: natjoin / sort+join time", nat(big), (big, "sort+join"), 0.3))
    out.append(ratio("N=10k: natjoin / floor time", nat(tiny), (tiny, FLOOR), 1.5))
    out.append(ratio("natjoin time(N=10M) / time(N=1M)", nat(huge), nat(big), 10))
    out += budget_lines(m, huge, f"natjoin {args.budget}", args.budget_bytes)
    out += least_lines(m, "join N=2M")
    # Earlier targets, printed when their figures were measured.
    if have(nat(big), (big, "sqlite3")):
        out.append(ratio("N=1M: natjoin / sqlite3 time", nat(big), (big, "sqlite3"), 0.1))
        out.append(ratio("N=1M: natjoin / sqlite3 peak RSS", nat(big), (big, "sqlite3"), 1, 1))
    if have(nat(big), nat(small)):
        out.append(ratio("natjoin time(N=1M) / time(N=100k)", nat(big), nat(small), 12))
    out.append(
        ratio(
            "old-hash collisions: time / the same join of random keys",
            ("old-hash collisions", "natjoin, colliding keys"),
            ("old-hash collisions", "natjoin, random keys"),
            1.5,
        )
    )
    out.append(
        ratio(
            "one hash for every key: time / the same join with natjoin's own hash",
            ("one hash for every key", "one_hash, one hash"),
            ("one hash for every key", "one_hash, own hash"),
            3,
        )
    )
    for label in ("cross 300x300", "chain N=100k"):
        if have(nat(label), (label, "sqlite3")):
            r = m[nat(label)][0] / m[(label, "sqlite3")][0]
            out.append(f"- {label}: natjoin / sqlite3 time = {r:.3f} (target < 1): {met(r < 1)}")
    return out


def least_lines(m, label):
    """Returns the lines of the run under the least memory budget: peak RSS
    within the budget and what comes on top, time within 5 times the run
    without a budget, the same output bytes."""
    if (label, LEAST) not in m or (label, "natjoin") not in m:
        return [f"- {label} under NATJOIN_MEMORY=1M: not measured"]
    time_l, peak_l, same = m[(label, LEAST)]
    time_n, peak_n, _ = m[(label, "natjoin")]
    limit = (LEAST_BYTES + ON_TOP) / 1024**2
    r = time_l / time_n
    return [
        f"- {label}, {LEAST}: peak RSS = {peak_l:.1f} MiB beside {peak_n:.1f} MiB without a"
        f" budget (target <= {limit:.0f} MiB): {met(peak_l <= limit)}",
        f"- {label}, {LEAST}: time = {fmt_time(time_l)} beside {fmt_time(time_n)} without a"
        f" budget, ratio {r:.3f} (target <= 5): {met(r <= 5)}",
        f"- {label}, {LEAST}: output the same bytes as without a budget:"
        f" {met(same == 'same bytes')}",
    ]


def budget_lines(m, label, tool, budget):
    """Returns the lines of the run under a memory budget: peak RSS within
    1.5 times the budget (96 MiB for 64M), time within 1.5 times the run
    without one, the same output bytes."""
    if (label, tool) not in m or (label, "natjoin") not in m:
        return [f"- N=10M under NATJOIN_MEMORY ({tool}): not measured"]
    time_b, peak_b, same = m[(label, tool)]
    limit = budget * 1.5 / 1024**2
    r = time_b / m[(label, "natjoin")][0]
    return [
        f"- N=10M, {tool}: peak RSS = {peak_b:.1f} MiB (target <= {limit:.0f} MiB):"
        f" {met(peak_b <= limit)}",
        f"- N=10M, {tool}: time / natjoin's without a budget = {r:.3f} (target <= 1.5):"
        f" {met(r <= 1.5)}",
        f"- N=10M, {tool}: output the same bytes as without a budget: {met(same == 'same bytes')}",
    ]


def met(ok):
    return "met" if ok else "MISSED"


if __name__ == "__main__":
    main()
