#ifndef NATJOIN_TESTS_SUPPORT_REFERENCE_JOIN_H_
#define NATJOIN_TESTS_SUPPORT_REFERENCE_JOIN_H_

// A second, deliberately plain reading of natjoin's file formats and of its
// join, written from the manual's description without any code of natjoin
// itself. Tests and fuzz targets compare natjoin with it. It holds whole
// files in memory and joins by nested loops over strings.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Returns the lines of `text` as natjoin reads them: the text before each line
// feed, then what follows the last one (empty after a final line feed). With
// `text_mode` a carriage return right before a line feed is dropped.
std::vector<std::string> reference_lines(std::string_view text, bool text_mode);

// Returns the pieces of `text` between commas: one more than its commas.
std::vector<std::string> reference_split(std::string_view text);

// Returns the column names of a header line.
std::vector<std::string> reference_columns(std::string_view header);

// Returns field n (from 1) of a data row, empty when the row has no field n.
std::string reference_field(std::string_view row, long long n);

// The column names of the latest header lines a run has read, numbered from
// 1. A header with fewer columns leaves the names above its count as they
// were; a joined header always starts with name 1 of the working columns.
struct reference_memory {
  std::vector<std::string> working{"", ""};
  std::vector<std::string> relation{"", ""};
};

// Returns the working result file that joining `working` with the relation
// file `relation` (nullptr: none, so no header and no rows) gives, or nullopt
// once it passes `limit` bytes. Reads both header lines into `memory`.
std::optional<std::string> reference_pass(const std::string& working, const std::string* relation,
                                          reference_memory& memory, std::size_t limit = SIZE_MAX);

#endif  // NATJOIN_TESTS_SUPPORT_REFERENCE_JOIN_H_
