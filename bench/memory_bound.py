#!/usr/bin/env python3
"""Prints natjoin's peak memory on inputs whose memory the budget alone does
not bound, beside the bound it keeps: the budget, plus the 12 MiB of
buffers on top of it, plus twice the longest line read or written.

  one key xN     A(k, a) and B(k, b) with N rows each, all of one key:
                 every row of A joins every row of B (N * N joined rows
                 from one batch of working rows).
  key field M    one row on each side whose key is M MiB long.

Each case runs under NATJOIN_MEMORY=1M and 16M (--budgets), --reps times
(the peak is the largest, the time the median), and once without a
budget: the budgeted output files must be byte for byte the unbudgeted one
(cmp).

Usage: memory_bound.py [--natjoin PATH] [--work DIR] [--repeats 10000,20000]
                       [--field-mib 200] [--budgets 1M,16M] [--reps 3]
"""

import argparse
import os
import shlex
import shutil
import statistics
import subprocess
import sys

from bench import ON_TOP, budget_bytes, fmt_time, timed

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1024**2


def write_one_key(path, key, rows):
    """Writes A(k, a) and B(k, b) of `rows` rows each, all with key `key`;
    returns the length of the longest line, its line feed counted."""
    with open(path, "wb") as out:
        out.write(b"rels(A,B)\n\nA(k, a)\n")
        out.write(b"".join(b"%s,a%d\n" % (key, i) for i in range(rows)))
        out.write(b"\nB(k, b)\n")
        out.write(b"".join(b"%s,b%d\n" % (key, i) for i in range(rows)))
    return len(b"%s,a%d,b%d\n" % (key, rows - 1, rows - 1))


def run_case(label, path, longest, args):
    """Runs one input without a budget and under each budget; returns the
    rows of the table for it."""
    data = os.path.dirname(path)
    natjoin = shlex.quote(args.natjoin)
    command = f"{natjoin} ../{os.path.basename(path)} out.txt"
    plain = os.path.join(data, "plain")
    os.makedirs(plain, exist_ok=True)
    print(f"# {label}: without a budget", file=sys.stderr, flush=True)
    timed(f"env -u NATJOIN_MEMORY {command}", plain)
    rows = []
    for budget in args.budgets.split(","):
        cwd = os.path.join(data, budget)
        os.makedirs(cwd, exist_ok=True)
        samples = []
        for rep in range(args.reps):
            print(f"# {label}: NATJOIN_MEMORY={budget} run {rep + 1}", file=sys.stderr, flush=True)
            samples.append(timed(f"NATJOIN_MEMORY={budget} {command}", cwd))
        peak = max(p for _, p in samples)
        bound = (budget_bytes(budget) + ON_TOP + 2 * longest) / MIB
        same = subprocess.call(["cmp", "-s", f"{plain}/out.txt", f"{cwd}/out.txt"]) == 0
        rows.append(
            f"| {label} | {budget} | {fmt_time(statistics.median(t for t, _ in samples))} |"
            f" {peak:.1f} MiB | {bound:.1f} MiB | {'yes' if peak <= bound else 'NO'} |"
            f" {'same bytes' if same else 'DIFFER (bytes)'} |"
        )
        shutil.rmtree(cwd)
    shutil.rmtree(plain)
    return rows


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--natjoin", default=os.path.join(HERE, "..", "build-release", "natjoin"))
    parser.add_argument("--work", default=os.path.join(HERE, "..", "build-release", "bench"))
    parser.add_argument("--repeats", default="10000,20000", help="rows of the one key, each side")
    parser.add_argument("--field-mib", type=int, default=200, help="MiB of the long key field")
    parser.add_argument("--budgets", default="1M,16M")
    parser.add_argument("--reps", type=int, default=3)
    args = parser.parse_args()
    args.natjoin = os.path.abspath(args.natjoin)
    work = os.path.join(os.path.abspath(args.work), "memory-bound")
    table = [
        "| case | NATJOIN_MEMORY | median time | peak RSS | bound | within | output |",
        "|---|---|---|---|---|---|---|",
    ]
    cases = [(f"one key x{int(n):,}", b"key", int(n)) for n in args.repeats.split(",") if n]
    if args.field_mib > 0:
        cases.append((f"key field {args.field_mib} MiB", b"k" * (args.field_mib * MIB), 1))
    for label, key, rows in cases:
        data = os.path.join(work, label.replace(" ", "-").replace(",", ""))
        os.makedirs(data, exist_ok=True)
        path = os.path.join(data, "in.txt")
        longest = write_one_key(path, key, rows)
        table += run_case(label, path, longest, args)
        print("\n".join(table[-len(args.budgets.split(",")) :]), file=sys.stderr, flush=True)
        shutil.rmtree(data)
    print("\n".join(table))


if __name__ == "__main__":
    main()
