#include "formats/input_notes.h"

#include <cstring>

#include "formats/header.h"
#include "io/byte_marks.h"

block_scan start_block(block_notes& block, std::uint64_t line, bool strip_cr) {
  block.line = line;
  return block_scan{&block, line, 0, strip_cr, 0};
}

block_scan continue_block(block_notes& block, const block_notes& head, std::uint64_t line,
                          bool strip_cr) {
  block.columns = head.columns;
  const std::uint64_t commas = head.columns > 0 ? static_cast<std::uint64_t>(head.columns) - 1 : 0;
  return block_scan{&block, line, 1, strip_cr, commas};
}

namespace {

// Notes `header` as the block's header line, and the commas of a row that
// has a field per column.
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

// Ends the row in `scan` that has `commas` commas.
void end_row(block_scan& scan, std::uint64_t commas) {
  if (commas != scan.commas || scan.block->columns == 0) {
    note_row(scan, commas);
  }
  ++scan.lines;
  ++scan.line;
}

// Notes the rows of `rows`, complete lines each ended by a line feed, or a
// last line without one, from `commas` commas already counted in the first.
// Returns the commas of a last line without a line feed, not yet ended.
std::uint64_t scan_rows(block_scan& scan, const char* p, const char* end, std::uint64_t commas) {
  for (; p < end; ++p) {
    if (*p == '\n') {
      end_row(scan, commas);
      commas = 0;
    } else {
      commas += *p == ',';
    }
  }
  return commas;
}

// Ends a row at each line feed that `feeds` marks among a step's bytes, the
// commas that `marks` marks before it counted by `count`, the first row
// from `commas` commas already counted; returns the commas after the last
// line feed, which go to the next row.
template <class Count>
std::uint64_t end_rows(block_scan& scan, std::uint64_t feeds, std::uint64_t marks,
                       std::uint64_t commas, Count count) {
  while (feeds != 0) {
    const std::uint64_t before = (feeds & (~feeds + 1)) - 1;  // the bits below the first feed
    end_row(scan, commas + static_cast<std::uint64_t>(count(marks & before)));
    commas = 0;
    marks &= ~before;
    feeds &= feeds - 1;
  }
  return commas + static_cast<std::uint64_t>(count(marks));
}

// scan_rows eight bytes at a time (see io/byte_marks.h), from `commas`
// commas already counted in the first row.
std::uint64_t scan_row_words(block_scan& scan, const char* p, const char* end,
                             std::uint64_t commas) {
  for (; end - p >= 8; p += 8) {
    const std::uint64_t word = word_at(p);
    commas = end_rows(scan, marks_of(word, '\n'), marks_of(word, ','), commas, marked);
  }
  return scan_rows(scan, p, end, commas);
}

// Returns how many bits of `bits` are set: the bits are summed in pairs,
// then fours, then bytes, and the bytes by a multiplication, where a count
// of bits would be a call to a library routine on processors without an
// instruction for it.
int bit_count(std::uint64_t bits) {
  bits -= (bits >> 1) & 0x5555555555555555;
  bits = (bits & 0x3333333333333333) + ((bits >> 2) & 0x3333333333333333);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0F;
  return static_cast<int>((bits * 0x0101010101010101) >> 56);
}

// scan_row_words 64 bytes at a time (see bits_of in io/byte_marks.h), the
// bytes left over eight at a time.
std::uint64_t scan_row_blocks(block_scan& scan, const char* p, const char* end) {
  std::uint64_t commas = 0;
  for (; end - p >= 64; p += 64) {
    commas = end_rows(scan, bits_of(p, '\n'), bits_of(p, ','), commas, bit_count);
  }
  return scan_row_words(scan, p, end, commas);
}

}  // namespace

void scan_lines(block_scan& scan, std::string_view lines) {
  const char* p = lines.data();
  const char* end = p + lines.size();
  if (p < end && scan.lines == 0) {
    const char* feed = static_cast<const char*>(std::memchr(p, '\n', end - p));
    std::string_view header(p, (feed != nullptr ? feed : end) - p);
    if (feed != nullptr && scan.strip_cr && header.ends_with('\r')) {
      header.remove_suffix(1);
    }
    take_header(scan, header);
    ++scan.lines;
    ++scan.line;
    p = feed != nullptr ? feed + 1 : end;
  }
  if (p == end) {
    return;
  }
  std::uint64_t commas = kWordScan ? scan_row_blocks(scan, p, end) : scan_rows(scan, p, end, 0);
  if (end[-1] != '\n') {
    end_row(scan, commas);  // a last line without a line feed
  }
}
