#include "run/run.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "formats/input_warnings.h"
#include "formats/relation_list.h"
#include "formats/scratch_names.h"
#include "io/file_place.h"
#include "io/line_reader.h"
#include "io/scratch.h"
#include "io/shown_text.h"
#include "io/user_file.h"
#include "io/utf8_path.h"
#include "join/join_pass.h"
#include "platform/arguments.h"
#include "platform/file_names.h"
#include "platform/memory.h"
#include "platform/side_thread.h"
#include "platform/signals.h"
#include "run/memory_budget.h"
#include "run/output.h"
#include "run/output_check.h"
#include "run/progress.h"
#include "run/seed.h"
#include "run/split.h"
#include "run/usage.h"

namespace {

// Writes `line` and a line end to standard error, escaped (shown_text): every
// line but the progress line goes through here, so that no name or line of
// the input quoted in it reaches the terminal raw.
void say(console& con, std::string_view line) {
  con.err << shown_text(line) << std::endl;
}

void report(console& con, const result& failed) {
  say(con, "natjoin: " + failed.message());
}

// Prints the warnings about the traps of the format that the split saw in
// `input`. Prints nothing when there is no memory left to word them.
void warn(console& con, const user_file& input, const relation_list& list,
          const input_notes& notes) {
  try {
    for (const std::string& line : input_warnings(notes, list, input.name)) {
      say(con, line);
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

// Prints the usage text or the version for a lone "--help", "-h" (or the
// system's own help switch, "/?" on Windows) or "--version" and returns
// true; returns false for any other command line. An option is read only
// where the command line would otherwise be too short, so two or more
// arguments are always files.
bool answer_option(const std::vector<std::string>& args, console& con) {
  if (args.size() != 2) {
    return false;
  }
  if (args[1] == "--help" || args[1] == "-h" || is_system_help_switch(args[1])) {
    con.out << usage_text() << std::flush;
    return true;
  }
  if (args[1] == "--version") {
    con.out << version_text() << std::flush;
    return true;
  }
  return false;
}

// What the passes of a run are handed besides the relations: `before_pass`,
// when given, is called before each pass; the last pass writes its rows
// where `last` says.
struct pass_hooks {
  const std::function<void(int)>& before_pass;
  pass_target last;
};

// Joins the working result with relations 2 to relation_count in turn,
// showing how far it has come on `meter`. `doing` names the pass under way.
result join_passes(const relation_list& list, scratch_files& scratch, const join_limits& limits,
                   progress& meter, std::string& doing, const pass_hooks& hooks) {
  pass_columns cols;
  pass_watch watch;  // none off a terminal: the passes then run as without a line
  if (meter.columns > 0) {
    watch = [&meter](const pass_counts& counts) { show_progress(meter, counts); };
  }
  for (int i = 2; i <= list.relation_count; ++i) {
    if (hooks.before_pass) {
      hooks.before_pass(i - 1);
    }
    doing = "joining '" + list.relation_names[i] + "'";
    begin_pass(meter, i - 1, list.relation_count - 1, list.relation_names[i],
               scratch_size(scratch, std::string(kResultFile)));
    const pass_target none;
    const pass_target& target = i == list.relation_count ? hooks.last : none;
    if (result failed = join_pass(slot_file(list, i), scratch, cols, limits, watch, target);
        !failed.ok()) {
      return failed;
    }
  }
  return success();
}

// What a run does between its steps: `before_pass` before each join pass,
// with its number, and `meanwhile` while the output file is flushed to the
// disk once it is written.
struct run_hooks {
  const std::function<void(int)>& before_pass;
  const std::function<void()>& meanwhile;
};

// What a run joins: its files, its relations and its limits.
struct run_job {
  const user_file& input;
  const user_file& output;
  const relation_list& list;
  scratch_files& scratch;
  const join_limits& limits;
};

// Splits the input, joins the relations left to right and writes the output
// file. `doing` names the step under way, for a message should memory run out;
// `notes` gets what the split saw of the input's layout.
result join_all(const run_job& job, progress& meter, input_notes& notes, std::string& doing,
                const run_hooks& run) {
  const user_file& input = job.input;
  const user_file& output = job.output;
  const relation_list& list = job.list;
  scratch_files& scratch = job.scratch;
  const join_limits& limits = job.limits;
  // The output's copy of the input goes on beside the split and the joins;
  // should they fail, `early` gives the file up.
  early_output early;
  start_output(input, output, scratch, early);
  doing = "splitting '" + input.name + "'";
  if (result failed = split_input(input, list, scratch, notes, limits.threads); !failed.ok()) {
    return failed;
  }
  if (result failed = seed_result(list, scratch); !failed.ok()) {
    return failed;
  }
  // The last pass writes its rows straight into the output file, after the
  // copy of the input.
  const pass_hooks hooks{run.before_pass, [&early] { return output_rows_writer(early); }};
  result joined = join_passes(list, scratch, limits, meter, doing, hooks);
  end_progress(meter);
  if (!joined.ok()) {
    // A write failure there is the output file's.
    joined.on_output =
        joined.on_output || (joined.kind == failure_kind::write && joined.file == output.name);
    return joined;
  }
  doing = "writing '" + output.name + "'";
  return finish_output(input, output, scratch, early, run.meanwhile);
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

// Returns the failure `failed` of a scratch file whose name was taken,
// naming every one of the run's scratch names that a file the run did not
// make has (".txt" only when that is the one that failed); any other
// failure as it is.
result with_all_taken(result failed, const relation_list& list, const scratch_files& scratch) {
  std::vector<std::string> names{failed.file};
  for (int slot = 1; slot <= list.relation_count; ++slot) {
    names.push_back(slot_file(list, slot));
  }
  names.emplace_back(kResultFile);
  names.emplace_back(kPassFile);
  std::vector<std::string> taken;
  for (const std::string& name : names) {
    file_status status;
    if (std::find(taken.begin(), taken.end(), name) == taken.end() && !made_by_run(scratch, name) &&
        !stat_name(scratch.dir, name, false, status) && status.kind != file_kind::missing) {
      taken.push_back(name);
    }
  }
  if (taken.size() < 2 || failed.kind != failure_kind::taken) {
    return failed;
  }
  return taken_failure(taken);
}

// Warns, on `con.err`, of what runs that did not end left in the working
// directory, and how to remove it; where the folder is not `locked`, live
// runs' spill folders cannot be told from those, and none is offered.
void warn_of_leftovers(console& con, const leftovers& found, bool locked) {
  std::size_t count = found.folders.size() + found.files.size();
  if (count == 0) {
    return;
  }
  if (!locked) {
    report(con, fail(".",
                     "this folder cannot be locked, so natjoin cannot tell spill folders and "
                     "temporary files of live runs from those of runs that did not end; it "
                     "offers none of the " +
                         std::to_string(count) + " here for removal"));
    return;
  }
  std::string what = std::to_string(count) + (count == 1 ? " spill folder or temporary file"
                                                         : " spill folders or temporary files");
  report(con, fail(".", what + " left by natjoin runs that did not end " +
                            (count == 1 ? "takes " : "take ") + human_bytes(found.bytes) +
                            "; natjoin leaves them alone: remove them with: " +
                            removal_command(found.folders, found.files)));
}

// Splits, joins and writes the output file, then removes every scratch file
// the run made; returns the exit status. Warnings about the input come after
// the progress line is gone and before a failure's own line.
int join_and_clean_up(const user_file& input, const user_file& output, const relation_list& list,
                      scratch_files& scratch, const join_limits& limits, console& con) {
  std::string doing;
  progress meter = start_progress(con.err, con.err_columns, con.now_ms);
  meter.columns_now = con.err_width;
  meter.utf8 = con.err_utf8;
  meter.shown_width = record_error_line;
  meter.draw_apart = draw_error_line;
  meter.ticking = true;
  input_notes notes;
  result done;
  // The scratch files go while the output file is flushed to the disk.
  std::vector<removal_error> removal;
  const std::function<void()> clean_up = [&] {
    removal = remove_scratch(scratch, {kPassFile, kResultFile});
  };
  try {
    done = join_all({input, output, list, scratch, limits}, meter, notes, doing,
                    {con.before_pass, clean_up});
    warn(con, input, list, notes);
    if (!done.ok()) {
      done = with_all_taken(as_spill_failure(done), list, scratch);
      report(con, done);
    }
  } catch (const std::bad_alloc&) {
    // Unwinding has given the memory back, so the clean-up below can run.
    end_progress(meter);
    done = fail(input.name, "out of memory");
    warn(con, input, list, notes);
    say(con, "natjoin: out of memory while " + doing);
  }
  wait_for_background();  // the last pass's memory, given back while the output was ended
  for (removal_error& error : remove_scratch(scratch, {kPassFile, kResultFile})) {
    removal.push_back(std::move(error));
  }
  for (const removal_error& error : removal) {
    say(con, "Error deleting file: " + error.text);
    report(con, fail(error.name, "cannot remove this scratch file: " + error.text));
  }
  for (const std::string& name : scratch.replaced) {
    if (done.kind != failure_kind::replaced || done.file != name) {
      report(con, replaced_failure(name));
    }
  }
  if (!done.ok()) {
    return done.on_output ? kNoOutput : kFailed;
  }
  return scratch.replaced.empty() ? kSuccess : kFailed;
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
    say(con, missing_operand_text());
    con.pause();
    return kFailed;
  }
  join_limits limits;
  limits.threads = std::min(kPassThreads, machine_threads());
  if (result failed =
          memory_budget(std::getenv(kMemoryVariable), process_memory_limits(), limits.memory);
      !failed.ok()) {
    report(con, failed);
    return kFailed;
  }
  // Held to the end of the run: two runs in one folder would share their
  // scratch files.
  directory_lock lock;
  if (result busy = lock_working_directory(dir, lock); !busy.ok()) {
    report(con, busy);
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
    return failed.kind == failure_kind::refused ? kRefused : kFailed;
  }
  if (result refused = read_names_as_text(list); !refused.ok()) {
    report(con, refused);
    return kRefused;
  }
  scratch_files scratch{std::move(dir), {}};
  if (result refused = check_paths(cmd, input, output, list, scratch); !refused.ok()) {
    report(con, refused);
    return refused.on_output ? kNoOutput : kRefused;
  }
  warn_of_leftovers(con, find_leftovers(scratch.dir), lock.is_open());
  return join_and_clean_up(input, output, list, scratch, limits, con);
}

}  // namespace

int run(const command_line& cmd, directory dir, console& con) {
  try {
    return checked_run(cmd, std::move(dir), con);
  } catch (const std::bad_alloc&) {
    say(con, "natjoin: out of memory");
    return kFailed;
  }
}
