#ifndef NATJOIN_FORMATS_TAGGED_ROW_H_
#define NATJOIN_FORMATS_TAGGED_ROW_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

// A tagged row is a line of a spill file: the position of the working row
// it comes from, as a tag, then the row itself. A tag is a fixed number of
// digits of base 64, the width of the tags of its pass, most significant
// first; the digit of value v is the byte '0' + v, '0' to 'o', so that tags
// of one width compare as their positions do, byte by byte.
inline constexpr std::size_t kMostTagWidth = 11;  // 66 bits: any position

// A tag written into room of its own.
struct row_tag {
  char digits[kMostTagWidth];
  std::size_t width = kMostTagWidth;
  std::string_view view() const { return {digits, width}; }
};

// Returns the width of the tags of positions below `count`: 1 to
// kMostTagWidth digits.
std::size_t tag_width(std::uint64_t count);

// Returns the tag of working-row position `position`, `width` digits wide;
// a position that takes more digits than that loses its highest ones.
row_tag tag_of(std::uint64_t position, std::size_t width);

// Sets `tag` to the tag of the position after the one it stands for (after
// the last of its width, to the first).
void next_tag(row_tag& tag);

// Returns whether `line` starts with `tag`: byte by byte, a few of them,
// without the call that comparing views makes.
inline bool has_tag(std::string_view line, const row_tag& tag) {
  if (line.size() < tag.width) {
    return false;
  }
  for (std::size_t i = 0; i < tag.width; ++i) {
    if (line[i] != tag.digits[i]) {
      return false;
    }
  }
  return true;
}

// Splits a tagged row whose tag is `width` digits wide into its position
// and its row; returns false, leaving both untouched, when the line does
// not start with a tag of that width.
bool read_tag(std::string_view line, std::size_t width, std::uint64_t& position,
              std::string_view& row);

#endif  // NATJOIN_FORMATS_TAGGED_ROW_H_
