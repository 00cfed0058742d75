/*
 * Divides a relation file's estimated index size by the memory allowed per partition to choose the
 * partition count.
 */
#include "join/partitions.h"

#include <algorithm>
#include <bit>

#include "join/relation_index.h"

std::size_t partition_count(std::uint64_t size, std::uint64_t part_memory, std::size_t least,
                            std::size_t most) {
  std::uint64_t wanted = index_bytes(size / 24, size) / std::max<std::uint64_t>(part_memory, 1) + 1;
  // Capping at `most` before rounding keeps bit_ceil's result representable; with bounds 1 and
  // 1024, a `wanted` of 5 gives 8.
  return std::clamp<std::size_t>(std::bit_ceil(std::min<std::uint64_t>(wanted, most)), least, most);
}
