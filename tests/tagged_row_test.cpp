/*
 * Checks that a tag put before a row reads back as its position, that tags sort as text in numeric
 * order, and that a malformed tag leaves the outputs untouched.
 */
#include "formats/tagged_row.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(TaggedRow, TagsReadBackAndCompareAsTheirPositions) {
  const std::uint64_t positions[] = {0, 1, 15, 16, 255, 0x123456789abcdef0, UINT64_MAX};
  std::string previous;
  for (std::uint64_t position : positions) {
    std::string line = std::string(tag_of(position).view()) + "a,,b\r";
    std::uint64_t read = 7;
    std::string_view row;
    ASSERT_TRUE(read_tag(line, read, row));
    EXPECT_EQ(read, position);
    EXPECT_EQ(row, "a,,b\r");
    // Fixed width makes text order match number order: 15 ends in 0f, 16 in 10. The first
    // comparison is with an empty string.
    EXPECT_LT(previous, line.substr(0, kTagLength));
    previous = line.substr(0, kTagLength);
  }
  EXPECT_EQ(tag_of(0xabc).view(), "0000000000000abc");
}

TEST(TaggedRow, ALineWithoutATagIsNotRead) {
  for (std::string line : {"", "000000000000000", "000000000000000g", "000000000000000A",
                           "-000000000000001,x", " 0000000000000001"}) {
    SCOPED_TRACE(line);
    std::uint64_t position = 7;
    std::string_view row = "kept";
    EXPECT_FALSE(read_tag(line, position, row));
    EXPECT_EQ(position, 7u);
    EXPECT_EQ(row, "kept");
  }
}

}  // namespace
