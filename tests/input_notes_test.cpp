#include "formats/input_notes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// The notes of block `lines` (its header line "R(a, b, c)" first), each
// line looked at on its own.
block_notes line_by_line(const std::string& lines) {
  block_notes want;
  want.line = 1;
  std::uint64_t line = 0;
  std::size_t from = 0;
  while (from < lines.size()) {
    std::size_t feed = lines.find('\n', from);
    const std::size_t end = feed == std::string::npos ? lines.size() : feed;
    const std::string row = lines.substr(from, end - from);
    from = end + 1;
    if (++line == 1) {
      continue;
    }
    const auto commas = static_cast<std::uint64_t>(std::count(row.begin(), row.end(), ','));
    if (commas < 2) {
      want.first_fewer = want.fewer++ == 0 ? line : want.first_fewer;
    } else if (commas > 2) {
      want.first_more = want.more++ == 0 ? line : want.first_more;
    }
  }
  return want;
}

TEST(InputNotes, RowsWithFieldsTooFewOrTooManyAreCountedWhereverTheyLie) {
  // Rows of 1 to 38 bytes with 0 to 4 commas, over several times the 64
  // bytes scanned at once, handed over whole or in two parts cut at every
  // line end.
  std::string rows;
  std::uint32_t x = 3;
  while (rows.size() < 2000) {
    x = x * 1103515245 + 12345;
    const std::uint32_t commas = (x >> 20) % 8 < 5 ? 2 : (x >> 24) % 5;
    std::string row(2 * commas + 1 + (x >> 16) % 30, 'v');
    for (std::uint32_t c = 0; c < commas; ++c) {
      row[2 * c + 1] = ',';
    }
    rows += row + "\n";
  }
  const std::string lines = "R(a, b, c)\n" + rows;
  const block_notes want = line_by_line(lines);
  ASSERT_GT(want.fewer, 5u);
  ASSERT_GT(want.more, 5u);
  for (std::size_t cut = lines.find('\n') + 1; cut <= lines.size();
       cut = lines.find('\n', cut) + 1) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    block_notes got;
    block_scan scan = start_block(got, 1, false);
    scan_lines(scan, std::string_view(lines).substr(0, cut));
    scan_lines(scan, std::string_view(lines).substr(cut));
    EXPECT_EQ(got.columns, 3);
    EXPECT_EQ(got.fewer, want.fewer);
    EXPECT_EQ(got.first_fewer, want.first_fewer);
    EXPECT_EQ(got.more, want.more);
    EXPECT_EQ(got.first_more, want.first_more);
    EXPECT_EQ(scan.lines, static_cast<std::uint64_t>(std::count(lines.begin(), lines.end(), '\n')));
    if (cut == lines.size()) {
      break;
    }
  }
}

}  // namespace
