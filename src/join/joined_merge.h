#ifndef NATJOIN_JOIN_JOINED_MERGE_H_
#define NATJOIN_JOIN_JOINED_MERGE_H_

#include <string>

#include "io/line_writer.h"
#include "io/result.h"
#include "io/scratch.h"
#include "join/sequence_merge.h"
#include "join/tagged_merge.h"
#include "platform/side_thread.h"

// The last merge of a pass joined in parts. Its joined spill files hold each
// joined row as the tag of its working row followed by the unshared fields
// of its match; the merge writes, in order, each working row, read again
// from the working result, followed by those fields, once for each match.

// Writes to `out`, for each row of the files of `runs` in the order that
// merge_tagged gives, the working row at its position and the rest of the
// row after its tag. When the files fit in one merge beside the two others,
// the sequence says which files each position's rows lie in; else they are
// merged as merge_tagged does. Removes the files of `runs`, leaves the two
// others in place. A row the sequence does not lead to, or one beyond the
// working rows, is a failure. Calls `tell` as merge_tagged does. Where
// `worker` shares and runs.cuts and runs.slice_bytes are set, the rows are
// merged in parts at once, as many as the threads and the files' read
// buffers allow (each part cut where the cuts slice the rows alike), one
// part on each thread, each written straight to its place in `out`, which
// the bytes of the slices before it tell; a part whose rows take other
// bytes than its slices tell is a failure.
result merge_joined_runs(scratch_files& scratch, tagged_runs& runs, const joined_sources& from,
                         side_worker& worker, line_writer& out, const merge_watch& tell);

#endif  // NATJOIN_JOIN_JOINED_MERGE_H_
