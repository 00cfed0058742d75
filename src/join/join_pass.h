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
#include "join/pass_counts.h"

// The column arrays that the passes of one run share. They only grow: a pass
// that parses fewer columns leaves the slots above its count as they were.
struct pass_columns {
  columns result_columns{2};
  columns relation_columns{2};
};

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
// given, is told the counts after each batch of working rows, as the joined
// rows are written, and through each step of a pass in parts. The first
// failed write stops the pass within a batch of working rows. Where
// `target` gives a file, the rows (the header line, the rows and the empty
// line after them) go there instead, the pass file is left empty and
// "result.txt" as it was. A pass given a `target` is the run's last: once
// an engine holds the relation's rows, its scratch file is removed before
// the rows are joined.
result join_pass(const std::string& relation_file, scratch_files& scratch, pass_columns& cols,
                 const join_limits& limits = {}, const pass_watch& watch = {},
                 const pass_target& target = {});

#endif  // NATJOIN_JOIN_JOIN_PASS_H_
