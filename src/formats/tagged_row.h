#ifndef NATJOIN_FORMATS_TAGGED_ROW_H_
#define NATJOIN_FORMATS_TAGGED_ROW_H_

#include <cstdint>
#include <string_view>

// A tagged row is a line of a spill file: the position of the working row
// it comes from, as 16 lowercase hexadecimal digits, then the row itself.
// Tags of equal length compare as their positions do, byte by byte.
inline constexpr std::size_t kTagLength = 16;

// A tag written into room of its own.
struct row_tag {
  char digits[kTagLength];
  std::string_view view() const { return {digits, kTagLength}; }
};

// Returns the tag of working-row position `position`.
row_tag tag_of(std::uint64_t position);

// Splits a tagged row into its position and its row; returns false, leaving
// both untouched, when the line does not start with a tag.
bool read_tag(std::string_view line, std::uint64_t& position, std::string_view& row);

#endif  // NATJOIN_FORMATS_TAGGED_ROW_H_
