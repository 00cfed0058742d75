#ifndef NATJOIN_JOIN_JOIN_LIMITS_H_
#define NATJOIN_JOIN_JOIN_LIMITS_H_

#include <algorithm>
#include <cstdint>

// The least memory budget a run takes: below it the spill files' buffers
// alone would not fit, however few and small.
inline constexpr std::uint64_t kLeastMemory = std::uint64_t{1} << 20;

// The most threads a pass runs at once: beyond them, the threads wait on
// memory and on the output, which one thread at a time writes, more than
// they gain.
inline constexpr int kPassThreads = 6;

// What a join pass may take of the machine.
struct join_limits {
  // The bytes of rows a pass may hold in memory at once (kLeastMemory or
  // more): a relation that would take more is joined in parts through spill
  // files, whose buffers count against it too. Buffers of a few megabytes
  // for reading the input and writing the output come on top.
  std::uint64_t memory = UINT64_MAX;
  // The threads a pass may run at once (1 to kPassThreads); the output never
  // depends on it.
  int threads = 2;
  // The largest index of a relation a pass builds whole, and the most memory
  // each part of a relation joined in parts takes. Far beyond the caches, an
  // index is faster built and looked up a part at a time, even when it fits
  // in memory whole.
  std::uint64_t whole_index = std::uint64_t{192} << 20;
  // The largest relation file a pass sees where it lies, with a hash table
  // of its keys, instead of indexing it whole. Below it, laying the rows out
  // in groups costs more than the lookups it saves.
  std::uint64_t small_index = std::uint64_t{1} << 20;
  std::uint64_t part_index = std::uint64_t{32} << 20;
  // The memory the index of each partition takes, about, when a relation
  // beyond the whole index is held in memory as partitions that the
  // caches can hold while each is built and looked up.
  std::uint64_t partition_index = std::uint64_t{32} << 20;
  // The smallest file whose rows two threads read, half each, into such
  // partitions. Below it, starting a half costs more than it saves.
  std::uint64_t split_read = std::uint64_t{1} << 20;
  // The smallest pass (the working result's and the relation's files
  // together) that shares its work with a second thread. Below it, starting
  // the thread costs more than it saves.
  std::uint64_t two_threads = std::uint64_t{1} << 20;
};

// The shares of the memory that the engines' fit rules and steps take
// (see engine.h).
//
// The joined rows that the batch writer holds in memory, beside those it
// writes, take at most a kJoinedShare-th of the memory.
inline constexpr std::uint64_t kJoinedShare = 8;

// Returns the memory that the joined rows held by the batch writer may take
// of `memory`.
inline constexpr std::uint64_t joined_memory(std::uint64_t memory) {
  return memory / kJoinedShare;
}

// Returns the memory that one index of the whole relation may take: what the
// batch writer leaves of the memory, and no more than the whole index.
inline constexpr std::uint64_t whole_index_memory(const join_limits& limits) {
  return std::min(limits.memory - joined_memory(limits.memory), limits.whole_index);
}

// A relation joined as partitions held in memory takes what the batch
// writer leaves of the memory, and its file may take a
// kPartitionedTextShare-th of that: its text, room for it to grow, and the
// indexes made of it.
inline constexpr std::uint64_t kPartitionedTextShare = 3;

// Returns the memory that a relation joined as partitions may take of `memory`.
inline constexpr std::uint64_t partitioned_memory(std::uint64_t memory) {
  return memory - joined_memory(memory);
}

#endif  // NATJOIN_JOIN_JOIN_LIMITS_H_
