#ifndef NATJOIN_TESTS_TEST_UTIL_H_
#define NATJOIN_TESTS_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/process.h"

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

// Returns `text` with each line feed written as the platform's line end, as
// natjoin writes the lines of its files and messages ("\r\n" on Windows).
std::string native_lines(std::string_view text);

// Returns the sorted names (UTF-8) of the entries in `dir`.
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

// Runs the built natjoin binary in `dir` with standard input from the null
// device (see run_process).
run_result run_binary(const fs::path& dir, const std::vector<std::string>& args,
                      const run_options& options = {});

// Runs `program` in `dir` (see run_process).
run_result run_program(const fs::path& program, const fs::path& dir,
                       const std::vector<std::string>& args, const run_options& options = {});

#endif  // NATJOIN_TESTS_TEST_UTIL_H_
