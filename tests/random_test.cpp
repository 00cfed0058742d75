#include "platform/random.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

// Two draws of 32 bytes from the system's random source: both succeed, and
// they differ (the chance that they are equal is 2^-256).
TEST(Random, DrawsDifferentBytesEachTime) {
  std::array<std::uint8_t, 32> first{}, second{};
  ASSERT_TRUE(random_bytes(first.data(), first.size()));
  ASSERT_TRUE(random_bytes(second.data(), second.size()));
  EXPECT_NE(first, second);
  // An odd count that is no multiple of a word is filled to its last byte.
  std::array<std::uint8_t, 7> odd{};
  bool filled = false;
  for (int draw = 0; draw < 8 && !filled; ++draw) {
    ASSERT_TRUE(random_bytes(odd.data(), odd.size()));
    filled = odd[6] != 0;
  }
  EXPECT_TRUE(filled);
}

}  // namespace
