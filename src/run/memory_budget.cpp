/*
 * Decides how many bytes a run may use for its rows. memory_budget() is the entry: a setting goes
 * through parse_size() and is then held to the least budget, while a missing or empty one falls
 * back to default_budget(), which takes the smallest share of the machine's and process's limits.
 */
#include "run/memory_budget.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "join/join_limits.h"

namespace {

// Returns the power of 1024 that suffix `c` stands for, -1 for no suffix.
int suffix_power(char c) {
  switch (c) {
    case 'K':
    case 'k':
      return 1;
    case 'M':
    case 'm':
      return 2;
    case 'G':
    case 'g':
      return 3;
    case 'T':
    case 't':
      return 4;
    default:
      return -1;
  }
}

enum class size_text { size, not_a_size, too_large };

// Sets `bytes` to the size `text` gives and returns size_text::size; or says
// that it gives none, or one beyond 64 bits.
size_text parse_size(std::string_view text, std::uint64_t& bytes) {
  int power = text.empty() ? -1 : suffix_power(text.back());
  // Without a suffix the power stays -1, so nothing is cut off here and the scaling loop below
  // does not run.
  if (power > 0) {
    text.remove_suffix(1);
  }
  // Tested after the suffix is gone, so "K" alone is refused, as are signs, spaces and "64MB".
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return size_text::not_a_size;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. After
    // 1844674407370955161 a digit 5 still fits, giving UINT64_MAX, but a 6 does not.
    if (value > (UINT64_MAX - digit) / 10) {
      return size_text::too_large;
    }
    value = value * 10 + digit;
  }
  // For "64M" two rounds give 67108864. 16777216T would be exactly 2^64, so the last round refuses
  // it.
  for (int i = 0; i < power; ++i) {
    if (value > UINT64_MAX / 1024) {
      return size_text::too_large;
    }
    value *= 1024;
  }
  bytes = value;
  return size_text::size;
}

// Returns `limit` less `reserved`, halved; no limit (UINT64_MAX) for 0.
std::uint64_t share_of(std::uint64_t limit, std::uint64_t reserved) {
  if (limit == 0) {
    return UINT64_MAX;
  }
  // The comparison keeps the subtraction from wrapping below zero. A 1 GiB limit less 128 MiB
  // gives 448 MiB.
  return limit > reserved ? (limit - reserved) / 2 : 0;
}

}  // namespace

std::uint64_t default_budget(const memory_limits& limits) {
  constexpr std::uint64_t kStacksAndProgram = std::uint64_t{128} << 20;
  std::uint64_t budget = limits.physical == 0 ? std::uint64_t{1} << 30 : limits.physical / 4;
  budget = std::min(budget, share_of(limits.address_space, kStacksAndProgram));
  budget = std::min(budget, share_of(limits.data, 0));
  budget = std::min(budget, share_of(limits.group, 0));
  // Applied last, so that even a share of 0 is raised to the floor.
  return std::max(budget, kLeastMemory);
}

result memory_budget(const char* setting, const memory_limits& limits, std::uint64_t& bytes) {
  if (setting == nullptr || *setting == '\0') {
    bytes = default_budget(limits);
    return success();
  }
  std::uint64_t value = 0;
  std::string reason = "'";
  reason += setting;
  switch (parse_size(setting, value)) {
    case size_text::not_a_size:
      reason +=
          "' is not a memory size: give a number of bytes, optionally followed by K, M, G or T "
          "(for example 64M)";
      return fail(kMemoryVariable, reason);
    case size_text::too_large:
      reason += "' is too large: a memory size is less than 16777216T";
      return fail(kMemoryVariable, reason);
    case size_text::size:
      break;
  }
  // Unlike the default, a setting that is too small is refused rather than raised.
  if (value < kLeastMemory) {
    reason += "' is less than the least memory budget, 1M";
    return fail(kMemoryVariable, reason);
  }
  bytes = value;
  return success();
}
