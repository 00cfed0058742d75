#ifndef NATJOIN_JOIN_RELATION_ROWS_H_
#define NATJOIN_JOIN_RELATION_ROWS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/result.h"
#include "io/scratch.h"
#include "join/block_rows.h"
#include "join/fit.h"

// A relation's scratch file held in memory for one join pass: its header
// line, then its rows, the lines after the header up to the first empty line.
struct relation_rows {
  std::string text;
  std::string_view header;
  // Row r is text[starts[r], starts[r + 1] - 1): the bytes before its line feed.
  std::vector<std::uint64_t> starts;
};

// Reads the relation block `block` of a scratch file this run made into
// `rows`. The file is left unchanged. A relation whose text turns out to
// take more than `most` bytes, whatever the block's size said, is read no
// further: `rows` is left empty and the load ends with fit::too_large.
fit_result load_relation(const scratch_files& scratch, const relation_block& block,
                         relation_rows& rows, std::uint64_t most = UINT64_MAX);

// Returns the number of rows.
inline std::size_t row_count(const relation_rows& rows) {
  return rows.starts.empty() ? 0 : rows.starts.size() - 1;
}

// Returns row r (from 0), without its line feed.
inline std::string_view row_at(const relation_rows& rows, std::size_t r) {
  return std::string_view(rows.text).substr(rows.starts[r],
                                            rows.starts[r + 1] - rows.starts[r] - 1);
}

#endif  // NATJOIN_JOIN_RELATION_ROWS_H_
