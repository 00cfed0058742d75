#ifndef NATJOIN_TESTS_SUPPORT_PROCESS_H_
#define NATJOIN_TESTS_SUPPORT_PROCESS_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// What a run left: its exit status (128 + the signal's number when a signal
// ended it), everything it printed, and how often it paused (in-process runs
// only).
struct run_result {
  int status = -1;
  std::string out;
  std::string err;
  int pauses = 0;
};

// What a run of a program may have besides its arguments.
struct run_options {
  // Resource limits (RLIMIT_FSIZE, ...) set in the child before it starts the program.
  std::vector<std::pair<int, std::uint64_t>> limits;
  // Environment variables set for the child, each a name and its value.
  std::vector<std::pair<std::string, std::string>> environment;
  // Called with the child's process id while it runs; it may send it a signal.
  std::function<void(int pid)> while_running;
  // Standard output, when not captured: the file at this path (such as
  // /dev/full), opened for writing (POSIX only).
  std::string stdout_path;
  // Standard output into a pipe that nobody reads any more (POSIX only).
  bool stdout_pipe_closed = false;
};

// Runs `program` with `args` after its name, in `dir`, standard input from
// the null device, no signal blocked and the default action for every signal
// natjoin handles, and returns what it left. Throws when it cannot start.
run_result run_program(const std::filesystem::path& program, const std::filesystem::path& dir,
                       const std::vector<std::string>& args, const run_options& options = {});

// Runs the natjoin binary of this build the same way.
run_result run_binary(const std::filesystem::path& dir, const std::vector<std::string>& args,
                      const run_options& options = {});

#endif  // NATJOIN_TESTS_SUPPORT_PROCESS_H_
