#ifndef NATJOIN_JOIN_FILE_HALVES_H_
#define NATJOIN_JOIN_FILE_HALVES_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "io/line_reader.h"
#include "io/result.h"
#include "io/scratch.h"
#include "join/batch_sizes.h"
#include "join/block_rows.h"

// The lines of a scratch file that one thread reads: those that start at
// byte `from` or later (from 0: after the header line) and before byte
// `to`. Threads read a large file a part each: two threads half each.
struct byte_range {
  std::uint64_t from = 0;
  std::uint64_t to = UINT64_MAX;
};

// The most parts a file is read in.
constexpr int kMostFileParts = 8;

// The parts of a scratch file, in file order: the first `count` of `part`,
// which follow each other; one, the whole file, when it is read whole.
struct file_parts {
  byte_range part[kMostFileParts];
  int count = 1;

  bool split() const { return count > 1; }
};

// Returns the bytes that each of `parts` readers of one file reads ahead
// at a time: together, no more than two readers of kReadAhead bytes.
inline std::size_t part_read_ahead(int parts) {
  return parts <= 2 ? kReadAhead : 2 * kReadAhead / static_cast<std::size_t>(parts);
}

// Returns the bytes of a file of `size` bytes that `range` holds.
std::uint64_t bytes_in(byte_range range, std::uint64_t size);

// Sets `parts` to up to `wanted` parts (at most kMostFileParts) of the
// lines of scratch file `name`: part k starts at the first line that starts
// after its header line and at or after byte k * size / wanted, a part that
// would hold no line left out. Leaves the file whole when it is smaller
// than `least` bytes.
result split_in_parts(const scratch_files& scratch, const std::string& name, int wanted,
                      std::uint64_t least, file_parts& parts);

// Sets `parts` to up to `wanted` parts (at most kMostFileParts) of the
// lines of `block` after its header line, in bytes of its file, as
// split_in_parts does with a whole file: the first starts at the block's
// header line, the last goes on to where the block's rows end.
result split_block(const scratch_files& scratch, const relation_block& block, int wanted,
                   file_parts& parts);

// Opens scratch file `name` in `in`, reading ahead `read_ahead` bytes at a
// time, and moves to where `range` starts, past the header line when it
// starts at 0.
result open_range(const scratch_files& scratch, const std::string& name, byte_range range,
                  std::size_t read_ahead, line_reader& in);

#endif  // NATJOIN_JOIN_FILE_HALVES_H_
