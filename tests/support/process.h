#ifndef NATJOIN_TESTS_SUPPORT_PROCESS_H_
#define NATJOIN_TESTS_SUPPORT_PROCESS_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// What a program run by run_process left: its exit status (128 + the signal
// when a signal ended it) and the bytes it wrote to standard output and error.
struct process_output {
  int status = -1;
  std::string out;
  std::string err;
};

// What a run of a program may have besides its arguments.
struct run_options {
  // Resource limits (RLIMIT_FSIZE, ...) set in the child before it starts
  // the program; POSIX systems only.
  std::vector<std::pair<int, std::uint64_t>> limits;
  // Called with the child's process id while it runs; it may send it a signal.
  std::function<void(int pid)> while_running;
};

// Runs `program` with `args` (after the program name) in directory `dir`,
// standard input from the null device, and waits for it to end. On POSIX
// systems the program starts with no signal blocked and the default action
// for SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE and SIGXFSZ; a program ended
// by a signal gets status 128 + its number.
process_output run_process(const std::filesystem::path& program, const std::filesystem::path& dir,
                           const std::vector<std::string>& args, const run_options& options);

#endif  // NATJOIN_TESTS_SUPPORT_PROCESS_H_
