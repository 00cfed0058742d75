#include "run/split.h"

#include "formats/scratch_names.h"
#include "io/line_copy.h"
#include "io/line_reader.h"
#include "io/line_writer.h"

result read_relation_list(const directory& dir, const user_file& input, relation_list& list) {
  line_reader in;
  if (result failed = in.open(dir, input.path, input.name, true); !failed.ok()) {
    return failed;
  }
  std::string_view line;
  in.read(line);
  if (in.failed()) {
    return in.status();
  }
  list = read_relation_names(line);
  return success();
}

namespace {

// Copies the next block to scratch file `name`: every line up to the empty
// line that ends it, or to the end of the file.
result split_block(line_reader& in, const std::string& name, scratch_files& scratch) {
  line_writer out;
  if (result failed = create_scratch(scratch, name, out); !failed.ok()) {
    return failed;
  }
  // A last line without a line feed still belongs to the block; when the
  // input ends with a line feed the copy writes the empty line that follows it.
  result copied = copy_lines_to_empty_line(in, out);
  // A write failure comes first; a read failure is left when all was written.
  result closed = out.close();
  return closed.ok() ? copied : closed;
}

}  // namespace

result split_input(const user_file& input, const relation_list& list, scratch_files& scratch) {
  line_reader in;
  if (result failed = in.open(scratch.dir, input.path, input.name, true); !failed.ok()) {
    return failed;
  }
  std::string_view line;
  in.read(line);  // line 1, the relation list
  in.read(line);  // line 2 is ignored
  for (int slot = 1; !in.done(); ++slot) {
    if (result failed = split_block(in, slot_file(list, slot), scratch); !failed.ok()) {
      return failed;
    }
  }
  return in.status();
}
