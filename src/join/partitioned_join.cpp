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

// The lines of a scratch file that one thread reads: those that start at
// byte `from` or later (from 0: after the header line) and before byte
// `to`. Two threads read a large file half each.
struct byte_range {
  std::uint64_t from = 0;
  std::uint64_t to = UINT64_MAX;
};

// A range of no lines: the second half of a file read whole.
constexpr byte_range kNoLines{UINT64_MAX, UINT64_MAX};

// Returns the bytes of a file of `size` bytes that `range` holds.
std::uint64_t bytes_in(byte_range range, std::uint64_t size) {
  return std::min(range.to, size) - std::min(range.from, size);
}

// Sets `at` to where the second half of the lines of scratch file `name`
// starts: at the first line that starts after its header line and at or
// after the middle of the file. Sets it to UINT64_MAX, for no second half,
// when the file is smaller than `least` bytes.
result half_way(const scratch_files& scratch, const std::string& name, std::uint64_t least,
                std::uint64_t& at) {
  at = UINT64_MAX;
  line_reader in;
  if (result failed = open_scratch(scratch, name, in); !failed.ok()) {
    return failed;
  }
  std::uint64_t size = 0;
  if (!in.size(size) || size < least) {
    return success();
  }
  std::string_view line;
  in.read(line);  // the header line
  if (in.consumed() < size / 2 && in.seek(size / 2 - 1)) {
    in.read(line);  // up to the first line feed at or after the byte before the middle
  }
  at = in.consumed();
  return in.status();
}

// Opens scratch file `name` in `in` and moves to where `range` starts,
// past the header line when it starts at 0.
result open_range(const scratch_files& scratch, const std::string& name, byte_range range,
                  line_reader& in) {
  if (result failed = open_scratch(scratch, name, in); !failed.ok()) {
    return failed;
  }
  in.read_ahead(kReadAhead);
  std::string_view line;
  if (range.from == 0) {
    in.read(line);  // the header line
  } else {
    in.seek(range.from);
  }
  return in.status();
}

// The relation rows of one partition as they are read: their text, each
// row followed by a line feed, and each row's length and key hash.
struct part_rows {
  large_array<char> text;
  large_array<row_mark> marks;
};

// The relation rows one thread read, by partition, and how its reading
// stopped.
struct relation_half {
  std::vector<part_rows> parts;
  bool ended = false;  // the rows ended (at an empty line) within its range
  bool fits = true;
};

// Returns how many rows `bytes` bytes hold if their rows are like `first`,
// the first rows read from them.
std::uint64_t rows_like(std::uint64_t bytes, const std::vector<std::string_view>& first) {
  std::uint64_t sample = 0;
  for (std::string_view row : first) {
    sample += row.size() + 1;
  }
  return sample == 0 ? 0 : bytes / sample * first.size();
}

// Makes room in each of `parts` for its share of `bytes` bytes of a
// relation file, as many rows as rows like `first` would make, and a
// quarter more: room taken at once costs nothing until it is used, while
// growing the arrays row by row would have the system hand out fresh pages
// again and again.
void reserve_parts(std::uint64_t bytes, const std::vector<std::string_view>& first,
                   std::vector<part_rows>& parts) {
  std::uint64_t rows = rows_like(bytes, first);
  std::size_t n = parts.size();
  for (part_rows& part : parts) {
    part.text.reserve(static_cast<std::size_t>(bytes / n + bytes / n / 4));
    part.marks.reserve(static_cast<std::size_t>(rows / n + rows / n / 4));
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
  if (result failed = open_range(scratch, relation_file, range, in); !failed.ok()) {
    return failed;
  }
  const std::size_t width = static_cast<std::size_t>(
      *std::max_element(keys.relation_key_cols.begin(), keys.relation_key_cols.end()));
  std::vector<std::string_view> lines, fields;
  row_key key;
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  while (in.read_batch(lines, kBatch)) {
    if (std::uint64_t size = 0; rows == 0 && in.size(size)) {
      reserve_parts(bytes_in(range, size), lines, half.parts);
    }
    for (std::string_view row : lines) {
      if (in.offset_of(row) >= range.to) {
        return success();  // the next range's
      }
      if (row.empty()) {
        half.ended = true;  // the empty line that ends the rows
        return in.status();
      }
      ++rows;
      bytes += row.size() + 1;
      // The text (with room to grow), the index made of it, and a length
      // and a hash for each row.
      if (row.size() >= UINT32_MAX || 2 * bytes + index_bytes(rows, bytes) + 8 * rows > memory) {
        half.fits = false;
        return success();
      }
      split_fields(row, width, fields);
      key_of(fields, keys.relation_key_cols, key);
      std::uint32_t hash = key_hash(key);
      part_rows& part = half.parts[hash & (half.parts.size() - 1)];
      part.text.append(row.data(), row.size());
      part.text.push_back('\n');
      part.marks.push_back({static_cast<std::uint32_t>(row.size()), hash});
    }
  }
  half.ended = true;
  return in.status();
}

// The working rows filed by partition: for each, in order, its key hash in
// the high 32 bits and its position among the working rows (see
// working_half) in the low 32.
using filed_keys = std::vector<large_array<std::uint64_t>>;

// The working rows one thread read, filed by partition, and how its
// reading stopped.
struct working_half {
  filed_keys filed;
  std::uint64_t count = 0;  // the rows filed
  std::string first, last;  // the first and the last of them
  bool ended = false;       // the working rows ended within its range
  bool fits = true;
  // The position among all working rows of the first row filed here; the
  // positions filed count from it.
  std::uint64_t start = 0;
};

// Makes room in each of `filed` for its share of the working rows in
// `bytes` bytes, as many as rows like `first` would make, and a quarter
// more (see reserve_parts).
void reserve_filed(std::uint64_t bytes, const std::vector<std::string_view>& first,
                   filed_keys& filed) {
  std::uint64_t rows = rows_like(bytes, first);
  for (large_array<std::uint64_t>& part : filed) {
    part.reserve(static_cast<std::size_t>(rows / filed.size() + rows / filed.size() / 4));
  }
}

// Reads the working rows of "result.txt" in `range` as working_rows takes
// them and files each under the partition of its key hash in `half`.
// Stops, with half.fits false, as soon as they would take more than
// `memory` at 16 bytes a row, or more than 32 bits can number.
result read_working_keys(const scratch_files& scratch, const join_keys& keys, std::uint64_t memory,
                         byte_range range, working_half& half) {
  line_reader in;
  if (result failed = open_range(scratch, std::string(kResultFile), range, in); !failed.ok()) {
    return failed;
  }
  working_rows rows(in, kBatch);
  std::vector<std::string_view> fields;
  row_key key;
  std::uint64_t& count = half.count;
  while (rows.next()) {
    if (std::uint64_t size = 0; count == 0 && in.size(size)) {
      reserve_filed(bytes_in(range, size), rows.rows, half.filed);
    }
    for (std::size_t i = 0; i < rows.rows.size(); ++i) {
      std::string_view row = rows.rows[i];
      if (in.offset_of(row) >= range.to) {
        if (i > 0) {
          half.last.assign(rows.rows[i - 1]);
        }
        return success();  // the next range's
      }
      if (count >= UINT32_MAX || 16 * (count + 1) > memory) {
        half.fits = false;
        return success();
      }
      if (count == 0) {
        half.first.assign(row);
      }
      working_key(keys, row, fields, key);
      std::uint32_t hash = key_hash(key);
      half.filed[hash & (half.filed.size() - 1)].push_back((std::uint64_t{hash} << 32) | count);
      ++count;
    }
    half.last.assign(rows.rows.back());
  }
  half.ended = true;
  return in.status();
}

// Indexes each partition's rows, half of the partitions on each thread,
// and gives back the memory of each partition's rows once it is indexed.
// The rows of a partition are those of relation[0] followed by those of
// relation[1], when `both`.
result build_indexes(const std::string& relation_file, const join_keys& keys,
                     relation_half (&relation)[2], bool both, std::span<relation_index> indexes,
                     side_worker& worker) {
  result outcome[2] = {success(), success()};
  build_room rooms[2];
  auto lane = [&](std::size_t first) {
    for (std::size_t p = first; p < indexes.size() && outcome[first].ok(); p += 2) {
      row_run runs[2];
      std::size_t n = both ? 2 : 1;
      for (std::size_t h = 0; h < n; ++h) {
        const part_rows& part = relation[h].parts[p];
        runs[h] = {std::string_view(part.text.data(), part.text.size()),
                   std::span(part.marks.data(), part.marks.size())};
      }
      outcome[first] = indexes[p].build_rows(relation_file, keys.relation_key_cols,
                                             std::span(runs, n), rooms[first]);
      for (relation_half& half : relation) {
        half.parts[p].text.give_back();
        half.parts[p].marks.give_back();
      }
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

// Sets found[position] to the place of each working row filed in the
// halves `working`, half of the partitions on each thread. Each
// partition's lookups stay within its own index, which the caches can hold.
void look_up(std::span<const working_half> working, std::span<const relation_index> indexes,
             large_array<std::uint64_t>& found, side_worker& worker) {
  auto lane = [&](std::size_t first) {
    for (std::size_t p = first; p < indexes.size(); p += 2) {
      for (const working_half& half : working) {
        const large_array<std::uint64_t>& rows = half.filed[p];
        for (std::size_t r = 0; r < rows.size(); ++r) {
          std::uint64_t at = indexes[p].find_rows(static_cast<std::uint32_t>(rows[r] >> 32));
          found[half.start + static_cast<std::uint32_t>(rows[r])] = place_of(at, p);
        }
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
  // On two threads, each file large enough is read half on each: the first
  // thread reads the relation's first half and the working rows' second,
  // the other thread the rest. Each half takes half of the memory.
  const std::string working_file(kResultFile);
  std::uint64_t relation_at = UINT64_MAX;
  std::uint64_t working_at = UINT64_MAX;
  if (limits.threads >= 2) {
    if (result failed = half_way(scratch, relation_file, limits.split_read, relation_at);
        !failed.ok()) {
      return failed;
    }
    if (result failed = half_way(scratch, working_file, limits.split_read, working_at);
        !failed.ok()) {
      return failed;
    }
  }
  const byte_range relation_ranges[2] = {
      {0, relation_at}, relation_at == UINT64_MAX ? kNoLines : byte_range{relation_at}};
  const byte_range working_ranges[2] = {
      {0, working_at}, working_at == UINT64_MAX ? kNoLines : byte_range{working_at}};
  const std::uint64_t relation_share =
      relation_at == UINT64_MAX ? relation_memory : relation_memory / 2;
  const std::uint64_t working_share =
      working_at == UINT64_MAX ? working_memory : working_memory / 2;

  std::size_t partitions = partition_count(size, limits.partition_index);
  relation_half relation[2];
  working_half working[2];
  for (std::size_t h = 0; h < 2; ++h) {
    relation[h].parts = std::vector<part_rows>(partitions);
    working[h].filed = filed_keys(partitions);
  }
  result relation_read[2] = {success(), success()};
  result working_read[2] = {success(), success()};
  auto read_relation_half = [&](std::size_t h) {
    if (relation_ranges[h].from != UINT64_MAX) {
      relation_read[h] = read_relation(scratch, relation_file, keys, relation_share,
                                       relation_ranges[h], relation[h]);
    }
  };
  auto read_working_half = [&](std::size_t h) {
    if (working_ranges[h].from != UINT64_MAX) {
      working_read[h] =
          read_working_keys(scratch, keys, working_share, working_ranges[h], working[h]);
    }
  };
  worker.run(
      [&] {
        read_relation_half(0);
        read_working_half(1);
      },
      [&] {
        read_working_half(0);
        read_relation_half(1);
      });
  for (const result& read :
       {relation_read[0], relation_read[1], working_read[0], working_read[1]}) {
    if (!read.ok()) {
      return read;
    }
  }

  // A second half counts only where the rows did not end in the first. Its
  // first row may repeat the first half's last, which working_rows would
  // have skipped: it is then the same working row, with the same position.
  bool relation_both = relation_at != UINT64_MAX && !relation[0].ended;
  bool working_both = working_at != UINT64_MAX && !working[0].ended;
  std::uint64_t count = working[0].count;
  if (working_both) {
    bool repeated =
        working[0].count > 0 && working[1].count > 0 && working[1].first == working[0].last;
    working[1].start = working[0].count - (repeated ? 1 : 0);
    count = working[1].start + working[1].count;
  }
  fits = relation[0].fits && (!relation_both || relation[1].fits) && working[0].fits &&
         (!working_both || working[1].fits) && count < UINT32_MAX;
  if (!fits) {
    return success();
  }
  auto indexes = std::make_unique<relation_index[]>(partitions);
  std::span<relation_index> all(indexes.get(), partitions);
  if (result failed = build_indexes(relation_file, keys, relation, relation_both, all, worker);
      !failed.ok()) {
    return failed;
  }
  large_array<std::uint64_t> found;
  found.resize(count);
  look_up(std::span<const working_half>(working, working_both ? 2 : 1), all, found, worker);
  for (working_half& half : working) {
    half.filed.clear();
  }
  return write_joined({keys, all, found}, count, rows, worker, out, tell);
}
