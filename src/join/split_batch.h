#ifndef NATJOIN_JOIN_SPLIT_BATCH_H_
#define NATJOIN_JOIN_SPLIT_BATCH_H_

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

#include "io/line_buffer.h"
#include "io/line_writer.h"
#include "join/batch_sizes.h"
#include "platform/side_thread.h"

// Writes the joined rows of a batch of working rows to `out` with
// `write(first, rows, lane, to)`, which joins `rows` (those from position
// `first` of the batch on) into `to`, using the room of `lane` (0 or 1). A
// batch of kShareBatch rows or more is shared: its first half is joined
// here straight to `out`, its second on `worker` into `second`, written
// after the first, so that the output is the same as on one thread. Joins
// nothing once a write to `out` has failed.
template <class Write>
void write_split_batch(side_worker& worker, std::span<const std::string_view> rows,
                       line_buffer& second, line_writer& out, const Write& write) {
  if (out.failed()) {
    return;
  }
  if (rows.size() < kShareBatch) {
    write(std::size_t{0}, rows, 0, out);
    return;
  }
  std::size_t half = rows.size() / 2;
  second.clear();
  worker.run([&] { write(std::size_t{0}, rows.first(half), 0, out); },
             [&] { write(half, rows.subspan(half), 1, second); });
  out.write_lines(second.text, second.lines);
}

// Calls `some(first, count)` for the rows [0, n) in order, kStopBatch rows
// at a time, until a write to `out` has failed: however many rows each row
// joins with, no more than a batch of rows is joined after the failure.
template <class Some>
void in_stop_batches(std::size_t n, const line_writer& out, const Some& some) {
  for (std::size_t first = 0; first < n && !out.failed(); first += kStopBatch) {
    some(first, std::min(kStopBatch, n - first));
  }
}

#endif  // NATJOIN_JOIN_SPLIT_BATCH_H_
