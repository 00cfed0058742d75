#ifndef NATJOIN_JOIN_PARTITION_READING_H_
#define NATJOIN_JOIN_PARTITION_READING_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/scratch.h"
#include "join/batch_sizes.h"
#include "join/engine_pass.h"
#include "join/file_halves.h"
#include "join/fit.h"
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
  std::size_t read_ahead = kReadAhead;  // the bytes its reader reads ahead at a time
  bool ended = false;                   // the rows ended (at an empty line) within its range
  bool fits = true;
};

// The relation file as threads read it, a part each where it is split:
// relation[0 .. read), in file order, the rows of the first `counted` of
// them the relation's (those after a part whose rows ended are not).
struct read_sides {
  relation_half relation[kMostFileParts];
  int read = 1;
  int counted = 1;
};

// Reads the rows of the relation file of `pass` into `sides`, by the
// partition of their key hash among `partitions`. On more than one thread
// a file of at least `limits.split_read` bytes is read in parts, one on
// each thread, the parts joined where they meet. Ends with fit::too_large
// as soon as the rows and their indexes would take more than the memory
// the batch writer leaves. Shares its work with the pass's worker.
fit_result read_partitions(const engine_pass& pass, std::size_t partitions, read_sides& sides);

#endif  // NATJOIN_JOIN_PARTITION_READING_H_
