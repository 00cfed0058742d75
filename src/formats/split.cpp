#include "formats/split.h"

#include "formats/line_copy.h"
#include "formats/line_writer.h"

outcome split_input(line_reader& input, const std::string& input_name, const relation_list& list,
                    scratch_files& scratch) {
  std::string_view line;
  input.read(line);  // line 2 is ignored
  line_writer out;
  for (int slot = 1; !input.done(); ++slot) {
    input.read(line);  // the block's first line
    std::string name = slot_file(list, slot);
    if (auto failed = create_scratch(scratch, name, out)) {
      return failed;
    }
    while (!input.done() && !line.empty()) {
      out.write_line(line);
      input.read(line);
    }
    // A last line without a line feed still belongs to the block; when the
    // input ends with a line feed this writes the empty line that follows it.
    if (input.at_end()) {
      out.write_line(line);
    }
    if (!out.close()) {
      return write_failure(name, out.error());
    }
  }
  if (input.failed()) {
    return read_failure(input_name, input.error());
  }
  input.close();
  return std::nullopt;
}

outcome seed_result(const relation_list& list, scratch_files& scratch) {
  const std::string result(kResultFile);
  std::string first = slot_file(list, 1);
  bool made_first = made_by_run(scratch, first);
  // A scratch file ends with a line feed, so a second name for slot 1's file
  // holds exactly its complete lines; and nothing writes into either file
  // later (a pass renames a new file over "result.txt").
  if (made_first) {
    bool linked = false;
    if (auto failed = link_scratch(scratch, first, result, linked)) {
      return failed;
    }
    if (linked) {
      return std::nullopt;
    }
  }
  line_writer out;
  if (auto failed = create_scratch(scratch, result, out)) {
    return failed;
  }
  if (made_first) {
    line_reader in;
    if (!in.open(scratch_path(scratch, first), false)) {
      return open_failure(first, in.error());
    }
    copy_complete_lines(in, out);
    if (in.failed()) {
      return read_failure(first, in.error());
    }
  }
  if (!out.close()) {
    return write_failure(result, out.error());
  }
  return std::nullopt;
}
