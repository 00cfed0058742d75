#include "io/line_writer.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "test_util.h"

namespace {

TEST(LineWriter, WritesLinesEndedByThePlatformsLineEnd) {
  temp_dir dir;
  line_writer out;
  ASSERT_TRUE(out.create(dir.path / "f", true));
  out.write_line("a");
  out.write_line("b", ",", "c");
  out.write_line("");
  std::string longest(3 << 20, 'y');
  out.write_line(longest);
  ASSERT_TRUE(out.close());
  EXPECT_EQ(read_file(dir.path / "f"), native_lines("a\nb,c\n\n" + longest + "\n"));
}

TEST(LineWriter, ExclusiveCreateLeavesAnExistingFileAlone) {
  temp_dir dir;
  line_writer out;
  ASSERT_TRUE(out.create(dir.path / "e", true));
  ASSERT_TRUE(out.close());
  EXPECT_FALSE(out.create(dir.path / "e", true));  // a second exclusive create of one name
  EXPECT_EQ(out.error(), EEXIST);

  write_file(dir.path / "f", "keep");
  EXPECT_FALSE(out.create(dir.path / "f", true));
  EXPECT_EQ(out.error(), EEXIST);
  EXPECT_EQ(read_file(dir.path / "f"), "keep");

  fs::create_directory(dir.path / "d");
  EXPECT_FALSE(out.create(dir.path / "d", true));
  EXPECT_TRUE(fs::is_directory(dir.path / "d"));

  ASSERT_TRUE(out.create(dir.path / "f", false));
  out.write_line("new");
  ASSERT_TRUE(out.close());
  EXPECT_EQ(read_file(dir.path / "f"), native_lines("new\n"));
}

TEST(LineWriter, CloseReportsAFullDisk) {
  if (!fs::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full on this system";
  }
  line_writer out;
  ASSERT_TRUE(out.create("/dev/full", false));
  out.write_line("lost");
  EXPECT_FALSE(out.close());
  EXPECT_EQ(out.error(), ENOSPC);
}

}  // namespace
