#ifndef NATJOIN_TESTS_SUPPORT_RUN_IN_H_
#define NATJOIN_TESTS_SUPPORT_RUN_IN_H_

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/process.h"

// Runs natjoin in this process with `dir` as its working directory and
// `args` after the program name; its console writes to strings and its pause
// only counts. `before_pass`, when given, is called with the pass's number
// right before each join pass. The one place the tests and fuzz targets call run().
run_result run_in(const std::filesystem::path& dir, const std::vector<std::string>& args,
                  const std::function<void(int pass)>& before_pass = {});

#endif  // NATJOIN_TESTS_SUPPORT_RUN_IN_H_
