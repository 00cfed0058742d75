#include "join/natural_batch.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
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
// stands, for its rows and those after it to be joined again. The thread
// that holds them updates it for every row, so it takes cache lines of its
// own, apart from those of the other threads.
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

// A batch shared among threads a chunk of kJoinChunk rows at a time: each
// thread takes the next chunk not yet taken. The output is written by one
// thread at a time, whichever holds `writing`: it writes the chunks in
// order, each as soon as it and those before it are done. A chunk is joined
// straight to the output by a thread that takes it once every chunk before
// it is written and finds the output free; else its joined rows are held,
// within an equal piece of the share, until it is written.
struct shared_chunks {
  const natural_batch& batch;
  batch_rooms& rooms;
  line_writer& out;
  std::size_t count;  // the chunks
  std::vector<held_lines> held;
  std::unique_ptr<std::atomic<bool>[]> done;     // whether each chunk's rows are held
  std::vector<std::string_view> pieces;          // the held rows written at once
  alignas(64) std::atomic<std::size_t> next{0};  // the next chunk to take
  // The chunks written so far, changed only by the thread that holds
  // `writing`, and read by the others to tell whether to ask for it.
  alignas(64) std::atomic<std::size_t> written{0};
  std::mutex writing;

  shared_chunks(const natural_batch& b, batch_rooms& r, line_writer& o, std::uint64_t share)
      : batch(b),
        rooms(r),
        out(o),
        count((b.rows.size() + kJoinChunk - 1) / kJoinChunk),
        done(std::make_unique<std::atomic<bool>[]>(count)) {
    rooms.chunks.resize(std::max(rooms.chunks.size(), count));
    held.reserve(count);
    pieces.reserve(count);
    for (std::size_t c = 0; c < count; ++c) {
      rooms.chunks[c].lines.clear();
      held.push_back({rooms.chunks[c].lines, share / count});
      done[c].store(false, std::memory_order_relaxed);
    }
  }

  // Returns where chunk `c` begins in the batch (its end for c = count).
  std::size_t begin(std::size_t c) const { return std::min(c * kJoinChunk, batch.rows.size()); }

  // Joins chunk `c`'s rows from row `from` of the batch on into `to`, with
  // `room`.
  template <class Out>
  void join(std::size_t c, std::size_t from, batch_room& room, Out& to) {
    join_rows_from(part_of(batch, from, begin(c + 1) - from), from, room, out, to);
  }

  // Writes, holding `writing`, every chunk from the first unwritten one on
  // whose rows are held: their held rows, those of chunks done one after
  // the other in one write, and, where a chunk stopped holding, the rest of
  // it joined straight to the output with `room`.
  void write_done(batch_room& room) {
    std::size_t c = written.load(std::memory_order_relaxed);
    while (c < count && done[c].load(std::memory_order_acquire)) {
      const std::size_t from = c;
      std::uint64_t lines = 0;
      pieces.clear();
      do {
        pieces.push_back(held[c].held.text);
        lines += held[c].held.lines;
        ++c;
      } while (c < count && held[c - 1].stopped == held_lines::kNone &&
               done[c].load(std::memory_order_acquire));
      out.write_pieces(pieces, lines);
      for (std::size_t d = from; d < c; ++d) {
        held[d].held.clear();
      }
      if (held[c - 1].stopped != held_lines::kNone) {
        direct_lines to{out};
        join(c - 1, begin(c - 1) + held[c - 1].stopped, room, to);
      }
    }
    written.store(c, std::memory_order_relaxed);
  }

  // Lets go of `hold` on `writing`, then starts the write-back that the
  // writes made due while it was held: the other threads may write
  // meanwhile.
  void let_go(std::unique_lock<std::mutex>& hold) {
    const line_writer::file_range due = out.take_write_back();
    hold.unlock();
    out.start_write_back_of(due);
  }

  // Joins chunk `c` straight to the output when every chunk before it is
  // written and the output is free, and returns whether it did.
  bool join_straight(std::size_t c, batch_room& room) {
    std::unique_lock<std::mutex> hold(writing, std::try_to_lock);
    if (!hold.owns_lock()) {
      return false;
    }
    write_done(room);
    if (written.load(std::memory_order_relaxed) != c) {
      let_go(hold);
      return false;
    }
    direct_lines to{out};
    join(c, begin(c), room, to);
    written.store(c + 1, std::memory_order_relaxed);
    write_done(room);
    let_go(hold);
    return true;
  }

  // Takes chunks and joins them with `room` until none is left or a write
  // has failed, writing those that are done whenever the output is free.
  void take(batch_room& room) {
    for (;;) {
      const std::size_t c = next.fetch_add(1, std::memory_order_relaxed);
      if (c >= count || out.failed()) {
        return;
      }
      if (written.load(std::memory_order_relaxed) == c && join_straight(c, room)) {
        continue;
      }
      join(c, begin(c), room, held[c]);
      done[c].store(true, std::memory_order_release);
      if (std::unique_lock<std::mutex> hold(writing, std::try_to_lock); hold.owns_lock()) {
        write_done(room);
        let_go(hold);
      }
    }
  }
};

}  // namespace

void write_batch(const natural_batch& batch, batch_room& room, line_writer& out) {
  direct_lines to{out};
  join_rows_from(batch, 0, room, out, to);
}

void write_shared_batch(const natural_batch& batch, side_worker& worker, batch_rooms& rooms,
                        std::uint64_t share, line_writer& out, const std::function<void()>& first) {
  const std::size_t n = batch.rows.size();
  const std::size_t threads =
      std::min({n / kJoinChunk, static_cast<std::size_t>(worker.threads()), rooms.room.size()});
  if (out.failed() || threads < 2) {
    if (first) {
      first();
    }
    // On one thread, holding a chunk would only cost a copy.
    write_batch(batch, rooms.room[0], out);
    return;
  }
  shared_chunks chunks(batch, rooms, out, share);
  // The write-back of the output is started by a thread that has let go of
  // it (see let_go), and what is left once the threads are done, even when
  // one of them failed.
  struct deferred_write_back {
    line_writer& out;
    explicit deferred_write_back(line_writer& o) : out(o) { out.defer_write_back(true); }
    ~deferred_write_back() {
      out.defer_write_back(false);
      out.start_write_back_of(out.take_write_back());
    }
  } deferred(out);
  worker.run_parts(static_cast<int>(threads), [&](int thread) {
    if (thread == 0 && first) {
      // The output stays untouched meanwhile, and what its flushes tell of.
      std::lock_guard<std::mutex> hold(chunks.writing);
      first();
    }
    chunks.take(rooms.room[static_cast<std::size_t>(thread)]);
  });
  // Every chunk is done now: those not yet written, when a thread that held
  // one found the output taken.
  chunks.write_done(rooms.room[0]);
}

namespace {

// Appends `rows` to `to` where they lie in one buffer, in order, and `to`
// then takes at most `most` bytes; returns whether it did, leaving `to` as
// it was where it did not.
bool append_rows(std::span<const std::string_view> rows, std::uint64_t most, owned_rows& to) {
  const char* begin = rows.front().data();
  const char* end = rows.back().data() + rows.back().size();
  if (end < begin || static_cast<std::uint64_t>(end - begin) > most - to.bytes.size()) {
    return false;
  }
  const std::size_t held = to.bytes.size();
  const auto added = static_cast<std::size_t>(end - begin);
  if (to.bytes.capacity() - held < added) {
    // The bytes move to a larger room: the rows held so far point there.
    std::string larger;
    larger.reserve(std::min<std::uint64_t>(std::max(held + added, 2 * to.bytes.capacity()), most));
    larger.assign(to.bytes);
    for (std::string_view& row : to.rows) {
      row = {larger.data() + (row.data() - to.bytes.data()), row.size()};
    }
    to.bytes.swap(larger);
  }
  to.bytes.append(begin, end);
  const std::size_t held_rows = to.rows.size();
  to.rows.resize(held_rows + rows.size());
  std::string_view* copied = to.rows.data() + held_rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string_view row = rows[i];
    if (row.data() < begin || row.data() + row.size() > end) {
      to.bytes.resize(held);
      to.rows.resize(held_rows);
      return false;
    }
    copied[i] = {to.bytes.data() + held + (row.data() - begin), row.size()};
  }
  return true;
}

// Tells how far the pass has come and takes the next batch of working rows;
// returns whether there was one.
bool next_batch(pass_output& output) {
  output.teller.tell();
  return !output.out.failed() && output.rows.next();
}

// Where the working rows to join next lie.
enum class taken_rows { none, copied, in_reader };

// Takes the working rows of a pass from output.rows, a batch or more at a
// time, copied where they fit.
struct row_taker {
  pass_output& output;
  std::uint64_t most_copied;  // the bytes of each copy
  std::size_t most_rows;      // the rows gathered into a copy
  bool pending = false;       // whether the reader holds a batch not yet taken
  bool ended = false;         // whether the rows have ended, or a write failed

  // Reads the next batch, for the next take() to take.
  void read_next() {
    pending = next_batch(output);
    ended = !pending;
  }

  // Copies into `to` the batches read next while the copy holds fewer than
  // most_rows rows and they fit, and returns taken_rows::copied; where not
  // even the first batch fits, returns taken_rows::in_reader, the rows
  // left where output.rows holds them. Returns taken_rows::none when the
  // rows have ended or a write has failed.
  taken_rows take(owned_rows& to) {
    to.bytes.clear();
    to.rows.clear();
    for (;;) {
      if (!pending) {
        if (to.rows.size() >= most_rows) {
          break;
        }
        if (ended || !next_batch(output)) {
          ended = true;
          break;
        }
        pending = true;
      }
      if (!append_rows(output.rows.rows(), most_copied, to)) {
        break;
      }
      pending = false;
    }
    if (!to.rows.empty()) {
      return taken_rows::copied;
    }
    const bool in_reader = pending;
    pending = false;
    return in_reader ? taken_rows::in_reader : taken_rows::none;
  }
};

}  // namespace

void write_joined_batches(const join_keys& keys, const match_finder& find, side_worker& worker,
                          std::uint64_t share, std::size_t most_rows, pass_output& output) {
  batch_rooms rooms;
  // The copies take at most a kCopiedShare-th of the share, the chunks the
  // rest. Gathered, the rows to join next are read, and copied into the
  // other room, while those before are joined; else a batch is copied into
  // one room between batches, and only read while the one before is joined.
  const std::uint64_t most_copied = worker.threads() > 1 ? share / kCopiedShare : 0;
  const std::uint64_t chunks_share = share - most_copied;
  const bool gathers = most_rows > 0;
  row_taker taker{output, gathers ? most_copied / 2 : most_copied,
                  std::max<std::size_t>(1, most_rows)};
  std::size_t c = 0;
  taken_rows next = taker.take(rooms.copied[c]);
  while (next != taken_rows::none) {
    if (next == taken_rows::copied && gathers) {
      const std::span<const std::string_view> copied(rooms.copied[c].rows);
      write_shared_batch({keys, copied, copied, find}, worker, rooms, chunks_share, output.out,
                         [&] { next = taker.take(rooms.copied[1 - c]); });
      c = 1 - c;
    } else if (next == taken_rows::copied) {
      const std::span<const std::string_view> copied(rooms.copied[c].rows);
      write_shared_batch({keys, copied, copied, find}, worker, rooms, chunks_share, output.out,
                         [&] { taker.read_next(); });
      next = taker.take(rooms.copied[c]);
    } else {
      const std::span<const std::string_view> rows = output.rows.rows();
      write_shared_batch({keys, rows, rows, find}, worker, rooms, chunks_share, output.out);
      next = taker.take(rooms.copied[c]);
    }
  }
  output.teller.tell();
}
