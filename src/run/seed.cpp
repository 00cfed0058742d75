#include "run/seed.h"

#include "formats/scratch_names.h"
#include "io/line_copy.h"
#include "io/line_reader.h"
#include "io/line_writer.h"

result seed_result(const relation_list& list, scratch_files& scratch) {
  const std::string result_name(kResultFile);
  std::string first = slot_file(list, 1);
  bool made_first = made_by_run(scratch, first);
  // A scratch file ends with a line feed, so a second name for slot 1's file
  // holds exactly its complete lines; and nothing writes into either file
  // later (a pass renames a new file over "result.txt").
  if (made_first) {
    bool linked = false;
    if (result failed = link_scratch(scratch, first, result_name, linked); !failed.ok()) {
      return failed;
    }
    if (linked) {
      return success();
    }
  }
  line_writer out;
  if (result failed = create_scratch(scratch, result_name, out); !failed.ok()) {
    return failed;
  }
  if (made_first) {
    line_reader in;
    if (result failed = open_scratch(scratch, first, in); !failed.ok()) {
      return failed;
    }
    if (result failed = copy_complete_lines(in, out); !failed.ok()) {
      return failed;
    }
  }
  return out.close();
}
