#ifndef NATJOIN_RUN_RUN_H_
#define NATJOIN_RUN_RUN_H_

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/wildcard.h"

// Where a run talks to the user: the two messages go to `out`, error lines
// to `err`, and `pause` waits after each message.
struct console {
  std::ostream& out;
  std::ostream& err;
  void (*pause)();
};

// Exit statuses of a run.
enum exit_status : int {
  kSuccess = 0,
  kFailed = 1,  // too few arguments, a scratch file or read failed, or out of memory
  kNoInput = 2,
  kRefused = 3,  // a relation name or the output path natjoin will not use
  kNoOutput = 4,
};

// Runs natjoin on `cmd` (the program name, the input path, the output path;
// further arguments are ignored) with `dir` as the working directory that
// holds the scratch files and against which relative paths are taken.
// Returns the exit status. Leaves behind no scratch file, whatever happens.
int run(const command_line& cmd, const std::filesystem::path& dir, console& con);

#endif  // NATJOIN_RUN_RUN_H_
