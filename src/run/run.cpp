#include "run/run.h"

#include "formats/relation_list.h"
#include "formats/scratch_names.h"
#include "io/line_reader.h"
#include "io/scratch.h"
#include "io/user_file.h"
#include "io/utf8_path.h"
#include "join/join_pass.h"
#include "run/output.h"
#include "run/output_check.h"
#include "run/seed.h"
#include "run/split.h"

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

// Splits the input, joins the relations left to right and writes the output file.
result join_all(const user_file& input, const user_file& output, const relation_list& list,
                scratch_files& scratch) {
  if (result failed = split_input(input, list, scratch); !failed.ok()) {
    return failed;
  }
  if (result failed = seed_result(list, scratch); !failed.ok()) {
    return failed;
  }
  pass_columns cols;
  for (int i = 2; i <= list.relation_count; ++i) {
    if (result failed = join_pass(slot_file(list, i), scratch, cols); !failed.ok()) {
      return failed;
    }
  }
  return write_output(input, output, scratch);
}

}  // namespace

int run(const std::vector<std::string>& args, const fs::path& dir, console& con) {
  if (args.size() <= 2) {
    return say_and_pause(con, "Hianyzo parameter(ek)!", kFailed);
  }
  const user_file input{dir / utf8_path(args[1]), args[1]};
  const user_file output{dir / utf8_path(args[2]), args[2]};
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

  result done = join_all(input, output, list, scratch);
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
