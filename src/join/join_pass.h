#ifndef NATJOIN_JOIN_JOIN_PASS_H_
#define NATJOIN_JOIN_JOIN_PASS_H_

#include <cstdint>
#include <functional>
#include <string>

#include "formats/header.h"
#include "io/line_writer.h"
#include "io/result.h"
#include "io/scratch.h"
#include "join/engine.h"
#include "join/join_limits.h"
#include "join/spill_join.h"

// The column arrays that the passes of one run share. They only grow: a pass
// that parses fewer columns leaves the slots above its count as they were.
struct pass_columns {
  columns result_columns{2};
  columns relation_columns{2};
};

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
};

// Told the counts after each batch of working rows a pass reads.
using pass_watch = std::function<void(const pass_counts&)>;

// Where the last pass of a run writes its rows: returns an open file that
// takes them after what it holds already, or nullptr for the pass file.
// Asked once, after the relation is made ready and the pass file made.
using pass_target = std::function<line_writer*()>;

// Joins the working result "result.txt" with the relation in scratch file
// `relation_file` through the pass file "res.txt", which then replaces
// "result.txt": for each working row in order (a row equal to the one before
// it skipped), its matching relation rows in file order. Holds no more rows
// in memory than `limits` allows: choose_engine picks how, and a larger
// relation is joined through spill files, all removed again. `watch`, when
// given, is told the counts after each batch of working rows, and through
// each step of a pass in parts. Where `target` gives a file, the rows (the
// header line, the rows and the empty line after them) go there instead,
// the pass file is left empty and "result.txt" as it was.
result join_pass(const std::string& relation_file, scratch_files& scratch, pass_columns& cols,
                 const join_limits& limits = {}, const pass_watch& watch = {},
                 const pass_target& target = {});

#endif  // NATJOIN_JOIN_JOIN_PASS_H_
