#include "formats/input_notes.h"

#include <algorithm>
#include <cstring>

#include "formats/header.h"

block_scan start_block(block_notes& block, std::uint64_t line, bool strip_cr) {
  block.line = line;
  return block_scan{&block, line, 0, strip_cr, 0};
}

namespace {

void take_header(block_scan& scan, std::string_view header) {
  block_notes& block = *scan.block;
  block.header = header;
  columns cols;
  block.columns = read_columns(header, cols);
  scan.commas = block.columns > 0 ? static_cast<std::uint64_t>(block.columns) - 1 : 0;
}

// Counts a row with `commas` commas that has not a field per column.
void note_row(block_scan& scan, std::uint64_t commas) {
  block_notes& block = *scan.block;
  // A row without a comma has one field, which is one more than no column.
  if (commas < scan.commas) {
    block.first_fewer = block.fewer++ == 0 ? scan.line : block.first_fewer;
  } else if (commas > scan.commas || block.columns == 0) {
    block.first_more = block.more++ == 0 ? scan.line : block.first_more;
  }
}

}  // namespace

void scan_lines(block_scan& scan, std::string_view lines) {
  const char* p = lines.data();
  const char* end = p + lines.size();
  while (p < end) {
    const char* feed = static_cast<const char*>(std::memchr(p, '\n', end - p));
    const char* stop = feed != nullptr ? feed : end;
    if (scan.lines == 0) {
      std::string_view header(p, stop - p);
      if (feed != nullptr && scan.strip_cr && header.ends_with('\r')) {
        header.remove_suffix(1);
      }
      take_header(scan, header);
    } else {
      auto commas = static_cast<std::uint64_t>(std::count(p, stop, ','));
      if (commas != scan.commas || scan.block->columns == 0) {
        note_row(scan, commas);
      }
    }
    ++scan.lines;
    ++scan.line;
    if (feed == nullptr) {
      break;
    }
    p = feed + 1;
  }
}
