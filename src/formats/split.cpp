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
  line_writer out;
  if (auto failed = create_scratch(scratch, std::string(kResultFile), out)) {
    return failed;
  }
  std::string first = slot_file(list, 1);
  if (made_by_run(scratch, first)) {
    line_reader in;
    if (!in.open(scratch_path(scratch, first), false)) {
      return open_failure(first, in.error());
    }
    // The read that meets the end of the file is not copied: a scratch file
    // ends with a line feed, so that read finds nothing.
    copy_complete_lines(in, out);
    if (in.failed()) {
      return read_failure(first, in.error());
    }
  }
  if (!out.close()) {
    return write_failure(std::string(kResultFile), out.error());
  }
  return std::nullopt;
}
