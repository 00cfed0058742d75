#include "join/file_halves.h"

#include <gtest/gtest.h>

#include "adopted_scratch.h"
#include "test_util.h"

namespace {

TEST(FileHalves, SplitsAtTheFirstLineFromTheMiddleOn) {
  // The file is written as it stands: its line feeds are bytes the halves count.
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t least;
    bool split;
    std::uint64_t at;  // where the second half starts, when split
  };
  const Case cases[] = {
      {"smaller than the least: whole", "H(a)\n1\n2\n3\n", 100, false, 0},
      // 16 bytes: the middle is byte 8, and the byte before it is the line
      // feed of "11": the second half starts at the middle.
      {"a line starts at the middle", "H(a)\n11\n22\n33\n4\n", 1, true, 8},
      // 19 bytes: byte 8, before the middle, lies in "2222222" (bytes 7 to
      // 14): the second half starts at "3".
      {"the middle falls within a line", "H(a)\n1\n2222222\n3\n4\n", 1, true, 15},
      {"the middle falls in the header line", "H(aaaaaaaaaaaaaaaaaaaa)\n1\n", 1, true, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_file(dir.path / "B.txt", c.text);
    scratch_files scratch = adopted(dir.path, {"B.txt"});
    file_halves halves;
    ASSERT_TRUE(is_ok(split_in_halves(scratch, "B.txt", c.least, halves)));
    EXPECT_EQ(halves.split(), c.split);
    EXPECT_EQ(halves.half[0].from, 0u);
    if (c.split) {
      EXPECT_EQ(halves.half[0].to, c.at);
      EXPECT_EQ(halves.half[1].from, c.at);
      EXPECT_EQ(halves.half[1].to, UINT64_MAX);
    } else {
      EXPECT_EQ(halves.half[0].to, UINT64_MAX);
      EXPECT_TRUE(halves.half[1].none());
    }
  }
}

}  // namespace
