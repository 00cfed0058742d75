#include "join/file_halves.h"

#include <gtest/gtest.h>

#include <vector>

#include "adopted_scratch.h"
#include "test_util.h"

namespace {

TEST(FileHalves, SplitsAtTheFirstLineFromEachTargetOn) {
  // The file is written as it stands: its line feeds are bytes the parts count.
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t least;
    int wanted;
    std::vector<std::uint64_t> starts;  // where the parts after the first start
  };
  const Case cases[] = {
      {"smaller than the least: whole", "H(a)\n1\n2\n3\n", 100, 2, {}},
      // 16 bytes: the middle is byte 8, and the byte before it is the line
      // feed of "11": the second half starts at the middle.
      {"a line starts at the middle", "H(a)\n11\n22\n33\n4\n", 1, 2, {8}},
      // 19 bytes: byte 8, before the middle, lies in "2222222" (bytes 7 to
      // 14): the second half starts at "3".
      {"the middle falls within a line", "H(a)\n1\n2222222\n3\n4\n", 1, 2, {15}},
      {"the middle falls in the header line", "H(aaaaaaaaaaaaaaaaaaaa)\n1\n", 1, 2, {24}},
      {"one thread: whole", "H(a)\n11\n22\n33\n4\n", 1, 1, {}},
      // 20 bytes, lines from bytes 5, 8, 11, 14 and 17; targets 6 and 13.
      {"three parts", "H(a)\n11\n22\n33\n44\n55\n", 1, 3, {8, 14}},
      // 30 bytes; targets 7, 15 and 22, the last two within the long line
      // (bytes 7 to 27): the part between them would hold no line.
      {"two targets in one line", "H(a)\n1\n" + std::string(20, 'x') + "\n2\n", 1, 4, {7, 28}},
      // 26 bytes; targets 6, 13 and 19, the last within the last line: no
      // part after it.
      {"a target in the last line",
       "H(a)\n1\n2\n3\n4\n" + std::string(12, 'y') + "\n",
       1,
       4,
       {7, 13}},
      // 32 bytes; targets 8, 16 and 24.
      {"four parts", "H(a)\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", 1, 4, {9, 17, 26}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_file(dir.path / "B.txt", c.text);
    scratch_files scratch = adopted(dir.path, {"B.txt"});
    file_parts parts;
    ASSERT_TRUE(is_ok(split_in_parts(scratch, "B.txt", c.wanted, c.least, parts)));
    ASSERT_EQ(parts.count, static_cast<int>(c.starts.size()) + 1);
    EXPECT_EQ(parts.split(), !c.starts.empty());
    EXPECT_EQ(parts.part[0].from, 0u);
    for (int k = 1; k < parts.count; ++k) {
      EXPECT_EQ(parts.part[k].from, c.starts[static_cast<std::size_t>(k - 1)]);
      EXPECT_EQ(parts.part[k - 1].to, parts.part[k].from);
    }
    EXPECT_EQ(parts.part[parts.count - 1].to, UINT64_MAX);
  }
}

}  // namespace
