#include "run/memory_budget.h"

#include <string>
#include <string_view>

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

// Sets `bytes` to the size `text` gives; returns false when it gives none,
// or one of 0 bytes or beyond 64 bits.
bool parse_size(std::string_view text, std::uint64_t& bytes) {
  int power = text.empty() ? -1 : suffix_power(text.back());
  if (power > 0) {
    text.remove_suffix(1);
  }
  if (text.empty()) {
    return false;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) {
      return false;
    }
    value = value * 10 + digit;
  }
  for (int i = 0; i < power; ++i) {
    if (value > UINT64_MAX / 1024) {
      return false;
    }
    value *= 1024;
  }
  if (value == 0) {
    return false;
  }
  bytes = value;
  return true;
}

}  // namespace

result memory_budget(const char* setting, std::uint64_t physical, std::uint64_t& bytes) {
  if (setting == nullptr || *setting == '\0') {
    bytes = physical == 0 ? std::uint64_t{1} << 30 : physical / 4;
    return success();
  }
  if (!parse_size(setting, bytes)) {
    std::string reason = "'";
    reason += setting;
    reason +=
        "' is not a memory size: give a number of bytes, optionally followed by K, M, G or T "
        "(for example 64M)";
    return fail(kMemoryVariable, reason);
  }
  return success();
}
