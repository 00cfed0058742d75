#ifndef NATJOIN_FORMATS_HEADER_H_
#define NATJOIN_FORMATS_HEADER_H_

#include <string>
#include <string_view>
#include <vector>

// Column names of a header line, numbered from 1; slot 0 is never used.
// The array only grows: a parse leaves the slots above its count as they were.
using columns = std::vector<std::string>;

// Parses a header line into `cols` and returns the number of columns n.
//
// A header line is any text, "(", the column names each followed by a comma
// and one more character (normally ", "), and one closing character. The text
// up to the first "(" is skipped (a line without "(" is read from its start),
// the character after each comma is skipped whatever it is, and the last
// character of the line never enters a name. Writes slots 1..n only.
int read_columns(std::string_view line, columns& cols);

// Returns field n (from 1) of a data row, whose fields are separated by bare
// commas with no quoting or trimming; empty when the row has no field n.
std::string keres1(int n, std::string_view row);

// Like keres1, without the copy: a view into `row`.
std::string_view field_at(std::string_view row, int n);

// Sets `fields` to the first `count` fields of `row` as views into it (fewer
// when the row has fewer); the rest of the row is not scanned.
void split_fields(std::string_view row, std::size_t count, std::vector<std::string_view>& fields);

#endif  // NATJOIN_FORMATS_HEADER_H_
