#ifndef NATJOIN_JOIN_SEQUENCE_MERGE_H_
#define NATJOIN_JOIN_SEQUENCE_MERGE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "io/line_reader.h"
#include "io/line_writer.h"
#include "io/result.h"
#include "io/scratch.h"
#include "join/tagged_merge.h"
#include "join/working_rows.h"

// One merge of the joined spill files of a pass joined in parts, led by
// the sequence of the working rows' streams, over a range of positions:
// each working row, read again from the working result, followed by the
// rest of each of its joined rows (see joined_merge.h).

// How many working rows apart the byte where a working row starts is noted
// as they are split, so that a merge that starts at a later position reads
// them again from close before it.
inline constexpr std::uint64_t kMarkedRows = 65536;

// The files a merge reads beside the joined ones: a spill file of one byte
// for each working row, in order, the stream (see tagged_runs) that holds
// its joined rows; and the working result, a header line and then its rows
// (see working_rows), with the byte where the working row at each multiple
// of kMarkedRows but 0 starts, in order, as far as they were noted.
struct joined_sources {
  const std::string& sequence;
  const std::string& working;
  std::span<const std::uint64_t> marks;
};

// The working rows read again, in order, each found by its position.
struct working_cursor {
  line_reader in;
  std::optional<working_rows> rows;
  std::uint64_t first = 0;  // the position of the batch's first row
};

// Opens the working result `name` into `cursor`, reading `buffer` bytes at
// a time, past its header line; or, where `marks` note one at or before
// `position`, from the working row of the last such.
result open_working(const scratch_files& scratch, const std::string& name, std::size_t buffer,
                    std::span<const std::uint64_t> marks, std::uint64_t position,
                    working_cursor& cursor);

// Points `row` at the working row at `position`, at or after the one found
// last. Returns the read failure, or the failure of `file` where the rows
// end before it.
result row_at(working_cursor& cursor, std::uint64_t position, const std::string& file,
              std::string_view& row);

// The joined files of a merge led by a sequence: each at its next line, and
// the files of each stream.
struct sequence_state {
  std::vector<std::unique_ptr<line_reader>> in;
  std::vector<std::string_view> line;
  std::vector<char> live;  // whether the file has that line
  std::vector<std::vector<std::size_t>> of_stream;
};

// Lines written at their place in a file whose other places other threads
// write at the same time: from byte `at` on, through a buffer of their own
// (see line_writer::write_part), each with the platform's line end.
struct placed_lines {
  placed_lines(line_writer& to, std::uint64_t from) : file(to), at(from), written_back(from) {}

  // Appends `a`, `b` and the line end.
  void write_line(std::string_view a, std::string_view b);

  // Returns whether a write of these lines or of the file has failed.
  bool failed() const { return static_cast<bool>(error) || file.failed(); }

  // The file's failure so far: one of these lines' own is handed to the
  // file only by close().
  result status() const { return file.status(); }

  // Writes what is buffered and hands the first failure of these lines to
  // the file; returns the file's failure so far. Not to be called while
  // other threads write to the file.
  result close();

  // Writes `bytes` at `at`, moves `at` past them, and starts the
  // write-back of the bytes written as the file asks for it, of all that
  // are left when `last`.
  void put(std::string_view bytes, bool last = false);

  line_writer& file;
  std::size_t size = kWriteBuffer;  // of the buffer
  std::uint64_t at;                 // where the buffer goes
  std::uint64_t written_back;       // up to where the write-back is started
  std::uint64_t written = 0;        // bytes, buffered ones included
  std::uint64_t lines = 0;
  std::string buffer;
  std::error_code error;
};

// How far a merge has come, counted by all its parts: the rows moved, a
// few thousand at a time.
using moved_rows = std::atomic<std::uint64_t>;

// No cut of tagged_runs::cuts: a merge that starts at the first position,
// or ends after the last.
constexpr std::size_t kNoCut = SIZE_MAX;

// A merge led by a sequence, of the positions from `first` to `end`: what
// it reads and writes, and whom it tells, when `tell` is set, how far it
// and the other parts have come. A part that starts or ends at a cut of
// the runs also knows which: `first_cut`, `end_cut`.
struct sequence_merge {
  sequence_merge(placed_lines& to, const merge_watch& told, moved_rows& all)
      : out(to), tell(told), moved(all) {}

  placed_lines& out;
  const merge_watch& tell;
  moved_rows& moved;
  std::uint64_t rows = 0;  // moved by this part
  std::uint64_t first = 0;
  std::uint64_t end = UINT64_MAX;
  std::size_t first_cut = kNoCut;
  std::size_t end_cut = kNoCut;
  sequence_state state;
  line_reader seq;
  working_cursor working;
};

// Opens the files of `runs`, the sequence and the working rows of `from`
// into `merge`, each with a read buffer of `buffer` bytes, the files at
// their first lines of merge.first or after (see tagged_runs::at_cuts).
result open_sequence(const scratch_files& scratch, const tagged_runs& runs,
                     const joined_sources& from, std::size_t buffer, sequence_merge& merge);

// Merges the files of `runs` into merge.out, taking each position's rows
// from the files of the stream that the sequence names for it. Fails where
// a file has a line left once the merge's positions end.
result merge_by_sequence(sequence_merge& merge, const tagged_runs& runs);

#endif  // NATJOIN_JOIN_SEQUENCE_MERGE_H_
