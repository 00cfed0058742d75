#include <algorithm>
#include <cstring>
#include <span>

#include "join/batch_sizes.h"
#include "join/changed.h"
#include "join/index_layout.h"
#include "platform/side_thread.h"

using namespace index_parts;

namespace {

// Sets entries[first + i] to the key hash of rows[i] in its high 32 bits and
// its row number, first + i, in its low 32 bits, for i in [from, to).
void hash_batch(const index_store& index, std::span<const std::string_view> rows, std::size_t from,
                std::size_t to, std::size_t first, large_array<std::uint64_t>& entries) {
  std::vector<std::string_view> fields;
  row_key key;
  for (std::size_t i = from; i < to; ++i) {
    split_fields(rows[i], index.key_width, fields);
    key_of(fields, index.key_cols, key);
    entries[first + i] = hash_table::slot_for(key_hash(key), first + i);
  }
}

// First reading: sets `entries` to the key hash of every row in its high 32
// bits and the row's number in its low 32 bits, in file order, and `lengths`
// to the length of every row. Stops, with fit::too_large, as soon as the
// rows read would make an index larger than `memory` or than 32-bit row
// numbers and word offsets can address.
fit_result hash_rows(index_store& index, std::uint64_t memory, side_worker& worker,
                     large_array<std::uint64_t>& entries, large_array<std::uint32_t>& lengths) {
  // Room for rows of 8 bytes on average, and at most 64 Mi of them or what
  // the memory allows, taken up front: memory that is never written costs
  // nothing, while growing the arrays row by row leaves their old copies
  // behind in the heap.
  std::uint64_t size = index.block.bytes;
  if (size > 0) {
    std::uint64_t per_row = index_bytes(1, 0) - index_bytes(0, 0);
    std::uint64_t most = std::min<std::uint64_t>(1 << 26, memory / per_row);
    std::size_t guess = static_cast<std::size_t>(std::min<std::uint64_t>(size / 8, most));
    entries.reserve(guess);
    lengths.reserve(guess);
  }
  constexpr std::uint64_t kMostGroupBytes = std::uint64_t{UINT32_MAX} * 8;
  std::uint64_t bytes = 0;
  while (index.reader.next(kKeyBatch)) {
    const std::vector<std::string_view>& rows = index.reader.rows();
    std::size_t first = lengths.size();
    for (std::string_view row : rows) {
      if (row.size() >= UINT32_MAX) {
        return {too_large(index.name)};
      }
      bytes += row.size() + 1;
      std::uint64_t count = lengths.size() + 1;
      if (count >= UINT32_MAX || index_bytes(count, bytes) > memory ||
          bytes + kMostPerRow * count >= kMostGroupBytes) {
        return {success(), fit::too_large};
      }
      lengths.push_back(static_cast<std::uint32_t>(row.size()));
    }
    if (first == 0 && index_bytes(size / bytes * lengths.size(), size) > memory + memory / 4) {
      // The first rows say that the whole file will not fit.
      return {success(), fit::too_large};
    }
    entries.resize(lengths.size());
    std::size_t n = rows.size();
    if (n < kShareBatch) {
      hash_batch(index, rows, 0, n, first, entries);
    } else {
      worker.run([&] { hash_batch(index, rows, 0, n / 2, first, entries); },
                 [&] { hash_batch(index, rows, n / 2, n, first, entries); });
    }
  }
  return {index.reader.status()};
}

// Lays the groups out in hash order, the rows of a group in file order, each
// group followed by its end: fills the hash table, sets `row_offsets` (as
// large as `lengths`) to the byte where each row goes and `group_bytes` to
// the bytes the groups take. `entries` are sorted by hash.
result lay_out_groups(index_store& index, std::span<const std::uint64_t> entries,
                      std::span<const std::uint32_t> lengths,
                      std::span<std::uint64_t> row_offsets) {
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    distinct += i == 0 || hash_table::hash_of(entries[i]) != hash_table::hash_of(entries[i - 1]);
  }
  index.table.reset(entries, distinct);
  index.large.clear();
  index.any_sorted = false;
  std::uint64_t at = 8;  // the first word stays unused
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::uint32_t hash = hash_table::hash_of(entries[i]);
    if (i == 0 || hash != hash_table::hash_of(entries[i - 1])) {
      if (i > 0) {
        at = (at + 1 + 7) & ~std::uint64_t{7};  // past the group's end, up to a whole word
      }
      if (at / 8 > UINT32_MAX) {
        return too_large(index.name);
      }
      index.table.slots[index.table.find(hash)] = hash_table::slot_for(hash, at / 8);
      std::size_t end = i + 1;
      while (end < entries.size() && hash_table::hash_of(entries[end]) == hash) {
        ++end;
      }
      if (end - i > kWalkRows) {
        index.large.push_back({at, end - i});
        at += 16 + 8 * header_words(end - i);
      }
    }
    std::uint32_t row = hash_table::word_of(entries[i]);
    row_offsets[row] = at;
    at += lengths[row] + std::uint64_t{1};
  }
  index.group_bytes = at + 1;
  return success();
}

// Second reading: copies each row, with its line feed, to its offset and
// marks the end of its group after it; the next row of the group, copied
// later, takes the place of that mark. A row whose length differs from the
// first reading, or another count of rows, means the file changed; no row is
// then written outside its place.
result copy_rows(index_store& index, const large_array<std::uint32_t>& lengths,
                 std::span<const std::uint64_t> row_offsets) {
  block_rows reader;
  std::string_view header;
  if (result failed = reader.open(*index.scratch, index.block, kReadAhead, header); !failed.ok()) {
    return failed;
  }
  char* groups = index.groups.data();
  for (std::size_t a = 0; a < kCopyAhead && a < row_offsets.size(); ++a) {
    prefetch_for_write(groups + row_offsets[a]);
  }
  std::size_t r = 0;
  while (reader.next(kKeyBatch)) {
    for (std::string_view row : reader.rows()) {
      if (r >= lengths.size() || row.size() != lengths[r]) {
        return scratch_changed(index.name);
      }
      // The offsets lie at random in a large array: ask for each a few rows ahead.
      if (r + kCopyAhead < row_offsets.size()) {
        prefetch_for_write(groups + row_offsets[r + kCopyAhead]);
      }
      std::memcpy(groups + row_offsets[r], row.data(), row.size());
      groups[row_offsets[r] + row.size()] = '\n';
      groups[row_offsets[r] + row.size() + 1] = '\n';
      ++r;
    }
  }
  if (result failed = reader.status(); !failed.ok()) {
    return failed;
  }
  return r == lengths.size() ? success() : scratch_changed(index.name);
}

// Sets the key columns the index files its rows by.
void set_keys(index_store& index, std::vector<int> key_cols) {
  index.key_cols = std::move(key_cols);
  index.key_width =
      static_cast<std::size_t>(*std::max_element(index.key_cols.begin(), index.key_cols.end()));
}

// Sorts `entries` (hash and row number of each row) by hash, lays the
// groups out (see lay_out_groups) and makes room for them; sets
// `row_offsets` to the byte where each row goes, in `offsets`. The groups
// are left as their room holds them: the caller copies every row in.
result sort_and_lay_out(index_store& index, large_array<std::uint64_t>& entries,
                        std::span<const std::uint32_t> lengths, large_array<std::uint64_t>& offsets,
                        std::span<std::uint64_t>& row_offsets) {
  // The buffer the sort writes into then holds each row's offset. Every
  // word of it is written before it is read: it need not be cleared.
  offsets.resize(entries.size());
  row_offsets = std::span(offsets.data(), entries.size());
  radix_sort_by_hash(std::span(entries.data(), entries.size()), row_offsets);
  if (result failed =
          lay_out_groups(index, std::span(entries.data(), entries.size()), lengths, row_offsets);
      !failed.ok()) {
    return failed;
  }
  index.groups.resize(index.group_bytes);
  return success();
}

}  // namespace

relation_index::relation_index() : rep_(std::make_unique<representation>()) {}
relation_index::~relation_index() = default;

std::uint64_t index_bytes(std::uint64_t rows, std::uint64_t bytes) {
  // Per row: a hash entry, an offset (8 bytes each) and a length (4), kept
  // for the next build; a table slot (8 bytes, up to 3 slots per hash); and
  // the row's padding in the groups (up to 8 bytes, and an end).
  return bytes + 56 * rows + 4096;
}

fit_result relation_index::build(const scratch_files& scratch, const relation_block& block,
                                 std::vector<int> key_cols, std::uint64_t memory,
                                 side_worker& worker) {
  index_store& index = *rep_;
  index.scratch = &scratch;
  index.name = block.name;
  index.block = block;
  std::string_view header;
  if (result failed = index.reader.open(scratch, block, kReadAhead, header); !failed.ok()) {
    return {failed};
  }
  set_keys(index, std::move(key_cols));
  large_array<std::uint64_t>& entries = index.room.entries;
  large_array<std::uint32_t>& lengths = index.room.lengths;
  entries.clear();
  lengths.clear();
  fit_result hashed = hash_rows(index, memory, worker, entries, lengths);
  index.reader.close();
  if (!hashed.status.ok() || hashed.outcome == fit::too_large) {
    return hashed;
  }
  std::span<std::uint64_t> row_offsets;
  if (result failed = sort_and_lay_out(index, entries, std::span(lengths.data(), lengths.size()),
                                       index.room.offsets, row_offsets);
      !failed.ok()) {
    return {failed};
  }
  if (result failed = copy_rows(index, lengths, row_offsets); !failed.ok()) {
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
  std::span<std::uint64_t> row_offsets;
  if (result failed =
          sort_and_lay_out(index, room.entries, std::span(room.lengths.data(), room.lengths.size()),
                           room.offsets, row_offsets);
      !failed.ok()) {
    index.table.slots.clear();
    return failed;
  }
  // The rows lie in order in the runs; each goes to its place in its group,
  // followed by the group's end, which the next row of the group replaces.
  char* groups = index.groups.data();
  r = 0;
  for (const row_run& run : runs) {
    std::uint64_t from = 0;
    for (row_mark mark : run.marks) {
      std::uint32_t length = mark.length;
      std::memcpy(groups + row_offsets[r], run.text.data() + from, length);
      groups[row_offsets[r] + length] = '\n';
      groups[row_offsets[r] + length + 1] = '\n';
      from += length + std::uint64_t{1};
      ++r;
    }
  }
  write_large_headers(index);
  return success();
}
