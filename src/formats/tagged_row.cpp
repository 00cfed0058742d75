#include "formats/tagged_row.h"

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// The value of each byte as a hexadecimal digit of a tag, 0xff for a byte
// that is not one.
struct digit_values {
  unsigned char of[256];

  constexpr digit_values() : of() {
    for (unsigned char& value : of) {
      value = 0xff;
    }
    for (unsigned char d = 0; d < 16; ++d) {
      of[static_cast<unsigned char>(kDigits[d])] = d;
    }
  }
};

constexpr digit_values kValues;

}  // namespace

row_tag tag_of(std::uint64_t position) {
  row_tag tag;
  for (std::size_t i = kTagLength; i-- > 0;) {
    tag.digits[i] = kDigits[position & 0xf];
    position >>= 4;
  }
  return tag;
}

void next_tag(row_tag& tag) {
  for (std::size_t i = kTagLength; i-- > 0;) {
    char& digit = tag.digits[i];
    if (digit != 'f') {
      digit = digit == '9' ? 'a' : static_cast<char>(digit + 1);
      return;
    }
    digit = '0';
  }
}

bool read_tag(std::string_view line, std::uint64_t& position, std::string_view& row) {
  if (line.size() < kTagLength) {
    return false;
  }
  std::uint64_t value = 0;
  unsigned bad = 0;
  for (std::size_t i = 0; i < kTagLength; ++i) {
    unsigned digit = kValues.of[static_cast<unsigned char>(line[i])];
    bad |= digit;
    value = value << 4 | (digit & 0xf);
  }
  if (bad > 0xf) {
    return false;
  }
  position = value;
  row = line.substr(kTagLength);
  return true;
}
