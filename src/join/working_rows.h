#ifndef NATJOIN_JOIN_WORKING_ROWS_H_
#define NATJOIN_JOIN_WORKING_ROWS_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "io/line_reader.h"
#include "io/result.h"
#include "join/batch_sizes.h"

// Returns whether working row `row`, read after `taken`, the row taken last,
// is skipped: a run of equal adjacent working rows is joined once.
inline bool repeats_taken(std::string_view row, std::string_view taken) {
  if (row.size() != taken.size()) {
    return false;
  }
  // Rows of one length mostly differ in their first 8 bytes: compared as a
  // word, before a call compares them all.
  if (row.size() >= 8) {
    std::uint64_t a, b;
    std::memcpy(&a, row.data(), 8);
    std::memcpy(&b, taken.data(), 8);
    if (a != b) {
      return false;
    }
  }
  return row == taken;
}

// The longest last row of a batch that working_rows keeps a copy of to
// compare the next batch's first row with; a longer one is compared where
// it lies in the file.
inline constexpr std::size_t kHeldRow = std::size_t{1} << 16;

// The working rows of "result.txt" after its header line, a batch at a
// time: up to the first empty line, each run of equal adjacent rows once
// (see repeats_taken).
class working_rows {
 public:
  // Rows taken from `reader`, at most `most` lines read for a batch.
  explicit working_rows(line_reader& reader, std::size_t most = kLineBatch)
      : in_(reader), batch_(most) {}

  // Takes the next batch, which rows() then holds until the next call;
  // returns false when none is left.
  bool next();

  // The batch taken last.
  const std::vector<std::string_view>& rows() const { return rows_; }

  // Returns the working rows read so far, skipped ones included.
  std::uint64_t lines_read() const { return lines_read_; }

  // Returns how the reading of the rows has gone: a read error, or success.
  result status() const { return in_.status(); }

 private:
  // Returns whether `row`, the first of a batch, repeats the row taken last.
  bool repeats_previous(std::string_view row);
  // Keeps what repeats_previous needs of `row`, the last of a batch.
  void remember(std::string_view row);

  line_reader& in_;
  std::size_t batch_;
  std::vector<std::string_view> lines_, rows_;
  // The last row taken, once the batch it came in is gone: its bytes when
  // it is short, else where it lies in the file, to be compared there.
  std::string previous_;
  bool previous_held_ = true;
  std::uint64_t previous_at_ = 0;
  std::size_t previous_size_ = 0;
  bool first_ = true;
  bool ended_ = false;
  std::uint64_t lines_read_ = 0;
};

#endif  // NATJOIN_JOIN_WORKING_ROWS_H_
