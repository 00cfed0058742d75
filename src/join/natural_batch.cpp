#include "join/natural_batch.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "join/batch_sizes.h"
#include "platform/line_end.h"

namespace {

// Joined rows written straight to a file.
struct direct_lines {
  line_writer& out;

  bool takes(std::size_t) const { return true; }

  void put(std::size_t, std::string_view head, std::string_view suffix) {
    out.write_line(head, suffix);
  }
};

// Joined rows held in memory, within `most` bytes. A row that would pass
// them stops the holding at the working row it belongs to: that working
// row's joined rows held so far are let go, and `stopped` says where it
// stands, for its rows and those after it to be joined again. The second
// thread updates it for every row, so it takes cache lines of its own, apart
// from the first thread's stack next to it.
struct alignas(64) held_lines {
  line_buffer& held;
  std::uint64_t most;
  static constexpr std::size_t kNone = SIZE_MAX;
  std::size_t stopped = kNone;
  std::size_t current = kNone;  // the working row of the rows held last
  std::size_t current_text = 0;
  std::uint64_t current_lines = 0;

  // Whether the rows of working row `i` are still held: none are once the
  // holding has stopped.
  bool takes(std::size_t) const { return stopped == kNone; }

  void put(std::size_t i, std::string_view head, std::string_view suffix) {
    if (i != current) {
      current = i;
      current_text = held.text.size();
      current_lines = held.lines;
    }
    if (held.text.size() + head.size() + suffix.size() + kLineEnd.size() > most) {
      stopped = i;
      held.text.resize(current_text);
      held.lines = current_lines;
      return;
    }
    held.write_line(head, suffix);
  }
};

// Joins the rows of `batch`, the first of which stands at `first` in the
// batch its finder was made for, into `to`, kStopBatch rows at a time
// until a write to `file` has failed or `to` takes no more: however many
// matches each row has, no more than a batch of rows is joined after
// that, and no joined row is built after it.
template <class Out>
void join_rows_from(const natural_batch& batch, std::size_t first, batch_room& room,
                    const line_writer& file, Out& to) {
  const std::size_t n = batch.rows.size();
  room.keys.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    working_key(batch.keys, batch.rows[i], room.fields, room.keys[i]);
  }
  const std::span<const row_key> keys(room.keys);
  for (std::size_t from = 0; from < n && !file.failed() && to.takes(from); from += kStopBatch) {
    batch.find(
        first + from, keys.subspan(from, std::min(kStopBatch, n - from)),
        [&](std::size_t i, std::string_view relation_row) {
          if (to.takes(from + i) && !file.failed()) {
            to.put(from + i, batch.heads[from + i],
                   unshared_suffix(batch.keys, relation_row, room.fields, room.suffix));
          }
        },
        room.split);
  }
}

// Returns the rows of `batch` from `from` on, for `count` rows.
natural_batch part_of(const natural_batch& batch, std::size_t from, std::size_t count) {
  return {batch.keys, batch.rows.subspan(from, count), batch.heads.subspan(from, count),
          batch.find};
}

// Returns the parts that a batch of `n` rows is joined in on `worker`'s
// threads: one for each, or fewer where a part would have less than
// kJoinPart rows.
std::size_t part_count(std::size_t n, const side_worker& worker) {
  return std::min({n / kJoinPart, static_cast<std::size_t>(worker.threads()),
                   std::size_t{side_worker::kMostThreads}});
}

// Where part `p` of a batch of `n` rows in `parts` parts begins: the parts
// are as large as each other, the first row of the batch that each holds.
std::size_t part_begin(std::size_t n, std::size_t parts, std::size_t p) {
  return n * p / parts;
}

// Writes to `out` the held rows of the batch before, once those of its
// first part are written, and lets them go.
void write_waiting(batch_rooms& rooms, line_writer& out) {
  for (std::size_t p = 1; p < rooms.waiting; ++p) {
    line_buffer& waiting = rooms.room[p].waiting;
    out.write_lines(waiting.text, waiting.lines);
    waiting.clear();
  }
  rooms.waiting = 0;
}

// Writes to `out` the held rows of each later part of `batch`, in order,
// each followed, where its part stopped holding, by the rest of that part
// joined here.
void write_held(const natural_batch& batch, std::span<held_lines> later, batch_rooms& rooms,
                line_writer& out) {
  const std::size_t n = batch.rows.size();
  direct_lines to{out};
  for (std::size_t p = 1; p < later.size(); ++p) {
    out.write_lines(later[p].held.text, later[p].held.lines);
    later[p].held.clear();
    if (later[p].stopped != held_lines::kNone) {
      const std::size_t from = part_begin(n, later.size(), p) + later[p].stopped;
      const std::size_t end = part_begin(n, later.size(), p + 1);
      join_rows_from(part_of(batch, from, end - from), from, rooms.room[0], out, to);
    }
  }
}

}  // namespace

void write_batch(const natural_batch& batch, batch_room& room, line_writer& out) {
  direct_lines to{out};
  join_rows_from(batch, 0, room, out, to);
}

void write_shared_batch(const natural_batch& batch, side_worker& worker, batch_rooms& rooms,
                        std::uint64_t share, line_writer& out) {
  const std::size_t n = batch.rows.size();
  const std::size_t parts = part_count(n, worker);
  if (out.failed() || parts < 2) {
    write_waiting(rooms, out);
    write_batch(batch, rooms.room[0], out);  // on one thread, holding a part would only cost a copy
    return;
  }
  // Each later part's held rows, and those of the batch before waiting to be
  // written, take an equal piece of the share.
  const std::uint64_t piece = share / (2 * (parts - 1));
  std::vector<held_lines> later;
  later.reserve(parts);
  for (std::size_t p = 0; p < parts; ++p) {
    later.push_back({rooms.room[p].held, piece});
  }
  direct_lines first{out};
  worker.run_parts(static_cast<int>(parts), [&](int part) {
    const auto p = static_cast<std::size_t>(part);
    const std::size_t from = part_begin(n, parts, p);
    const natural_batch rows = part_of(batch, from, part_begin(n, parts, p + 1) - from);
    if (p == 0) {
      write_waiting(rooms, out);
      join_rows_from(rows, 0, rooms.room[0], out, first);
    } else {
      join_rows_from(rows, from, rooms.room[p], out, later[p]);
    }
  });
  if (std::all_of(later.begin() + 1, later.end(),
                  [](const held_lines& h) { return h.stopped == held_lines::kNone; })) {
    // Written while the next batch's first part is joined.
    for (std::size_t p = 1; p < parts; ++p) {
      std::swap(rooms.room[p].held, rooms.room[p].waiting);
    }
    rooms.waiting = parts;
    return;
  }
  write_held(batch, later, rooms, out);
}

void finish_batches(batch_rooms& rooms, line_writer& out) {
  write_waiting(rooms, out);
}
