// The first reading of a build from the file: the key hash and the length
// of every row, read in shares of the block, one on each thread, where the
// block is large.

#include <algorithm>
#include <atomic>

#include "io/line_reader.h"
#include "join/batch_sizes.h"
#include "join/file_halves.h"
#include "join/index_layout.h"

namespace index_parts {
namespace {

// The most bytes the groups can address.
constexpr std::uint64_t kMostGroupBytes = std::uint64_t{UINT32_MAX} * 8;

// Returns whether an index of `rows` rows of `bytes` bytes would be larger
// than `memory` or than 32-bit row numbers and word offsets can address.
bool beyond(std::uint64_t rows, std::uint64_t bytes, std::uint64_t memory) {
  return rows >= UINT32_MAX || index_bytes(rows, bytes) > memory ||
         bytes + kMostPerRow * rows >= kMostGroupBytes;
}

// One thread's share of the first reading: the rows whose lines start in
// `range` (bytes of the block's file), the first share's from the block's
// header line on. Its arrays and marks number its rows from 0.
struct read_share {
  byte_range range;
  bool first = true;
  large_array<std::uint64_t>* entries = nullptr;
  large_array<std::uint32_t>* lengths = nullptr;
  std::vector<read_mark> marks;
  std::uint64_t bytes = 0;
  bool ended = false;  // the rows ended (at an empty line or the file's end) within its range
  fit_result read;
};

// What the shares of one first reading have in common: the index, the
// memory, how many shares there are, and whether the first share found
// that the block will not fit.
struct first_reading {
  const index_store& index;
  std::uint64_t memory;
  int shares = 1;
  std::atomic<bool> stop{false};
};

// Sets entries[first + i] to the key hash of rows[i] in its high 32 bits and
// its row number, first + i, in its low 32 bits, for i in [0, n).
void hash_batch(const index_store& index, std::span<const std::string_view> rows, std::size_t n,
                std::size_t first, large_array<std::uint64_t>& entries) {
  std::vector<std::string_view> fields;
  row_key key;
  for (std::size_t i = 0; i < n; ++i) {
    split_fields(rows[i], index.key_width, fields);
    key_of(fields, index.key_cols, key);
    entries[first + i] = hash_table::slot_for(key_hash(key), first + i);
  }
}

// Opens the block's file in `in` where `share` starts, past the header line
// for the first share.
result open_share(const first_reading& reading, const read_share& share, line_reader& in) {
  const index_store& index = reading.index;
  const relation_block& block = index.block;
  // A block of a read-ahead buffer's size or more is seen where it lies,
  // through mappings that move along the file; a smaller one is read.
  in.use_mapping(block.bytes >= kReadAhead);
  if (result failed = open_scratch(*index.scratch, block.name, in); !failed.ok()) {
    return failed;
  }
  in.read_ahead(static_cast<std::size_t>(
      std::min<std::uint64_t>(part_read_ahead(reading.shares), block.bytes + 1)));
  if (share.range.from > 0 && !in.seek(share.range.from)) {
    return in.status();
  }
  std::string_view header;
  if (share.first) {
    in.read(header);
  }
  return in.status();
}

// Takes the lengths of the rows of a batch that lie in the share; returns
// how many, and sets share.read to fit::too_large as soon as they would
// make an index beyond the memory (see beyond).
std::size_t take_lengths(first_reading& reading, const line_reader& in,
                         const std::vector<std::string_view>& rows, read_share& share) {
  std::size_t taken = 0;
  for (std::string_view row : rows) {
    if (in.offset_of(row) >= share.range.to) {
      share.ended = false;  // the next share's row, and the empty line, if any
      break;
    }
    if (row.size() >= UINT32_MAX) {
      share.read = {too_large(reading.index.name)};
      return taken;
    }
    share.bytes += row.size() + 1;
    if (beyond(share.lengths->size() + 1, share.bytes, reading.memory)) {
      share.read = {success(), fit::too_large};
      return taken;
    }
    share.lengths->push_back(static_cast<std::uint32_t>(row.size()));
    ++taken;
  }
  return taken;
}

// Reads the rows of `share`, a batch at a time, into its arrays: room for
// rows of 8 bytes on average, and at most 64 Mi of them or what the memory
// allows, taken up front (memory that is never written costs nothing,
// while growing the arrays row by row leaves their old copies behind).
void read_rows_of(first_reading& reading, read_share& share) {
  const index_store& index = reading.index;
  const std::uint64_t size = std::min(share.range.to, index.block.offset + index.block.bytes) -
                             std::min(share.range.from, index.block.offset + index.block.bytes);
  const std::uint64_t per_row = index_bytes(1, 0) - index_bytes(0, 0);
  std::size_t room = static_cast<std::size_t>(
      std::min({size / 8, std::uint64_t{1} << 26, reading.memory / per_row}));
  share.entries->reserve(room);
  share.lengths->reserve(room);
  line_reader in;
  if (share.read.status = open_share(reading, share, in); !share.read.status.ok()) {
    return;
  }
  std::vector<std::string_view> rows;
  share.ended = true;
  bool met_end = false;  // the empty line that ends the rows
  while (share.ended && !reading.stop &&
         read_block_batch(in, rows, key_batch(index.block.bytes), met_end)) {
    const std::size_t first = share.entries->size();
    const std::size_t taken = take_lengths(reading, in, rows, share);
    if (share.read.outcome == fit::too_large || !share.read.status.ok()) {
      return;
    }
    if (share.first && first == 0 && taken > 0 &&
        index_bytes(index.block.bytes / share.bytes * taken, index.block.bytes) >
            reading.memory + reading.memory / 4) {
      // The first rows say that the whole block will not fit.
      reading.stop = true;
      share.read = {success(), fit::too_large};
      return;
    }
    if (share.lengths->size() > room) {
      // Rows shorter than the guess: twice the room, not a batch more each time.
      room = std::max(share.lengths->size(), 2 * room);
      share.entries->reserve(room);
    }
    share.entries->resize(first + taken);
    hash_batch(index, rows, taken, first, *share.entries);
    if (share.ended) {
      share.marks.push_back({share.lengths->size(), in.consumed()});
    }
  }
  share.read.status = in.status();
  if (reading.stop) {
    share.read.outcome = fit::too_large;
  }
}

// Returns the end of the shares that count: those up to the first whose
// rows ended; the rows of the shares after it are none of the block's.
int counted_shares(std::span<const read_share> shares) {
  int counted = 1;
  while (counted < static_cast<int>(shares.size()) && !shares[counted - 1].ended) {
    ++counted;
  }
  return counted;
}

// Joins the shares that count after the first to its arrays, their rows
// numbered on from its rows, and sets the index's read marks, a mark where
// each share starts among them; ends as the first share that failed or
// found the rows too large, or with fit::too_large when all of them are.
fit_result join_shares(index_store& index, std::uint64_t memory, std::span<read_share> shares,
                       side_worker& worker) {
  const int counted = counted_shares(shares);
  std::size_t firsts[kMostFileParts] = {};
  std::uint64_t bytes = 0;
  for (int k = 0; k < counted; ++k) {
    const read_share& share = shares[k];
    if (!share.read.status.ok() || share.read.outcome == fit::too_large) {
      return share.read;
    }
    if (k + 1 < counted) {
      firsts[k + 1] = firsts[k] + share.lengths->size();
    }
    bytes += share.bytes;
  }
  const std::size_t rows = firsts[counted - 1] + shares[counted - 1].lengths->size();
  if (beyond(rows, bytes, memory)) {
    return {success(), fit::too_large};
  }
  index.read_marks = shares[0].marks;
  for (int k = 1; k < counted; ++k) {
    index.read_marks.push_back({firsts[k], shares[k].range.from});
    for (read_mark mark : shares[k].marks) {
      index.read_marks.push_back({firsts[k] + mark.rows, mark.at});
    }
  }
  shares[0].entries->resize(rows);
  shares[0].lengths->resize(rows);
  auto join = [&](int p) {
    const read_share& share = shares[p + 1];
    const std::size_t first = firsts[p + 1];
    for (std::size_t i = 0; i < share.entries->size(); ++i) {
      (*shares[0].entries)[first + i] = (*share.entries)[i] + first;  // the row number
    }
    std::copy_n(share.lengths->data(), share.lengths->size(), shares[0].lengths->data() + first);
  };
  if (counted > 1) {
    worker.run_parts(counted - 1, join);
  }
  return {};
}

}  // namespace

fit_result read_rows(index_store& index, std::uint64_t memory, side_worker& worker,
                     large_array<std::uint64_t>& entries, large_array<std::uint32_t>& lengths) {
  file_parts parts;
  parts.part[0].from = index.block.offset;
  const int wanted =
      share_parts(static_cast<std::size_t>(index.block.bytes), kShareRead, worker.threads());
  if (wanted > 1) {
    if (result failed = split_block(*index.scratch, index.block, wanted, parts); !failed.ok()) {
      return {failed};
    }
  }
  // The shares after the first read into arrays of their own, given back
  // once joined to the first's.
  large_array<std::uint64_t> share_entries[kMostFileParts];
  large_array<std::uint32_t> share_lengths[kMostFileParts];
  read_share shares[kMostFileParts];
  for (int k = 0; k < parts.count; ++k) {
    shares[k].range = parts.part[k];
    shares[k].first = k == 0;
    shares[k].entries = k == 0 ? &entries : &share_entries[k];
    shares[k].lengths = k == 0 ? &lengths : &share_lengths[k];
  }
  first_reading reading{index, memory, parts.count};
  if (parts.count == 1) {
    read_rows_of(reading, shares[0]);
  } else {
    worker.run_parts(parts.count, [&](int k) { read_rows_of(reading, shares[k]); });
  }
  return join_shares(index, memory, std::span(shares, parts.count), worker);
}

}  // namespace index_parts
