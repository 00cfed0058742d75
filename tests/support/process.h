#ifndef NATJOIN_TESTS_SUPPORT_PROCESS_H_
#define NATJOIN_TESTS_SUPPORT_PROCESS_H_

#include <filesystem>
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

// Runs `program` with `args` after its name, in `dir`, standard input from
// the null device, and returns what it left. Throws when it cannot start.
run_result run_program(const std::filesystem::path& program, const std::filesystem::path& dir,
                       const std::vector<std::string>& args);

// Runs the natjoin binary of this build the same way.
run_result run_binary(const std::filesystem::path& dir, const std::vector<std::string>& args);

#endif  // NATJOIN_TESTS_SUPPORT_PROCESS_H_
