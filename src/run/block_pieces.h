#ifndef NATJOIN_RUN_BLOCK_PIECES_H_
#define NATJOIN_RUN_BLOCK_PIECES_H_

#include <cstdint>

#include "formats/input_notes.h"
#include "io/line_writer.h"
#include "io/result.h"
#include "io/user_file.h"
#include "platform/files.h"
#include "platform/side_thread.h"

// A large block of the input, copied to its scratch file by several threads
// at once, a piece each, byte for byte: for an input without a carriage
// return, on a system whose line end is a line feed, the copy of a block is
// its bytes as they stand.

// The input file, and the folder a relative path of it is taken in.
struct input_at {
  const user_file& file;
  const directory& dir;
};

// Bytes [begin, end) of the input, a block's header line and rows; `last`
// when the block ends the input, where the copy adds a line feed (after a
// last line without one, or as the empty line that follows one), else the
// empty line at `end` ends it.
struct block_bytes {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  bool last = false;
};

// Copies `block` of `input` to `out`, a
// piece on each of worker.threads() threads, and notes it in `notes`, its
// lines counted from 1, as the split's copy of it line by line would;
// `lines` becomes the lines it holds. Returns the first failure, in the
// order of the pieces; leaves `out` open, holding the first write failure.
result copy_in_pieces(const input_at& input, const block_bytes& block, side_worker& worker,
                      line_writer& out, block_notes& notes, std::uint64_t& lines);

#endif  // NATJOIN_RUN_BLOCK_PIECES_H_
