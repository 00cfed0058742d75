#include "support/run_in.h"

#include <sstream>

#include "run/run.h"

namespace {

int pause_count = 0;

void count_pause() {
  ++pause_count;
}

}  // namespace

run_result run_in(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  console con{out, err, count_pause};
  pause_count = 0;
  std::vector<std::string> command{"natjoin"};
  command.insert(command.end(), args.begin(), args.end());
  run_result result;
  result.status = run(command, dir, con);
  result.out = out.str();
  result.err = err.str();
  result.pauses = pause_count;
  return result;
}
