#ifndef NATJOIN_JOIN_ENGINE_H_
#define NATJOIN_JOIN_ENGINE_H_

#include <cstdint>

#include "join/fit.h"
#include "join/join_limits.h"

// How a pass finds the relation rows that a working row joins with. Each
// engine lives in its own file with its own fit rule; choose_engine asks
// them in this order, and the first that fits runs:
// - no_rows (no_rows.cpp): the run did not make the relation file, so no
//   working row gains a row.
// - cross_product (cross_product.cpp): no shared column, and a small
//   relation: every relation row, held in memory, appended whole.
// - streamed_cross (streamed_cross.cpp): no shared column: the same, the
//   relation read from its file for each working row.
// - natural_small (small_join.cpp): the rows that agree on every shared
//   column, from a small relation seen where it lies, with a hash table.
// - natural_join (natural_join.cpp): the same, from one index of the
//   relation.
// - natural_partitioned (partitioned_join.cpp): the same, from indexes of
//   partitions held in memory, each small enough for the caches.
// - natural_in_parts (spill_join.cpp): the same, joined a part at a time
//   through spill files, within any memory.
// The engines that hold rows judge from the file's size; one that finds
// part way that the rows do not fit after all stops having written
// nothing, and the pass goes on with the next that fits (see pass_shape):
// cross_product gives way to streamed_cross, natural_small, natural_join
// and natural_partitioned to the natural engines after them.
enum class engine {
  no_rows,
  cross_product,
  streamed_cross,
  natural_small,
  natural_join,
  natural_partitioned,
  natural_in_parts
};

// A set of engines.
struct engine_set {
  std::uint32_t bits = 0;

  constexpr bool has(engine e) const { return (bits >> static_cast<int>(e) & 1) != 0; }
  constexpr engine_set with(engine e) const {
    return {bits | std::uint32_t{1} << static_cast<int>(e)};
  }
};

// What a pass knows of its relation before an engine starts, and what the
// engines tried so far found out.
struct pass_shape {
  bool relation = false;             // the run made the relation file
  bool shared = false;               // the two sides share a column
  std::uint64_t relation_bytes = 0;  // the size of the relation file
  engine_set too_large;              // the engines that found that the rows do not fit
};

struct engine_pass;
struct pass_output;

// One engine: its fit rule, and the two steps of a pass it joins.
struct engine_member {
  engine id;
  const char* name;  // as the code spells it ("natural_join")
  bool cross;        // every working row meets every relation row
  // Returns whether it joins a pass of `shape` within `limits`.
  bool (*fits)(const pass_shape& shape, const join_limits& limits);
  // Makes the relation ready before the pass file is made, or ends with
  // fit::too_large having made nothing. Null when there is nothing to make.
  fit_result (*prepare)(engine_pass& pass);
  // Writes the joined rows of every working row, or ends with
  // fit::too_large having taken no working row and written nothing.
  fit_result (*run)(engine_pass& pass, pass_output& output);
  // Once prepared, holds every relation row it needs: its run step reads
  // no relation file and never ends with fit::too_large.
  bool holds_relation = false;
};

// Returns the member of the first engine, in the order of `engine`, that
// fits a pass of `shape` within `limits` and has not found it too large.
// Changes nothing.
const engine_member& choose_member(const pass_shape& shape, const join_limits& limits);

// Returns the engine that choose_member picks.
engine choose_engine(const pass_shape& shape, const join_limits& limits);

// Returns the short name of `how`, as the code spells it ("natural_join").
const char* engine_name(engine how);

#endif  // NATJOIN_JOIN_ENGINE_H_
