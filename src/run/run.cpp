#include "run/run.h"

#include <cstdlib>
#include <new>

#include "formats/input_warnings.h"
#include "formats/relation_list.h"
#include "formats/scratch_names.h"
#include "io/file_place.h"
#include "io/line_reader.h"
#include "io/scratch.h"
#include "io/user_file.h"
#include "io/utf8_path.h"
#include "join/join_pass.h"
#include "platform/memory.h"
#include "run/memory_budget.h"
#include "run/output.h"
#include "run/output_check.h"
#include "run/progress.h"
#include "run/seed.h"
#include "run/split.h"
#include "run/usage.h"

namespace {

void report(console& con, const result& failed) {
  con.err << "natjoin: " << failed.message() << std::endl;
}

// Prints the warnings about the traps of the format that the split saw in
// `input`. Prints nothing when there is no memory left to word them.
void warn(console& con, const user_file& input, const relation_list& list,
          const input_notes& notes) {
  try {
    for (const std::string& line : input_warnings(notes, list, input.name)) {
      con.err << line << std::endl;
    }
  } catch (const std::bad_alloc&) {
  }
}

int say_and_pause(console& con, const char* message, int status) {
  con.out << message << std::endl;
  con.pause();
  return status;
}

// Returns why `input` cannot be read, or success when it is a regular file
// (after links) that opens for reading.
result check_readable(const directory& dir, const user_file& input) {
  file probe;
  if (std::error_code error = open_for_reading(dir, input.path, probe)) {
    return fail(input.name, error.message());
  }
  file_status status;
  if (std::error_code error = stat_file(probe, status)) {
    return fail(input.name, error.message());
  }
  if (status.kind != file_kind::regular) {
    return fail(input.name, "is " + kind_text(status.kind) + ", not a regular file");
  }
  return success();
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
// showing how far it has come on `meter`. `doing` names the pass under way.
result join_passes(const relation_list& list, scratch_files& scratch, const join_limits& limits,
                   progress& meter, std::string& doing) {
  pass_columns cols;
  pass_watch watch;  // none off a terminal: the passes then run as without a line
  if (meter.columns > 0) {
    watch = [&meter](const pass_counts& counts) { show_progress(meter, counts); };
  }
  for (int i = 2; i <= list.relation_count; ++i) {
    doing = "joining '" + list.relation_names[i] + "'";
    begin_pass(meter, i - 1, list.relation_count - 1, list.relation_names[i],
               scratch_size(scratch, std::string(kResultFile)));
    if (result failed = join_pass(slot_file(list, i), scratch, cols, limits, watch); !failed.ok()) {
      return failed;
    }
  }
  return success();
}

// Splits the input, joins the relations left to right and writes the output
// file. `doing` names the step under way, for a message should memory run out;
// `notes` gets what the split saw of the input's layout.
result join_all(const user_file& input, const user_file& output, const relation_list& list,
                scratch_files& scratch, const join_limits& limits, progress& meter,
                input_notes& notes, std::string& doing) {
  // The output's copy of the input goes on beside the split and the joins;
  // should they fail, `early` gives the file up.
  early_output early;
  start_output(input, output, scratch, early);
  doing = "splitting '" + input.name + "'";
  if (result failed = split_input(input, list, scratch, notes); !failed.ok()) {
    return failed;
  }
  if (result failed = seed_result(list, scratch); !failed.ok()) {
    return failed;
  }
  result joined = join_passes(list, scratch, limits, meter, doing);
  end_progress(meter);
  if (!joined.ok()) {
    return joined;
  }
  doing = "writing '" + output.name + "'";
  return finish_output(input, output, scratch, early);
}

// Returns the first refusal of the relation names, the output path, the
// input path or an output that a pattern named; success when the run may
// go on. Touches nothing.
result check_paths(const command_line& cmd, const user_file& input, const user_file& output,
                   const relation_list& list, const scratch_files& scratch) {
  if (result refused = check_relation_names(list); !refused.ok()) {
    return refused;
  }
  if (result refused = check_output_path(input, output, list, scratch); !refused.ok()) {
    return refused;
  }
  if (result refused = check_input_path(input, list, scratch); !refused.ok()) {
    return refused;
  }
  return check_output_pattern(output, pattern_of(cmd, 2), scratch);
}

// Splits, joins and writes the output file, then removes every scratch file
// the run made; returns the exit status. Warnings about the input come after
// the progress line is gone and before a failure's own line.
int join_and_clean_up(const user_file& input, const user_file& output, const relation_list& list,
                      scratch_files& scratch, const join_limits& limits, console& con) {
  std::string doing;
  progress meter = start_progress(con.err, con.err_columns, con.now_ms);
  input_notes notes;
  result done;
  try {
    done = join_all(input, output, list, scratch, limits, meter, notes, doing);
    warn(con, input, list, notes);
    if (!done.ok()) {
      report(con, done);
    }
  } catch (const std::bad_alloc&) {
    // Unwinding has given the memory back, so the clean-up below can run.
    end_progress(meter);
    done = fail(input.name, "out of memory");
    warn(con, input, list, notes);
    con.err << "natjoin: out of memory while " << doing << std::endl;
  }
  for (const std::string& text : remove_scratch(scratch, {kPassFile, kResultFile})) {
    con.err << "Error deleting file: " << text << std::endl;
  }
  if (!done.ok()) {
    return done.on_output ? kNoOutput : kFailed;
  }
  return kSuccess;
}

// The whole run, as run() describes it, but for running out of memory
// before any file is made.
int checked_run(const command_line& cmd, directory dir, console& con) {
  const std::vector<std::string>& args = cmd.args;
  if (answer_option(args, con)) {
    return kSuccess;
  }
  if (args.size() <= 2) {
    con.out << "Hianyzo parameter(ek)!" << std::endl;
    con.err << missing_operand_text() << std::flush;
    con.pause();
    return kFailed;
  }
  join_limits limits;
  if (result failed = memory_budget(std::getenv(kMemoryVariable), physical_memory(), limits.memory);
      !failed.ok()) {
    report(con, failed);
    return kFailed;
  }
  const user_file input{utf8_path(args[1]), args[1]};
  const user_file output{utf8_path(args[2]), args[2]};
  if (result unreadable = check_readable(dir, input); !unreadable.ok()) {
    report(con, unreadable);
    return say_and_pause(con, "A megadott fajlt nem talalom!", kNoInput);
  }
  relation_list list;
  if (result failed = read_relation_list(dir, input, list); !failed.ok()) {
    report(con, failed);
    return kFailed;
  }
  scratch_files scratch{std::move(dir), {}};
  if (result refused = check_paths(cmd, input, output, list, scratch); !refused.ok()) {
    report(con, refused);
    return refused.on_output ? kNoOutput : kRefused;
  }
  return join_and_clean_up(input, output, list, scratch, limits, con);
}

}  // namespace

int run(const command_line& cmd, directory dir, console& con) {
  try {
    return checked_run(cmd, std::move(dir), con);
  } catch (const std::bad_alloc&) {
    con.err << "natjoin: out of memory" << std::endl;
    return kFailed;
  }
}
