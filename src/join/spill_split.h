#ifndef NATJOIN_JOIN_SPILL_SPLIT_H_
#define NATJOIN_JOIN_SPILL_SPLIT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/tagged_row.h"
#include "io/line_reader.h"
#include "io/line_writer.h"
#include "io/result.h"
#include "io/scratch.h"
#include "join/engine_pass.h"
#include "join/join_keys.h"
#include "join/share_steps.h"
#include "join/spill_parts.h"
#include "join/working_rows.h"

// The split of the two sides of a pass joined in parts into the spill files
// of their partitions (see spill_parts.h): each batch of rows of either side
// handed out in two steps of shares (see share_steps.h), a share of its rows
// each to hash their keys, then a share of the partitions each to write
// their rows, in order. Both sides may be split at once, the threads that
// serve the steps taking shares of either.

// What the split of a relation file into partitions reads and how: the
// file, its keys, the memory of a chunk's index, the steps its batches are
// handed out in, and the bytes read at a time (the more, the larger a
// batch, and the less handing its shares out costs).
struct relation_split {
  scratch_files& scratch;
  const relation_facts& relation;
  const join_keys& keys;
  std::uint64_t chunk_memory = 0;
  share_steps& steps;
  std::size_t read_ahead = kReadBuffer;
};

// Splits the rows of the relation file into `parts` (at most 256) by the
// hash of their key, each partition's rows in file order; tells `tell`,
// when set, before each batch. Makes the spill files on this thread. Leaves
// split.steps to be stopped.
result split_relation(const relation_split& split, std::vector<relation_part>& parts,
                      const step_watch& tell);

// The working rows of a pass to split: the rows, the reader they come
// from, their keys, the width of their tags, and the steps its batches
// are handed out in.
struct working_split {
  working_rows& rows;
  const line_reader& in;
  const join_keys& keys;
  std::size_t width = kMostTagWidth;
  share_steps& steps;
};

// Splits the working rows into `parts` by the hash of their key, each as its
// bytes and its key's fields (see working_part) tagged with its position
// among the working rows taken, `width` digits wide
// (positions that take more digits are a failure), and writes to the open
// `sequence` the partition of each, one byte a row, in order; closes the
// files. Adds to `marks` the byte where the row at each multiple of
// kMarkedRows but 0 starts (see joined_sources). Touches no record of the
// run's files, so that it can run beside split_relation. At most 256 parts.
// Leaves split.steps to be stopped.
result split_working(const working_split& split, std::vector<working_part>& parts,
                     line_writer& sequence, std::vector<std::uint64_t>& marks);

#endif  // NATJOIN_JOIN_SPILL_SPLIT_H_
