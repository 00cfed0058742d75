/*
 * Checks the fixed-width tags that stand before a row, digits in base 64 whose text order matches
 * the order of positions. Tags made by tag_of are read back with read_tag, matched with has_tag
 * and stepped with next_tag, and tag_width is held to the smallest width that fits a count.
 */
#include "formats/tagged_row.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(TaggedRow, TagsReadBackAndCompareAsTheirPositions) {
  struct Case {
    std::size_t width;
    std::uint64_t positions[5];
  };
  const Case cases[] = {
      {1, {0, 1, 9, 10, 63}},
      {2, {0, 63, 64, 65, 4095}},
      {5, {0, 64, 4095, 4096, (std::uint64_t{1} << 30) - 1}},
      {kMostTagWidth, {0, 1, 0x123456789abcdef0, UINT64_MAX - 1, UINT64_MAX}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    std::string previous;
    for (std::uint64_t position : c.positions) {
      const row_tag tag = tag_of(position, c.width);
      ASSERT_EQ(tag.view().size(), c.width);
      std::string line = std::string(tag.view()) + "a,,b\r";
      EXPECT_TRUE(has_tag(line, tag));
      std::uint64_t read = 7;
      std::string_view row;
      ASSERT_TRUE(read_tag(line, c.width, read, row));
      EXPECT_EQ(read, position);
      EXPECT_EQ(row, "a,,b\r");
      // The empty string sorts before the first tag; from then on a larger position must give a
      // larger text.
      EXPECT_LT(previous, tag.view());
      previous = tag.view();
    }
  }
  // 4106 is 1, 0, 10 in base 64, and ten is written ":", the character after "9".
  EXPECT_EQ(tag_of(64 * 64 + 10, 3).view(), "10:");
}

TEST(TaggedRow, TheWidthHoldsEveryPositionBelowTheCount) {
  const std::pair<std::uint64_t, std::size_t> widths[] = {
      {0, 1}, {1, 1}, {64, 1}, {65, 2}, {4096, 2}, {4097, 3}, {UINT64_MAX, kMostTagWidth}};
  for (auto [count, width] : widths) {
    SCOPED_TRACE(count);
    EXPECT_EQ(tag_width(count), width);
  }
}

TEST(TaggedRow, TheNextTagIsThatOfTheNextPosition) {
  // 63 carries into the second digit, 4095 through two digits and 0xfffffffff through six.
  const std::pair<std::uint64_t, std::size_t> from[] = {
      {0, 1}, {9, 1}, {62, 2}, {63, 2}, {4094, 3}, {4095, 3}, {0xfffffffff, kMostTagWidth}};
  for (auto [position, width] : from) {
    SCOPED_TRACE(position);
    row_tag tag = tag_of(position, width);
    next_tag(tag);
    EXPECT_EQ(tag.view(), tag_of(position + 1, width).view());
  }
}

TEST(TaggedRow, ALineWithoutATagIsNotRead) {
  // "/" comes just before "0", and "p" is the 65th character counted from "0", so both fall
  // outside the digits.
  for (std::string line : {"", "000", "000/", "000p", "-001,x", " 0001", "\n001"}) {
    SCOPED_TRACE(line);
    std::uint64_t position = 7;
    std::string_view row = "kept";
    EXPECT_FALSE(read_tag(line, 4, position, row));
    EXPECT_FALSE(has_tag(line, tag_of(1, 4)));
    EXPECT_EQ(position, 7u);
    EXPECT_EQ(row, "kept");
  }
}

}  // namespace
