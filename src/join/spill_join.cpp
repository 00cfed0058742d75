// natural_in_parts: a relation beyond what the other natural engines hold,
// joined within any memory. The joined rows come in the order that joining
// in memory gives: working rows in order, each with the unshared fields of
// its matching relation rows in file order. At most the memory's bytes of
// rows are held at a time by going through spill files: both sides are
// split by key hash into partitions, and a partition's relation rows into
// chunks small enough to index; each chunk is joined with its partition's
// working rows, every joined row tagged with its working row's position;
// the tagged rows are then merged back into order, each working row's
// partition, written down as the working rows are split, telling which
// files its joined rows lie in. Every spill file is
// removed before the pass ends, unless it fails. The pass's teller is told,
// on this thread, through every step: every few thousand relation rows
// split, after each part joined, every few thousand rows merged. While the
// relation is split, the working rows are being read on another thread.

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <span>

#include "formats/row.h"
#include "formats/tagged_row.h"
#include "io/line_reader.h"
#include "join/batch_sizes.h"
#include "join/changed.h"
#include "join/chunk_rounds.h"
#include "join/engine_pass.h"
#include "join/joined_merge.h"
#include "join/partitions.h"
#include "join/relation_index.h"
#include "join/share_steps.h"
#include "join/skewed_parts.h"
#include "join/spill_parts.h"
#include "join/spill_split.h"
#include "join/tagged_merge.h"
#include "platform/side_thread.h"

namespace {

// The most partitions a pass splits into (each side holds a write buffer
// for each while it is split).
constexpr std::size_t kMostPartitions = 256;

// How a pass in parts shares its memory budget out, phase by phase. While
// the two sides are split, each partition of each side holds a write buffer;
// while chunks are joined, each thread holds a chunk's index and a read and a
// write buffer; while the joined rows are merged, the read buffers of the
// files merged at once (as many times as the merge goes in parts at once)
// and the write buffer of a group merged, or of each part but the first,
// take it all.
//
// The spill files there are at once stay few too: one of relation rows and
// one of working rows for each of the P partitions; for each of the D levels
// of key ranges a skewed partition is split into, one of each for each of
// its R = kRanges ranges; the joined files, at most two of each partition
// joined (those of a skewed one, when more, are merged into one once it is
// joined), and those of the skewed partition being joined, of which at most
// F - 1 wait at each of the L levels of merges (F = merge_fan_in of
// merge_memory, L = log_F of the chunks), and those of a round of chunks
// being joined on T threads and of the next round, 2KT (K = kRoundTasks);
// the file of the working rows' partitions; and the files of the parts but
// the first of the last merge, T - 1 at most. At most
// 2P + 2RD + (F - 1)L + (2K + 1)T + 1, where
// P and F follow from the budget and D and L grow as the log of the rows. P
// is at most kMostPartitions, and a small budget gets the most: under the
// least budget, 1M, the split's buffers leave room for 384, so a large
// relation takes all 256 and 2P alone is 512. A partition's chunks are
// ranges of its one file, never files of their own, and a partition's two
// files are removed in the round after its last chunk is joined, so that the
// partitions' files go while the joined files come.
struct spill_plan {
  std::size_t partitions = 2;
  std::size_t split_buffer = kWriteBuffer;  // of each partition, on each side
  int lanes = 1;                            // threads that join chunks at once
  std::uint64_t chunk_memory = 0;           // of each of them
  std::uint64_t merge_memory = UINT64_MAX;  // of the read buffers of the files merged
  std::size_t read_ahead = kReadBuffer;     // of the relation as it is split
};

// The most read ahead of the relation as it is split, a 16th of the budget
// short of it: the larger, the fewer the batches whose shares are handed
// out.
constexpr std::size_t kMostReadAhead = std::size_t{4} << 20;

// The fewest working rows whose joined rows are merged in parts at once.
constexpr std::uint64_t kLeastParts = 4096;

// Returns the positions, of `rows` working rows, that cut them into slices
// that any number of parts up to `threads` takes alike: as many slices as
// 2 to `threads` all divide. None on one thread.
std::vector<std::uint64_t> merge_cuts(std::uint64_t rows, int threads) {
  std::uint64_t slices = 1;
  for (std::uint64_t n = 2; n <= static_cast<std::uint64_t>(threads); ++n) {
    slices = std::lcm(slices, n);
  }
  std::vector<std::uint64_t> cuts;
  for (std::uint64_t j = 1; j < slices; ++j) {
    cuts.push_back(rows / slices * j + rows % slices * j / slices);
  }
  return cuts;
}

// The least write buffer of a partition: smaller ones would cost a write to
// the file every few rows.
constexpr std::size_t kLeastSplitBuffer = 1024;

// The most parts the last merge of a pass joined in parts goes in: beyond
// them, each part gets a smaller share of the budget, and the files the
// threads read and write wait on one another (four threads against six: 769 against
// 796 ms at N = 2M under `1M`, 1306 against 1355 ms at N = 10M under
// `64M`). The chunks are joined on all of the pass's threads.
constexpr int kSpillThreads = 4;

// The least share of the budget of each thread beyond two that joins
// chunks, unless the chunks' index may take less anyway: smaller chunks,
// each read with all of its partition's working rows, would cost more than
// the thread saves.
constexpr std::uint64_t kLeastLane = std::uint64_t{4} << 20;

// Returns the plan for a relation file of `size` bytes joined in parts on
// `threads` threads within `memory` bytes. A budget below kLeastMemory gets
// the fewest partitions and the smallest buffers, and its chunks go beyond it.
spill_plan plan_spill(std::uint64_t size, std::uint64_t memory, std::uint64_t part_index,
                      int threads) {
  spill_plan plan;
  plan.lanes = std::min(threads, 2);
  const std::uint64_t least_lane = std::min(part_index, kLeastLane);
  while (plan.lanes < threads &&
         memory / static_cast<std::uint64_t>(plan.lanes + 1) >= least_lane) {
    ++plan.lanes;
  }
  auto n = static_cast<std::uint64_t>(plan.lanes);
  std::uint64_t buffers = n * (kReadBuffer + kWriteBuffer);
  plan.chunk_memory =
      std::min((memory > 2 * buffers ? memory - buffers : memory / 2) / n, part_index);
  // The split's buffers may take three quarters of the budget.
  std::uint64_t split = memory / 4 * 3;
  std::size_t most = std::bit_floor(static_cast<std::size_t>(
      std::clamp<std::uint64_t>(split / (2 * kLeastSplitBuffer), 2, kMostPartitions)));
  // A partition that turns out larger than its index may take is indexed a
  // chunk at a time.
  plan.partitions = std::min(partition_count(size, plan.chunk_memory, 2, kMostPartitions), most);
  plan.split_buffer = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(split / (2 * plan.partitions), kLeastSplitBuffer, kWriteBuffer));
  plan.merge_memory = memory > kWriteBuffer ? memory - kWriteBuffer : 0;
  plan.read_ahead =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(memory / 16, kReadBuffer, kMostReadAhead));
  return plan;
}

// The two sides of a pass split into partitions, and the spill file of
// the partition of each working row (see split_working).
struct spill_sides {
  std::vector<relation_part> relation;
  std::vector<working_part> working;
  std::string sequence;
  line_writer sequence_out;
  std::size_t tag_width = kMostTagWidth;  // of the working rows' tags
  std::uint64_t taken = 0;                // working rows
  std::vector<std::uint64_t> marks;       // see joined_sources
};

// Splits both sides into `sides`, the relation on this thread, the working
// rows taken from output.rows beside it; tells `tell` once both are done.
result split_sides(const engine_pass& pass, pass_output& output, const spill_plan& plan,
                   spill_sides& sides, const step_watch& tell) {
  working_rows& rows = output.rows;
  const line_reader& in = output.teller.work;  // that the working rows come from
  for (relation_part& part : sides.relation) {
    part.out.set_buffer_size(plan.split_buffer);
  }
  for (working_part& part : sides.working) {
    part.out.set_buffer_size(plan.split_buffer);
    if (result failed = create_spill(pass.scratch, part.out, part.name); !failed.ok()) {
      return failed;
    }
  }
  // No more working rows than bytes of the working result.
  const std::uint64_t working_bytes = scratch_size(pass.scratch, pass.working_file);
  sides.tag_width = working_bytes > 0 ? tag_width(working_bytes + 1) : kMostTagWidth;
  sides.sequence_out.set_buffer_size(plan.split_buffer);
  if (result failed = create_spill(pass.scratch, sides.sequence_out, sides.sequence);
      !failed.ok()) {
    return failed;
  }
  result relation_split = success();
  result working_split = success();
  // The relation is split on this thread, the working rows on a second,
  // each handing out the shares of its batches to the threads of the pass
  // that are free; once the relation is split, the split of the working
  // rows is waited for.
  const int threads = pass.worker.threads();
  const auto shares = static_cast<std::size_t>(std::max(1, threads - 1));
  share_steps relation_steps(shares), working_steps(shares);
  const std::uint64_t relation_size = pass.relation.bytes;
  pass.worker.run_parts(
      std::max(2, threads),
      [&](int part) {
        if (part == 0) {
          stop_steps stop{relation_steps};
          relation_split = split_relation({pass.scratch, pass.relation, pass.keys,
                                           plan.chunk_memory, relation_steps, plan.read_ahead},
                                          sides.relation, tell);
        } else if (part == 1) {
          stop_steps stop{working_steps};
          working_split = split_working({rows, in, pass.keys, sides.tag_width, working_steps},
                                        sides.working, sides.sequence_out, sides.marks);
        } else {
          serve_steps({&relation_steps, &working_steps});
        }
      },
      [&] { tell(pass_step::splitting, relation_size, relation_size); });
  if (!relation_split.ok()) {
    return relation_split;
  }
  for (const working_part& part : sides.working) {
    sides.taken += part.rows;
  }
  if (working_split.ok() && tag_width(sides.taken) > sides.tag_width) {
    return spill_changed(pass.working_file);  // more rows than its bytes held
  }
  return working_split;
}

// Merges the joined spill files of `joined` into `out` in the order of
// their working rows' tags, with the pass's working rows, led by the
// sequence of `sides`, which it then removes; in parts on the pass's
// threads where it can.
result merge_joined(engine_pass& pass, tagged_runs& joined, const spill_sides& sides,
                    line_writer& out, const step_watch& tell) {
  scratch_files& scratch = pass.scratch;
  const std::uint64_t joined_rows = joined.rows;
  merge_watch merging = [&](std::uint64_t moved, std::uint64_t levels) {
    tell(pass_step::merging, moved, joined_rows * levels);
  };
  merging(0, 1);
  if (result failed =
          merge_joined_runs(scratch, joined, {sides.sequence, pass.working_file, sides.marks},
                            pass.worker, out, merging);
      !failed.ok()) {
    return failed;
  }
  remove_now(scratch, sides.sequence);
  merging(joined_rows, 1);
  return success();
}

// Joins the pass in parts through spill files (see the file's comment).
fit_result run(engine_pass& pass, pass_output& output) {
  output.teller.tell();
  const step_watch tell = [&](pass_step step, std::uint64_t done, std::uint64_t total) {
    output.teller.tell_step(step, done, total);
  };
  const join_limits& limits = pass.limits;
  const int lanes = std::clamp(limits.threads, 1, pass.worker.threads());
  const int threads = std::min(lanes, kSpillThreads);
  const spill_plan plan = plan_spill(pass.relation.bytes, limits.memory, limits.part_index, lanes);
  spill_sides sides{std::vector<relation_part>(plan.partitions),
                    std::vector<working_part>(plan.partitions),
                    {},
                    {},
                    kMostTagWidth,
                    0,
                    {}};
  if (result failed = split_sides(pass, output, plan, sides, tell); !failed.ok()) {
    return {failed};
  }
  tagged_runs joined;
  joined.fan_in = merge_fan_in(plan.merge_memory);
  joined.memory = plan.merge_memory;
  joined.tag_width = sides.tag_width;
  // On several threads the merge goes in as many parts, cut where the
  // slices of the working rows meet.
  if (threads > 1 && sides.taken >= kLeastParts) {
    joined.cuts = merge_cuts(sides.taken, threads);
  }
  joined.slice_bytes.assign(joined.cuts.size() + 1, 0);
  const join_keys key_rows = key_row_keys(pass.keys);
  parts_pass parts{pass.scratch, key_rows, plan.chunk_memory, joined};
  tell(pass_step::joining_parts, 0, 0);
  if (result failed = join_skewed_parts(parts, sides.relation, sides.working); !failed.ok()) {
    return {failed};
  }
  if (result failed =
          join_chunks(parts, pass.worker, plan.lanes, {sides.relation, sides.working}, tell);
      !failed.ok()) {
    return {failed};
  }
  return {merge_joined(pass, joined, sides, output.out, tell)};
}

bool fits(const pass_shape& shape, const join_limits&) {
  return shape.relation && shape.shared;
}

}  // namespace

extern const engine_member natural_in_parts_member = {
    engine::natural_in_parts, "natural_in_parts", false, fits, nullptr, run};
