#include "run/memory_budget.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "test_util.h"

namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(MemoryBudget, ReadsSizesWithSuffixes) {
  struct Case {
    const char* setting;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {"1", 1},
      {"4096", 4096},
      {"64K", 64 << 10},
      {"64k", 64 << 10},
      {"64M", 64 << 20},
      {"3G", 3 * kGiB},
      {"2t", 2 * 1024 * kGiB},
      {"18446744073709551615", UINT64_MAX},
      {"16777215T", std::uint64_t{16777215} * 1024 * kGiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    std::uint64_t bytes = 0;
    ASSERT_TRUE(is_ok(memory_budget(c.setting, 8 * kGiB, bytes)));
    EXPECT_EQ(bytes, c.bytes);
  }
}

TEST(MemoryBudget, AnUnsetVariableGivesAQuarterOfTheMachine) {
  std::uint64_t bytes = 0;
  ASSERT_TRUE(is_ok(memory_budget(nullptr, 24 * kGiB, bytes)));
  EXPECT_EQ(bytes, 6 * kGiB);
  ASSERT_TRUE(is_ok(memory_budget("", 8 * kGiB, bytes)));
  EXPECT_EQ(bytes, 2 * kGiB);
  ASSERT_TRUE(is_ok(memory_budget(nullptr, 0, bytes)));
  EXPECT_EQ(bytes, kGiB);
}

TEST(MemoryBudget, RefusesWhatIsNotASize) {
  for (const char* setting : {"0", "0M", "M", "-1", "+1", "1.5G", "64 M", " 64M", "64MB", "64Q",
                              "18446744073709551616", "16777216T", "1e9"}) {
    SCOPED_TRACE(setting);
    std::uint64_t bytes = 7;
    result refused = memory_budget(setting, 8 * kGiB, bytes);
    EXPECT_EQ(refused.message(),
              "'NATJOIN_MEMORY': '" + std::string(setting) +
                  "' is not a memory size: give a number of bytes, optionally followed by K, M, "
                  "G or T (for example 64M)");
    EXPECT_EQ(bytes, 7u);
  }
}

}  // namespace
