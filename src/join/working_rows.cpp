#include "join/working_rows.h"

#include "join/block_rows.h"

bool working_rows::next() {
  rows_.clear();
  while (rows_.empty() && read_block_batch(in_, lines_, batch_, ended_)) {
    for (std::string_view row : lines_) {
      ++lines_read_;
      if (!first_ &&
          repeats_taken(row, rows_.empty() ? std::string_view(previous_) : rows_.back())) {
        continue;
      }
      rows_.push_back(row);
      first_ = false;
    }
  }
  if (!rows_.empty()) {
    previous_.assign(rows_.back());
  }
  return !rows_.empty();
}
