#include "join/hash_table.h"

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

void radix_sort_by_hash(std::span<std::uint64_t> entries, std::span<std::uint64_t> buffer) {
  counting_sort_by_byte(entries, buffer, 0, entries.size(), 56);
  std::size_t begin = 0;
  while (begin < buffer.size()) {
    std::size_t end = begin;
    while (end < buffer.size() && buffer[end] >> 56 == buffer[begin] >> 56) {
      ++end;
    }
    counting_sort_by_byte(buffer, entries, begin, end, 32);
    counting_sort_by_byte(entries, buffer, begin, end, 40);
    counting_sort_by_byte(buffer, entries, begin, end, 48);
    begin = end;
  }
}
