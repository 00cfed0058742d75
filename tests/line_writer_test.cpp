#include "io/line_writer.h"

#include <gtest/gtest.h>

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
    for (int i = 0; i < 40; ++i) {
      const std::string a(i % 5, 'a'), c(i % 3, 'c');
      out.write_line(a, i % 2 ? "," : "", c);
      expected += a + (i % 2 ? "," : "") + c + "\n";
    }
    EXPECT_EQ(out.lines(), 41u);
    ASSERT_TRUE(is_ok(out.sync()));
    ASSERT_TRUE(is_ok(out.close()));
    EXPECT_EQ(read_file(dir.path / "f"), native_lines(expected)) << write_back;
  }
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
  ASSERT_TRUE(is_ok(out.create(directory(), "/dev/full", "full", create_mode::existing, {})));
  out.write_line("lost");
  EXPECT_EQ(out.close().message(), "'full': write error: No space left on device");
  EXPECT_EQ(out.error(), std::errc::no_space_on_device);
}

}  // namespace
