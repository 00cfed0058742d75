#include <algorithm>
#include <cstring>
#include <span>

#include "join/batch_sizes.h"
#include "join/changed.h"
#include "join/file_halves.h"
#include "join/index_layout.h"
#include "platform/side_thread.h"

using namespace index_parts;

namespace {

// Copies a row's `length` bytes at `text`, with its line feed, to `place`
// in `groups`, and the end of its group after the last row of a group.
void place_row(char* groups, std::uint64_t place, const char* text, std::uint32_t length) {
  char* at = groups + (place & ~kLastRow);
  std::memcpy(at, text, length);
  at[length] = '\n';
  if ((place & kLastRow) != 0) {
    at[length + 1] = '\n';
  }
}

// Where the rows of a build from the file go: the groups, and the length
// and the place (see kLastRow) of each row, by row number.
struct row_places {
  char* groups;
  std::span<const std::uint32_t> lengths;
  std::span<const std::uint64_t> places;
};

// Copies rows[i], row number first + i, to its place for i in [from, end);
// returns false, having copied no row whose length differs from the first
// reading's, when one does.
bool copy_batch(const row_places& to, std::span<const std::string_view> rows, std::size_t from,
                std::size_t end, std::size_t first) {
  // The places lie at random in a large array: ask for each a few rows ahead.
  for (std::size_t a = from; a < end && a < from + kCopyAhead; ++a) {
    prefetch_for_write(to.groups + (to.places[first + a] & ~kLastRow));
  }
  for (std::size_t i = from; i < end; ++i) {
    const std::size_t r = first + i;
    if (rows[i].size() != to.lengths[r]) {
      return false;
    }
    if (i + kCopyAhead < end) {
      prefetch_for_write(to.groups + (to.places[r + kCopyAhead] & ~kLastRow));
    }
    place_row(to.groups, to.places[r], rows[i].data(), to.lengths[r]);
  }
  return true;
}

// The rows one reading copies: rows [first, end) of the relation, read from
// `block`, whose first line (the header line, or the line feed before row
// `first`) is skipped; after the last share's rows the block must end.
struct copy_share {
  relation_block block;
  std::size_t first = 0;
  std::size_t end = 0;
  bool last = true;
  std::size_t read_ahead = kReadAhead;  // the bytes its reader reads ahead at a time
};

// Second reading of the rows of `share`: copies each row, with its line
// feed, to its place. A row whose length differs from the first reading, or
// another count of rows, means the file changed; no row is then written
// outside its place.
result copy_share_rows(const index_store& index, const row_places& to, const copy_share& share) {
  block_rows reader;
  std::string_view skipped;
  if (result failed = reader.open(*index.scratch, share.block, share.read_ahead, skipped);
      !failed.ok()) {
    return failed;
  }
  std::size_t r = share.first;
  const std::size_t batch = key_batch(index.block.bytes);
  while ((share.last || r < share.end) &&
         reader.next(share.last ? batch : std::min(batch, share.end - r))) {
    const std::vector<std::string_view>& rows = reader.rows();
    if (rows.size() > share.end - r || !copy_batch(to, rows, 0, rows.size(), r)) {
      return scratch_changed(index.name);
    }
    r += rows.size();
  }
  if (result failed = reader.status(); !failed.ok()) {
    return failed;
  }
  return r == share.end ? success() : scratch_changed(index.name);
}

// Returns the end of the batch of the first reading whose row count is
// nearest `rows`, among those within the block that end before row `n`, the
// last; null when there is none.
const read_mark* mark_near(const index_store& index, std::size_t rows, std::size_t n) {
  const read_mark* near = nullptr;
  auto distance = [rows](const read_mark& mark) {
    return std::max(mark.rows, rows) - std::min(mark.rows, rows);
  };
  for (const read_mark& mark : index.read_marks) {
    if (mark.rows > 0 && mark.rows < n && mark.at > index.block.offset &&
        (near == nullptr || distance(mark) < distance(*near))) {
      near = &mark;
    }
  }
  return near;
}

// Splits the rows of the build in up to `parts` shares of about as many
// rows each, at ends of batches of the first reading; returns how many.
int split_shares(const index_store& index, std::size_t n, int parts, copy_share* shares) {
  shares[0] = {index.block, 0, n, true};
  int count = 1;
  const std::uint64_t block_end = index.block.offset + index.block.bytes;
  for (int k = 1; k < parts; ++k) {
    const read_mark* mark = mark_near(index, static_cast<std::size_t>(k) * n / parts, n);
    copy_share& last = shares[count - 1];
    if (mark == nullptr || mark->rows <= last.first) {
      continue;
    }
    // The next share starts at the line feed that ends the row before it.
    const std::uint64_t from = mark->at - 1;
    last.end = mark->rows;
    last.last = false;
    shares[count++] = {
        {index.block.name, from, block_end > from ? block_end - from : 0}, mark->rows, n};
  }
  return count;
}

// Copies every row to its place: a large relation in shares, one on each
// thread, split at the ends of batches of the first reading.
result copy_rows(index_store& index, const row_places& to, side_worker& worker) {
  const std::size_t n = to.lengths.size();
  copy_share shares[side_worker::kMostThreads];
  const int count =
      split_shares(index, n, std::min(build_parts(n, &worker), side_worker::kMostThreads), shares);
  if (count == 1) {
    return copy_share_rows(index, to, shares[0]);
  }
  for (int s = 0; s < count; ++s) {
    shares[s].read_ahead = part_read_ahead(count);
  }
  result copied[side_worker::kMostThreads];
  worker.run_parts(count, [&](int s) { copied[s] = copy_share_rows(index, to, shares[s]); });
  for (int s = 0; s < count; ++s) {
    if (!copied[s].ok()) {
      return copied[s];
    }
  }
  return success();
}

// Sets the key columns the index files its rows by.
void set_keys(index_store& index, std::vector<int> key_cols) {
  index.key_cols = std::move(key_cols);
  index.key_width =
      static_cast<std::size_t>(*std::max_element(index.key_cols.begin(), index.key_cols.end()));
}

}  // namespace

relation_index::relation_index() : rep_(std::make_unique<representation>()) {}
relation_index::~relation_index() = default;

void relation_index::give_back() {
  rep_.reset();
}

fit_result relation_index::build(const scratch_files& scratch, const relation_block& block,
                                 std::vector<int> key_cols, std::uint64_t memory,
                                 side_worker& worker) {
  index_store& index = *rep_;
  index.scratch = &scratch;
  index.name = block.name;
  index.block = block;
  set_keys(index, std::move(key_cols));
  large_array<std::uint64_t>& entries = index.room.entries;
  large_array<std::uint32_t>& lengths = index.room.lengths;
  entries.clear();
  lengths.clear();
  index.read_marks.clear();
  fit_result hashed = read_rows(index, memory, worker, entries, lengths);
  if (!hashed.status.ok() || hashed.outcome == fit::too_large) {
    return hashed;
  }
  std::span<std::uint64_t> row_offsets;
  const layout_input in{entries, std::span(lengths.data(), lengths.size()), index.room.offsets};
  if (result failed = sort_and_lay_out(index, in, &worker, row_offsets); !failed.ok()) {
    return {failed};
  }
  const row_places places{index.groups.data(), std::span(lengths.data(), lengths.size()),
                          row_offsets};
  if (result failed = copy_rows(index, places, worker); !failed.ok()) {
    return {failed};
  }
  write_large_headers(index);
  return {};
}

result relation_index::build_rows(const std::string& name, std::vector<int> key_cols,
                                  std::span<const row_run> runs, build_room& room) {
  index_store& index = *rep_;
  index.name = name;
  set_keys(index, std::move(key_cols));
  std::uint64_t n = 0;
  std::uint64_t bytes = 0;
  for (const row_run& run : runs) {
    n += run.marks.size();
    bytes += run.text.size();
  }
  if (n >= UINT32_MAX || bytes + kMostPerRow * n >= std::uint64_t{UINT32_MAX} * 8) {
    return too_large(name);
  }
  // The lengths of all the runs in one array, as the layout takes them.
  room.entries.resize(n);
  room.lengths.resize(n);
  std::size_t r = 0;
  for (const row_run& run : runs) {
    for (row_mark mark : run.marks) {
      room.entries[r] = hash_table::slot_for(mark.hash, r);
      room.lengths[r] = mark.length;
      ++r;
    }
  }
  index.groups.swap(room.groups);
  index.table.slots.swap(room.slots);
  std::span<std::uint64_t> row_offsets;
  const layout_input in{room.entries, std::span(room.lengths.data(), room.lengths.size()),
                        room.offsets};
  if (result failed = sort_and_lay_out(index, in, nullptr, row_offsets); !failed.ok()) {
    index.table.slots.clear();
    return failed;
  }
  // The rows lie in order in the runs; each goes to its place in its group.
  // Their marks may be gone by now: the lengths are read from the room.
  char* groups = index.groups.data();
  // The places lie at random in the groups: ask for each a few rows ahead.
  for (std::size_t a = 0; a < n && a < kCopyAhead; ++a) {
    prefetch_for_write(groups + (row_offsets[a] & ~kLastRow));
  }
  r = 0;
  for (const row_run& run : runs) {
    std::uint64_t from = 0;
    for (const std::size_t end = r + run.marks.size(); r < end; ++r) {
      if (r + kCopyAhead < n) {
        prefetch_for_write(groups + (row_offsets[r + kCopyAhead] & ~kLastRow));
      }
      place_row(groups, row_offsets[r], run.text.data() + from, room.lengths[r]);
      from += room.lengths[r] + std::uint64_t{1};
    }
  }
  write_large_headers(index);
  index.groups.fit_written(room.groups_written);
  index.table.slots.fit_written(room.slots_written);
  return success();
}
