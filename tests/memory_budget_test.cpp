/*
 * Checks how a memory setting and the limits of the machine become a budget in bytes. A setting
 * that is given is parsed as a size and range-checked; a null or empty one falls back to a default
 * worked out from the limits. Each case passes its own memory_limits, so the results don't depend
 * on the machine running the tests.
 */
#include "run/memory_budget.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "join/join_limits.h"
#include "test_util.h"

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

memory_limits machine(std::uint64_t physical) {
  memory_limits limits;
  limits.physical = physical;
  return limits;
}

TEST(MemoryBudget, ReadsSizesWithSuffixes) {
  struct Case {
    const char* setting;
    std::uint64_t bytes;
  };
  // Suffixes are powers of 1024 in either case. 16777215T is 2^64 - 2^40, the largest whole number
  // of T that 64 bits hold.
  const Case cases[] = {
      {"1048576", kMiB},
      {"1024K", kMiB},
      {"1024k", kMiB},
      {"64M", 64 * kMiB},
      {"64m", 64 * kMiB},
      {"3G", 3 * kGiB},
      {"2t", 2 * 1024 * kGiB},
      {"18446744073709551615", UINT64_MAX},
      {"16777215T", std::uint64_t{16777215} * 1024 * kGiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    std::uint64_t bytes = 0;
    ASSERT_TRUE(is_ok(memory_budget(c.setting, machine(8 * kGiB), bytes)));
    EXPECT_EQ(bytes, c.bytes);
  }
}

TEST(MemoryBudget, AnUnsetVariableGivesAQuarterOfTheMachine) {
  std::uint64_t bytes = 0;
  ASSERT_TRUE(is_ok(memory_budget(nullptr, machine(24 * kGiB), bytes)));
  EXPECT_EQ(bytes, 6 * kGiB);
  ASSERT_TRUE(is_ok(memory_budget("", machine(8 * kGiB), bytes)));
  EXPECT_EQ(bytes, 2 * kGiB);
  // A physical size of 0 gives no quarter to take, and the budget is then 1 GiB.
  ASSERT_TRUE(is_ok(memory_budget(nullptr, machine(0), bytes)));
  EXPECT_EQ(bytes, kGiB);
}

TEST(MemoryBudget, TheDefaultKeepsWithinEveryLimit) {
  struct Case {
    const char* name;
    memory_limits limits;
    std::uint64_t bytes;
  };
  // The smallest candidate wins: a quarter of the machine, half of the data or group limit, or
  // half of what the address space leaves beyond 128 MiB. For "smallest of all" these are 4096,
  // 450, 1024 and (1024 - 128) / 2 = 448 MiB. A limit of 0 doesn't count.
  const Case cases[] = {
      {"machine alone", {16 * kGiB, 0, 0, 0}, 4 * kGiB},
      {"address space", {16 * kGiB, 528 * kMiB, 0, 0}, 200 * kMiB},
      {"data", {16 * kGiB, 0, 100 * kMiB, 0}, 50 * kMiB},
      {"group", {16 * kGiB, 0, 0, 512 * kMiB}, 256 * kMiB},
      {"smallest of all", {16 * kGiB, 1 * kGiB, 900 * kMiB, 2 * kGiB}, 448 * kMiB},
      {"a limit beyond the machine", {4 * kGiB, 64 * kGiB, 0, 0}, 1 * kGiB},
      {"never below the least", {16 * kGiB, 100 * kMiB, 0, 0}, kLeastMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t bytes = 0;
    ASSERT_TRUE(is_ok(memory_budget(nullptr, c.limits, bytes)));
    EXPECT_EQ(bytes, c.bytes);
  }
}

TEST(MemoryBudget, RefusesWhatIsNotASizeOrTooSmallOrTooLarge) {
  const std::string not_a_size =
      "' is not a memory size: give a number of bytes, optionally followed by K, M, G or T (for "
      "example 64M)";
  const std::string too_small = "' is less than the least memory budget, 1M";
  const std::string too_large = "' is too large: a memory size is less than 16777216T";
  struct Case {
    const char* setting;
    const std::string& reason;
  };
  const Case cases[] = {
      {"M", not_a_size},
      {"-1", not_a_size},
      {"+1", not_a_size},
      {"1.5G", not_a_size},
      {"64 M", not_a_size},
      {" 64M", not_a_size},
      {"64MB", not_a_size},
      {"64Q", not_a_size},
      {"1e9", not_a_size},
      {"0", too_small},
      {"0M", too_small},
      {"1", too_small},
      {"1048575", too_small},
      {"1023K", too_small},
      {"64k", too_small},
      {"16777216T", too_large},
      {"18446744073709551616", too_large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    // A refused setting must leave the output untouched, so it starts at a value that no case
    // would produce.
    std::uint64_t bytes = 7;
    result refused = memory_budget(c.setting, machine(8 * kGiB), bytes);
    EXPECT_EQ(refused.message(), "'NATJOIN_MEMORY': '" + std::string(c.setting) + c.reason);
    EXPECT_EQ(bytes, 7u);
  }
}

}  // namespace
