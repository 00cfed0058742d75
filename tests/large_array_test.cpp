/*
 * Checks that a growable array starts with zeroed elements, keeps its values while its storage
 * grows, and holds on to that storage when emptied.
 */
#include "join/large_array.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(LargeArray, StartsAtZeroAndKeepsValuesAsItGrows) {
  large_array<std::uint64_t> a;
  a.resize(3);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i], 0u) << i;
  }
  a.clear();
  for (std::uint64_t i = 0; i < 100000; ++i) {
    a.push_back(i * 7);
  }
  a.resize(100001);  // grows the room
  a[100000] = 1;
  ASSERT_EQ(a.size(), 100001u);
  for (std::uint64_t i = 0; i < 100000; ++i) {
    ASSERT_EQ(a[i], i * 7) << i;
  }
  EXPECT_EQ(a[100000], 1u);
}

TEST(LargeArray, KeepsItsRoomWhenEmptied) {
  large_array<char> a;
  a.assign(1 << 20, 'x');
  const char* room = a.data();
  a.clear();
  // These 1000 elements fit in the room of 1 << 20 that clear() left, so the address must not
  // change.
  a.assign(1000, 'y');
  EXPECT_EQ(a.data(), room);
  EXPECT_EQ(a.size(), 1000u);
  EXPECT_EQ(a[0], 'y');
  EXPECT_EQ(a[999], 'y');
  EXPECT_EQ(a.data()[1000], 'x');  // what the room held before, left as it was
}

}  // namespace
