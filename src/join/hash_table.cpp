#include "join/hash_table.h"

#include <algorithm>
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

// Runs of top bytes with this many entries or more, and at most kWholeRun,
// are sorted whole, not a top byte at a time: the passes over 256 counts
// for each top byte would cost more than the entries themselves. Up to
// kWholeRun, both arrays of the run (1 MiB together) stay in the
// processor's larger caches, as one top byte's entries do in a large sort.
constexpr std::size_t kLeastRun = 2048;
constexpr std::size_t kWholeRun = std::size_t{1} << 16;

// The bits of a digit when a run is sorted whole: two digits cover the
// three bytes under the top one.
constexpr int kRunDigit = 12;

// Sorts entries[begin, end) into to[begin, end) by the kRunDigit bits at
// bit `shift`, keeping the order of entries with equal digits; at most
// kWholeRun entries.
void counting_sort_by_digit(std::span<const std::uint64_t> entries, std::span<std::uint64_t> to,
                            std::size_t begin, std::size_t end, int shift) {
  constexpr std::uint64_t kMask = (std::uint64_t{1} << kRunDigit) - 1;
  std::uint32_t starts[(1 << kRunDigit) + 1] = {};
  for (std::size_t i = begin; i < end; ++i) {
    ++starts[((entries[i] >> shift) & kMask) + 1];
  }
  for (std::size_t d = 0; d < kMask + 1; ++d) {
    starts[d + 1] += starts[d];
  }
  for (std::size_t i = begin; i < end; ++i) {
    to[begin + starts[(entries[i] >> shift) & kMask]++] = entries[i];
  }
}

// Sorts the entries of top bytes [from, to), spread into the buffer, back
// into `entries`, all at once: by the low and the high 12 of the three bytes
// under the top one, then back to the places of their top bytes.
void sort_run(hash_sort& sort, int from, int to) {
  const std::size_t begin = sort.starts[from];
  const std::size_t end = sort.starts[to];
  counting_sort_by_digit(sort.buffer, sort.entries, begin, end, 32);
  counting_sort_by_digit(sort.entries, sort.buffer, begin, end, 32 + kRunDigit);
  std::size_t at[256];
  std::copy_n(sort.starts, 256, at);
  for (std::size_t i = begin; i < end; ++i) {
    sort.entries[at[sort.buffer[i] >> 56]++] = sort.buffer[i];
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
  const std::size_t run = sort.starts[to] - sort.starts[from];
  if (run >= kLeastRun && run <= kWholeRun) {
    sort_run(sort, from, to);
    return;
  }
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
