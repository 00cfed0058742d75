#!/usr/bin/env python3
"""Writes the benchmark workloads: one natjoin input file and the same
relations as CSV files (with a header row, for sqlite3, Miller and csvkit)
and as bare rows (for coreutils sort + join).

Workloads:
  join   two relations of N rows sharing the key k: A(k, a1, a2) with every
         key once, B(k, b1, b2) with keys drawn at random, so a row of A
         matches one row of B on average.
  chain  three relations of N rows: A(k, a1, a2), B(k, m, b1), C(m, c1, c2),
         joined on k and then on m, about one match per row at each step.
  cross  two relations of N rows that share no column: A(a1, a2), B(b1, b2).

Usage: gen.py WORKLOAD N OUTDIR
"""

import os
import random
import sys


def join_relations(n, rng):
    keys = list(range(n))
    rng.shuffle(keys)
    a = [(k, f"a{k * 7 % 1000003}", str(i)) for i, k in enumerate(keys)]
    b = [(rng.randrange(n), f"b{i}", str(i * 13 % 100003)) for i in range(n)]
    return [("A", ["k", "a1", "a2"], a), ("B", ["k", "b1", "b2"], b)]


def chain_relations(n, rng):
    keys = list(range(n))
    rng.shuffle(keys)
    a = [(k, f"a{k * 7 % 1000003}", str(i)) for i, k in enumerate(keys)]
    ms = list(range(n))
    rng.shuffle(ms)
    b = [(rng.randrange(n), m, f"b{i}") for i, m in enumerate(ms)]
    c = [(rng.randrange(n), f"c{i}", str(i * 11 % 100003)) for i in range(n)]
    return [
        ("A", ["k", "a1", "a2"], a),
        ("B", ["k", "m", "b1"], b),
        ("C", ["m", "c1", "c2"], c),
    ]


def cross_relations(n, rng):
    a = [(f"a{i}", str(rng.randrange(1000))) for i in range(n)]
    b = [(f"b{i}", str(rng.randrange(1000))) for i in range(n)]
    return [("A", ["a1", "a2"], a), ("B", ["b1", "b2"], b)]


WORKLOADS = {"join": join_relations, "chain": chain_relations, "cross": cross_relations}


def write(workload, n, outdir, seed=1):
    """Writes natjoin.txt, NAME.csv and NAME.rows for each relation into
    outdir; returns the relations' names."""
    rels = WORKLOADS[workload](n, random.Random(seed))
    os.makedirs(outdir, exist_ok=True)
    blocks = []
    for name, cols, rows in rels:
        lines = [",".join(map(str, r)) for r in rows]
        body = "\n".join(lines) + "\n"
        with open(os.path.join(outdir, name + ".csv"), "w") as f:
            f.write(",".join(cols) + "\n" + body)
        with open(os.path.join(outdir, name + ".rows"), "w") as f:
            f.write(body)
        blocks.append(f"{name}({', '.join(cols)})\n" + body)
    names = [name for name, _, _ in rels]
    with open(os.path.join(outdir, "natjoin.txt"), "w") as f:
        f.write(f"rels({','.join(names)})\n\n" + "\n".join(blocks))
    return names


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in WORKLOADS:
        sys.exit(__doc__)
    write(sys.argv[1], int(sys.argv[2]), sys.argv[3])


if __name__ == "__main__":
    main()
