#include "join/hash_table.h"

#include <utility>

namespace {

// Sorts entries[begin, end) into to[begin, end) by the byte at bit `shift`,
// keeping the order of entries with equal bytes (one pass of a radix sort).
void counting_sort_by_byte(std::span<const std::uint64_t> entries, std::span<std::uint64_t> to,
                           std::size_t begin, std::size_t end, int shift) {
  std::size_t starts[257] = {};
  for (std::size_t i = begin; i < end; ++i) {
    ++starts[((entries[i] >> shift) & 0xff) + 1];
  }
  starts[0] = begin;
  for (int b = 0; b < 256; ++b) {
    starts[b + 1] += starts[b];
  }
  for (std::size_t i = begin; i < end; ++i) {
    to[starts[(entries[i] >> shift) & 0xff]++] = entries[i];
  }
}

}  // namespace

namespace {

// Returns the entries of part `part` of the sort.
std::pair<std::size_t, std::size_t> part_of(const hash_sort& sort, int part) {
  const std::size_t n = sort.entries.size();
  const auto parts = static_cast<std::size_t>(sort.parts);
  const auto p = static_cast<std::size_t>(part);
  return {p * n / parts, (p + 1) * n / parts};
}

}  // namespace

void count_top_bytes(hash_sort& sort, int part) {
  auto [begin, end] = part_of(sort, part);
  std::size_t* counts = sort.counts[part];
  std::fill_n(counts, 256, 0);
  for (std::size_t i = begin; i < end; ++i) {
    ++counts[sort.entries[i] >> 56];
  }
}

void place_buckets(hash_sort& sort) {
  sort.starts[0] = 0;
  for (int b = 0; b < 256; ++b) {
    std::size_t count = 0;
    for (int p = 0; p < sort.parts; ++p) {
      count += sort.counts[p][b];
    }
    sort.starts[b + 1] = sort.starts[b] + count;
  }
}

void spread_by_top_byte(hash_sort& sort, int part) {
  std::size_t at[256];
  for (int b = 0; b < 256; ++b) {
    at[b] = sort.starts[b];
    for (int p = 0; p < part; ++p) {
      at[b] += sort.counts[p][b];
    }
  }
  auto [begin, end] = part_of(sort, part);
  for (std::size_t i = begin; i < end; ++i) {
    sort.buffer[at[sort.entries[i] >> 56]++] = sort.entries[i];
  }
}

void sort_buckets(hash_sort& sort, int from, int to) {
  for (int b = from; b < to; ++b) {
    const std::size_t begin = sort.starts[b];
    const std::size_t end = sort.starts[b + 1];
    counting_sort_by_byte(sort.buffer, sort.entries, begin, end, 32);
    counting_sort_by_byte(sort.entries, sort.buffer, begin, end, 40);
    counting_sort_by_byte(sort.buffer, sort.entries, begin, end, 48);
  }
}
