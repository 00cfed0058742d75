/*
 * Runs natjoin inside the test process and gathers status, output and pauses into one result.
 * Pauses are counted in a file-wide variable that is reset per call, so calls must not overlap.
 */
#include "support/run_in.h"

#include <sstream>
#include <stdexcept>

#include "platform/files.h"
#include "run/run.h"

namespace {

int pause_count = 0;

void count_pause() {
  ++pause_count;
}

}  // namespace

run_result run_in(const std::filesystem::path& dir, const std::vector<std::string>& args,
                  const std::function<void(int pass)>& before_pass) {
  std::ostringstream out, err;
  console con{out, err, count_pause};
  con.before_pass = before_pass;
  pause_count = 0;
  std::vector<std::string> command{"natjoin"};
  command.insert(command.end(), args.begin(), args.end());
  run_result result;
  directory handle;
  // A directory that cannot be opened ends in an exception before run() starts.
  if (std::error_code error = open_directory(directory(), dir, handle)) {
    throw std::runtime_error("cannot open " + dir.string() + ": " + error.message());
  }
  result.status = run({command, {}}, std::move(handle), con);
  result.out = out.str();
  result.err = err.str();
  result.pauses = pause_count;
  return result;
}
