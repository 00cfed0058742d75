#ifndef NATJOIN_JOIN_SPILL_JOIN_H_
#define NATJOIN_JOIN_SPILL_JOIN_H_

#include <functional>
#include <string>

#include "io/line_writer.h"
#include "io/result.h"
#include "io/scratch.h"
#include "join/join_keys.h"
#include "join/join_limits.h"
#include "join/working_rows.h"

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
// given, on this thread, once the working rows are all read and then from
// time to time as rows are written to `out`.
result join_in_parts(const std::string& relation_file, const join_keys& keys, working_rows& rows,
                     scratch_files& scratch, const join_limits& limits, line_writer& out,
                     const std::function<void()>& tell = {});

#endif  // NATJOIN_JOIN_SPILL_JOIN_H_
