#include "run/split.h"

#include "formats/scratch_names.h"
#include "io/line_copy.h"
#include "io/line_reader.h"
#include "io/line_writer.h"

namespace {

// Returns the refusal of `input`, a UTF-16 file whose first line is `line`.
result utf16_failure(const user_file& input, std::string_view line) {
  bool mark = line.starts_with("\xFF\xFE") || line.starts_with("\xFE\xFF");
  return fail(input.name,
              std::string("input file is UTF-16 text (") +
                  (mark ? "it begins with a UTF-16 byte-order mark"
                        : "its relation list line holds NUL bytes") +
                  "), which natjoin does not read: save it as UTF-8, for example by writing it "
                  "with PowerShell's Out-File -Encoding utf8 or Set-Content -Encoding utf8 "
                  "instead of '>', or with \"save as UTF-8\" in the editor",
              failure_kind::refused);
}

}  // namespace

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
  if (is_utf16(line)) {
    return utf16_failure(input, line);
  }
  list = read_relation_names(line);
  return success();
}

namespace {

// Copies the next block to scratch file `name`: every line up to the empty
// line that ends it, or to the end of the file; hands `seen` the lines.
result split_block(line_reader& in, const std::string& name, scratch_files& scratch,
                   const line_visitor& seen) {
  line_writer out;
  if (result failed = create_scratch(scratch, name, out); !failed.ok()) {
    return failed;
  }
  // A last line without a line feed still belongs to the block; when the
  // input ends with a line feed the copy writes the empty line that follows it.
  result copied = copy_and_show_lines_to_empty_line(in, out, seen);
  // A write failure comes first; a read failure is left when all was written.
  result closed = out.close();
  return closed.ok() ? copied : closed;
}

// Splits the next block, a listed relation's, into the file of `slot` and
// notes it in `block`; `line` is the block's first line and moves past it.
result split_listed(line_reader& in, const relation_list& list, int slot, scratch_files& scratch,
                    block_notes& block, std::uint64_t& line) {
  block_scan scan = start_block(block, line, in.strips_cr());
  result split = split_block(in, slot_file(list, slot), scratch,
                             [&scan](std::string_view lines) { scan_lines(scan, lines); });
  if (!split.ok()) {
    block = block_notes();  // what was seen of it is no block
    return split;
  }
  // An empty first line ends the block at once; the read that meets the end
  // of the file is no line of the input's own.
  block.empty = scan.lines == 0 && !in.at_end();
  block.line = scan.lines == 0 && in.at_end() ? 0 : line;
  line += scan.lines + 1;  // and the empty line that ends the block
  return split;
}

// Splits the next block, one past the listed relations, into the file of
// `slot`, and counts it in `notes` when it has lines.
result split_surplus(line_reader& in, const relation_list& list, int slot, scratch_files& scratch,
                     input_notes& notes, std::uint64_t& line) {
  bool any = false;
  result split =
      split_block(in, slot_file(list, slot), scratch, [&any](std::string_view) { any = true; });
  if (any && notes.surplus++ == 0) {
    notes.first_surplus = line;
  }
  ++line;  // blocks after the first one past the list are not numbered
  return split;
}

}  // namespace

result split_input(const user_file& input, const relation_list& list, scratch_files& scratch,
                   input_notes& notes) {
  line_reader in;
  if (result failed = in.open(scratch.dir, input.path, input.name, true); !failed.ok()) {
    return failed;
  }
  std::string_view line;
  if (in.read(line)) {
    notes.list_line = without_byte_order_mark(line);  // line 1, the relation list
  }
  if (in.read(line)) {
    notes.line2 = line;  // line 2 is ignored
  }
  notes.blocks.assign(list.relation_count + 1, block_notes());
  std::uint64_t at = 3;  // the first line of the next block
  for (int slot = 1; !in.done(); ++slot) {
    result split = slot <= list.relation_count
                       ? split_listed(in, list, slot, scratch, notes.blocks[slot], at)
                       : split_surplus(in, list, slot, scratch, notes, at);
    if (!split.ok()) {
      return split;
    }
  }
  return in.status();
}
