#ifndef NATJOIN_TESTS_SUPPORT_RUN_IN_H_
#define NATJOIN_TESTS_SUPPORT_RUN_IN_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/process.h"

// Runs natjoin in this process with `dir` as its working directory and
// `args` after the program name; its console writes to strings and its pause
// only counts. `before_pass`, when given, is called with the pass's number
// right before each join pass. The one place the tests and fuzz targets call run().
run_result run_in(const std::filesystem::path& dir, const std::vector<std::string>& args,
                  const std::function<void(int pass)>& before_pass = {});

// How run_on_terminal() shows its standard error: as a terminal `columns`
// wide, timed by `now_ms` (the line the run keeps on it shows that time).
struct terminal_setup {
  std::ostream& err;
  int columns = 0;
  std::uint64_t (*now_ms)() = nullptr;
  std::function<void(int pass)> before_pass{};
};

// Runs natjoin in this process as run_in() does, but with standard error
// written to `term.err` as to a terminal; returns the status and standard
// output (its `err` stays empty: that went to `term.err`).
run_result run_on_terminal(const std::filesystem::path& dir, const std::vector<std::string>& args,
                           const terminal_setup& term);

#endif  // NATJOIN_TESTS_SUPPORT_RUN_IN_H_
