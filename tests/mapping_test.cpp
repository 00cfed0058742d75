#include "platform/mapping.h"

#include <gtest/gtest.h>

#include "dir_handle.h"
#include "test_util.h"

namespace {

// A file of 200,000 bytes, each given by its offset, so that every range
// shows where it was taken from, beyond the first page and mapping boundary.
std::string numbered_bytes() {
  std::string bytes(200000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  }
  return bytes;
}

// Ranges at offsets that are and are not page boundaries come back as the
// file holds them, mapped and, where mapping is not asked for, read into
// memory; the view lives on when moved.
TEST(Mapping, ViewsRangesWhereTheyLieOrReadsThem) {
  temp_dir dir;
  const std::string bytes = numbered_bytes();
  write_file(dir.path / "f", bytes);
  struct Range {
    std::uint64_t offset;
    std::size_t size;
  };
  const Range ranges[] = {{0, bytes.size()}, {1, 10}, {4095, 2}, {65537, 70000}, {199999, 1}};
  for (bool may_map : {true, false}) {
    for (const Range& r : ranges) {
      SCOPED_TRACE(std::to_string(r.offset) + (may_map ? " mapped" : " read"));
      file f;
      ASSERT_FALSE(open_for_reading(open_dir(dir.path), "f", f));
      file_view view;
      ASSERT_FALSE(view_file(f, r.offset, r.size, may_map, view));
      file_view moved(std::move(view));
      EXPECT_TRUE(view.bytes().empty());
      EXPECT_EQ(moved.bytes(), std::string_view(bytes).substr(r.offset, r.size));
      EXPECT_EQ(moved.mapped(), may_map);
    }
  }
}

TEST(Mapping, EmptyAndOutsideRanges) {
  temp_dir dir;
  write_file(dir.path / "f", "abc");
  file f;
  ASSERT_FALSE(open_for_reading(open_dir(dir.path), "f", f));
  file_view view;
  ASSERT_FALSE(view_file(f, 1, 2, true, view));
  ASSERT_EQ(view.bytes(), "bc");
  EXPECT_FALSE(view_file(f, 3, 0, true, view));  // the empty range at the end
  EXPECT_TRUE(view.bytes().empty());
  for (bool may_map : {true, false}) {
    EXPECT_EQ(view_file(f, 2, 2, may_map, view), std::errc::invalid_argument);
    EXPECT_EQ(view_file(f, 4, 0, may_map, view), std::errc::invalid_argument);
    EXPECT_TRUE(view.bytes().empty());
  }
}

}  // namespace
