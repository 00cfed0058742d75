#ifndef NATJOIN_JOIN_ENGINE_H_
#define NATJOIN_JOIN_ENGINE_H_

#include <cstdint>

#include "join/join_limits.h"

// How a pass finds the relation rows that a working row joins with. The
// engines are tried in this order; the first whose condition holds runs:
// - no_rows: the run did not make the relation file, so no working row
//   gains a row.
// - cross_product: no shared column, and the relation file takes at most a
//   kCrossShare-th of the memory: every relation row, held in memory,
//   appended whole.
// - streamed_cross: no shared column, a larger relation: the same, the
//   relation read from its file for each working row.
// - natural_join: the relation file fits within the whole index (the memory
//   or limits.whole_index, the lesser): the rows that agree on every shared
//   column, from one index of the relation.
// - natural_partitioned: the relation file takes at most a
//   kPartitionedTextShare-th of the memory that partitions may take: the
//   same, from indexes of partitions held in memory, each small enough for
//   the caches.
// - natural_in_parts: any larger relation: the same, joined a part at a
//   time through spill files, within any memory.
// The engines that hold rows estimate from the file's size; one that finds
// part way that the rows do not fit after all stops having written nothing,
// and the pass goes on with the next that may fit (see pass_shape):
// cross_product gives way to streamed_cross.
enum class engine {
  no_rows,
  cross_product,
  streamed_cross,
  natural_join,
  natural_partitioned,
  natural_in_parts
};

// What a pass knows of its relation before an engine starts, and what the
// engines tried so far found out.
struct pass_shape {
  bool relation = false;              // the run made the relation file
  bool shared = false;                // the two sides share a column
  std::uint64_t relation_bytes = 0;   // the size of the relation file
  bool index_too_large = false;       // natural_join found that its index would not fit
  bool partitions_too_large = false;  // natural_partitioned found the same of its partitions
  bool cross_too_large = false;       // cross_product found the relation larger than it may hold
};

// Returns the engine that joins a pass of `shape` within `limits` (see
// engine). Changes nothing.
engine choose_engine(const pass_shape& shape, const join_limits& limits);

// Returns the short name of `how`, as the code spells it ("natural_join").
const char* engine_name(engine how);

#endif  // NATJOIN_JOIN_ENGINE_H_
