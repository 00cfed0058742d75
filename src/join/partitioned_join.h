#ifndef NATJOIN_JOIN_PARTITIONED_JOIN_H_
#define NATJOIN_JOIN_PARTITIONED_JOIN_H_

#include <functional>
#include <string>

#include "io/line_writer.h"
#include "io/scratch.h"
#include "join/fit.h"
#include "join/join_keys.h"
#include "join/join_limits.h"
#include "join/working_rows.h"
#include "platform/side_thread.h"

// Writes the natural join of `rows` (the working rows of scratch file
// `working_file` still to come, none taken yet) with the relation in
// scratch file `relation_file` to `out`, in the order that joining them
// with one index gives: working rows in order, each with the unshared
// fields of its matching relation rows in file order. The relation is held
// in memory as indexes of partitions, split by key hash, small enough to
// stay in the processor's caches while they are built and looked up. The
// working file is read twice: first for the keys of its rows, looked up a
// partition at a time, then through `rows` for the joined rows. On two
// threads, a file of at least `limits.split_read` bytes is read for the
// partitions half on each thread (see file_halves.h).
//
// When the indexes and kWorkingKeyBytes for each working row would take
// more than `limits.memory`, ends with fit::too_large having taken nothing
// from `rows` and written nothing to `out`. Shares its work with `worker`.
// Calls `tell`, when given, after each batch taken from `rows`.
fit_result join_partitioned(const std::string& relation_file, const std::string& working_file,
                            const join_keys& keys, working_rows& rows, const scratch_files& scratch,
                            const join_limits& limits, side_worker& worker, line_writer& out,
                            const std::function<void()>& tell);

#endif  // NATJOIN_JOIN_PARTITIONED_JOIN_H_
