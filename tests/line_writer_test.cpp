/*
 * Writes through a line_writer into real files and compares what read_file() returns with text
 * built alongside in the test. Expected text uses plain line feeds and goes through
 * native_lines(), so the same expectations hold whatever the platform's line end is. The file is
 * read only after close() has succeeded, because until then its last bytes may still be in the
 * writer's buffer. Small buffer sizes, set before create(), force flushes in the middle of lines
 * or between pieces after a few bytes.
 */
#include "io/line_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "dir_handle.h"
#include "test_util.h"

namespace {

TEST(LineWriter, WritesLinesEndedByThePlatformsLineEnd) {
  temp_dir dir;
  line_writer out;
  ASSERT_TRUE(is_ok(out.create(open_dir(dir.path), "f", "f", create_mode::exclusive, {})));
  out.write_line("a");
  out.write_line("b", ",", "c");
  out.write_line("");
  std::string longest(3 << 20, 'y');
  out.write_line(longest);
  ASSERT_TRUE(is_ok(out.close()));
  EXPECT_EQ(read_file(dir.path / "f"), native_lines("a\nb,c\n\n" + longest + "\n"));
}

TEST(LineWriter, LinesOfPiecesCrossingTheBufferEndKeepTheirBytes) {
  // Also with the write-back started every few bytes, as the output file has it.
  for (std::uint64_t write_back : {0, 5}) {
    temp_dir dir;
    line_writer out;
    out.set_buffer_size(7);
    ASSERT_TRUE(is_ok(out.create(open_dir(dir.path), "f", "f", create_mode::exclusive, {})));
    out.write_line("first");
    out.write_back_every(write_back);
    std::string expected = "first\n";
    // The lengths cycle through 0 to 4 and 0 to 2 and the comma comes on odd rounds, so 40 rounds
    // meet all 30 combinations. Round 0 gives an empty line, round 7 gives "aa,c".
    for (int i = 0; i < 40; ++i) {
      const std::string a(i % 5, 'a'), c(i % 3, 'c');
      out.write_line(a, i % 2 ? "," : "", c);
      expected += a + (i % 2 ? "," : "") + c + "\n";
    }
    // The line written before the loop plus 40 from it; empty lines count too.
    EXPECT_EQ(out.lines(), 41u);
    ASSERT_TRUE(is_ok(out.sync()));
    ASSERT_TRUE(is_ok(out.close()));
    EXPECT_EQ(read_file(dir.path / "f"), native_lines(expected)) << write_back;
  }
}

TEST(LineWriter, PiecesOfLinesKeepTheirBytesAndOrderWhetherCopiedOrWrittenPastTheBuffer) {
  // Lines of 3 to 12 bytes, in pieces of whole lines, after a buffered
  // line: pieces that fit the room left are copied into the buffer, the
  // others go to the file with it in one write (more than one call where
  // they are many).
  struct Case {
    const char* name;
    std::size_t pieces;
    std::size_t lines_each;
  };
  const Case cases[] = {
      {"one small piece, copied", 1, 1},
      {"pieces passing the buffer", 3, 4},
      {"more pieces than one call takes, some empty", 150, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    line_writer out;
    out.set_buffer_size(32);
    ASSERT_TRUE(is_ok(out.create(open_dir(dir.path), "f", "f", create_mode::exclusive, {})));
    out.write_line("head");
    std::string expected = "head\n";
    std::vector<std::string> texts;
    std::uint64_t lines = 0;
    for (std::size_t p = 0; p < c.pieces; ++p) {
      std::string text;
      // Pieces 3, 10, 17 and so on stay empty. Of 150 pieces 21 are empty, which leaves 129 lines;
      // `lines` grows only with lines really built.
      for (std::size_t l = 0; l < c.lines_each && p % 7 != 3; ++l, ++lines) {
        const std::string line = std::to_string(p) + "," + std::string(1 + (p + l) % 9, 'x');
        text += native_lines(line + "\n");
        expected += line + "\n";
      }
      texts.push_back(text);
    }
    // The views are taken once `texts` is complete: a push_back that moves the strings could leave
    // earlier views dangling.
    const std::vector<std::string_view> pieces(texts.begin(), texts.end());
    out.write_pieces(pieces, lines);
    out.write_line("tail");
    expected += "tail\n";
    EXPECT_EQ(out.lines(), lines + 2);
    // Checked before close(), so bytes still buffered must count: with one piece, "head", "0,x"
    // and "tail" come to 14 bytes with LF line ends, less than the buffer's 32.
    EXPECT_EQ(out.written(), native_lines(expected).size());
    ASSERT_TRUE(is_ok(out.close()));
    EXPECT_EQ(read_file(dir.path / "f"), native_lines(expected));
  }
}

TEST(LineWriter, DeferredWriteBackIsHandedOverOnceAndStartedInlineOtherwise) {
  temp_dir dir;
  line_writer out;
  out.set_buffer_size(8);
  ASSERT_TRUE(is_ok(out.create(open_dir(dir.path), "f", "f", create_mode::exclusive, {})));
  out.write_back_every(4);
  out.defer_write_back(true);
  for (int i = 0; i < 3; ++i) {
    out.write_line("abc");  // the buffer is handed on once it is full
  }
  const line_writer::file_range due = out.take_write_back();
  EXPECT_EQ(due.offset, 0u);
  EXPECT_GE(due.size, 4u);
  // With LF line ends 12 bytes were written through a buffer of 8, so the last line is still
  // buffered and cannot be part of the range due.
  EXPECT_LT(due.size, out.written());
  EXPECT_EQ(out.take_write_back().size, 0u);
  out.start_write_back_of(due);
  out.defer_write_back(false);
  for (int i = 0; i < 3; ++i) {
    out.write_line("abc");
  }
  EXPECT_EQ(out.take_write_back().size, 0u);  // started by the flushes themselves
  ASSERT_TRUE(is_ok(out.close()));
  EXPECT_EQ(read_file(dir.path / "f"), native_lines("abc\nabc\nabc\nabc\nabc\nabc\n"));
}

TEST(LineWriter, ExclusiveCreateLeavesAnExistingFileAlone) {
  temp_dir dir;
  directory here = open_dir(dir.path);
  line_writer out;
  ASSERT_TRUE(is_ok(out.create(here, "e", "e", create_mode::exclusive, {})));
  ASSERT_TRUE(is_ok(out.close()));
  // A second exclusive create of one name fails.
  EXPECT_FALSE(out.create(here, "e", "e", create_mode::exclusive, {}).ok());
  EXPECT_EQ(out.error(), std::errc::file_exists);

  write_file(dir.path / "f", "keep");
  EXPECT_FALSE(out.create(here, "f", "f", create_mode::exclusive, {}).ok());
  EXPECT_EQ(out.error(), std::errc::file_exists);
  EXPECT_EQ(read_file(dir.path / "f"), "keep");

  fs::create_directory(dir.path / "d");
  EXPECT_FALSE(out.create(here, "d", "d", create_mode::exclusive, {}).ok());
  EXPECT_TRUE(fs::is_directory(dir.path / "d"));

  // The same writer is used again after its failed creates, and truncate replaces the "keep" that
  // exclusive left in place.
  ASSERT_TRUE(is_ok(out.create(here, "f", "f", create_mode::truncate, {})));
  out.write_line("new");
  ASSERT_TRUE(is_ok(out.close()));
  EXPECT_EQ(read_file(dir.path / "f"), native_lines("new\n"));
}

TEST(LineWriter, CloseReportsAFullDisk) {
  if (!fs::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full on this system";
  }
  line_writer out;
  // The message names the file by the third argument, "full", not by the path opened.
  ASSERT_TRUE(is_ok(out.create(directory(), "/dev/full", "full", create_mode::existing, {})));
  out.write_line("lost");
  // The short line fits in the buffer, so the device's refusal comes to light when close() flushes
  // it.
  EXPECT_EQ(out.close().message(), "'full': write error: No space left on device");
  EXPECT_EQ(out.error(), std::errc::no_space_on_device);
}

}  // namespace
