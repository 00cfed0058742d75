#ifndef NATJOIN_RUN_RUN_H_
#define NATJOIN_RUN_RUN_H_

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// Where a run talks to the user: the two messages go to `out`, error lines
// to `err`, and `pause` waits after each message. When `err` is a terminal
// `err_columns` wide and a clock is given, a long run shows its progress there.
struct console {
  std::ostream& out;
  std::ostream& err;
  void (*pause)();
  int err_columns = 0;
  std::uint64_t (*now_ms)() = nullptr;
};

// Exit statuses of a run.
enum exit_status : int {
  kSuccess = 0,
  kFailed = 1,  // too few arguments, or a scratch file or read failed
  kNoInput = 2,
  kRefused = 3,  // a relation name or the output path natjoin will not use
  kNoOutput = 4,
};

// Runs natjoin on `args` (the program name, the input path, the output path;
// further arguments are ignored) with `dir` as the working directory that
// holds the scratch files and against which relative paths are taken.
// Returns the exit status. Leaves behind no scratch file, whatever happens.
int run(const std::vector<std::string>& args, const std::filesystem::path& dir, console& con);

#endif  // NATJOIN_RUN_RUN_H_
