#!/usr/bin/env python3
"""Writes the join inputs of the hostile-key cases: A(k, a1, a2) with N
distinct 8-byte keys and B(k, b1, b2) with the same keys in another order,
so that every row has exactly one match.

  collide  every key has one and the same value of the key hash that
           natjoin used before its hash was keyed (kept below as it was
           written then). Each of that hash's steps is invertible, so a
           key is found by running them backwards from a chosen result.
  random   keys of the same length and bytes, drawn at random: the same
           join without collisions, to compare with.

A key is 8 bytes other than a comma, a line feed, a carriage return, NUL
or Ctrl-Z, so that it is one field of one line on every platform.

Usage: hostile.py collide|random N OUTFILE
"""

import random
import sys

MASK = (1 << 64) - 1
FORBIDDEN = set(b",\n\r\x00\x1a")

# The old hash's constants.
FIELD_MULTIPLIER = 0x9FB21C651E98DF25
KEY_START = 0x9E3779B97F4A7C15
KEY_MULTIPLIER = 0xBF58476D1CE4E5B9
MIX1 = 0xFF51AFD7ED558CCD
MIX2 = 0xC4CEB9FE1A85EC53


def rotl(x, r):
    return ((x << r) | (x >> (64 - r))) & MASK


def old_field_hash(field):
    """The old hash of one field of exactly 8 bytes."""
    h = (len(field) + 1) * FIELD_MULTIPLIER & MASK
    word = int.from_bytes(field, "little")
    h = (h ^ word) * FIELD_MULTIPLIER & MASK
    return h ^ (h >> 29)


def old_key_hash(field):
    """The old key_hash of a key of one 8-byte field."""
    h = (rotl(KEY_START, 23) ^ old_field_hash(field)) * KEY_MULTIPLIER & MASK
    h ^= h >> 33
    h = h * MIX1 & MASK
    h ^= h >> 33
    h = h * MIX2 & MASK
    h ^= h >> 33
    return h >> 32


def inverse(odd):
    return pow(odd, -1, 1 << 64)


def undo_shift(h, s):
    """Returns x such that x ^ (x >> s) == h."""
    x = h
    for _ in range(64 // s):
        x = h ^ (x >> s)
    return x


def colliding_field(target, low):
    """Returns the 8-byte field whose old key hash is `target`, found from
    the 64-bit value (target << 32 | low) that the hash's steps end with;
    None when the field would hold a forbidden byte."""
    h = target << 32 | low
    h = undo_shift(h, 33) * inverse(MIX2) & MASK
    h = undo_shift(h, 33) * inverse(MIX1) & MASK
    h = undo_shift(h, 33) * inverse(KEY_MULTIPLIER) & MASK
    field_hash = h ^ rotl(KEY_START, 23)
    g = undo_shift(field_hash, 29) * inverse(FIELD_MULTIPLIER) & MASK
    word = g ^ (9 * FIELD_MULTIPLIER & MASK)
    field = word.to_bytes(8, "little")
    return None if FORBIDDEN & set(field) else field


def colliding_keys(n, rng):
    target = rng.getrandbits(32)
    keys, low = [], 0
    while len(keys) < n:
        field = colliding_field(target, low)
        low += 1
        if field is not None:
            keys.append(field)
    assert all(old_key_hash(k) == target for k in keys[:1000])
    return keys


def random_keys(n, rng):
    keys = set()
    while len(keys) < n:
        field = rng.getrandbits(64).to_bytes(8, "little")
        if not FORBIDDEN & set(field):
            keys.add(field)
    return list(keys)


def write(kind, n, path, seed=1):
    rng = random.Random(seed)
    keys = colliding_keys(n, rng) if kind == "collide" else random_keys(n, rng)
    rng.shuffle(keys)
    with open(path, "wb") as out:
        out.write(b"rels(A,B)\n\nA(k, a1, a2)\n")
        out.write(b"".join(k + b",a%d,%d\n" % (i * 7 % 1000003, i) for i, k in enumerate(keys)))
        rng.shuffle(keys)
        out.write(b"\nB(k, b1, b2)\n")
        out.write(b"".join(k + b",b%d,%d\n" % (i, i * 13 % 100003) for i, k in enumerate(keys)))


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("collide", "random"):
        sys.exit(__doc__)
    write(sys.argv[1], int(sys.argv[2]), sys.argv[3])


if __name__ == "__main__":
    main()
