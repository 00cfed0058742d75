#!/usr/bin/env python3
"""Runs natjoin and its peers (sqlite3, Miller, csvkit, coreutils sort + join)
on the workloads of gen.py, checks that every tool produced the same multiset
of joined rows as natjoin, and prints a table of median wall time, peak memory
(the largest max RSS of the process and its children) and natjoin / peer.

The runs of one workload go round-robin over the tools, so that load from
other processes on the machine falls on all of them alike.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

import gen

FAST = ("natjoin", "sort+join")

# (workload, N, label, the peers that run it: None for all of them). At
# N=10M only sort+join runs beside natjoin: the others take minutes each.
CASES = [
    ("join", 100_000, "join N=100k", None),
    ("join", 1_000_000, "join N=1M", None),
    ("join", 10_000_000, "join N=10M", FAST),
    ("chain", 100_000, "chain N=100k", None),
    ("cross", 300, "cross 300x300", None),
]


def sql_script(names):
    lines = [".mode csv", ".headers on"]
    lines += [f".import ../{n}.csv {n}" for n in names]
    lines += [".output out.csv", "SELECT * FROM " + " NATURAL JOIN ".join(names) + ";"]
    return "\n".join(lines) + "\n"


def peer_commands(workload):
    """Returns (tool, shell command, output columns) for each peer; None as
    the columns means the output starts with a header row."""
    c_sort = "LC_ALL=C sort -t, -k1,1"
    c_join = "LC_ALL=C join -t,"
    if workload == "join":
        return [
            ("sqlite3", "sqlite3 :memory: < ../query.sql", None),
            ("mlr join", "mlr --icsv --ocsv join -j k -f ../A.csv ../B.csv > out.csv", None),
            ("csvjoin", "csvjoin -I -c k ../A.csv ../B.csv > out.csv", None),
            (
                "sort+join",
                f"{c_join} <({c_sort} ../A.rows) <({c_sort} ../B.rows) > out.csv",
                ["k", "a1", "a2", "b1", "b2"],
            ),
        ]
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


def timed(command, cwd):
    """Runs a shell command; returns (wall seconds, peak RSS in MiB).

    The peak comes from /usr/bin/time: a process forked from this script
    would report this script's own peak, which a child keeps across exec."""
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
    """Returns the columns and rows under the last "result(" header line."""
    with open(path) as f:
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


def run_case(workload, n, label, peers, args):
    data = os.path.join(args.work, f"{workload}-{n}")
    if os.path.isdir(data):
        shutil.rmtree(data)
    print(f"# {label}: writing the data to {data}", file=sys.stderr, flush=True)
    names = gen.write(workload, n, data)
    with open(os.path.join(data, "query.sql"), "w") as f:
        f.write(sql_script(names))

    tools = [("natjoin", f"{args.natjoin} ../natjoin.txt out.txt", "natjoin")]
    tools += [p for p in peer_commands(workload) if peers is None or p[0] in peers]
    skipped = []
    reps = {}
    for tool, _, _ in tools:
        # The tools that take well under a few seconds get more runs: their
        # medians move most with the load from other processes.
        reps[tool] = max(args.reps, args.fast_reps) if tool in FAST else args.reps
        if tool == "csvjoin" and n >= 1_000_000:
            reps[tool] = 0 if args.skip_csvkit_1m else args.slow_reps
            if args.skip_csvkit_1m:
                skipped.append(tool)
    tools = [t for t in tools if reps[t[0]] > 0]

    samples = {tool: [] for tool, _, _ in tools}
    for rep in range(max(reps[t[0]] for t in tools)):
        for tool, command, _ in tools:
            if rep >= reps[tool]:
                continue
            cwd = os.path.join(data, tool.replace(" ", "-").replace("+", "-"))
            os.makedirs(cwd, exist_ok=True)
            print(f"# {label}: {tool} run {rep + 1}", file=sys.stderr, flush=True)
            samples[tool].append(timed(command, cwd))

    natjoin_cols, rows = natjoin_rows(os.path.join(data, "natjoin", "out.txt"))
    expected = canonical(natjoin_cols, rows, natjoin_cols)
    results = []
    for tool, _, cols in tools:
        times = [s[0] for s in samples[tool]]
        peak = max(s[1] for s in samples[tool])
        if tool == "natjoin":
            same = f"{len(expected)} rows"
        else:
            out = os.path.join(data, tool.replace(" ", "-").replace("+", "-"), "out.csv")
            peer_cols, peer_rows = csv_rows(out, cols)
            same = "same" if canonical(peer_cols, peer_rows, natjoin_cols) == expected else "DIFFER"
        results.append((tool, statistics.median(times), peak, len(times), same))
    return results, skipped


def fmt_time(t):
    return f"{t:.3f} s" if t < 10 else f"{t:.1f} s"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--natjoin", default=os.path.join(here, "..", "build-release", "natjoin"))
    parser.add_argument("--work", default=os.path.join(here, "..", "build-release", "bench"))
    parser.add_argument("--reps", type=int, default=5, help="runs of each tool (default 5)")
    parser.add_argument("--fast-reps", type=int, default=9, help="runs of natjoin and sort+join")
    parser.add_argument("--slow-reps", type=int, default=2, help="runs of csvjoin at N=1M")
    parser.add_argument("--skip-csvkit-1m", action="store_true", help="no csvjoin at N=1M")
    parser.add_argument("--only", help="comma-separated labels, e.g. 'join N=100k'")
    args = parser.parse_args()
    args.natjoin = os.path.abspath(args.natjoin)
    args.work = os.path.abspath(args.work)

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
            medians[(label, tool)] = (median, peak)
            ratio_t = "" if tool == "natjoin" else f"{nat_time / median:.3f}"
            ratio_m = "" if tool == "natjoin" else f"{nat_peak / peak:.2f}"
            table.append(
                f"| {label} | {tool} | {fmt_time(median)} | {peak:.1f} MiB | {runs} | {same} |"
                f" {ratio_t} | {ratio_m} |"
            )
        for tool in skipped:
            table.append(f"| {label} | {tool} | skipped (--skip-csvkit-1m) | | | | | |")
        print("\n".join(table[-len(results) - len(skipped) :]), file=sys.stderr, flush=True)

    print("\n".join(table))
    print()
    for line in target_lines(medians):
        print(line)


def target_lines(m):
    """Returns one line per target whose figures were measured."""
    out = []

    def have(*keys):
        return all(k in m for k in keys)

    big, small = "join N=1M", "join N=100k"
    if have((big, "natjoin"), (big, "sort+join")):
        r = m[(big, "natjoin")][0] / m[(big, "sort+join")][0]
        out.append(f"- N=1M: natjoin / sort+join time = {r:.3f} (target <= 0.5): {met(r <= 0.5)}")
    if have((big, "natjoin"), (big, "sqlite3")):
        r = m[(big, "natjoin")][0] / m[(big, "sqlite3")][0]
        out.append(f"- N=1M: natjoin / sqlite3 time = {r:.3f} (target <= 0.1): {met(r <= 0.1)}")
        r = m[(big, "natjoin")][1] / m[(big, "sqlite3")][1]
        out.append(f"- N=1M: natjoin / sqlite3 peak RSS = {r:.2f} (target <= 1): {met(r <= 1)}")
    if have((big, "natjoin"), (small, "natjoin")):
        r = m[(big, "natjoin")][0] / m[(small, "natjoin")][0]
        out.append(f"- natjoin time(N=1M) / time(N=100k) = {r:.1f} (target <= 12): {met(r <= 12)}")
    huge = "join N=10M"
    if have((huge, "natjoin"), (huge, "sort+join")):
        r = m[(huge, "natjoin")][0] / m[(huge, "sort+join")][0]
        out.append(f"- N=10M: natjoin / sort+join time = {r:.3f} (target <= 0.35): {met(r <= 0.35)}")
    if have((huge, "natjoin"), (big, "natjoin")):
        r = m[(huge, "natjoin")][0] / m[(big, "natjoin")][0]
        out.append(f"- natjoin time(N=10M) / time(N=1M) = {r:.1f} (target <= 10): {met(r <= 10)}")
    for label in ("cross 300x300", "chain N=100k"):
        if have((label, "natjoin"), (label, "sqlite3")):
            r = m[(label, "natjoin")][0] / m[(label, "sqlite3")][0]
            out.append(f"- {label}: natjoin / sqlite3 time = {r:.3f} (target < 1): {met(r < 1)}")
    return out


def met(ok):
    return "met" if ok else "MISSED"


if __name__ == "__main__":
    main()
