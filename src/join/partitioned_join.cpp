// natural_partitioned: the relation held in memory as indexes of
// partitions, split by key hash, for a relation beyond the whole index:
// each partition's index is built where the caches hold most of it. The
// working rows are then read once, in order, each key looked up in the index
// of its partition, and the joined rows come in the order that joining with
// one index gives: working rows in order, each with the unshared fields of
// its matching relation rows in file order. On more than one thread, a
// relation file of at least `limits.split_read` bytes is read a part on
// each thread (see file_halves.h). When the indexes would take more than
// the memory, the engine says so having written nothing.

#include "join/engine_pass.h"

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "join/batch_sizes.h"
#include "join/natural_batch.h"
#include "join/partition_reading.h"
#include "join/partitions.h"
#include "join/relation_index.h"

namespace {

// The most partitions a relation is split into.
constexpr std::size_t kMostPartitions = 1024;

// Returns how far the windows of partition p in `memory` (sides.texts[p]
// or sides.marks[p]) were written, in values, by the parts' `values`.
template <class T>
std::size_t written(const read_sides& sides, std::size_t p, const large_array<T>& memory,
                    windowed<T> part_rows::*values) {
  std::size_t end = 0;
  for (int k = 0; k < sides.read; ++k) {
    const windowed<T>& part = sides.relation[k].parts[p].*values;
    if (part.size > 0) {
      end = std::max(end, static_cast<std::size_t>(part.window - memory.data()) + part.size);
    }
  }
  return end;
}

// Indexes each partition's rows, the threads taking partitions in turn
// (on K threads, lane l builds partitions l, l + K, ...), and gives back
// the memory of each partition's rows once it is indexed. The rows of a
// partition are those of the first sides.counted parts that read it, in
// file order. The groups of each partition are laid out in the memory of
// the text of one that the lane indexed before, where it has the room.
result build_indexes(const std::string& relation_file, const join_keys& keys, read_sides& sides,
                     std::span<relation_index> indexes, side_worker& worker) {
  const auto lanes = static_cast<std::size_t>(
      std::clamp<std::size_t>(indexes.size(), 1, static_cast<std::size_t>(worker.threads())));
  result outcome[side_worker::kMostThreads];
  build_room rooms[side_worker::kMostThreads];
  auto lane = [&](int l) {
    const auto first = static_cast<std::size_t>(l);
    for (std::size_t p = first; p < indexes.size() && outcome[l].ok(); p += lanes) {
      row_run runs[kMostFileParts];
      const auto n = static_cast<std::size_t>(sides.counted);
      for (std::size_t k = 0; k < n; ++k) {
        const part_rows& part = sides.relation[k].parts[p];
        const std::span<const char> text = part.text.values();
        runs[k] = {std::string_view(text.data(), text.size()), part.marks.values()};
      }
      // The table is laid out in the memory of the partition's marks, once
      // they are read.
      build_room& room = rooms[l];
      room.slots_written = written(sides, p, sides.marks[p], &part_rows::marks);
      room.slots.take_room(sides.marks[p]);
      outcome[l] =
          indexes[p].build_rows(relation_file, keys.relation_key_cols, std::span(runs, n), room);
      // The partition's text is read no more: the next partition this lane
      // builds lays its groups out in its memory.
      room.groups_written = written(sides, p, sides.texts[p], &part_rows::text);
      room.groups.swap(sides.texts[p]);
      sides.texts[p].give_back();
      for (int k = 0; k < sides.read; ++k) {
        sides.relation[k].parts[p].text.outgrown.give_back();
        sides.relation[k].parts[p].marks.outgrown.give_back();
      }
    }
    // The lane is done: its room goes back while the others still build.
    rooms[l].groups.give_back();
    rooms[l].slots.give_back();
    rooms[l].entries.give_back();
    rooms[l].offsets.give_back();
    rooms[l].lengths.give_back();
  };
  worker.run_parts(static_cast<int>(lanes), lane);
  for (std::size_t l = 0; l < lanes; ++l) {
    if (!outcome[l].ok()) {
      return outcome[l];
    }
  }
  return success();
}

// Returns the finder of the matches of a batch's keys among the partitions'
// indexes, whose probes are `probes`: each key is hashed and looked up in
// the index of its partition, the lookups of a batch asked for from memory
// in three rounds (the table slots, then the groups, then the rows
// visited), so that their waits overlap.
match_finder finder(std::span<const relation_index> indexes, std::span<const index_probe> probes) {
  return [indexes, probes](std::size_t, std::span<const row_key> keys, const match_visitor& visit,
                           std::vector<std::string_view>& split) {
    std::uint32_t hashes[kStopBatch];
    std::uint64_t places[kStopBatch];
    for (std::size_t from = 0; from < keys.size(); from += kStopBatch) {
      const std::size_t n = std::min(kStopBatch, keys.size() - from);
      auto part = [&](std::size_t i) { return partition_of(hashes[i], probes.size()); };
      for (std::size_t i = 0; i < n; ++i) {
        hashes[i] = key_hash(keys[from + i]);
        prefetch_hash(probes[part(i)], hashes[i]);
      }
      for (std::size_t i = 0; i < n; ++i) {
        places[i] = find_rows(probes[part(i)], hashes[i]);
        if (places[i] != 0) {
          prefetch_rows(probes[part(i)], places[i]);
        }
      }
      for (std::size_t i = 0; i < n; ++i) {
        const row_key& key = keys[from + i];
        if (places[i] != 0 &&
            !visit_probed_rows(probes[part(i)], places[i], key, from + i, visit)) {
          indexes[part(i)].visit_rows(places[i], key, from + i, visit, split);
        }
      }
    }
  };
}

// The partitions' indexes, held until the pass is done.
// The memory of large indexes is given back on several threads at once: one
// thread takes about as long to let go of it as the lookups took.
struct partition_indexes : engine_state {
  std::unique_ptr<relation_index[]> indexes;
  std::size_t count = 0;
  int threads = 1;

  ~partition_indexes() override {
    const auto lanes = static_cast<std::size_t>(std::max(1, threads));
    if (lanes < 2 || count < 2) {
      return;
    }
    try {
      side_worker worker(threads);
      worker.run_parts(threads, [&](int l) {
        for (auto p = static_cast<std::size_t>(l); p < count; p += lanes) {
          indexes[p].give_back();
        }
      });
    } catch (...) {
      // what is left goes back here, below, one index after the other
    }
  }
};

// Returns the probes of `indexes`, side by side, in partition order.
std::vector<index_probe> probes_of(std::span<const relation_index> indexes) {
  std::vector<index_probe> probes(indexes.size());
  for (std::size_t p = 0; p < indexes.size(); ++p) {
    probes[p] = indexes[p].probe();
  }
  return probes;
}

// Writes the joined rows of every working row taken from output.rows.
result write_joined(std::span<const relation_index> indexes, const engine_pass& pass,
                    pass_output& output) {
  const std::vector<index_probe> probes = probes_of(indexes);
  write_joined_batches(pass.keys, finder(indexes, probes), pass.worker,
                       joined_memory(pass.limits.memory), kPartitionedBatch, output);
  if (result failed = output.rows.status(); !failed.ok()) {
    return failed;
  }
  return output.out.status();
}

// Holds the relation as indexes of partitions, kept in pass.ready; ends with
// fit::too_large, having kept nothing, when the indexes would take more
// than the memory. The output is not asked for until they are built: the
// file the rows go to may still be taking the copy of the input.
fit_result prepare(engine_pass& pass) {
  const relation_facts& relation = pass.relation;
  // The indexes that more than two threads build at once share the caches
  // and the memory that two would: each partition is smaller.
  const std::uint64_t part_memory = pass.limits.partition_index * 2 /
                                    static_cast<std::uint64_t>(std::max(2, pass.limits.threads));
  std::size_t partitions = partition_count(relation.bytes, part_memory, 1, kMostPartitions);
  read_sides sides;
  fit_result read = read_partitions(pass, partitions, sides);
  if (!read.status.ok() || read.outcome == fit::too_large) {
    return read;
  }
  auto held = std::make_unique<partition_indexes>();
  held->indexes = std::make_unique<relation_index[]>(partitions);
  held->count = partitions;
  held->threads = pass.limits.threads;
  std::span<relation_index> all(held->indexes.get(), partitions);
  pass.ready = std::move(held);  // let go by the pass once it is done
  return {build_indexes(relation.file, pass.keys, sides, all, pass.worker)};
}

// Joins the working rows with the indexes that prepare built (see the
// file's comment).
fit_result run(engine_pass& pass, pass_output& output) {
  output.teller.tell();
  const auto& held = static_cast<const partition_indexes&>(*pass.ready);
  return {write_joined(std::span(held.indexes.get(), held.count), pass, output)};
}

bool fits(const pass_shape& shape, const join_limits& limits) {
  return shape.relation && shape.shared &&
         shape.relation_bytes <= partitioned_memory(limits.memory) / kPartitionedTextShare;
}

}  // namespace

extern const engine_member natural_partitioned_member = {
    engine::natural_partitioned, "natural_partitioned", false, fits, prepare, run, true};
