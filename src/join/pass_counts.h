#ifndef NATJOIN_JOIN_PASS_COUNTS_H_
#define NATJOIN_JOIN_PASS_COUNTS_H_

#include <cstdint>
#include <functional>

#include "join/engine.h"

// The steps of a pass joined in parts; `whole` for a pass that is not.
enum class pass_step { whole, splitting, joining_parts, merging };

// Told how far a pass joined in parts has come: its step, and how much of
// it is done of how much in all (bytes of the relation split, parts
// joined, rows merged).
using step_watch = std::function<void(pass_step step, std::uint64_t done, std::uint64_t total)>;

// How far a pass has come: the rows it has read of the working result and
// written to the pass file (header lines not counted), and their bytes
// (header lines counted).
struct pass_counts {
  std::uint64_t rows_read = 0;
  std::uint64_t bytes_read = 0;
  std::uint64_t rows_written = 0;
  std::uint64_t bytes_written = 0;
  bool cross = false;  // no shared column: every working row meets every relation row
  // For a pass joined in parts, its step and how much of it is done of all.
  pass_step step = pass_step::whole;
  std::uint64_t step_done = 0;
  std::uint64_t step_total = 0;
  // The engine joining the pass: the one that ran, once the pass is done.
  engine used = engine::no_rows;
  // For a cross product, once the relation's rows are counted: how many
  // there are and their bytes without line ends.
  bool relation_counted = false;
  std::uint64_t relation_rows = 0;
  std::uint64_t relation_row_bytes = 0;
};

// Told the counts after each batch of working rows a pass reads, and as
// the joined rows are written (each time a buffer of them is).
using pass_watch = std::function<void(const pass_counts&)>;

#endif  // NATJOIN_JOIN_PASS_COUNTS_H_
