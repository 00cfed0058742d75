#ifndef NATJOIN_JOIN_WORKING_ROWS_H_
#define NATJOIN_JOIN_WORKING_ROWS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/line_reader.h"

// The working rows of "result.txt" after its header line, a batch at a
// time: up to the first empty line, each run of equal adjacent rows once.
struct working_rows {
  // Rows taken from `reader`, at most `most` lines read for a batch.
  explicit working_rows(line_reader& reader, std::size_t most = 64) : in(reader), batch(most) {}

  line_reader& in;
  std::size_t batch;
  std::vector<std::string_view> lines, rows;
  std::string previous;  // the last row taken, once the batch it came in is gone
  bool first = true;
  bool ended = false;
  std::uint64_t lines_read = 0;  // working rows read so far, skipped ones included

  // Takes the next batch into `rows`, valid until the next call; returns
  // false when none is left.
  bool next();
};

#endif  // NATJOIN_JOIN_WORKING_ROWS_H_
