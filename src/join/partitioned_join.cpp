#include "join/partitioned_join.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <span>

#include "formats/row.h"
#include "formats/scratch_names.h"
#include "io/line_buffer.h"
#include "io/line_reader.h"
#include "join/large_array.h"
#include "join/relation_index.h"

namespace {

// How many lines are read at a time, and the bytes read at a time to make
// such batches; a batch of at least kShareBatch working rows is joined half
// on each thread.
constexpr std::size_t kBatch = 16384;
constexpr std::size_t kReadAhead = 1 << 20;
constexpr std::size_t kShareBatch = 1024;
// The most partitions: where a working row's matches lie (see place_of)
// holds its partition's number in kPartitionBits bits.
constexpr int kPartitionBits = 10;
constexpr std::size_t kMostPartitions = std::size_t{1} << kPartitionBits;
// Working rows are joined in blocks of kVisitBlock. The memory of the next
// block's matches is asked for all at once before a block is joined: each
// request may first have to look up where its page lies, and requests made
// together wait for those lookups side by side rather than one at a time.
constexpr std::size_t kVisitBlock = 64;

// Returns how many partitions the rows of a relation file of `size` bytes
// are split into: a power of two, so that the index of a partition takes
// some `part_memory` bytes (rows of 24 bytes assumed).
std::size_t partition_count(std::uint64_t size, std::uint64_t part_memory) {
  std::uint64_t wanted = index_bytes(size / 24, size) / std::max<std::uint64_t>(part_memory, 1) + 1;
  return std::bit_ceil(std::min<std::uint64_t>(wanted, kMostPartitions));
}

// The relation rows of one partition as they are read: their text, each
// row followed by a line feed, and each row's length and key hash.
struct part_rows {
  large_array<char> text;
  large_array<std::uint32_t> lengths;
  large_array<std::uint32_t> hashes;
};

// Returns how many rows a file of `size` bytes holds if its rows are like
// `first`, the first rows read from it.
std::uint64_t rows_like(std::uint64_t size, const std::vector<std::string_view>& first) {
  std::uint64_t sample = 0;
  for (std::string_view row : first) {
    sample += row.size() + 1;
  }
  return sample == 0 ? 0 : size / sample * first.size();
}

// Makes room in each of `parts` for its share of a relation file of `size`
// bytes, as many rows as rows like `first` would make, and a quarter more:
// room taken at once costs nothing until it is used, while growing the
// arrays row by row would have the system hand out fresh pages again and
// again.
void reserve_parts(std::uint64_t size, const std::vector<std::string_view>& first,
                   std::vector<part_rows>& parts) {
  std::uint64_t rows = rows_like(size, first);
  std::size_t n = parts.size();
  for (part_rows& part : parts) {
    part.text.reserve(static_cast<std::size_t>(size / n + size / n / 4));
    part.lengths.reserve(static_cast<std::size_t>(rows / n + rows / n / 4));
    part.hashes.reserve(static_cast<std::size_t>(rows / n + rows / n / 4));
  }
}

// Reads the rows of the relation file into `parts` by the low bits of their
// key hash. Stops, with `fits` false, as soon as the rows and the indexes
// they make would take more than `memory`.
result read_relation(const scratch_files& scratch, const std::string& relation_file,
                     const join_keys& keys, std::uint64_t memory, std::vector<part_rows>& parts,
                     bool& fits) {
  line_reader in;
  if (result failed = open_scratch(scratch, relation_file, in); !failed.ok()) {
    return failed;
  }
  in.read_ahead(kReadAhead);
  std::string_view line;
  in.read(line);  // the header line
  const std::size_t width = static_cast<std::size_t>(
      *std::max_element(keys.relation_key_cols.begin(), keys.relation_key_cols.end()));
  std::vector<std::string_view> lines, fields;
  row_key key;
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  while (in.read_batch(lines, kBatch)) {
    if (std::uint64_t size = 0; rows == 0 && in.size(size)) {
      reserve_parts(size, lines, parts);
    }
    for (std::string_view row : lines) {
      if (row.empty()) {
        return in.status();  // the empty line that ends the rows
      }
      ++rows;
      bytes += row.size() + 1;
      // The text (with room to grow), the index made of it, and a length
      // and a hash for each row.
      if (row.size() >= UINT32_MAX || 2 * bytes + index_bytes(rows, bytes) + 8 * rows > memory) {
        fits = false;
        return success();
      }
      split_fields(row, width, fields);
      key_of(fields, keys.relation_key_cols, key);
      std::uint32_t hash = key_hash(key);
      part_rows& part = parts[hash & (parts.size() - 1)];
      part.text.append(row.data(), row.size());
      part.text.push_back('\n');
      part.lengths.push_back(static_cast<std::uint32_t>(row.size()));
      part.hashes.push_back(hash);
    }
  }
  return in.status();
}

// The working rows filed by partition: for each, in order, its key hash in
// the high 32 bits and its position among the working rows in the low 32.
using filed_keys = std::vector<large_array<std::uint64_t>>;

// Makes room in each of `filed` for its share of the working rows of a
// file of `size` bytes, as many as rows like `first` would make, and a
// quarter more (see reserve_parts).
void reserve_filed(std::uint64_t size, const std::vector<std::string_view>& first,
                   filed_keys& filed) {
  std::uint64_t rows = rows_like(size, first);
  for (large_array<std::uint64_t>& part : filed) {
    part.reserve(static_cast<std::size_t>(rows / filed.size() + rows / filed.size() / 4));
  }
}

// Reads the working rows of "result.txt" as working_rows takes them and
// files each under the partition of its key hash; sets `count` to how many
// there are. Stops, with `fits` false, as soon as they would take more than
// `memory` at 16 bytes a row, or more than 32 bits can number.
result read_working_keys(const scratch_files& scratch, const join_keys& keys, std::uint64_t memory,
                         filed_keys& filed, std::uint64_t& count, bool& fits) {
  line_reader in;
  if (result failed = open_scratch(scratch, std::string(kResultFile), in); !failed.ok()) {
    return failed;
  }
  in.read_ahead(kReadAhead);
  std::string_view line;
  in.read(line);  // the header line
  working_rows rows(in, kBatch);
  std::vector<std::string_view> fields;
  row_key key;
  count = 0;
  while (rows.next()) {
    if (std::uint64_t size = 0; count == 0 && in.size(size)) {
      reserve_filed(size, rows.rows, filed);
    }
    for (std::string_view row : rows.rows) {
      if (count >= UINT32_MAX || 16 * (count + 1) > memory) {
        fits = false;
        return success();
      }
      working_key(keys, row, fields, key);
      std::uint32_t hash = key_hash(key);
      filed[hash & (filed.size() - 1)].push_back((std::uint64_t{hash} << 32) | count);
      ++count;
    }
  }
  return in.status();
}

// Indexes each partition's rows, half of the partitions on each thread,
// and gives back the memory of each partition's rows once it is indexed.
result build_indexes(const std::string& relation_file, const join_keys& keys,
                     std::vector<part_rows>& parts, std::span<relation_index> indexes,
                     side_worker& worker) {
  result outcome[2] = {success(), success()};
  build_room rooms[2];
  auto lane = [&](std::size_t first) {
    for (std::size_t p = first; p < parts.size() && outcome[first].ok(); p += 2) {
      part_rows& part = parts[p];
      outcome[first] =
          indexes[p].build_rows(relation_file, keys.relation_key_cols,
                                std::string_view(part.text.data(), part.text.size()),
                                std::span(part.lengths.data(), part.lengths.size()),
                                std::span(part.hashes.data(), part.hashes.size()), rooms[first]);
      part.text.give_back();
      part.lengths.give_back();
      part.hashes.give_back();
    }
  };
  worker.run([&] { lane(0); }, [&] { lane(1); });
  return outcome[0].ok() ? outcome[1] : outcome[0];
}

// Returns where the matches of a working row lie: 0 when its key hash is
// not in the index of its partition `p`, else `at` (from find_rows) above
// kPartitionBits bits that hold `p`.
std::uint64_t place_of(std::uint64_t at, std::size_t p) {
  return at == 0 ? 0 : (at << kPartitionBits) | p;
}

// Sets found[position] to the place of each working row filed in `filed`,
// half of the partitions on each thread. Each partition's lookups stay
// within its own index, which the caches can hold.
void look_up(const filed_keys& filed, std::span<const relation_index> indexes,
             large_array<std::uint64_t>& found, side_worker& worker) {
  auto lane = [&](std::size_t first) {
    for (std::size_t p = first; p < filed.size(); p += 2) {
      const large_array<std::uint64_t>& rows = filed[p];
      for (std::size_t r = 0; r < rows.size(); ++r) {
        std::uint64_t at = indexes[p].find_rows(static_cast<std::uint32_t>(rows[r] >> 32));
        found[static_cast<std::uint32_t>(rows[r])] = place_of(at, p);
      }
    }
  };
  worker.run([&] { lane(0); }, [&] { lane(1); });
}

// What the writing of joined rows needs: the keys, the partitions' indexes
// and the place of each working row's matches.
struct join_state {
  const join_keys& keys;
  std::span<const relation_index> indexes;
  const large_array<std::uint64_t>& found;
};

// Room that write_rows reuses from batch to batch.
struct write_room {
  std::vector<std::string_view> fields, split;
  row_key key;
  std::string suffix;
  line_buffer joined;  // the half of a batch joined on the second thread
};

// Writes each of `rows`, the working rows from position `first` on, once
// with the unshared fields of each relation row that matches it, in file order.
template <class Out>
void write_rows(const join_state& state, std::uint64_t first,
                std::span<const std::string_view> rows, write_room& room, Out& out) {
  auto index_of = [&](std::uint64_t place) -> const relation_index& {
    return state.indexes[place & (kMostPartitions - 1)];
  };
  std::size_t i = 0;
  const match_visitor write = [&](std::size_t, std::string_view relation_row) {
    unshared_suffix(state.keys, relation_row, room.fields, room.suffix);
    out.write_line(rows[i], room.suffix);
  };
  auto prefetch_block = [&](std::size_t begin) {
    std::size_t end = std::min(begin + kVisitBlock, rows.size());
    for (std::size_t a = begin; a < end; ++a) {
      std::uint64_t ahead = state.found[first + a];
      if (ahead != 0) {
        index_of(ahead).prefetch_rows(ahead >> kPartitionBits);
      }
    }
  };
  prefetch_block(0);
  for (std::size_t block = 0; block < rows.size(); block += kVisitBlock) {
    prefetch_block(block + kVisitBlock);
    std::size_t end = std::min(block + kVisitBlock, rows.size());
    for (i = block; i < end; ++i) {
      std::uint64_t place = state.found[first + i];
      if (place != 0) {
        working_key(state.keys, rows[i], room.fields, room.key);
        index_of(place).visit_rows(place >> kPartitionBits, room.key, i, write, room.split);
      }
    }
  }
}

// Writes the joined rows of `rows`, the working rows from position `first`
// on, to `out`. A batch large enough is shared: its first half is written
// here, its second joined beside it into memory and written after.
void write_batch(const join_state& state, std::uint64_t first,
                 std::span<const std::string_view> rows, side_worker& worker, write_room (&room)[2],
                 line_writer& out) {
  if (rows.size() < kShareBatch) {
    write_rows(state, first, rows, room[0], out);
    return;
  }
  std::size_t half = rows.size() / 2;
  line_buffer& second = room[1].joined;
  second.clear();
  worker.run([&] { write_rows(state, first, rows.first(half), room[0], out); },
             [&] { write_rows(state, first + half, rows.subspan(half), room[1], second); });
  out.write_lines(second.text, second.lines);
}

// A working result that differs from its first reading.
result changed() {
  return fail(std::string(kResultFile), "scratch file changed while natjoin read it");
}

// Writes the joined rows of every working row taken from `rows`, which
// must be the `count` rows found was made for.
result write_joined(const join_state& state, std::uint64_t count, working_rows& rows,
                    side_worker& worker, line_writer& out, const std::function<void()>& tell) {
  write_room room[2];
  std::uint64_t position = 0;
  while (rows.next()) {
    if (rows.rows.size() > count - position) {
      return changed();
    }
    write_batch(state, position, rows.rows, worker, room, out);
    position += rows.rows.size();
    if (tell) {
      tell();
    }
  }
  if (result failed = rows.in.status(); !failed.ok()) {
    return failed;
  }
  return position == count ? success() : changed();
}

}  // namespace

result join_partitioned(const std::string& relation_file, const join_keys& keys, working_rows& rows,
                        const scratch_files& scratch, const join_limits& limits,
                        side_worker& worker, line_writer& out, const std::function<void()>& tell,
                        bool& fits) {
  // A quarter of the memory for the working rows, the rest for the relation.
  std::uint64_t working_memory = limits.memory / 4;
  std::uint64_t relation_memory = limits.memory - working_memory;
  std::uint64_t size = scratch_size(scratch, relation_file);
  fits = size <= relation_memory / 3;
  if (!fits) {
    return success();  // its text alone would take most of the memory
  }
  std::vector<part_rows> parts(partition_count(size, limits.partition_index));
  filed_keys filed(parts.size());
  std::uint64_t count = 0;
  bool relation_fits = true;
  bool working_fits = true;
  result relation_read = success();
  result working_read = success();
  worker.run(
      [&] {
        relation_read =
            read_relation(scratch, relation_file, keys, relation_memory, parts, relation_fits);
      },
      [&] {
        working_read = read_working_keys(scratch, keys, working_memory, filed, count, working_fits);
      });
  if (!relation_read.ok()) {
    return relation_read;
  }
  if (!working_read.ok()) {
    return working_read;
  }
  fits = relation_fits && working_fits;
  if (!fits) {
    return success();
  }
  auto indexes = std::make_unique<relation_index[]>(parts.size());
  std::span<relation_index> all(indexes.get(), parts.size());
  if (result failed = build_indexes(relation_file, keys, parts, all, worker); !failed.ok()) {
    return failed;
  }
  large_array<std::uint64_t> found;
  found.resize(count);
  look_up(filed, all, found, worker);
  filed.clear();
  return write_joined({keys, all, found}, count, rows, worker, out, tell);
}
