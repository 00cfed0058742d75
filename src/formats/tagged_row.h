#ifndef NATJOIN_FORMATS_TAGGED_ROW_H_
#define NATJOIN_FORMATS_TAGGED_ROW_H_

#include <cstddef>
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

// Sets `tag` to the tag of the position after the one it stands for (after
// the last, to the first).
void next_tag(row_tag& tag);

// Returns whether `line` starts with `tag`.
inline bool has_tag(std::string_view line, const row_tag& tag) {
  return line.size() >= kTagLength && line.substr(0, kTagLength) == tag.view();
}

// Splits a tagged row into its position and its row; returns false, leaving
// both untouched, when the line does not start with a tag.
bool read_tag(std::string_view line, std::uint64_t& position, std::string_view& row);

#endif  // NATJOIN_FORMATS_TAGGED_ROW_H_
