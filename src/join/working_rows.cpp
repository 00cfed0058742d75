#include "join/working_rows.h"

#include "join/block_rows.h"

bool working_rows::next() {
  rows_.clear();
  while (rows_.empty() && read_block_batch(in_, lines_, batch_, ended_)) {
    for (std::string_view row : lines_) {
      ++lines_read_;
      if (!first_ && (rows_.empty() ? repeats_previous(row) : repeats_taken(row, rows_.back()))) {
        continue;
      }
      rows_.push_back(row);
      first_ = false;
    }
  }
  if (!rows_.empty()) {
    remember(rows_.back());
  } else if (!in_.failed()) {
    // The rows have ended: what the reader and the last row held is given back.
    std::string().swap(previous_);
    in_.let_go();
  }
  return !rows_.empty();
}

bool working_rows::repeats_previous(std::string_view row) {
  if (previous_held_) {
    return repeats_taken(row, previous_);
  }
  // Only a row of the same length can be equal to it.
  return row.size() == previous_size_ && in_.same_bytes_at(previous_at_, row);
}

void working_rows::remember(std::string_view row) {
  previous_held_ = row.size() <= kHeldRow;
  if (previous_held_) {
    previous_.assign(row);
  } else {
    std::string().swap(previous_);
    previous_at_ = in_.offset_of(row);
    previous_size_ = row.size();
  }
}
