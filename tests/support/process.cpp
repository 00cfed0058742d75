/*
 * Passes the run on to run_program with NATJOIN_BINARY as the program.
 */
#include "support/process.h"

run_result run_binary(const std::filesystem::path& dir, const std::vector<std::string>& args,
                      const run_options& options) {
  return run_program(NATJOIN_BINARY, dir, args, options);
}
