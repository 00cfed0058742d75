#include "formats/input_notes.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "formats/header.h"

block_scan start_block(block_notes& block, std::uint64_t line, bool strip_cr) {
  block.line = line;
  return block_scan{&block, line, 0, strip_cr, 0};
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

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7F;

// Returns the eight bytes at `p` as one word, the first in the lowest bits
// on a little-endian machine.
std::uint64_t word_at(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Returns the high bit of each byte of `word` that is a comma, and no other bit.
std::uint64_t commas_in(std::uint64_t word) {
  std::uint64_t x = word ^ (kOnes * ',');
  return ~(((x & kLows) + kLows) | x | kLows);
}

// Returns how many bytes `mask` marks by their high bit.
std::uint64_t marked(std::uint64_t mask) {
  return ((mask >> 7) * kOnes) >> 56;
}

// Returns the commas among the `n` bytes at `p`, eight bytes at a time: a
// row's commas are counted for every row of the input.
std::uint64_t count_commas(const char* p, std::size_t n) {
  if (std::endian::native != std::endian::little || n < 8) {
    return static_cast<std::uint64_t>(std::count(p, p + n, ','));
  }
  std::uint64_t commas = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    commas += marked(commas_in(word_at(p + i)));
  }
  if (i < n) {
    // The last eight bytes, less the first ones, which were counted.
    commas += marked(commas_in(word_at(p + n - 8)) >> (8 * (8 - (n - i))));
  }
  return commas;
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
      std::uint64_t commas = count_commas(p, static_cast<std::size_t>(stop - p));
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
