/*
 * Writes, advances and reads the fixed-width base-64 tags that put a working row's position in
 * front of a spilled row.
 */
#include "formats/tagged_row.h"

namespace {

// The bits of a digit, and the byte of digit 0.
constexpr unsigned kDigitBits = 6;
constexpr char kZero = '0';
constexpr unsigned kBase = 1u << kDigitBits;

}  // namespace

std::size_t tag_width(std::uint64_t count) {
  std::size_t width = 1;
  // Sized by the highest position, count - 1: 64 positions fit one digit, 65 need two.
  for (std::uint64_t most = count > 0 ? count - 1 : 0; most >= kBase; most >>= kDigitBits) {
    ++width;
  }
  return width;
}

row_tag tag_of(std::uint64_t position, std::size_t width) {
  row_tag tag;
  tag.width = width;
  for (std::size_t i = width; i-- > 0;) {
    tag.digits[i] = static_cast<char>(kZero + (position & (kBase - 1)));
    position >>= kDigitBits;
  }
  return tag;
}

void next_tag(row_tag& tag) {
  for (std::size_t i = tag.width; i-- > 0;) {
    char& digit = tag.digits[i];
    // Below the top digit it just counts up; 'o' wraps to '0' and carries left, so "0o" becomes
    // "10".
    if (digit != kZero + (kBase - 1)) {
      ++digit;
      return;
    }
    digit = kZero;
  }
}

bool read_tag(std::string_view line, std::size_t width, std::uint64_t& position,
              std::string_view& row) {
  if (width == 0 || width > kMostTagWidth || line.size() < width) {
    return false;
  }
  std::uint64_t value = 0;
  unsigned bad = 0;
  for (std::size_t i = 0; i < width; ++i) {
    unsigned digit = static_cast<unsigned char>(line[i]) - static_cast<unsigned char>(kZero);
    // A byte below '0' wraps to a huge unsigned value and one above 'o' gives at least 64, so one
    // test of bad after the loop covers every digit.
    bad |= digit;
    value = value << kDigitBits | (digit & (kBase - 1));
  }
  if (bad >= kBase) {
    return false;
  }
  position = value;
  row = line.substr(width);
  return true;
}
