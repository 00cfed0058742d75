#include "join/partitioned_join.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <span>

#include "io/line_buffer.h"
#include "io/line_reader.h"
#include "join/batch_sizes.h"
#include "join/changed.h"
#include "join/file_halves.h"
#include "join/large_array.h"
#include "join/partitions.h"
#include "join/relation_index.h"
#include "join/split_batch.h"

namespace {

// The most partitions: where a working row's matches lie (see place_of)
// holds its partition's number in kPartitionBits bits.
constexpr int kPartitionBits = 10;
constexpr std::size_t kMostPartitions = std::size_t{1} << kPartitionBits;
// Working rows are joined in blocks of kVisitBlock. The memory of the next
// block's matches is asked for all at once before a block is joined: each
// request may first have to look up where its page lies, and requests made
// together wait for those lookups side by side rather than one at a time.
constexpr std::size_t kVisitBlock = 64;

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
  if (result failed = open_range(scratch, relation_file, range, kReadAhead, in); !failed.ok()) {
    return failed;
  }
  std::vector<std::string_view> lines, fields;
  row_key key;
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  while (in.read_batch(lines, kKeyBatch)) {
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
      relation_key(keys, row, fields, key);
      std::uint32_t hash = key_hash(key);
      part_rows& part = half.parts[partition_of(hash, half.parts.size())];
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
  half_ends ends;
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

// Reads the working rows of scratch file `working_file` in `range` as
// working_rows takes them and files each under the partition of its key
// hash in `half`. Stops, with half.fits false, as soon as they would take
// more than `memory` at kWorkingKeyBytes a row, or more than 32 bits can
// number.
result read_working_keys(const scratch_files& scratch, const std::string& working_file,
                         const join_keys& keys, std::uint64_t memory, byte_range range,
                         working_half& half) {
  line_reader in;
  if (result failed = open_range(scratch, working_file, range, kReadAhead, in); !failed.ok()) {
    return failed;
  }
  working_rows rows(in, kKeyBatch);
  std::vector<std::string_view> fields;
  row_key key;
  half_ends& ends = half.ends;
  while (rows.next()) {
    const std::vector<std::string_view>& batch = rows.rows();
    if (std::uint64_t size = 0; ends.count == 0 && in.size(size)) {
      reserve_filed(bytes_in(range, size), batch, half.filed);
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      std::string_view row = batch[i];
      if (in.offset_of(row) >= range.to) {
        if (i > 0) {
          ends.last.assign(batch[i - 1]);
        }
        return success();  // the next range's
      }
      if (ends.count >= UINT32_MAX || kWorkingKeyBytes * (ends.count + 1) > memory) {
        half.fits = false;
        return success();
      }
      if (ends.count == 0) {
        ends.first.assign(row);
      }
      working_key(keys, row, fields, key);
      std::uint32_t hash = key_hash(key);
      half.filed[partition_of(hash, half.filed.size())].push_back((std::uint64_t{hash} << 32) |
                                                                  ends.count);
      ++ends.count;
    }
    ends.last.assign(batch.back());
  }
  ends.ended = true;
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
  const std::string& working_file;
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

// Writes the joined rows of every working row taken from `rows`, which
// must be the `count` rows found was made for.
result write_joined(const join_state& state, std::uint64_t count, working_rows& rows,
                    side_worker& worker, line_writer& out, const std::function<void()>& tell) {
  write_room room[2];
  std::uint64_t position = 0;
  while (rows.next()) {
    const std::vector<std::string_view>& batch = rows.rows();
    if (batch.size() > count - position) {
      return scratch_changed(state.working_file);
    }
    write_split_batch(worker, batch, room[1].joined, out,
                      [&](std::size_t first, auto part, int lane, auto& to) {
                        write_rows(state, position + first, part, room[lane], to);
                      });
    position += batch.size();
    if (tell) {
      tell();
    }
  }
  if (result failed = rows.status(); !failed.ok()) {
    return failed;
  }
  return position == count ? success() : scratch_changed(state.working_file);
}

// How a pass joined as partitions reads its two files: in halves on two
// threads when large enough, and the memory each half may take. A quarter
// of the memory goes to the working rows, the rest to the relation.
struct read_plan {
  file_halves relation, working;
  std::uint64_t relation_share = 0;
  std::uint64_t working_share = 0;
};

// Sets `plan` for joining `relation_file` with `working_file` within `limits`.
result plan_reading(const scratch_files& scratch, const std::string& relation_file,
                    const std::string& working_file, const join_limits& limits, read_plan& plan) {
  const std::uint64_t working_memory = partitioned_working_memory(limits.memory);
  const std::uint64_t relation_memory = limits.memory - working_memory;
  if (limits.threads >= 2) {
    if (result failed = split_in_halves(scratch, relation_file, limits.split_read, plan.relation);
        !failed.ok()) {
      return failed;
    }
    if (result failed = split_in_halves(scratch, working_file, limits.split_read, plan.working);
        !failed.ok()) {
      return failed;
    }
  }
  // Each half of a file read in halves takes half of the memory.
  plan.relation_share = plan.relation.split() ? relation_memory / 2 : relation_memory;
  plan.working_share = plan.working.split() ? working_memory / 2 : working_memory;
  return success();
}

// Both files as two threads read them, half each where they are split.
struct read_sides {
  relation_half relation[2];
  working_half working[2];
  bool relation_both = false;  // the relation's second half counts
  bool working_both = false;   // the working rows' second half counts
  std::uint64_t count = 0;     // the working rows taken
};

// Reads the halves of both files into `sides`, `partitions` partitions
// each: the first thread reads the relation's first half and the working
// rows' second, the other thread the rest.
result read_halves(const scratch_files& scratch, const std::string& relation_file,
                   const std::string& working_file, const join_keys& keys, const read_plan& plan,
                   std::size_t partitions, side_worker& worker, read_sides& sides) {
  for (std::size_t h = 0; h < 2; ++h) {
    sides.relation[h].parts = std::vector<part_rows>(partitions);
    sides.working[h].filed = filed_keys(partitions);
  }
  result read[4] = {success(), success(), success(), success()};
  auto read_relation_half = [&](std::size_t h) {
    if (!plan.relation.half[h].none()) {
      read[h] = read_relation(scratch, relation_file, keys, plan.relation_share,
                              plan.relation.half[h], sides.relation[h]);
    }
  };
  auto read_working_half = [&](std::size_t h) {
    if (!plan.working.half[h].none()) {
      read[2 + h] = read_working_keys(scratch, working_file, keys, plan.working_share,
                                      plan.working.half[h], sides.working[h]);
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
  for (const result& r : read) {
    if (!r.ok()) {
      return r;
    }
  }
  return success();
}

// Joins the halves where they meet and returns whether all that was read
// fits: a second half counts only where the rows did not end in the first.
bool join_seams(const read_plan& plan, read_sides& sides) {
  sides.relation_both = plan.relation.split() && !sides.relation[0].ended;
  sides.working_both = plan.working.split() && !sides.working[0].ends.ended;
  sides.count = sides.working[0].ends.count;
  if (sides.working_both) {
    sides.working[1].start = second_half_start(sides.working[0].ends, sides.working[1].ends);
    sides.count = sides.working[1].start + sides.working[1].ends.count;
  }
  return sides.relation[0].fits && (!sides.relation_both || sides.relation[1].fits) &&
         sides.working[0].fits && (!sides.working_both || sides.working[1].fits) &&
         sides.count < UINT32_MAX;
}

}  // namespace

fit_result join_partitioned(const std::string& relation_file, const std::string& working_file,
                            const join_keys& keys, working_rows& rows, const scratch_files& scratch,
                            const join_limits& limits, side_worker& worker, line_writer& out,
                            const std::function<void()>& tell) {
  read_plan plan;
  if (result failed = plan_reading(scratch, relation_file, working_file, limits, plan);
      !failed.ok()) {
    return {failed};
  }
  std::size_t partitions = partition_count(scratch_size(scratch, relation_file),
                                           limits.partition_index, 1, kMostPartitions);
  read_sides sides;
  if (result failed =
          read_halves(scratch, relation_file, working_file, keys, plan, partitions, worker, sides);
      !failed.ok()) {
    return {failed};
  }
  if (!join_seams(plan, sides)) {
    return {success(), fit::too_large};
  }
  auto indexes = std::make_unique<relation_index[]>(partitions);
  std::span<relation_index> all(indexes.get(), partitions);
  if (result failed =
          build_indexes(relation_file, keys, sides.relation, sides.relation_both, all, worker);
      !failed.ok()) {
    return {failed};
  }
  large_array<std::uint64_t> found;
  found.resize(sides.count);
  look_up(std::span<const working_half>(sides.working, sides.working_both ? 2 : 1), all, found,
          worker);
  for (working_half& half : sides.working) {
    half.filed.clear();
  }
  return {write_joined({working_file, keys, all, found}, sides.count, rows, worker, out, tell)};
}
