#ifndef NATJOIN_JOIN_PARTITIONS_H_
#define NATJOIN_JOIN_PARTITIONS_H_

#include <cstddef>
#include <cstdint>

// Returns how many partitions the rows of a relation file of `size` bytes
// are split into, so that the index of each takes some `part_memory` bytes
// (rows of 24 bytes assumed): a power of two from `least` to `most`, both
// powers of two.
std::size_t partition_count(std::uint64_t size, std::uint64_t part_memory, std::size_t least,
                            std::size_t most);

// Returns the partition of a key hash among `partitions` (a power of two).
// The index files a hash by its high bits, so partitions go by the low ones.
inline std::size_t partition_of(std::uint32_t hash, std::size_t partitions) {
  return hash & (partitions - 1);
}

#endif  // NATJOIN_JOIN_PARTITIONS_H_
