#ifndef NATJOIN_JOIN_PARTITION_READING_H_
#define NATJOIN_JOIN_PARTITION_READING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/scratch.h"
#include "join/engine_pass.h"
#include "join/file_halves.h"
#include "join/fit.h"
#include "join/join_keys.h"
#include "join/join_limits.h"
#include "join/large_array.h"
#include "join/relation_index.h"
#include "platform/side_thread.h"

// The relation rows of one partition as they are read: their text, each
// row followed by a line feed, and each row's length and key hash.
struct part_rows {
  large_array<char> text;
  large_array<row_mark> marks;
};

// The relation rows one thread read, by partition, and how its reading
// stopped.
struct relation_half {
  std::vector<part_rows> parts;
  bool ended = false;  // the rows ended (at an empty line) within its range
  bool fits = true;
};

// The working rows filed by partition: for each, in order, its key hash in
// the high 32 bits and its position among the working rows (see
// working_half) in the low 32.
using filed_keys = std::vector<large_array<std::uint64_t>>;

// The working rows one thread read, filed by partition, and how its
// reading stopped.
struct working_half {
  filed_keys filed;
  half_ends ends;
  bool fits = true;
  // The position among all working rows of the first row filed here; the
  // positions filed count from it.
  std::uint64_t start = 0;
};

// Both files as two threads read them, half each where they are split.
struct read_sides {
  relation_half relation[2];
  working_half working[2];
  bool relation_both = false;  // the relation's second half counts
  bool working_both = false;   // the working rows' second half counts
  std::uint64_t count = 0;     // the working rows taken
};

// Reads the relation file of `pass` and the working rows of its working
// file (as working_rows takes them) into `sides`, by the partition of their
// key hash among `partitions`. On two threads each file of at least
// `limits.split_read` bytes is read half on each, the halves joined where
// they meet. Ends with fit::too_large as soon as the relation rows and
// their indexes would take more than three quarters of the memory, or the
// working rows more than a quarter at kWorkingKeyBytes a row. Shares its
// work with the pass's worker.
fit_result read_partitions(const engine_pass& pass, std::size_t partitions, read_sides& sides);

#endif  // NATJOIN_JOIN_PARTITION_READING_H_
