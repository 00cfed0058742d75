#ifndef NATJOIN_TESTS_SUPPORT_PROCESS_H_
#define NATJOIN_TESTS_SUPPORT_PROCESS_H_

#include <filesystem>
#include <string>
#include <vector>

// What a program run by run_process left: its exit status (128 + the signal
// when a signal ended it) and the bytes it wrote to standard output and error.
struct process_output {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args` (after the program name) in directory `dir`,
// standard input from the null device, and waits for it to end.
process_output run_process(const std::filesystem::path& program, const std::filesystem::path& dir,
                           const std::vector<std::string>& args);

#endif  // NATJOIN_TESTS_SUPPORT_PROCESS_H_
