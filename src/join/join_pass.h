#ifndef NATJOIN_JOIN_JOIN_PASS_H_
#define NATJOIN_JOIN_JOIN_PASS_H_

#include <cstdint>
#include <functional>
#include <string>

#include "formats/header.h"
#include "io/result.h"
#include "io/scratch.h"

// The column arrays that the passes of one run share. They only grow, and a
// pass that parses fewer columns leaves the slots above its count as they
// were: the header of a joined relation reads slot 1 of the working columns
// even when the working header gave none.
struct pass_columns {
  columns result_columns{2};
  columns relation_columns{2};
};

// How far a pass has come: what it has read of the working result and
// written to the pass file, header lines included.
struct pass_counts {
  std::uint64_t rows_read = 0;
  std::uint64_t bytes_read = 0;
  std::uint64_t rows_written = 0;
  std::uint64_t bytes_written = 0;
  bool cross = false;  // no shared column: every working row meets every relation row
};

// Told the counts after each batch of working rows a pass reads.
using pass_watch = std::function<void(const pass_counts&)>;

// Joins the working result "result.txt" with the relation in scratch file
// `relation_file` and leaves the joined relation in "result.txt".
//
// The pass file "res.txt" gets the header line of the joined relation, then,
// for each working row in order, one row per matching relation row in file
// order, then one empty line; it then replaces "result.txt". Rows match when
// they agree on every shared column (a field a row lacks is empty); with no
// shared column every relation row matches and is appended whole. A working
// row equal to the one just before it is skipped. The working rows run up to
// the first empty line, and so do the relation's. A relation file that this
// run did not make counts as a relation without header or rows. `watch`,
// when given, follows the pass.
result join_pass(const std::string& relation_file, scratch_files& scratch, pass_columns& cols,
                 const pass_watch& watch = {});

#endif  // NATJOIN_JOIN_JOIN_PASS_H_
