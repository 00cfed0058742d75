#include "run/run.h"

#include "formats/relation_list.h"
#include "formats/scratch_names.h"
#include "io/line_reader.h"
#include "io/scratch.h"
#include "io/user_file.h"
#include "join/join_pass.h"
#include "run/output.h"
#include "run/output_check.h"
#include "run/progress.h"
#include "run/seed.h"
#include "run/split.h"
#include "run/usage.h"

namespace fs = std::filesystem;

namespace {

void report(console& con, const result& failed) {
  con.err << "natjoin: " << failed.message() << std::endl;
}

int say_and_pause(console& con, const char* message, int status) {
  con.out << message << std::endl;
  con.pause();
  return status;
}

// Whether `input` is a regular file (after links) that can be opened for reading.
bool can_read(const user_file& input) {
  std::error_code error;
  line_reader probe;
  return fs::is_regular_file(input.path, error) && probe.open(input.path, true);
}

// Prints the usage text or the version for a lone "--help", "-h" or
// "--version" and returns true; returns false for any other command line.
// An option is read only where the command line would otherwise be too
// short, so two or more arguments are always files.
bool answer_option(const std::vector<std::string>& args, console& con) {
  if (args.size() != 2) {
    return false;
  }
  if (args[1] == "--help" || args[1] == "-h") {
    con.out << usage_text() << std::flush;
    return true;
  }
  if (args[1] == "--version") {
    con.out << version_text() << std::flush;
    return true;
  }
  return false;
}

// Joins the working result with relations 2 to relation_count in turn,
// showing how far it has come on `meter`.
result join_passes(const relation_list& list, scratch_files& scratch, progress& meter) {
  pass_columns cols;
  pass_watch watch;  // none off a terminal: the passes then run as without a line
  if (meter.columns > 0) {
    watch = [&meter](const pass_counts& counts) { show_progress(meter, counts); };
  }
  for (int i = 2; i <= list.relation_count; ++i) {
    std::error_code error;
    std::uintmax_t size = fs::file_size(scratch_path(scratch, kResultFile), error);
    begin_pass(meter, i - 1, list.relation_count - 1, list.relation_names[i], error ? 0 : size);
    if (result failed = join_pass(slot_file(list, i), scratch, cols, watch); !failed.ok()) {
      return failed;
    }
  }
  return success();
}

// Splits the input, joins the relations left to right and writes the output file.
result join_all(const user_file& input, const user_file& output, const relation_list& list,
                scratch_files& scratch, console& con) {
  progress meter = start_progress(con.err, con.err_columns, con.now_ms);
  if (result failed = split_input(input, list, scratch); !failed.ok()) {
    return failed;
  }
  if (result failed = seed_result(list, scratch); !failed.ok()) {
    return failed;
  }
  result joined = join_passes(list, scratch, meter);
  end_progress(meter);
  if (!joined.ok()) {
    return joined;
  }
  return write_output(input, output, scratch);
}

}  // namespace

int run(const std::vector<std::string>& args, const fs::path& dir, console& con) {
  if (answer_option(args, con)) {
    return kSuccess;
  }
  if (args.size() <= 2) {
    con.out << "Hianyzo parameter(ek)!" << std::endl;
    con.err << missing_operand_text() << std::flush;
    con.pause();
    return kFailed;
  }
  const user_file input{dir / args[1], args[1]};
  const user_file output{dir / args[2], args[2]};
  if (!can_read(input)) {
    return say_and_pause(con, "A megadott fajlt nem talalom!", kNoInput);
  }
  relation_list list;
  if (result failed = read_relation_list(input, list); !failed.ok()) {
    report(con, failed);
    return kFailed;
  }
  scratch_files scratch{dir, {}};
  if (result refused = check_relation_names(list); !refused.ok()) {
    report(con, refused);
    return kRefused;
  }
  if (result refused = check_output_path(input, output, list, scratch); !refused.ok()) {
    report(con, refused);
    return kRefused;
  }

  result done = join_all(input, output, list, scratch, con);
  if (!done.ok()) {
    report(con, done);
  }
  for (const std::string& text : remove_scratch(scratch, {kPassFile, kResultFile})) {
    con.err << "Error deleting file: " << text << std::endl;
  }
  if (!done.ok()) {
    return done.on_output ? kNoOutput : kFailed;
  }
  return kSuccess;
}
