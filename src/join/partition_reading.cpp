#include "join/partition_reading.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <string_view>

#include "io/line_reader.h"
#include "join/batch_sizes.h"
#include "join/block_rows.h"
#include "join/partitions.h"

namespace {

// Returns how many rows `bytes` bytes hold if their rows are like `first`,
// the first rows read from them.
std::uint64_t rows_like(std::uint64_t bytes, const std::vector<std::string_view>& first) {
  std::uint64_t sample = 0;
  for (std::string_view row : first) {
    sample += row.size() + 1;
  }
  return sample == 0 ? 0 : bytes / sample * first.size();
}

// Returns the room of the window of a part of `total` values in each of
// `partitions` partitions: its share, a thirty-second more and `slack`.
// The windows lie close, so that what is later laid out in their memory,
// which takes more than they do, covers the pages they were written in;
// values beyond a window go to an array of their own.
std::size_t window_room(std::uint64_t total, std::size_t partitions, std::size_t slack) {
  const std::uint64_t share = total / partitions;
  return static_cast<std::size_t>(share + share / 32 + slack);
}

// Sets `rows` to how many rows the relation file of `pass` holds if all are
// like its first ones.
result estimate_rows(const engine_pass& pass, std::uint64_t& rows) {
  line_reader in;
  if (result failed = open_range(pass.scratch, pass.relation.file, {}, kReadAhead, in);
      !failed.ok()) {
    return failed;
  }
  std::vector<std::string_view> first;
  bool ended = false;
  read_block_batch(in, first, kKeyBatch, ended);
  rows = rows_like(pass.relation.bytes, first);
  return in.status();
}

// The windows of the parts of a file in the memory of one partition, the
// room of each in values, and the room of that memory.
struct window_rooms {
  std::size_t part[kMostFileParts];
  std::size_t all = 0;
};

// Makes the memory of each of `count` partitions, room.all values each, and
// gives each part `k` its window in it, of room.part[k] values, through
// window_of(k, p).
template <class T, class Window>
std::unique_ptr<large_array<T>[]> make_windows(std::size_t count, int parts,
                                               const window_rooms& rooms, Window window_of) {
  auto memory = std::make_unique<large_array<T>[]>(count);
  for (std::size_t p = 0; p < count; ++p) {
    memory[p].reserve(rooms.all);
    T* window = memory[p].data();
    for (int k = 0; k < parts; ++k) {
      windowed<T>& part = window_of(k, p);
      part.window = window;
      part.room = rooms.part[k];
      window += rooms.part[k];
    }
  }
  return memory;
}

// Makes the memory of the text and the marks of each partition in `sides`
// and the window of each part of `file` in them, for `rows` rows in all.
// The memory of a partition's text has a quarter more room for the groups
// of rows an index lays out in it; that of its marks room for the index's
// hash table.
void make_partitions(const engine_pass& pass, const file_parts& file, std::uint64_t rows,
                     std::size_t partitions, read_sides& sides) {
  window_rooms text, marks;
  for (int k = 0; k < file.count; ++k) {
    const std::uint64_t bytes = bytes_in(file.part[k], pass.relation.bytes);
    text.part[k] = window_room(bytes, partitions, 4096);
    const double share = static_cast<double>(bytes) /
                         static_cast<double>(std::max<std::uint64_t>(pass.relation.bytes, 1));
    marks.part[k] =
        window_room(static_cast<std::uint64_t>(static_cast<double>(rows) * share), partitions, 512);
    text.all += text.part[k];
    marks.all += marks.part[k];
  }
  text.all += text.all / 4;
  // The most slots a table of up to marks.all hashes is laid out in, where
  // the room taken up front for all partitions stays within the memory:
  // under a limit on the process's address space, room that is never
  // written counts too.
  const std::size_t table = std::bit_ceil(marks.all + marks.all / 2) + marks.all + 2;
  const double room = static_cast<double>(partitions) *
                      static_cast<double>(text.all + sizeof(row_mark) * std::max(marks.all, table));
  if (room <= static_cast<double>(pass.limits.memory)) {
    marks.all = std::max(marks.all, table);
  }
  for (int k = 0; k < file.count; ++k) {
    sides.relation[k].parts = std::vector<part_rows>(partitions);
  }
  auto& parts = sides.relation;
  sides.texts = make_windows<char>(
      partitions, file.count,
      text, [&](int k, std::size_t p) -> auto& { return parts[k].parts[p].text; });
  sides.marks = make_windows<row_mark>(
      partitions, file.count,
      marks, [&](int k, std::size_t p) -> auto& { return parts[k].parts[p].marks; });
}

// Reads the rows of the relation file in `range` into the partitions of
// `half` by the low bits of their key hash. Stops, with half.fits false,
// as soon as the rows and the indexes they make would take more than
// `memory`.
result read_relation(const scratch_files& scratch, const std::string& relation_file,
                     const join_keys& keys, std::uint64_t memory, byte_range range,
                     relation_half& half) {
  line_reader in;
  if (result failed = open_range(scratch, relation_file, range, half.read_ahead, in);
      !failed.ok()) {
    return failed;
  }
  std::vector<std::string_view> lines, fields;
  row_key key;
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  while (read_block_batch(in, lines, kKeyBatch, half.ended)) {
    // Where the batch's last row lies in the range, all of them do.
    const bool within = in.offset_of(lines.back()) < range.to;
    for (std::string_view row : lines) {
      if (!within && in.offset_of(row) >= range.to) {
        half.ended = false;  // the empty line, if any, is the next range's
        return success();    // and so is this row
      }
      ++rows;
      bytes += row.size() + 1;
      // The text (with room to grow), the index made of it, and a length
      // and a hash for each row.
      if (row.size() >= UINT32_MAX || 2 * bytes + index_bytes(rows, bytes) + 8 * rows > memory) {
        half.fits = false;
        return success();
      }
      relation_key(keys, row, fields, key);
      std::uint32_t hash = key_hash(key);
      part_rows& part = half.parts[partition_of(hash, half.parts.size())];
      part.add(row, hash);
    }
  }
  half.ended = true;  // at the empty line that ends the rows, or the file's end
  return in.status();
}

// Reads the parts of the relation file into `sides`, `partitions`
// partitions each, each part on a thread of its own; each part may take
// `share` bytes.
result read_parts(const engine_pass& pass, const file_parts& file, std::uint64_t share,
                  std::size_t partitions, read_sides& sides) {
  result read[kMostFileParts];
  std::uint64_t rows = 0;
  if (result failed = estimate_rows(pass, rows); !failed.ok()) {
    return failed;
  }
  make_partitions(pass, file, rows, partitions, sides);
  auto read_part = [&](int k) {
    sides.relation[k].read_ahead = part_read_ahead(file.count);
    read[k] = read_relation(pass.scratch, pass.relation.file, pass.keys, share, file.part[k],
                            sides.relation[k]);
  };
  if (file.count == 1) {
    read_part(0);
  } else {
    pass.worker.run_parts(file.count, read_part);
  }
  sides.read = file.count;
  for (int k = 0; k < file.count; ++k) {
    if (!read[k].ok()) {
      return read[k];
    }
  }
  return success();
}

}  // namespace

fit_result read_partitions(const engine_pass& pass, std::size_t partitions, read_sides& sides) {
  const join_limits& limits = pass.limits;
  file_parts file;
  if (limits.threads >= 2) {
    if (result failed = split_in_parts(pass.scratch, pass.relation.file, limits.threads,
                                       limits.split_read, file);
        !failed.ok()) {
      return {failed};
    }
  }
  // Each part of a file read in parts takes its share of the memory.
  const std::uint64_t share = partitioned_memory(limits.memory) / file.count;
  if (result failed = read_parts(pass, file, share, partitions, sides); !failed.ok()) {
    return {failed};
  }
  // A part counts only where the rows did not end in a part before it.
  sides.counted = 1;
  while (sides.counted < file.count && !sides.relation[sides.counted - 1].ended) {
    ++sides.counted;
  }
  bool fits = true;
  for (int k = 0; k < sides.counted; ++k) {
    fits = fits && sides.relation[k].fits;
  }
  return {success(), fits ? fit::done : fit::too_large};
}
