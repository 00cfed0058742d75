#ifndef NATJOIN_JOIN_BATCH_SIZES_H_
#define NATJOIN_JOIN_BATCH_SIZES_H_

#include <cstddef>
#include <cstdint>

// How many lines a pass reads at a time where it handles each line on its
// own (a relation row appended to one working row, a row written to a spill
// file): a batch's views stay valid while the next line is not yet read.
inline constexpr std::size_t kLineBatch = 64;

// How many lines a pass reads at a time where it joins or hashes them by
// key, and the bytes it reads ahead to make such batches: the lookups of a
// large batch overlap their waits for memory.
inline constexpr std::size_t kKeyBatch = 16384;
inline constexpr std::size_t kReadAhead = std::size_t{1} << 20;

// The same for a file of fewer than kReadAhead bytes: the views of a
// batch's lines lie in memory the system hands out page by page as it is
// first written, and a small file read in batches of kKeyBatch would have
// it hand out pages for a view of every line. Its lookups gain nothing
// from the larger batch.
inline constexpr std::size_t kSmallKeyBatch = 2048;

// Returns the lines to read at a time by key from a file of `bytes` bytes.
inline std::size_t key_batch(std::uint64_t bytes) {
  return bytes < kReadAhead ? kSmallKeyBatch : kKeyBatch;
}

// The fewest rows of a batch that is hashed half on each thread: below it,
// handing half to the second thread costs more than it saves.
inline constexpr std::size_t kShareBatch = 1024;

// The most working rows that a natural join over partitions of a relation
// joins at a time, gathered from the batches read: every batch shared among
// threads ends with them waiting for its last chunk, and the partitions'
// indexes take far more memory than the rows gathered.
inline constexpr std::size_t kPartitionedBatch = 4 * kKeyBatch;

// The same for a natural join with one index of the whole relation: fewer,
// as the rows gathered weigh more beside an index of a relation that fits.
inline constexpr std::size_t kWholeIndexBatch = 2 * kKeyBatch;

// The rows of a batch that a thread takes at a time where several join it:
// a thread that has joined its chunk takes the next one, so that threads
// slowed down by the others keep no one waiting for long. A batch of fewer
// than two chunks is joined on one thread: waking a second costs more than
// it saves.
inline constexpr std::size_t kJoinChunk = 512;

// How many working rows have their matches written between two looks at
// whether a write has failed (one batch of lookups): a pass stops within
// this many rows of its first failed write, however many matches each has.
inline constexpr std::size_t kStopBatch = 64;

#endif  // NATJOIN_JOIN_BATCH_SIZES_H_
