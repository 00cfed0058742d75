#ifndef NATJOIN_JOIN_NATURAL_BATCH_H_
#define NATJOIN_JOIN_NATURAL_BATCH_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/line_buffer.h"
#include "io/line_writer.h"
#include "join/join_keys.h"
#include "join/relation_index.h"
#include "platform/side_thread.h"

// Finds the matches of a batch's keys: calls visit(i, row) for keys[0],
// keys[1], ... in turn, each with its matching relation rows in file order.
// `first` is where keys[0] stands among the rows of the batch; `split` is
// room to split rows in.
using match_finder =
    std::function<void(std::size_t first, std::span<const row_key> keys, const match_visitor& visit,
                       std::vector<std::string_view>& split)>;

// A batch of working rows to join: the rows, keyed by `keys`, what each of
// their joined rows starts with (the rows themselves, or the rows with
// their tags), and how their matches are found.
struct natural_batch {
  const join_keys& keys;
  std::span<const std::string_view> rows;
  std::span<const std::string_view> heads;
  const match_finder& find;
};

// Room that the batch writer reuses from batch to batch, one for each thread,
// each on cache lines of its own: the threads write to theirs for every row.
struct alignas(64) batch_room {
  std::vector<row_key> keys;
  std::vector<std::string_view> fields, split;
  std::string suffix;
  line_buffer held;  // joined rows of a later part, waiting for those before
  // The held rows of the batch before, written by the first thread while
  // this one holds the next batch's.
  alignas(64) line_buffer waiting;
};

// Room for each thread that a batch may be shared among, and how many parts
// of the batch before have their held rows waiting to be written.
struct batch_rooms {
  std::array<batch_room, side_worker::kMostThreads> room;
  std::size_t waiting = 0;
};

// Writes to `out`, for each row of `batch` in order, its head followed by
// the unshared fields of each of its matches, in file order. Holds no
// joined row in memory. Stops within kStopBatch rows of the first failed
// write to `out`.
void write_batch(const natural_batch& batch, batch_room& room, line_writer& out);

// The same, a batch split into consecutive parts, one for each of
// `worker`'s threads (fewer where a part would have less than kJoinPart
// rows), each joined on a thread of its own: the first part's joined rows
// go straight to `out`, each later part's are held in its room and written
// after those before it, at the latest by the next call or by
// finish_batches. The held rows of each later part, and those that wait
// from the batch before, take at most an equal piece of `share` bytes each.
// Where a part's would pass its piece, what it has not held is joined on
// this thread once its held rows are written. The output of a run of calls
// and finish_batches is that of write_batch on each batch in turn, and it
// stops as write_batch does.
void write_shared_batch(const natural_batch& batch, side_worker& worker, batch_rooms& rooms,
                        std::uint64_t share, line_writer& out);

// Writes to `out` the joined rows that `rooms` still holds, those of the
// last batch given to write_shared_batch.
void finish_batches(batch_rooms& rooms, line_writer& out);

#endif  // NATJOIN_JOIN_NATURAL_BATCH_H_
