#ifndef NATJOIN_JOIN_JOIN_LIMITS_H_
#define NATJOIN_JOIN_JOIN_LIMITS_H_

#include <cstdint>

// The least memory budget a run takes: below it the spill files' buffers
// alone would not fit, however few and small.
inline constexpr std::uint64_t kLeastMemory = std::uint64_t{1} << 20;

// What a join pass may take of the machine.
struct join_limits {
  // The bytes of rows a pass may hold in memory at once (kLeastMemory or
  // more): a relation that would take more is joined in parts through spill
  // files, whose buffers count against it too. Buffers of a few megabytes
  // for reading the input and writing the output come on top.
  std::uint64_t memory = UINT64_MAX;
  // The threads a pass may run at once (1 or 2); the output never depends on it.
  int threads = 2;
  // The largest index of a relation a pass builds whole, and the most memory
  // each part of a relation joined in parts takes. Far beyond the caches, an
  // index is faster built and looked up a part at a time, even when it fits
  // in memory whole.
  std::uint64_t whole_index = std::uint64_t{192} << 20;
  std::uint64_t part_index = std::uint64_t{32} << 20;
  // The memory the index of each partition takes, about, when a relation
  // beyond the whole index is held in memory as partitions that the
  // caches can hold while each is built and looked up.
  std::uint64_t partition_index = std::uint64_t{32} << 20;
  // The smallest file whose rows two threads read, half each, into such
  // partitions. Below it, starting a half costs more than it saves.
  std::uint64_t split_read = std::uint64_t{1} << 20;
};

#endif  // NATJOIN_JOIN_JOIN_LIMITS_H_
