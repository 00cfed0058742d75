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
#include "join/engine_pass.h"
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
};

// Working rows copied out of the buffer they were read into.
struct owned_rows {
  std::string bytes;
  std::vector<std::string_view> rows;  // into `bytes`
};

// The joined rows held for a chunk of a batch until it is written, on cache
// lines of their own: the threads that hold chunks side by side add to
// theirs for every row.
struct alignas(64) chunk_lines {
  line_buffer lines;
};

// Room for each thread that a batch may be shared among, the joined rows
// held for each chunk of a batch, and the batch itself where it is copied:
// two copies, the batch being joined and the next one.
struct batch_rooms {
  std::array<batch_room, side_worker::kMostThreads> room;
  std::vector<chunk_lines> chunks;
  std::array<owned_rows, 2> copied;
};

// Writes to `out`, for each row of `batch` in order, its head followed by
// the unshared fields of each of its matches, in file order. Holds no
// joined row in memory. Stops within kStopBatch rows of the first failed
// write to `out`.
void write_batch(const natural_batch& batch, batch_room& room, line_writer& out);

// The same, a batch of at least twice kJoinChunk rows shared among
// `worker`'s threads, a chunk of kJoinChunk rows at a time: each thread
// joins the next chunk that no thread has taken yet. `out` is written by
// one thread at a time, whichever finds it free (its flush calls come on
// that thread), the chunks in order as they are done. A chunk taken once
// those before it are written, by a thread that finds `out` free, goes
// straight to `out`; the joined rows of any other are held until it is
// written, each chunk's within an equal piece of `share` bytes. Where a
// chunk's would pass its piece, what it has not held is joined straight to
// `out` once its held rows are written. The held rows of chunks done one
// after the other go to `out` in one write, past its buffer, and the
// write-back that `out` starts (see line_writer::write_back_every) is
// started by a thread that has let go of it, so that the others may write
// meanwhile. The output is that of write_batch, and it stops as
// write_batch does.
//
// `first`, when given, is called on this thread at the start, while the
// other threads take the first chunks: `out` and whatever its flushes tell
// stay untouched until it returns.
void write_shared_batch(const natural_batch& batch, side_worker& worker, batch_rooms& rooms,
                        std::uint64_t share, line_writer& out,
                        const std::function<void()>& first = {});

// The share of the joined rows' memory that the copies of working rows take
// at most, as a fraction: rows beyond it are joined where they were read.
inline constexpr std::uint64_t kCopiedShare = 8;

// Writes to output.out the joined rows of every batch of working rows taken
// from output.rows, with write_shared_batch, telling output.teller as they
// go, until the rows end or a write fails. On more than one thread, the
// rows are copied within a kCopiedShare-th of `share` bytes, and the rows
// to join next are read while those before are joined: the batches read
// next gathered into two copies in turn, each of up to `most_rows` rows (or
// one batch, where it holds more) and half those bytes, the next copied too
// while one is joined; or, where `most_rows` is 0, one batch at a time
// copied into one room. The copies and the held rows together take at most
// `share` bytes. Rows that fit no copy are joined where they were read.
void write_joined_batches(const join_keys& keys, const match_finder& find, side_worker& worker,
                          std::uint64_t share, std::size_t most_rows, pass_output& output);

#endif  // NATJOIN_JOIN_NATURAL_BATCH_H_
