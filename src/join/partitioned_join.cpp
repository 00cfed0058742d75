// natural_partitioned: the relation held in memory as indexes of
// partitions, split by key hash, small enough to stay in the processor's
// caches while they are built and looked up, for a relation beyond the
// whole index. The joined rows come in the order that joining with one
// index gives: working rows in order, each with the unshared fields of its
// matching relation rows in file order. The working file is read twice:
// first for the keys of its rows, looked up a partition at a time, then
// for the joined rows. On two threads, a file of at least
// `limits.split_read` bytes is read for the partitions half on each thread
// (see file_halves.h). When the indexes and kWorkingKeyBytes for each
// working row would take more than the memory, the engine says so having
// written nothing.

#include "join/engine_pass.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <span>

#include "io/line_buffer.h"
#include "io/line_reader.h"
#include "join/batch_sizes.h"
#include "join/changed.h"
#include "join/large_array.h"
#include "join/natural_batch.h"
#include "join/partition_reading.h"
#include "join/partitions.h"
#include "join/relation_index.h"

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
// How many working rows ahead a partition's lookups ask for the memory of
// the slot where a lookup starts: a partition's table is beyond the
// processor's nearer caches, and requests made ahead wait side by side.
constexpr std::size_t kLookAhead = 16;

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
          if (r + kLookAhead < rows.size()) {
            indexes[p].prefetch_hash(static_cast<std::uint32_t>(rows[r + kLookAhead] >> 32));
          }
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

// Returns the finder of the matches of working rows from position
// `position` on: by the place found for each, its matches asked for from
// memory a block of rows ahead.
match_finder finder(const join_state& state, const std::uint64_t& position) {
  return [&state, &position](std::size_t first, std::span<const row_key> keys,
                             const match_visitor& visit, std::vector<std::string_view>& split) {
    auto place_at = [&](std::size_t i) { return state.found[position + first + i]; };
    auto index_of = [&](std::uint64_t place) -> const relation_index& {
      return state.indexes[place & (kMostPartitions - 1)];
    };
    // The block after the keys is asked for too, for the next call: the
    // places are known for every working row.
    const std::size_t known = state.found.size() - (position + first);
    auto prefetch_block = [&](std::size_t begin) {
      for (std::size_t a = begin; a < std::min(begin + kVisitBlock, known); ++a) {
        if (std::uint64_t ahead = place_at(a); ahead != 0) {
          index_of(ahead).prefetch_rows(ahead >> kPartitionBits);
        }
      }
    };
    prefetch_block(0);
    for (std::size_t block = 0; block < keys.size(); block += kVisitBlock) {
      prefetch_block(block + kVisitBlock);
      for (std::size_t i = block; i < std::min(block + kVisitBlock, keys.size()); ++i) {
        if (std::uint64_t place = place_at(i); place != 0) {
          index_of(place).visit_rows(place >> kPartitionBits, keys[i], i, visit, split);
        }
      }
    }
  };
}

// Writes the joined rows of every working row taken from output.rows,
// which must be the `count` rows found was made for.
result write_joined(const join_state& state, std::uint64_t count, const engine_pass& pass,
                    pass_output& output) {
  batch_room room[2];
  std::uint64_t position = 0;
  const match_finder find = finder(state, position);
  while (!output.out.failed() && output.rows.next()) {
    const std::vector<std::string_view>& batch = output.rows.rows();
    if (batch.size() > count - position) {
      return scratch_changed(state.working_file);
    }
    write_shared_batch({state.keys, batch, batch, find}, pass.worker, room,
                       joined_memory(pass.limits.memory), output.out);
    position += batch.size();
    output.teller.tell();
  }
  if (result failed = output.rows.status(); !failed.ok()) {
    return failed;
  }
  if (output.out.failed()) {
    return output.out.status();
  }
  return position == count ? success() : scratch_changed(state.working_file);
}

// Holds the relation as indexes of partitions and joins the working rows
// with them (see the file's comment); ends with fit::too_large, having
// taken no working row and written nothing, when they would take more
// than the memory.
fit_result run(engine_pass& pass, pass_output& output) {
  output.teller.tell();
  const relation_facts& relation = pass.relation;
  std::size_t partitions =
      partition_count(relation.bytes, pass.limits.partition_index, 1, kMostPartitions);
  read_sides sides;
  fit_result read = read_partitions(pass, partitions, sides);
  if (!read.status.ok() || read.outcome == fit::too_large) {
    return read;
  }
  auto indexes = std::make_unique<relation_index[]>(partitions);
  std::span<relation_index> all(indexes.get(), partitions);
  if (result failed = build_indexes(relation.file, pass.keys, sides.relation, sides.relation_both,
                                    all, pass.worker);
      !failed.ok()) {
    return {failed};
  }
  large_array<std::uint64_t> found;
  found.resize(sides.count);
  look_up(std::span<const working_half>(sides.working, sides.working_both ? 2 : 1), all, found,
          pass.worker);
  for (working_half& half : sides.working) {
    half.filed.clear();
  }
  return {write_joined({pass.working_file, pass.keys, all, found}, sides.count, pass, output)};
}

bool fits(const pass_shape& shape, const join_limits& limits) {
  const std::uint64_t relation_memory = limits.memory - partitioned_working_memory(limits.memory);
  return shape.relation && shape.shared &&
         shape.relation_bytes <= relation_memory / kPartitionedTextShare;
}

}  // namespace

extern const engine_member natural_partitioned_member = {
    engine::natural_partitioned, "natural_partitioned", false, fits, nullptr, run};
