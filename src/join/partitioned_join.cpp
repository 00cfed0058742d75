#include "join/partitioned_join.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <span>

#include "io/line_buffer.h"
#include "io/line_reader.h"
#include "join/batch_sizes.h"
#include "join/changed.h"
#include "join/large_array.h"
#include "join/partition_reading.h"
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
// with the unshared fields of each relation row that matches it, in file
// order. Stops at the next block of rows once a write to `pass`, the pass
// file, has failed.
template <class Out>
void write_rows(const join_state& state, std::uint64_t first,
                std::span<const std::string_view> rows, write_room& room, const line_writer& pass,
                Out& out) {
  auto index_of = [&](std::uint64_t place) -> const relation_index& {
    return state.indexes[place & (kMostPartitions - 1)];
  };
  std::size_t i = 0;
  const match_visitor write = [&](std::size_t, std::string_view relation_row) {
    if (!pass.failed()) {
      unshared_suffix(state.keys, relation_row, room.fields, room.suffix);
      out.write_line(rows[i], room.suffix);
    }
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
  for (std::size_t block = 0; block < rows.size() && !pass.failed(); block += kVisitBlock) {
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
  while (!out.failed() && rows.next()) {
    const std::vector<std::string_view>& batch = rows.rows();
    if (batch.size() > count - position) {
      return scratch_changed(state.working_file);
    }
    write_split_batch(worker, batch, room[1].joined, out,
                      [&](std::size_t first, auto part, int lane, auto& to) {
                        write_rows(state, position + first, part, room[lane], out, to);
                      });
    position += batch.size();
    if (tell) {
      tell();
    }
  }
  if (result failed = rows.status(); !failed.ok()) {
    return failed;
  }
  if (out.failed()) {
    return out.status();
  }
  return position == count ? success() : scratch_changed(state.working_file);
}

}  // namespace

fit_result join_partitioned(const std::string& relation_file, const std::string& working_file,
                            const join_keys& keys, working_rows& rows, const scratch_files& scratch,
                            const join_limits& limits, side_worker& worker, line_writer& out,
                            const std::function<void()>& tell) {
  std::size_t partitions = partition_count(scratch_size(scratch, relation_file),
                                           limits.partition_index, 1, kMostPartitions);
  read_sides sides;
  fit_result read = read_partitions(scratch, relation_file, working_file, keys, limits, partitions,
                                    worker, sides);
  if (!read.status.ok() || read.outcome == fit::too_large) {
    return read;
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
