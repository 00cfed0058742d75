#ifndef NATJOIN_JOIN_TAGGED_MERGE_H_
#define NATJOIN_JOIN_TAGGED_MERGE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "io/line_writer.h"
#include "io/result.h"
#include "io/scratch.h"

// Told how far a merge has come: the rows moved so far, and how many times
// each row is moved in all (the levels of merges, 1 when all files are
// merged at once).
using merge_watch = std::function<void(std::uint64_t moved, std::uint64_t levels)>;

// Merges spill files of tagged rows (see formats/tagged_row.h), each in
// order of position, into `out`: every row once, by position, rows of equal
// position in the order of the files in `files` and, within a file, in file
// order. The rows are written without their tags. Removes each file once it
// is merged; a file that cannot be read, or a line without a tag, is a failure.
// Reads as many files at once as read buffers of 4 to 64 KiB each fit in
// `memory` (2 to 256 files); more are first merged a group at a time into
// fewer. Calls `tell`, when given, every few thousand rows it moves.
result merge_tagged(scratch_files& scratch, std::vector<std::string> files, line_writer& out,
                    const merge_watch& tell = {}, std::uint64_t memory = UINT64_MAX);

#endif  // NATJOIN_JOIN_TAGGED_MERGE_H_
