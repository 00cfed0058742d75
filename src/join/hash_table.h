#ifndef NATJOIN_JOIN_HASH_TABLE_H_
#define NATJOIN_JOIN_HASH_TABLE_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "join/large_array.h"

// An open-addressing hash table with linear probing, from a key hash to
// where its group of rows starts. A used slot holds the hash in its high 32
// bits and the group's start, counted in 8-byte words, in its low 32 bits;
// 0 is a free slot. A hash is looked for from the slot its top bits give, so
// that slots of increasing hashes follow each other. The hashes are put in
// in increasing order, each in the first free slot from its home on, past
// the end of the table's power of two where need be (never wrapping round
// to its start): from any home on, the slots up to the first free one then
// hold increasing hashes, and a lookup finds its hash among them by
// doubling its steps, then halving, whatever the hashes.
struct hash_table {
  large_array<std::uint64_t> slots;
  std::size_t capacity = 16;  // the power of two
  int shift = 32;

  static std::uint32_t hash_of(std::uint64_t slot) {
    return static_cast<std::uint32_t>(slot >> 32);
  }
  static std::uint32_t word_of(std::uint64_t slot) { return static_cast<std::uint32_t>(slot); }
  static std::uint64_t slot_for(std::uint32_t hash, std::uint64_t word) {
    return (std::uint64_t{hash} << 32) | word;
  }

  // Sets the power of two that the homes of `distinct` hashes lie in,
  // leaving the slots as they are.
  void plan(std::size_t distinct) {
    capacity = std::bit_ceil(std::max<std::size_t>(16, distinct + distinct / 2));
    shift = 32 - std::countr_zero(capacity);
  }

  // Returns the slot past the one that the last hash of `entries` (sorted,
  // the hash in the high 32 bits of each) goes to, when the first goes to
  // slot `from` or later; `from` when there are none. Reads the plan only.
  std::size_t end_of(std::span<const std::uint64_t> entries, std::size_t from) const {
    std::size_t end = from;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i == 0 || hash_of(entries[i]) != hash_of(entries[i - 1])) {
        end = std::max(end, home(hash_of(entries[i]))) + 1;
      }
    }
    return end;
  }

  // Returns the slots of a table whose hashes end at slot `end` (see
  // end_of): the power of two, or to `end`, and a free slot after the last.
  std::size_t size_to(std::size_t end) const { return std::max(capacity, end) + 1; }

  std::size_t home(std::uint32_t hash) const { return slot_home(hash, shift); }

  // Returns the slot that holds `hash`, else the slot where a lookup of it
  // ends: a free one (where it would go) or one of a higher hash.
  std::size_t find(std::uint32_t hash) const {
    return find_slot(slots.data(), slots.size() - 1, shift, hash);
  }

  // Returns the slot a lookup of `hash` starts from in a table of `shift`.
  static std::size_t slot_home(std::uint32_t hash, int shift) {
    return shift == 32 ? 0 : hash >> shift;
  }

  // find for the slots at `slots`, of which `last` is the last (a free
  // one), homed by `shift`: for lookups that hold the table's values apart
  // from the table.
  static std::size_t find_slot(const std::uint64_t* slots, std::size_t last, int shift,
                               std::uint32_t hash) {
    auto reached = [&](std::size_t s) { return slots[s] == 0 || hash_of(slots[s]) >= hash; };
    std::size_t low = slot_home(hash, shift);
    if (reached(low)) {
      return low;
    }
    // slots[low] is below `hash`: steps of 1, 2, 4, ... to a slot reached
    // (the last slot is free), then halving between the two.
    std::size_t high = low + 1;
    for (std::size_t step = 2; high < last && !reached(high); step *= 2) {
      low = high;
      high = std::min(low + step, last);
    }
    while (high - low > 1) {
      std::size_t mid = low + (high - low) / 2;
      if (reached(mid)) {
        high = mid;
      } else {
        low = mid;
      }
    }
    return high;
  }

  // Returns the start of the group of `hash` in bytes; 0 when it has none.
  std::uint64_t group_of(std::uint32_t hash) const {
    std::uint64_t slot = slots[find(hash)];
    return slot != 0 && hash_of(slot) == hash ? std::uint64_t{word_of(slot)} * 8 : 0;
  }
};

// The most parts that a hash_sort's first steps share the entries in.
constexpr int kMostSortParts = 8;

// A radix sort of `entries` by their high 32 bits, stably, in steps that
// up to kMostSortParts threads can share: count_top_bytes of each of
// `parts` parts, then place_buckets, then spread_by_top_byte of each part
// into `buffer` (as large), then sort_buckets of runs of top bytes, each
// small enough to stay in cache, by the other three bytes, lowest first,
// back into `entries`. Part p holds the entries [p * n / parts,
// (p + 1) * n / parts).
struct hash_sort {
  std::span<std::uint64_t> entries;
  std::span<std::uint64_t> buffer;
  int parts = 1;
  std::size_t counts[kMostSortParts][256] = {};  // of each top byte in each part
  std::size_t starts[257] = {};                  // where the entries of each top byte go
};

// Counts the top bytes of part `part` of the entries; touches nothing else.
void count_top_bytes(hash_sort& sort, int part);

// Sets where the entries of each top byte go, from the counts of every part.
void place_buckets(hash_sort& sort);

// Moves part `part` of the entries to their places in the buffer by top
// byte, those of lower parts of each top byte first.
void spread_by_top_byte(hash_sort& sort, int part);

// Sorts the entries of top bytes [from, to), spread into the buffer, by
// their other three bytes back into `entries`; leaves other top bytes alone.
void sort_buckets(hash_sort& sort, int from, int to);

#endif  // NATJOIN_JOIN_HASH_TABLE_H_
