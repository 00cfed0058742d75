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

#endif  // NATJOIN_FORMATS_HEADER_H_
