#ifndef NATJOIN_FORMATS_HEADER_H_
#define NATJOIN_FORMATS_HEADER_H_

#include <string>
#include <string_view>
#include <vector>

// Column names of a header line, numbered from 1; slot 0 is never used.
// The array only grows: a parse leaves the slots above its count as they were.
using columns = std::vector<std::string>;

// Parses a header line ("name(a, b, c)") into slots 1..n of `cols` and returns
// n: the text up to the first "(", the character after each comma and the
// line's last character are skipped. Slots above n are left as they were.
int read_columns(std::string_view line, columns& cols);

// Returns the position in `line` of the first character that read_columns
// skips after a comma although it is no blank (the line's last character,
// dropped anyway, aside), or npos when there is none.
std::size_t first_swallowed(std::string_view line);

#endif  // NATJOIN_FORMATS_HEADER_H_
