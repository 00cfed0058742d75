#include "join/spill_join.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <optional>
#include <random>
#include <span>

#include "formats/row.h"
#include "formats/tagged_row.h"
#include "io/line_reader.h"
#include "join/batch_sizes.h"
#include "join/changed.h"
#include "join/partitions.h"
#include "join/relation_index.h"
#include "join/tagged_merge.h"
#include "platform/side_thread.h"

namespace {

// The most partitions a pass splits into (each side holds a write buffer
// for each while it is split).
constexpr std::size_t kMostPartitions = 256;
// How many batches of relation rows are split between two tellings.
constexpr std::uint64_t kTellBatches = 64;

// How a pass in parts shares its memory budget out, phase by phase. While
// the two sides are split, each partition of each side holds a write buffer;
// while chunks are joined, each thread holds a chunk's index and a read and a
// write buffer; while the joined rows are merged, the read buffers of the
// files merged at once and the write buffer of a group merged take it all.
//
// The spill files there are at once stay few too: one of relation rows and
// one of working rows for each of the P partitions; for each of the D levels
// of key ranges a skewed partition is split into, one of each for each of
// its R = kRanges ranges; and the joined files, of which at most F - 1 wait
// at each of the L levels of merges (F = merge_fan_in of merge_memory, L =
// log_F of the chunks), two more being written. At most 2P + 2RD + (F - 1)L
// + 2, where P and F follow from the budget and D and L grow as the log of
// the rows.
struct spill_plan {
  std::size_t partitions = 2;
  std::size_t split_buffer = kWriteBuffer;  // of each partition, on each side
  std::uint64_t chunk_memory = 0;           // of each thread
  std::uint64_t merge_memory = UINT64_MAX;  // of the read buffers of the files merged
};

// The least write buffer of a partition: smaller ones would cost a write to
// the file every few rows.
constexpr std::size_t kLeastSplitBuffer = 1024;

// Returns the plan for a relation file of `size` bytes joined in parts on
// `threads` threads within `memory` bytes. A budget below kLeastMemory gets
// the fewest partitions and the smallest buffers, and its chunks go beyond it.
spill_plan plan_spill(std::uint64_t size, std::uint64_t memory, std::uint64_t part_index,
                      int threads) {
  spill_plan plan;
  auto n = static_cast<std::uint64_t>(threads);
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
  return plan;
}

// The relation rows of one partition: one spill file of "chunks", one after
// the other, each a relation block small enough to be indexed in the memory
// a chunk may take: its header line, rows in file order and an empty line
// that ends them. The file is written until `end` is set.
struct relation_part {
  std::string name;                   // empty while the partition has no row
  std::vector<std::uint64_t> chunks;  // the byte where each chunk starts
  std::uint64_t end = 0;              // the bytes of the file
  line_writer out;
  std::uint64_t rows = 0;   // in the chunk being written
  std::uint64_t bytes = 0;  // of those rows, line feeds included
};

// Where chunk `k` of `part` lies in its spill file: its first byte and size.
struct chunk_range {
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;
};

chunk_range range_of_chunk(const relation_part& part, std::size_t k) {
  std::uint64_t next = k + 1 < part.chunks.size() ? part.chunks[k + 1] : part.end;
  return {part.chunks[k], next - part.chunks[k]};
}

// Ends the partition's chunk being written, if any, and starts the next;
// makes the partition's spill file for its first.
result start_chunk(scratch_files& scratch, relation_part& part, const std::string& header) {
  if (part.out.is_open()) {
    part.out.write_line("");
  } else if (result failed = create_spill(scratch, part.out, part.name); !failed.ok()) {
    return failed;
  }
  part.chunks.push_back(part.out.written());
  part.out.write_line(header);
  part.rows = 0;
  part.bytes = 0;
  return success();
}

// Ends the partition's last chunk and closes its spill file, if it has one.
result end_chunks(relation_part& part) {
  if (!part.out.is_open()) {
    return success();
  }
  part.out.write_line("");
  part.end = part.out.written();
  return part.out.close();
}

// Writes relation row `row` to its partition's chunk, starting a new chunk
// when the row would make the index of the current one outgrow `memory`.
result add_relation_row(scratch_files& scratch, relation_part& part, std::string_view row,
                        const std::string& header, std::uint64_t memory) {
  std::uint64_t bytes = row.size() + 1;
  if (!part.out.is_open() ||
      (part.rows > 0 &&
       (index_bytes(part.rows + 1, part.bytes + bytes) > memory || part.rows + 1 >= UINT32_MAX))) {
    if (result failed = start_chunk(scratch, part, header); !failed.ok()) {
      return failed;
    }
  }
  part.out.write_line(row);
  ++part.rows;
  part.bytes += bytes;
  return success();
}

// Splits the rows of the relation file into `parts` by the hash of their key.
result split_relation(scratch_files& scratch, const std::string& relation_file,
                      const join_keys& keys, std::uint64_t chunk_memory,
                      std::vector<relation_part>& parts, const step_watch& tell) {
  const std::uint64_t size = scratch_size(scratch, relation_file);
  std::uint64_t batches = 0;
  line_reader in;
  if (result failed = open_scratch(scratch, relation_file, in); !failed.ok()) {
    return failed;
  }
  std::string_view line;
  in.read(line);
  const std::string header(line);
  std::vector<std::string_view> lines, fields;
  row_key key;
  bool ended = false;
  while (!ended && in.read_batch(lines, kLineBatch)) {
    if (tell && ++batches % kTellBatches == 0) {
      tell(pass_step::splitting, in.consumed(), size);
    }
    for (std::string_view row : lines) {
      if (row.empty()) {
        ended = true;
        break;
      }
      relation_key(keys, row, fields, key);
      relation_part& part = parts[partition_of(key_hash(key), parts.size())];
      if (result failed = add_relation_row(scratch, part, row, header, chunk_memory);
          !failed.ok()) {
        return failed;
      }
    }
  }
  for (relation_part& part : parts) {
    if (result failed = end_chunks(part); !failed.ok()) {
      return failed;
    }
  }
  return in.status();
}

// The working rows of one partition: one spill file of tagged rows, in order.
struct working_part {
  std::string name;
  line_writer out;
  std::uint64_t rows = 0;
};

// Splits the working rows into `parts` by the hash of their key, each tagged
// with its position among the working rows taken. Touches no record of the
// run's files, so that it can run beside split_relation.
result split_working(working_rows& rows, const join_keys& keys, std::vector<working_part>& parts) {
  std::uint64_t position = 0;
  std::vector<std::string_view> fields;
  row_key key;
  while (rows.next()) {
    for (std::string_view row : rows.rows()) {
      working_key(keys, row, fields, key);
      working_part& part = parts[partition_of(key_hash(key), parts.size())];
      part.out.write_line(tag_of(position++).view(), row);
      ++part.rows;
    }
  }
  if (result failed = rows.status(); !failed.ok()) {
    return failed;
  }
  for (working_part& part : parts) {
    if (result failed = part.out.close(); !failed.ok()) {
      return failed;
    }
  }
  return success();
}

// One chunk of a partition's relation rows to join with the partition's
// working rows, and the spill file its tagged joined rows go to.
struct chunk_task {
  std::size_t part = 0;
  std::string relation;  // the partition's spill file, where the chunk lies
  chunk_range chunk;
  std::string joined;
  line_writer out;
  result outcome = success();
};

// Reads tagged working rows from `in` a batch at a time into `lines`, the
// rows themselves into `rows`; returns false when none is left, and sets
// `failed` when a line has no tag.
bool next_tagged(line_reader& in, const std::string& name, std::vector<std::string_view>& lines,
                 std::vector<std::string_view>& rows, result& failed) {
  if (!in.read_batch(lines, kLineBatch)) {
    return false;
  }
  if (!lines.empty() && lines.back().empty()) {
    lines.pop_back();  // what the read that met the end of the file found
  }
  rows.resize(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::uint64_t position = 0;
    if (!read_tag(lines[i], position, rows[i])) {
      failed = spill_changed(name);
      return false;
    }
  }
  return !lines.empty();
}

// Joins the task's chunk, indexed in `index`, with the working rows in spill
// file `working_file` and writes the joined rows, tagged as their working
// rows are, to the task's open spill file, which it closes. Touches no record
// of the run's files.
result join_chunk(const scratch_files& scratch, const join_keys& keys,
                  const std::string& working_file, relation_index& index, chunk_task& task) {
  side_worker alone(1);  // a chunk is joined on one thread, beside the other chunk
  const relation_block block{task.relation, task.chunk.offset, task.chunk.bytes};
  if (result failed = index.build(scratch, block, keys.relation_key_cols, UINT64_MAX, alone).status;
      !failed.ok()) {
    return failed;
  }
  line_reader in;
  if (result failed = open_scratch(scratch, working_file, in); !failed.ok()) {
    return failed;
  }
  std::vector<std::string_view> lines, rows, fields;
  std::vector<row_key> row_keys;
  std::string suffix;
  result untagged = success();
  while (next_tagged(in, working_file, lines, rows, untagged)) {
    row_keys.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      working_key(keys, rows[i], fields, row_keys[i]);
    }
    index.visit_matches(row_keys, [&](std::size_t i, std::string_view relation_row) {
      unshared_suffix(keys, relation_row, fields, suffix);
      task.out.write_line(lines[i], suffix);
    });
  }
  if (!untagged.ok()) {
    return untagged;
  }
  if (result failed = in.status(); !failed.ok()) {
    return failed;
  }
  return task.out.close();
}

// The tasks of a pass: each chunk of each partition that has working rows,
// partition by partition, chunks in order.
std::vector<std::unique_ptr<chunk_task>> chunk_tasks(const std::vector<relation_part>& relation,
                                                     const std::vector<working_part>& working) {
  std::vector<std::unique_ptr<chunk_task>> tasks;
  for (std::size_t p = 0; p < relation.size(); ++p) {
    if (working[p].rows == 0) {
      continue;
    }
    for (std::size_t k = 0; k < relation[p].chunks.size(); ++k) {
      tasks.push_back(std::make_unique<chunk_task>());
      tasks.back()->part = p;
      tasks.back()->relation = relation[p].name;
      tasks.back()->chunk = range_of_chunk(relation[p], k);
    }
  }
  return tasks;
}

// Removes the spill files of a partition that is done with, those it has
// still.
void remove_part(scratch_files& scratch, const relation_part& relation,
                 const working_part& working) {
  for (const std::string* name : {&relation.name, &working.name}) {
    if (!name->empty() && made_by_run(scratch, *name)) {
      remove_now(scratch, *name);
    }
  }
}

// Adds the joined spill file of a finished task to `joined`, merging the
// files that then wait there as merge_due says. Before such a merge, empties
// `indexes`, so that the merge's buffers take the memory their indexes took.
result add_joined(scratch_files& scratch, tagged_runs& joined, std::string file,
                  std::span<std::optional<relation_index>> indexes) {
  add_run(joined, std::move(file));
  if (!merge_due(joined)) {
    return success();
  }
  for (std::optional<relation_index>& index : indexes) {
    index.reset();
  }
  return merge_due_runs(scratch, joined);
}

// Runs the tasks, two at a time on `worker` (on `threads` threads), and adds
// their spill files to `joined` in task order. Removes the spill files of
// each partition once its last task is done, the others' at the end.
result join_chunks(scratch_files& scratch, const join_keys& keys, side_worker& worker, int threads,
                   const std::vector<relation_part>& relation,
                   const std::vector<working_part>& working, tagged_runs& joined,
                   std::uint64_t& joined_rows, const step_watch& tell) {
  std::vector<std::unique_ptr<chunk_task>> tasks = chunk_tasks(relation, working);
  // One index for each thread, built again for each task; on one thread a
  // single one, so that the memory it keeps is only ever held once.
  std::optional<relation_index> lanes[2];
  const std::size_t step = 2;
  for (std::size_t t = 0; t < tasks.size(); t += step) {
    std::size_t n = std::min(step, tasks.size() - t);
    for (std::size_t k = t; k < t + n; ++k) {
      if (result failed = create_spill(scratch, tasks[k]->out, tasks[k]->joined); !failed.ok()) {
        return failed;
      }
    }
    for (std::size_t lane = 0; lane < std::size(lanes); ++lane) {
      if (!lanes[lane] && (lane == 0 || threads > 1)) {
        lanes[lane].emplace();
      }
    }
    relation_index& beside = threads > 1 ? *lanes[1] : *lanes[0];
    auto run = [&](std::size_t k, relation_index& index) {
      tasks[k]->outcome = join_chunk(scratch, keys, working[tasks[k]->part].name, index, *tasks[k]);
    };
    worker.run([&] { run(t, *lanes[0]); },
               [&] {
                 if (n > 1) {
                   run(t + 1, beside);
                 }
               },
               [&] {
                 if (tell) {
                   tell(pass_step::joining_parts, t, tasks.size());
                 }
               });
    for (std::size_t k = t; k < t + n; ++k) {
      if (!tasks[k]->outcome.ok()) {
        return tasks[k]->outcome;
      }
    }
    for (std::size_t k = t; k < t + n; ++k) {
      joined_rows += tasks[k]->out.lines();
      std::size_t p = tasks[k]->part;
      if (k + 1 == tasks.size() || tasks[k + 1]->part != p) {
        remove_part(scratch, relation[p], working[p]);
      }
      if (result failed = add_joined(scratch, joined, tasks[k]->joined, lanes); !failed.ok()) {
        return failed;
      }
    }
    if (tell) {
      tell(pass_step::joining_parts, t + n, tasks.size());
    }
  }
  for (std::size_t p = 0; p < relation.size(); ++p) {
    remove_part(scratch, relation[p], working[p]);
  }
  return success();
}

// A partition whose relation rows fill more chunks than kSkewChunks holds
// far more than its share: the hash did not spread its keys. Joining each
// chunk with all its working rows would then cost chunks times rows, so it
// is split again by the keys themselves, into up to kRanges ranges of keys
// chosen from kSampleKeys keys sampled from its relation rows.
constexpr std::size_t kSkewChunks = 2;
constexpr std::size_t kRanges = 16;
constexpr std::size_t kSampleKeys = 1024;

// Returns how two keys compare (negative, 0 or positive), field by field.
int compare_keys(const row_key& a, const row_key& b) {
  for (std::size_t j = 0; j < a.size() && j < b.size(); ++j) {
    if (int c = a[j].compare(b[j]); c != 0) {
      return c;
    }
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// A key that owns its fields.
using owned_key = std::vector<std::string>;

row_key view_of(const owned_key& key) {
  return row_key(key.begin(), key.end());
}

// What a reading of a skewed partition's relation rows found: its header
// line, a sample of its keys, and whether all rows have one key.
struct part_sample {
  std::string header;
  std::vector<owned_key> keys;
  owned_key first, other;  // the first row's key; a key unlike it, if any
  bool one_key = true;
};

// Calls `each(row)` for each row of the partition's chunks, in order; sets
// `header` to their header line.
template <class Each>
result each_relation_row(const scratch_files& scratch, const relation_part& part,
                         std::string& header, const Each& each) {
  if (part.chunks.empty()) {
    return success();
  }
  line_reader in;
  if (result failed = open_scratch(scratch, part.name, in); !failed.ok()) {
    return failed;
  }
  std::vector<std::string_view> lines;
  for (std::size_t k = 0; k < part.chunks.size(); ++k) {
    std::string_view line;
    if (in.seek(range_of_chunk(part, k).offset) && in.read(line)) {
      header.assign(line);
    }
    // The chunk's rows end at its empty line.
    bool ended = false;
    while (!ended && in.read_batch(lines, kLineBatch)) {
      for (std::string_view row : lines) {
        if (row.empty()) {
          ended = true;
          break;
        }
        if (result failed = each(row); !failed.ok()) {
          return failed;
        }
      }
    }
    if (result failed = in.status(); !failed.ok()) {
      return failed;
    }
  }
  return success();
}

// Reads the relation rows of a skewed partition into `sample`.
result sample_part(const scratch_files& scratch, const join_keys& keys,
                   const relation_part& relation, part_sample& sample) {
  std::mt19937_64 rng(kSampleKeys);
  std::vector<std::string_view> fields;
  row_key key;
  std::uint64_t seen = 0;
  return each_relation_row(scratch, relation, sample.header, [&](std::string_view row) {
    relation_key(keys, row, fields, key);
    if (seen == 0) {
      sample.first.assign(key.begin(), key.end());
    } else if (sample.one_key && compare_keys(key, view_of(sample.first)) != 0) {
      sample.one_key = false;
      sample.other.assign(key.begin(), key.end());
    }
    // A reservoir: each row's key is kept with the same chance.
    ++seen;
    if (sample.keys.size() < kSampleKeys) {
      sample.keys.emplace_back(key.begin(), key.end());
    } else if (std::uint64_t r = rng() % seen; r < kSampleKeys) {
      sample.keys[r].assign(key.begin(), key.end());
    }
    return success();
  });
}

// Returns the keys that bound the ranges a skewed partition is split into:
// range r holds the keys from bounds[r - 1] on, below bounds[r]. At least
// one bound, so that some key goes to a range of its own.
std::vector<owned_key> range_bounds(part_sample& sample) {
  auto less = [](const owned_key& a, const owned_key& b) {
    return compare_keys(view_of(a), view_of(b)) < 0;
  };
  std::vector<owned_key>& keys = sample.keys;
  keys.push_back(sample.other);  // the sample may hold the first key alone
  std::sort(keys.begin(), keys.end(), less);
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<owned_key> bounds;
  std::size_t ranges = std::min(kRanges, keys.size());
  for (std::size_t r = 1; r < ranges; ++r) {
    bounds.push_back(keys[r * keys.size() / ranges]);
  }
  return bounds;
}

// Returns the range of `key` among `bounds` (see range_bounds).
std::size_t range_of(const std::vector<owned_key>& bounds, const row_key& key) {
  auto above = std::upper_bound(
      bounds.begin(), bounds.end(), key,
      [](const row_key& k, const owned_key& bound) { return compare_keys(k, view_of(bound)) < 0; });
  return static_cast<std::size_t>(above - bounds.begin());
}

// Joins each chunk of `relation` with the working rows in spill file
// `working_file`, on this thread, adding the joined spill files to `joined`
// in chunk order and their rows to `joined_rows`.
result join_each_chunk(scratch_files& scratch, const join_keys& keys, const relation_part& relation,
                       const std::string& working_file, tagged_runs& joined,
                       std::uint64_t& joined_rows) {
  std::optional<relation_index> index[1];
  for (std::size_t k = 0; k < relation.chunks.size(); ++k) {
    chunk_task task;
    task.relation = relation.name;
    task.chunk = range_of_chunk(relation, k);
    if (result failed = create_spill(scratch, task.out, task.joined); !failed.ok()) {
      return failed;
    }
    if (!index[0]) {
      index[0].emplace();
    }
    if (result failed = join_chunk(scratch, keys, working_file, *index[0], task); !failed.ok()) {
      return failed;
    }
    joined_rows += task.out.lines();
    if (result failed = add_joined(scratch, joined, task.joined, index); !failed.ok()) {
      return failed;
    }
  }
  return success();
}

// Copies the tagged working rows of spill file `from` to the open spill
// files of `to` (see range_of), or only those whose key is `only` when
// `to` has one file.
result split_working_part(const scratch_files& scratch, const join_keys& keys,
                          const std::string& from, const std::vector<owned_key>& bounds,
                          const owned_key& only, std::vector<working_part>& to) {
  line_reader in;
  if (result failed = open_scratch(scratch, from, in); !failed.ok()) {
    return failed;
  }
  std::vector<std::string_view> lines, rows, fields;
  row_key key;
  result untagged = success();
  while (next_tagged(in, from, lines, rows, untagged)) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      working_key(keys, rows[i], fields, key);
      if (to.size() == 1 && compare_keys(key, view_of(only)) != 0) {
        continue;  // a key the relation rows lack: no row joins it
      }
      working_part& part = to[to.size() == 1 ? 0 : range_of(bounds, key)];
      part.out.write_line(lines[i]);
      ++part.rows;
    }
  }
  if (!untagged.ok()) {
    return untagged;
  }
  if (result failed = in.status(); !failed.ok()) {
    return failed;
  }
  for (working_part& part : to) {
    if (result failed = part.out.close(); !failed.ok()) {
      return failed;
    }
  }
  return success();
}

// Removes the spill files of the parts of a split skewed partition.
void remove_parts(scratch_files& scratch, const std::vector<relation_part>& relation,
                  const std::vector<working_part>& working) {
  for (std::size_t r = 0; r < relation.size(); ++r) {
    remove_part(scratch, relation[r], working[r]);
  }
}

// Joins a partition whose relation rows fill many chunks: when they all
// have one key, each chunk with only the working rows of that key (every
// pair then makes a joined row); else split by ranges of keys, each range
// joined the same way, down to ranges of few chunks. Appends the joined
// spill files to `joined`: each working row's matches lie in one range,
// in chunk order. Leaves the partition's own spill files in place.
result join_skewed(scratch_files& scratch, const join_keys& keys, std::uint64_t chunk_memory,
                   const relation_part& relation, const working_part& working, tagged_runs& joined,
                   std::uint64_t& joined_rows) {
  part_sample sample;
  if (result failed = sample_part(scratch, keys, relation, sample); !failed.ok()) {
    return failed;
  }
  std::vector<owned_key> bounds;
  if (!sample.one_key) {
    bounds = range_bounds(sample);
  }
  std::size_t ranges = bounds.size() + 1;
  std::vector<relation_part> parts(ranges);
  std::vector<working_part> works(ranges);
  result outcome = [&] {
    for (working_part& part : works) {
      if (result failed = create_spill(scratch, part.out, part.name); !failed.ok()) {
        return failed;
      }
    }
    if (result failed =
            split_working_part(scratch, keys, working.name, bounds, sample.first, works);
        !failed.ok()) {
      return failed;
    }
    if (sample.one_key) {
      return join_each_chunk(scratch, keys, relation, works[0].name, joined, joined_rows);
    }
    std::vector<std::string_view> fields;
    row_key key;
    std::string header;
    result split = each_relation_row(scratch, relation, header, [&](std::string_view row) {
      relation_key(keys, row, fields, key);
      return add_relation_row(scratch, parts[range_of(bounds, key)], row, sample.header,
                              chunk_memory);
    });
    if (!split.ok()) {
      return split;
    }
    for (std::size_t r = 0; r < ranges; ++r) {
      if (result failed = end_chunks(parts[r]); !failed.ok()) {
        return failed;
      }
      if (works[r].rows == 0) {
        continue;
      }
      result done =
          parts[r].chunks.size() > kSkewChunks
              ? join_skewed(scratch, keys, chunk_memory, parts[r], works[r], joined, joined_rows)
              : join_each_chunk(scratch, keys, parts[r], works[r].name, joined, joined_rows);
      if (!done.ok()) {
        return done;
      }
    }
    return success();
  }();
  if (outcome.ok()) {
    remove_parts(scratch, parts, works);
  }
  return outcome;
}

// Joins each partition whose relation rows fill more than kSkewChunks
// chunks by join_skewed, appending to `joined`, and then removes its
// chunks, leaving it none for join_chunks.
result join_skewed_parts(scratch_files& scratch, const join_keys& keys, std::uint64_t chunk_memory,
                         std::vector<relation_part>& relation,
                         const std::vector<working_part>& working, tagged_runs& joined,
                         std::uint64_t& joined_rows) {
  for (std::size_t p = 0; p < relation.size(); ++p) {
    if (relation[p].chunks.size() <= kSkewChunks || working[p].rows == 0) {
      continue;
    }
    if (result failed =
            join_skewed(scratch, keys, chunk_memory, relation[p], working[p], joined, joined_rows);
        !failed.ok()) {
      return failed;
    }
    remove_part(scratch, relation[p], working[p]);
    relation[p].chunks.clear();
  }
  return success();
}

}  // namespace

result join_in_parts(const std::string& relation_file, const join_keys& keys, working_rows& rows,
                     scratch_files& scratch, const join_limits& limits, line_writer& out,
                     const step_watch& tell) {
  int threads = std::clamp(limits.threads, 1, 2);
  const spill_plan plan =
      plan_spill(scratch_size(scratch, relation_file), limits.memory, limits.part_index, threads);
  const std::uint64_t chunk_memory = plan.chunk_memory;
  std::vector<relation_part> relation(plan.partitions);
  std::vector<working_part> working(plan.partitions);
  for (relation_part& part : relation) {
    part.out.set_buffer_size(plan.split_buffer);
  }
  for (working_part& part : working) {
    part.out.set_buffer_size(plan.split_buffer);
    if (result failed = create_spill(scratch, part.out, part.name); !failed.ok()) {
      return failed;
    }
  }
  side_worker worker(threads);
  result relation_split = success();
  result working_split = success();
  // Once the relation is split, the split of the working rows is waited for.
  const std::uint64_t relation_size = scratch_size(scratch, relation_file);
  worker.run(
      [&] {
        relation_split = split_relation(scratch, relation_file, keys, chunk_memory, relation, tell);
      },
      [&] { working_split = split_working(rows, keys, working); },
      [&] {
        if (tell) {
          tell(pass_step::splitting, relation_size, relation_size);
        }
      });
  if (!relation_split.ok()) {
    return relation_split;
  }
  if (!working_split.ok()) {
    return working_split;
  }
  tagged_runs joined;
  joined.fan_in = merge_fan_in(plan.merge_memory);
  joined.memory = plan.merge_memory;
  std::uint64_t joined_rows = 0;
  if (tell) {
    tell(pass_step::joining_parts, 0, 0);
  }
  if (result failed =
          join_skewed_parts(scratch, keys, chunk_memory, relation, working, joined, joined_rows);
      !failed.ok()) {
    return failed;
  }
  if (result failed =
          join_chunks(scratch, keys, worker, threads, relation, working, joined, joined_rows, tell);
      !failed.ok()) {
    return failed;
  }
  merge_watch merging;
  if (tell) {
    merging = [&](std::uint64_t moved, std::uint64_t levels) {
      tell(pass_step::merging, moved, joined_rows * levels);
    };
    merging(0, 1);
  }
  if (result failed =
          merge_tagged(scratch, std::move(joined.files), out, merging, plan.merge_memory);
      !failed.ok()) {
    return failed;
  }
  if (tell) {
    merging(joined_rows, 1);
  }
  return success();
}
