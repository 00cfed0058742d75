#include "join/partition_reading.h"

#include <algorithm>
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

// Returns the room to make in each of `parts` parts for its share of
// `total`: the share and a quarter more, for parts a little larger than
// the average.
std::size_t share_with_room(std::uint64_t total, std::size_t parts) {
  return static_cast<std::size_t>(total / parts + total / parts / 4);
}

// The least room of an array of a partition, in bytes, where its share is
// more than an eighth of it: a smaller block comes from the heap, which
// keeps its pages once the partition is indexed and gives it back, while a
// larger one goes back to the system whole. The room beyond the share is
// never written: it costs no memory.
constexpr std::size_t kLeastPartRoom = std::size_t{1} << 20;

// Returns the room to make for `share` values of `size` bytes each (see
// kLeastPartRoom).
std::size_t room_for(std::size_t share, std::size_t size) {
  const std::size_t least = kLeastPartRoom / size;
  return share > least / 8 ? std::max(share, least) : share;
}

// Makes room in the marks of each of `parts` for its share of as many
// rows as rows like `first` would make of `bytes` bytes of a relation
// file, and a quarter more: room taken at once costs nothing until it is
// used, while growing the arrays row by row would have the system hand out
// fresh pages again and again.
void reserve_marks(std::uint64_t bytes, const std::vector<std::string_view>& first,
                   std::vector<part_rows>& parts) {
  std::uint64_t rows = rows_like(bytes, first);
  for (part_rows& part : parts) {
    part.marks.reserve(room_for(share_with_room(rows, parts.size()), sizeof(row_mark)));
  }
}

// Returns the room of the window of a part of `bytes` bytes in each of
// `partitions` partitions: its share and a little more. The windows lie
// close, so that the groups later laid out in their memory, which take a
// little more than the text, cover the pages the text was written in; rows
// beyond a window go to an array of their own.
std::size_t window_room(std::uint64_t bytes, std::size_t partitions) {
  const std::uint64_t share = bytes / partitions;
  return static_cast<std::size_t>(share + share / 32 + 4096);
}

// Makes the memory of each partition's text, sides.texts, and gives each
// part of `file` (of a relation file of `bytes` bytes) its window in it.
// Each partition's memory has a quarter more room, for the groups of rows
// an index lays out in it.
void make_windows(const file_parts& file, std::uint64_t bytes, std::size_t partitions,
                  read_sides& sides) {
  std::size_t rooms[kMostFileParts];
  std::size_t all = 0;
  for (int k = 0; k < file.count; ++k) {
    rooms[k] = window_room(bytes_in(file.part[k], bytes), partitions);
    all += rooms[k];
  }
  sides.texts = std::make_unique<large_array<char>[]>(partitions);
  for (int k = 0; k < file.count; ++k) {
    sides.relation[k].parts = std::vector<part_rows>(partitions);
  }
  for (std::size_t p = 0; p < partitions; ++p) {
    sides.texts[p].reserve(all + all / 4);
    char* window = sides.texts[p].data();
    for (int k = 0; k < file.count; ++k) {
      sides.relation[k].parts[p].window = window;
      sides.relation[k].parts[p].window_room = rooms[k];
      window += rooms[k];
    }
  }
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
    if (std::uint64_t size = 0; rows == 0 && in.size(size)) {
      reserve_marks(bytes_in(range, size), lines, half.parts);
    }
    for (std::string_view row : lines) {
      if (in.offset_of(row) >= range.to) {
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
      part.add(row);
      part.marks.push_back({static_cast<std::uint32_t>(row.size()), hash});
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
  make_windows(file, pass.relation.bytes, partitions, sides);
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

void part_rows::add_outgrown(std::string_view row) {
  if (outgrown.size() == 0) {
    outgrown.reserve(std::max(2 * window_room, size + row.size() + 1));
    outgrown.append(window, size);
  }
  outgrown.append(row.data(), row.size());
  outgrown.push_back('\n');
}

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
