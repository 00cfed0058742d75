/*
 * Takes a join from command arguments to exit status. run() resolves both paths against `dir`,
 * reads the relation names from the input's first line, and has names and output path checked
 * before join_all() starts. join_all() then splits, seeds, joins and writes in that order,
 * stopping at the first step that returns a failure; an empty outcome means success.
 */
#include "run.h"

#include "formats/line_reader.h"
#include "formats/relation_list.h"
#include "formats/split.h"
#include "join/join_pass.h"
#include "output.h"
#include "scratch.h"

namespace fs = std::filesystem;

namespace {

void report(console& con, const failure& failed) {
  con.err << "natjoin: '" << failed.file << "': " << failed.reason << std::endl;
}

int say_and_pause(console& con, const char* message, int status) {
  con.out << message << std::endl;
  con.pause();
  return status;
}

// Splits the input, joins the relations left to right and writes the output file.
outcome join_all(line_reader& input, const fs::path& input_path, const std::string& input_name,
                 const fs::path& output_path, const std::string& output_name,
                 const relation_list& list, scratch_files& scratch) {
  if (auto failed = split_input(input, input_name, list, scratch)) {
    return failed;
  }
  if (auto failed = seed_result(list, scratch)) {
    return failed;
  }
  // Declared outside the loop because every pass is handed the same object.
  pass_columns cols;
  // With three relations the passes run for 2 and 3; with one, none runs and the seeded result is
  // written as it is.
  for (int i = 2; i <= list.relation_count; ++i) {
    if (auto failed = join_pass(slot_file(list, i), scratch, cols)) {
      return failed;
    }
  }
  return write_output(input_path, input_name, output_path, output_name, scratch);
}

}  // namespace

int run(const std::vector<std::string>& args, const fs::path& dir, console& con) {
  if (args.size() <= 2) {
    return say_and_pause(con, "Hianyzo parameter(ek)!", kFailed);
  }
  const std::string& input_name = args[1];
  const std::string& output_name = args[2];
  fs::path input_path = dir / input_name;
  fs::path output_path = dir / output_name;

  std::error_code error;
  line_reader input;
  // The error_code overload returns false instead of throwing, and open() is tried only on a
  // regular file.
  if (!fs::is_regular_file(input_path, error) || !input.open(input_path, true)) {
    return say_and_pause(con, "A megadott fajlt nem talalom!", kNoInput);
  }
  std::string_view first;
  input.read(first);
  if (input.failed()) {
    report(con, read_failure(input_name, input.error()));
    return kFailed;
  }
  relation_list list = read_relation_names(first);
  scratch_files scratch{dir, {}};
  if (auto refused = check_relation_names(list)) {
    report(con, *refused);
    return kRefused;
  }
  if (auto refused = check_output_path(input_path, output_path, output_name, list, scratch)) {
    report(con, *refused);
    return kRefused;
  }

  outcome failed = join_all(input, input_path, input_name, output_path, output_name, list, scratch);
  if (failed) {
    report(con, *failed);
  }
  // Runs after a failed join as well as a good one. A file that cannot be deleted is reported but
  // leaves the exit status unchanged.
  for (const std::string& text : remove_scratch(scratch)) {
    con.err << "Error deleting file: " << text << std::endl;
  }
  if (failed) {
    return failed->on_output ? kNoOutput : kFailed;
  }
  return kSuccess;
}
