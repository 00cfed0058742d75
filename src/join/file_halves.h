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

#endif  // NATJOIN_JOIN_FILE_HALVES_H_
