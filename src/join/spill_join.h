#ifndef NATJOIN_JOIN_SPILL_JOIN_H_
#define NATJOIN_JOIN_SPILL_JOIN_H_

#include <cstdint>
#include <functional>
#include <string>

#include "io/line_writer.h"
#include "io/result.h"
#include "io/scratch.h"
#include "join/join_keys.h"
#include "join/join_limits.h"
#include "join/working_rows.h"

// The steps of a pass joined in parts; `whole` for a pass that is not.
enum class pass_step { whole, splitting, joining_parts, merging };

// Told how far a pass joined in parts has come: its step, and how much of
// it is done of how much in all (bytes of the relation split, parts
// joined, rows merged).
using step_watch = std::function<void(pass_step step, std::uint64_t done, std::uint64_t total)>;

// Writes the natural join of `rows` (the working rows still to come) with
// the relation in scratch file `relation_file` to `out`, in the order that
// joining them in memory gives: working rows in order, each with the
// unshared fields of its matching relation rows in file order. Holds at most
// `limits.memory` bytes of rows at a time by going through spill files: both
// sides are split by key hash into partitions, and a partition's relation
// rows into chunks small enough to index; each chunk is joined with its
// partition's working rows, every joined row tagged with its working row's
// position; the tagged rows are then merged back into order. Every spill
// file is removed before it returns, unless it fails. Calls `tell`, when
// given, on this thread, through every step: every few thousand relation
// rows split, after each part joined, every few thousand rows merged. While
// it splits, the working rows are being read on another thread.
result join_in_parts(const std::string& relation_file, const join_keys& keys, working_rows& rows,
                     scratch_files& scratch, const join_limits& limits, line_writer& out,
                     const step_watch& tell = {});

#endif  // NATJOIN_JOIN_SPILL_JOIN_H_
