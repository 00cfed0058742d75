#ifndef NATJOIN_RUN_SPLIT_H_
#define NATJOIN_RUN_SPLIT_H_

#include "formats/input_notes.h"
#include "formats/relation_list.h"
#include "io/result.h"
#include "io/scratch.h"
#include "io/user_file.h"

// Reads line 1 of the input file (relative to `dir` unless absolute), the
// relation list, into `list`. Leaves `list` as it was on a failure; a
// UTF-16 file (is_utf16) is refused, as failure_kind::refused.
result read_relation_list(const directory& dir, const user_file& input, relation_list& list);

// Splits the relation blocks of the input file into scratch files, one per
// slot. Lines 1 and 2 are skipped; from line 3 on each block (its header
// line and data rows, up to the empty line that ends it) goes to the file of
// the next slot. The split is driven by the lines it reads, not by the
// number of names. A relative input path is taken in `scratch.dir`. Notes
// in `notes` lines 1 and 2, each listed relation's block and the blocks past
// the list, as far as the split got. A large input's blocks are split up to
// `threads` at a time, with the same files and notes.
result split_input(const user_file& input, const relation_list& list, scratch_files& scratch,
                   input_notes& notes, int threads = 1);

#endif  // NATJOIN_RUN_SPLIT_H_
