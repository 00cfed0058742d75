#!/usr/bin/env python3
"""Writes the benchmark workloads: one natjoin input file and the same
relations as CSV files (with a header row, for sqlite3, Miller, csvkit and
DuckDB) and as bare rows (for coreutils sort + join).

Workloads:
  join   two relations of N rows sharing the key k: A(k, a1, a2) with every
         key once, B(k, b1, b2) with keys drawn at random, so a row of A
         matches one row of B on average.
  chain  three relations of N rows: A(k, a1, a2), B(k, m, b1), C(m, c1, c2),
         joined on k and then on m, about one match per row at each step.
  cross  two relations of N rows that share no column: A(a1, a2), B(b1, b2).

The rows are written as they are drawn, a chunk at a time, so that memory
stays small whatever N is (one array of N keys at most).

Usage: gen.py [--natjoin-only] WORKLOAD N OUTDIR
  --natjoin-only  write natjoin.txt alone, not the CSV files and bare rows
"""

import array
import os
import random
import sys

CHUNK = 65536


def shuffled(n, rng):
    """Returns 0..n-1 in the order rng.shuffle gives a list of them; an
    array of 8-byte integers holds them in a tenth of a list's memory."""
    keys = array.array("q", range(n))
    rng.shuffle(keys)
    return keys


# Each relation is (name, columns, rows), rows a generator of tuples. The
# generators draw from rng only while they are consumed, and the relations
# are written one after the other, so the draws come in the same order
# whatever the chunk size.
def join_relations(n, rng):
    def a():
        for i, k in enumerate(shuffled(n, rng)):
            yield (k, f"a{k * 7 % 1000003}", str(i))

    def b():
        for i in range(n):
            yield (rng.randrange(n), f"b{i}", str(i * 13 % 100003))

    return [("A", ["k", "a1", "a2"], a()), ("B", ["k", "b1", "b2"], b())]


def chain_relations(n, rng):
    def a():
        for i, k in enumerate(shuffled(n, rng)):
            yield (k, f"a{k * 7 % 1000003}", str(i))

    def b():
        for i, m in enumerate(shuffled(n, rng)):
            yield (rng.randrange(n), m, f"b{i}")

    def c():
        for i in range(n):
            yield (rng.randrange(n), f"c{i}", str(i * 11 % 100003))

    return [
        ("A", ["k", "a1", "a2"], a()),
        ("B", ["k", "m", "b1"], b()),
        ("C", ["m", "c1", "c2"], c()),
    ]


def cross_relations(n, rng):
    def a():
        for i in range(n):
            yield (f"a{i}", str(rng.randrange(1000)))

    def b():
        for i in range(n):
            yield (f"b{i}", str(rng.randrange(1000)))

    return [("A", ["a1", "a2"], a()), ("B", ["b1", "b2"], b())]


WORKLOADS = {"join": join_relations, "chain": chain_relations, "cross": cross_relations}


def chunks(rows):
    """Yields the rows' lines, CHUNK of them joined into one string each."""
    lines = []
    for r in rows:
        lines.append(",".join(map(str, r)))
        if len(lines) == CHUNK:
            yield "\n".join(lines) + "\n"
            lines = []
    if lines:
        yield "\n".join(lines) + "\n"


def write_block(name, cols, rows, outdir, natjoin, natjoin_only):
    """Writes one relation's rows to natjoin.txt (after its header line) and,
    unless natjoin_only, to NAME.csv and NAME.rows."""
    natjoin.write(f"{name}({', '.join(cols)})\n")
    files = []
    if not natjoin_only:
        files = [open(os.path.join(outdir, name + ext), "w") for ext in (".csv", ".rows")]
        files[0].write(",".join(cols) + "\n")
    empty = True
    for text in chunks(rows):
        empty = False
        for f in [natjoin] + files:
            f.write(text)
    if empty:
        # A relation without rows still ends with one line feed.
        for f in [natjoin] + files:
            f.write("\n")
    for f in files:
        f.close()


def write(workload, n, outdir, seed=1, natjoin_only=False):
    """Writes natjoin.txt and, unless natjoin_only, NAME.csv and NAME.rows
    for each relation into outdir; returns the relations' names."""
    rels = WORKLOADS[workload](n, random.Random(seed))
    os.makedirs(outdir, exist_ok=True)
    names = [name for name, _, _ in rels]
    with open(os.path.join(outdir, "natjoin.txt"), "w") as natjoin:
        natjoin.write(f"rels({','.join(names)})\n\n")
        for i, (name, cols, rows) in enumerate(rels):
            if i:
                natjoin.write("\n")
            write_block(name, cols, rows, outdir, natjoin, natjoin_only)
    return names


def main():
    args = sys.argv[1:]
    natjoin_only = args[:1] == ["--natjoin-only"]
    if natjoin_only:
        args = args[1:]
    if len(args) != 3 or args[0] not in WORKLOADS:
        sys.exit(__doc__)
    write(args[0], int(args[1]), args[2], natjoin_only=natjoin_only)


if __name__ == "__main__":
    main()
