#include "join/hash_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Runs every step of the sort over `entries` on one thread, as a build does,
// the entries counted and spread in `parts` parts and the top bytes sorted
// in two runs split at top byte `split`, as that many threads would.
std::vector<std::uint64_t> radix_sorted(std::vector<std::uint64_t> entries, int parts,
                                        int split) {
  std::vector<std::uint64_t> buffer(entries.size());
  hash_sort sort;
  sort.entries = entries;
  sort.buffer = buffer;
  sort.parts = parts;
  for (int part = 0; part < parts; ++part) {
    count_top_bytes(sort, part);
  }
  place_buckets(sort);
  for (int part = 0; part < parts; ++part) {
    spread_by_top_byte(sort, part);
  }
  sort_buckets(sort, 0, split);
  sort_buckets(sort, split, 256);
  return entries;
}

// The sort orders entries by their high 32 bits and keeps the order of
// equal ones, whether a top byte holds none, a few or many entries: the
// low 32 bits number the entries as they came.
TEST(HashSort, SortsByHashKeepingTheOrderOfEqualHashes) {
  struct Case {
    const char* name;
    std::size_t entries;
    std::uint32_t top_bytes;  // how many top bytes the hashes spread over
    std::uint32_t hashes;     // how many distinct hashes under each top byte
  };
  const Case cases[] = {
      {"one entry", 1, 1, 1},
      {"a few per top byte, all distinct", 2000, 256, 1 << 24},
      {"a few per top byte, many equal", 3000, 256, 3},
      {"many under one top byte", 5000, 1, 1 << 24},
      {"many under one top byte, one hash", 500, 1, 1},
      {"top bytes of every size", 20000, 16, 40},
      {"more entries than are sorted whole", 70000, 256, 1 << 24},
  };
  std::mt19937_64 random(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint64_t> entries;
    for (std::uint32_t i = 0; i < c.entries; ++i) {
      // Skewed top bytes: some hold one entry, some hundreds.
      std::uint32_t top = static_cast<std::uint32_t>(random() % c.top_bytes);
      top = top * top / std::max<std::uint32_t>(1, c.top_bytes - 1);
      std::uint32_t low = static_cast<std::uint32_t>(random() % c.hashes) * 2654435761u;
      std::uint32_t hash = top << 24 | (low & 0xffffff);
      entries.push_back(hash_table::slot_for(hash, i));
    }
    std::vector<std::uint64_t> expected = entries;
    std::stable_sort(expected.begin(), expected.end(),
                     [](std::uint64_t a, std::uint64_t b) { return (a >> 32) < (b >> 32); });
    EXPECT_EQ(radix_sorted(entries, 1, 256), expected);
    EXPECT_EQ(radix_sorted(entries, 2, 3), expected);
    EXPECT_EQ(radix_sorted(entries, 4, 100), expected);
  }
}

}  // namespace
