/*
 * Runs natjoin inside the calling process and gathers what it leaves in a run_result. Both entry
 * points build a console and pass it to run_with(), which opens the directory, calls run() and
 * collects status, output and pauses. The pause count is shared by all runs, so two must not
 * overlap.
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

// Runs natjoin in `dir` on `args` with the console `con`, whose standard
// output is `out`; returns the status, `out` and the pauses.
run_result run_with(const std::filesystem::path& dir, const std::vector<std::string>& args,
                    console& con, std::ostringstream& out) {
  // Without this reset a second run in the same process would also report the pauses of the first.
  pause_count = 0;
  std::vector<std::string> command{"natjoin"};
  command.insert(command.end(), args.begin(), args.end());
  run_result result;
  directory handle;
  // A failed open throws before run() is called, so it cannot pass for an exit status.
  if (std::error_code error = open_directory(directory(), dir, handle)) {
    throw std::runtime_error("cannot open " + dir.string() + ": " + error.message());
  }
  result.status = run({command, {}}, std::move(handle), con);
  result.out = out.str();
  result.pauses = pause_count;
  return result;
}

}  // namespace

run_result run_in(const std::filesystem::path& dir, const std::vector<std::string>& args,
                  const std::function<void(int pass)>& before_pass) {
  std::ostringstream out, err;
  console con{out, err, count_pause};
  con.before_pass = before_pass;
  run_result result = run_with(dir, args, con, out);
  // run_with() fills in only standard output, so the error text is added here.
  result.err = err.str();
  return result;
}

run_result run_on_terminal(const std::filesystem::path& dir, const std::vector<std::string>& args,
                           const terminal_setup& term) {
  std::ostringstream out;
  console con{out, term.err, count_pause, term.columns, term.now_ms};
  con.before_pass = term.before_pass;
  return run_with(dir, args, con, out);
}
