#include "formats/tagged_row.h"

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Returns the value of hexadecimal digit `c`, or -1 for any other byte.
int digit_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

}  // namespace

row_tag tag_of(std::uint64_t position) {
  row_tag tag;
  for (std::size_t i = kTagLength; i-- > 0;) {
    tag.digits[i] = kDigits[position & 0xf];
    position >>= 4;
  }
  return tag;
}

bool read_tag(std::string_view line, std::uint64_t& position, std::string_view& row) {
  if (line.size() < kTagLength) {
    return false;
  }
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < kTagLength; ++i) {
    int digit = digit_value(line[i]);
    if (digit < 0) {
      return false;
    }
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  position = value;
  row = line.substr(kTagLength);
  return true;
}
