#include "run/block_pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "dir_handle.h"
#include "test_util.h"

namespace {

// What copying a block in pieces made: the copy and the notes.
struct copied_block {
  std::string copy;
  block_notes notes;
  std::uint64_t lines = 0;
};

// Copies bytes [begin, end) of `input`, a block, on `threads` threads.
copied_block copy_block(const std::string& input, std::uint64_t begin, std::uint64_t end, bool last,
                        int threads) {
  temp_dir dir;
  write_file(dir.path / "in", input);
  line_writer out;
  EXPECT_TRUE(is_ok(out.create(open_dir(dir.path), "out", "out", create_mode::exclusive, {})));
  side_worker worker(threads);
  const user_file file{dir.path / "in", "in"};
  const directory here;
  copied_block made;
  EXPECT_TRUE(
      is_ok(copy_in_pieces({file, here}, {begin, end, last}, worker, out, made.notes, made.lines)));
  EXPECT_TRUE(is_ok(out.close()));
  made.copy = read_file(dir.path / "out");
  return made;
}

// What the split's copy of the block line by line gives: its bytes, a
// line feed added at the end of the input, and the notes of one scan.
copied_block expected(const std::string& input, std::uint64_t begin, std::uint64_t end, bool last) {
  copied_block made;
  made.copy = input.substr(begin, end - begin) + (last ? "\n" : "");
  block_scan scan = start_block(made.notes, 1, false);
  scan_lines(scan, input.substr(begin, end - begin));
  made.lines = scan.lines;
  return made;
}

TEST(BlockPieces, ACopyInPiecesIsTheBlockWhereverThePiecesAreCut) {
  // Rows of every length from 1 to 12 bytes, some with a field too few or
  // too many; every size of block from 100 to 180 bytes puts the cuts
  // between pieces at every place of a line.
  std::string rows;
  for (int i = 0; rows.size() < 400; ++i) {
    std::string row(static_cast<std::size_t>(1 + i % 12), 'v');
    row[row.size() / 2] = i % 7 == 3 ? 'x' : ',';
    if (i % 11 == 5) {
      row += ",9";
    }
    rows += row + "\n";
  }
  const std::string head = "rels(A)\n\n";
  for (std::size_t size = 100; size <= 180; ++size) {
    for (const bool last : {false, true}) {
      // A block that ends the input may end without a line feed; one that
      // does not ends with one, and the empty line after it ends the block.
      std::string block = "A(a, b)\n" + rows.substr(0, size - 8);
      if (!last && !block.ends_with('\n')) {
        block += '\n';
      }
      const std::string input = head + block + (last ? "" : "\nB(b)\n");
      const std::uint64_t end = head.size() + block.size();
      const copied_block want = expected(input, head.size(), end, last);
      for (int threads : {2, 3, 5, 8}) {
        SCOPED_TRACE("block of " + std::to_string(size) + " bytes, " + std::to_string(threads) +
                     " threads" + (last ? ", ending the input" : ""));
        const copied_block got = copy_block(input, head.size(), end, last, threads);
        EXPECT_EQ(got.copy, want.copy);
        EXPECT_EQ(got.lines, want.lines);
        const block_notes& x = got.notes;
        const block_notes& y = want.notes;
        EXPECT_EQ(std::tie(x.header, x.columns, x.fewer, x.first_fewer, x.more, x.first_more),
                  std::tie(y.header, y.columns, y.fewer, y.first_fewer, y.more, y.first_more));
      }
    }
  }
}

}  // namespace
