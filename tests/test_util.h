#ifndef NATJOIN_TESTS_TEST_UTIL_H_
#define NATJOIN_TESTS_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

struct result;

// Success when `r` is; otherwise a failure that shows r's message:
// ASSERT_TRUE(is_ok(step(...))).
::testing::AssertionResult is_ok(const result& r);

// A fresh directory under the system's temporary directory, removed with everything in it.
struct temp_dir {
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  fs::path path;
};

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& content);

// Returns the sorted names of the entries in `dir`.
std::vector<std::string> list_dir(const fs::path& dir);

// Returns two different one-field keys ("k" and a number) with the same key_hash.
std::pair<std::string, std::string> colliding_keys();

// What a run of natjoin left: its status and what it printed.
struct run_result {
  int status = -1;
  std::string out;
  std::string err;
  int pauses = 0;
};

// Runs natjoin in-process with `dir` as working directory; `args` follow the program name.
run_result run_in(const fs::path& dir, const std::vector<std::string>& args);

// What a run of a program may have besides its arguments.
struct run_options {
  // Resource limits (RLIMIT_FSIZE, ...) set in the child before it starts the program.
  std::vector<std::pair<int, std::uint64_t>> limits;
  // Called with the child's process id while it runs; it may send it a signal.
  std::function<void(int pid)> while_running;
};

// Runs the built natjoin binary in `dir` with standard input from /dev/null.
run_result run_binary(const fs::path& dir, const std::vector<std::string>& args,
                      const run_options& options = {});

// Runs `program` in `dir` with standard input from /dev/null, no signal
// blocked, and the default action for SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGPIPE and SIGXFSZ. A program ended by a signal gets status 128 + its number.
run_result run_program(const fs::path& program, const fs::path& dir,
                       const std::vector<std::string>& args, const run_options& options = {});

#endif  // NATJOIN_TESTS_TEST_UTIL_H_
