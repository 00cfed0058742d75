#ifndef NATJOIN_JOIN_TAGGED_MERGE_H_
#define NATJOIN_JOIN_TAGGED_MERGE_H_

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/tagged_row.h"
#include "io/line_writer.h"
#include "io/result.h"
#include "io/scratch.h"
#include "platform/side_thread.h"

// Told how far a merge has come: the rows moved so far, and how many times
// each row is moved in all (the levels of merges, 1 when all files are
// merged at once).
using merge_watch = std::function<void(std::uint64_t moved, std::uint64_t levels)>;

// Takes the rows of a merge one at a time, in order: each line with its tag
// (see formats/tagged_row.h) and the tag's position. Returns a failure to
// stop the merge.
using tagged_sink = std::function<result(std::uint64_t position, std::string_view line)>;

// Merges spill files of rows tagged `width` digits wide, each in order of
// position, into `put`:
// every row once, by position, rows of equal position in the order of the
// files in `files` and, within a file, in file order. Removes each file once
// it is merged; a file that cannot be read, or a line without a tag, is a
// failure. Reads as many files at once as merge_fan_in(memory) says; more
// are first merged a group at a time into fewer. Calls `tell`, when given,
// every few thousand rows it moves.
result merge_tagged(scratch_files& scratch, std::vector<std::string> files, std::size_t width,
                    const tagged_sink& put, const merge_watch& tell = {},
                    std::uint64_t memory = UINT64_MAX);

// Returns how many files merge_tagged reads at once within `memory`: 2 to 256.
std::size_t merge_fan_in(std::uint64_t memory);

// Returns the read buffer of each of `files` files read at once within
// `memory`: 4 to 64 KiB.
std::size_t merge_buffer(std::uint64_t memory, std::size_t files);

// The streams whose rows a file holds, by number: at most kMostStreams.
inline constexpr std::size_t kMostStreams = 256;
using stream_set = std::bitset<kMostStreams>;

// How many rows apart a merge tells how far it has come.
inline constexpr std::uint64_t kTellEvery = 4096;

// Spill files of tagged rows, each in order of position, waiting to be
// merged in this order, and kept few as they come: as soon as `fan_in` files
// of one level and one stream wait, they are merged into one file of the
// next level (the merges their rows went through), so that at most
// fan_in - 1 files of each level wait, as in an external sort. A stream is
// the rows of one partition of the working rows: a position's rows all lie
// in the files that hold its partition's stream, which follow one another;
// a file merged from files of several streams holds them all.
struct tagged_runs {
  std::size_t fan_in = 2;             // merge_fan_in(memory)
  std::uint64_t memory = UINT64_MAX;  // of the read buffers of a merge
  std::size_t tag_width = kMostTagWidth;
  std::vector<std::string> files;
  std::vector<std::size_t> levels;  // of each file
  std::vector<stream_set> streams;  // of each file
  std::uint64_t rows = 0;           // in all the files added
  // The positions, in order, where a merge may be split into parts, and
  // for each file the byte where its first row of each of them or after
  // starts (its size when it has none).
  std::vector<std::uint64_t> cuts;
  std::vector<std::vector<std::uint64_t>> at_cuts;
  // The bytes that the last merge writes for the rows of all the files
  // added, before the first cut, between each two and after the last (see
  // tagged_run): set to as many zeros before the first file is added, and
  // emptied by a file added that leaves them untold.
  std::vector<std::uint64_t> slice_bytes;
};

// A spill file of tagged rows added to tagged_runs: its name, its rows, its
// stream (below kMostStreams), the byte where its first row of each of the
// positions of tagged_runs::cuts or after starts, and the bytes that the
// last merge writes for its rows before the first cut, between each two,
// and after the last (empty when untold).
struct tagged_run {
  std::string file;
  std::uint64_t rows = 0;
  std::size_t stream = 0;
  std::vector<std::uint64_t> at_cuts;
  std::vector<std::uint64_t> slice_bytes;
};

// Adds `run` at the end of `runs`, as a file of level 0.
void add_run(tagged_runs& runs, tagged_run run);

// Returns whether `fan_in` files of one level and of the same streams wait
// at the end of `runs`.
bool merge_due(const tagged_runs& runs);

// Merges the last `fan_in` files of `runs`, as long as merge_due holds, into
// a new spill file each, tags kept, that takes their place; removes each file
// once merged. Takes `runs.memory` and a write buffer of memory.
result merge_due_runs(scratch_files& scratch, tagged_runs& runs);

// Merges the files of the streams of the last file of `runs`, when there
// are more than `most` of them, into one spill file, tags kept, that takes
// their place; removes each file once merged. Takes what merge_due_runs
// takes.
result merge_last_stream(scratch_files& scratch, tagged_runs& runs, std::size_t most);

// Merges the last `count` files of `runs` (2 to runs.fan_in) into one
// spill file, tags kept, that takes their place, as merge_last_stream
// does.
result merge_last_files(scratch_files& scratch, tagged_runs& runs, std::size_t count);

// Merges the files of `runs`, while there are more than `most` (at least
// 1), a group of neighbours at a time into one file each, as few groups as
// make them fit, as merge_last_stream does: several groups at once, one on
// each thread of `worker`, as many as runs.memory holds with a write buffer
// each.
result merge_to_fit(scratch_files& scratch, tagged_runs& runs, std::size_t most,
                    side_worker& worker);

#endif  // NATJOIN_JOIN_TAGGED_MERGE_H_
