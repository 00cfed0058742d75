#ifndef NATJOIN_RUN_RUN_H_
#define NATJOIN_RUN_RUN_H_

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/wildcard.h"

// Where a run talks to the user: the two messages go to `out`, error lines
// to `err`, and `pause` waits after each message. When `err` is a terminal
// `err_columns` wide and a clock is given, a long run shows its progress there,
// as wide as `err_width` says the terminal is at each drawing (when given),
// names in UTF-8 when `err_utf8`.
struct console {
  std::ostream& out;
  std::ostream& err;
  void (*pause)();
  int err_columns = 0;
  std::uint64_t (*now_ms)() = nullptr;
  int (*err_width)() = nullptr;
  bool err_utf8 = false;
  // Called, when given, with the pass's number (from 1) right before each
  // join pass: where tests step in at a pass boundary.
  std::function<void(int pass)> before_pass{};
};

// Exit statuses of a run.
enum exit_status : int {
  kSuccess = 0,
  kFailed = 1,  // too few arguments, a scratch file or read failed, or out of memory
  kNoInput = 2,
  kRefused = 3,   // a relation name, the output path or the input path natjoin will not use
  kNoOutput = 4,  // the output cannot be written, or is not a file natjoin writes into
};

// Runs natjoin on `cmd` (the program name, the input path, the output path;
// further arguments are ignored) with the open directory `dir` as the
// working directory that holds the scratch files and against which relative
// paths are taken; the run keeps to that directory even when it is moved.
// Returns the exit status. Leaves behind no scratch file, whatever happens.
int run(const command_line& cmd, directory dir, console& con);

#endif  // NATJOIN_RUN_RUN_H_
