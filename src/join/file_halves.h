#ifndef NATJOIN_JOIN_FILE_HALVES_H_
#define NATJOIN_JOIN_FILE_HALVES_H_

#include <cstdint>
#include <string>

#include "io/line_reader.h"
#include "io/result.h"
#include "io/scratch.h"

// The lines of a scratch file that one thread reads: those that start at
// byte `from` or later (from 0: after the header line) and before byte
// `to`. Two threads read a large file half each.
struct byte_range {
  std::uint64_t from = 0;
  std::uint64_t to = UINT64_MAX;

  // Whether the range holds no lines: the second half of a file read whole.
  bool none() const { return from == UINT64_MAX; }
};

// The two halves of a scratch file; the second holds no lines when the file
// is read whole.
struct file_halves {
  byte_range half[2] = {{}, {UINT64_MAX, UINT64_MAX}};

  bool split() const { return !half[1].none(); }
};

// Returns the bytes of a file of `size` bytes that `range` holds.
std::uint64_t bytes_in(byte_range range, std::uint64_t size);

// Sets `halves` to the halves of the lines of scratch file `name`: the
// second starts at the first line that starts after its header line and at
// or after the middle of the file. Leaves the file whole when it is smaller
// than `least` bytes.
result split_in_halves(const scratch_files& scratch, const std::string& name, std::uint64_t least,
                       file_halves& halves);

// Opens scratch file `name` in `in`, reading ahead `read_ahead` bytes at a
// time, and moves to where `range` starts, past the header line when it
// starts at 0.
result open_range(const scratch_files& scratch, const std::string& name, byte_range range,
                  std::size_t read_ahead, line_reader& in);

// What the seam between two halves of the working rows needs of each half:
// how many rows it took (see working_rows), its first and last of them, and
// whether the working rows ended within it.
struct half_ends {
  std::uint64_t count = 0;
  std::string first, last;
  bool ended = false;
};

// Returns the position among all working rows of the first row taken from
// the second half. Each half skips its own repeated rows, but the second
// half's first row may repeat the first half's last: working_rows would
// have skipped it, so it is the same working row, with the same position.
std::uint64_t second_half_start(const half_ends& first, const half_ends& second);

#endif  // NATJOIN_JOIN_FILE_HALVES_H_
