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

// Up to this many entries of one top byte are sorted by insertion: three
// counting passes over 256 bytes each cost more than the moves.
constexpr std::size_t kFewEntries = 48;

// Sorts entries[begin, end) into to[begin, end) by their high 32 bits,
// keeping the order of entries with equal ones, as the counting passes do.
void insertion_sort(std::span<const std::uint64_t> entries, std::span<std::uint64_t> to,
                    std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    const std::uint64_t entry = entries[i];
    std::size_t j = i;
    for (; j > begin && (to[j - 1] >> 32) > (entry >> 32); --j) {
      to[j] = to[j - 1];
    }
    to[j] = entry;
  }
}

}  // namespace

namespace {

// Returns the entries of half `half` of the sort: [0, n / 2) or [n / 2, n).
std::pair<std::size_t, std::size_t> half_of(const hash_sort& sort, int half) {
  const std::size_t n = sort.entries.size();
  return half == 0 ? std::pair<std::size_t, std::size_t>{0, n / 2} : std::pair{n / 2, n};
}

}  // namespace

void count_top_bytes(hash_sort& sort, int half) {
  auto [begin, end] = half_of(sort, half);
  std::size_t* counts = sort.counts[half];
  std::fill_n(counts, 256, 0);
  for (std::size_t i = begin; i < end; ++i) {
    ++counts[sort.entries[i] >> 56];
  }
}

void place_buckets(hash_sort& sort) {
  sort.starts[0] = 0;
  for (int b = 0; b < 256; ++b) {
    sort.starts[b + 1] = sort.starts[b] + sort.counts[0][b] + sort.counts[1][b];
  }
}

void spread_by_top_byte(hash_sort& sort, int half) {
  std::size_t at[256];
  for (int b = 0; b < 256; ++b) {
    at[b] = sort.starts[b] + (half == 0 ? 0 : sort.counts[0][b]);
  }
  auto [begin, end] = half_of(sort, half);
  for (std::size_t i = begin; i < end; ++i) {
    sort.buffer[at[sort.entries[i] >> 56]++] = sort.entries[i];
  }
}

void sort_buckets(hash_sort& sort, int from, int to) {
  for (int b = from; b < to; ++b) {
    const std::size_t begin = sort.starts[b];
    const std::size_t end = sort.starts[b + 1];
    if (end - begin <= kFewEntries) {
      insertion_sort(sort.buffer, sort.entries, begin, end);
      continue;
    }
    counting_sort_by_byte(sort.buffer, sort.entries, begin, end, 32);
    counting_sort_by_byte(sort.entries, sort.buffer, begin, end, 40);
    counting_sort_by_byte(sort.buffer, sort.entries, begin, end, 48);
  }
}
