#include "join/partition_reading.h"

#include <string_view>

#include "io/line_reader.h"
#include "join/batch_sizes.h"
#include "join/block_rows.h"
#include "join/partitions.h"
#include "join/working_rows.h"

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

// Makes room in each of `parts` for its share of `bytes` bytes of a
// relation file, as many rows as rows like `first` would make, and a
// quarter more: room taken at once costs nothing until it is used, while
// growing the arrays row by row would have the system hand out fresh pages
// again and again.
void reserve_parts(std::uint64_t bytes, const std::vector<std::string_view>& first,
                   std::vector<part_rows>& parts) {
  std::uint64_t rows = rows_like(bytes, first);
  for (part_rows& part : parts) {
    part.text.reserve(share_with_room(bytes, parts.size()));
    part.marks.reserve(share_with_room(rows, parts.size()));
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
  while (read_block_batch(in, lines, kKeyBatch, half.ended)) {
    if (std::uint64_t size = 0; rows == 0 && in.size(size)) {
      reserve_parts(bytes_in(range, size), lines, half.parts);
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
      part.text.append(row.data(), row.size());
      part.text.push_back('\n');
      part.marks.push_back({static_cast<std::uint32_t>(row.size()), hash});
    }
  }
  half.ended = true;  // at the empty line that ends the rows, or the file's end
  return in.status();
}

// Makes room in each of `filed` for its share of the working rows in
// `bytes` bytes, as many as rows like `first` would make, and a quarter
// more (see reserve_parts).
void reserve_filed(std::uint64_t bytes, const std::vector<std::string_view>& first,
                   filed_keys& filed) {
  std::uint64_t rows = rows_like(bytes, first);
  for (large_array<std::uint64_t>& part : filed) {
    part.reserve(share_with_room(rows, filed.size()));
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

// How a pass joined as partitions reads its two files: in halves on two
// threads when large enough, and the memory each half may take. A quarter
// of the memory goes to the working rows, the rest to the relation.
struct read_plan {
  file_halves relation, working;
  std::uint64_t relation_share = 0;
  std::uint64_t working_share = 0;
};

// Sets `plan` for joining the pass's relation with its working rows within its limits.
result plan_reading(const engine_pass& pass, read_plan& plan) {
  const scratch_files& scratch = pass.scratch;
  const join_limits& limits = pass.limits;
  const std::uint64_t working_memory = partitioned_working_memory(limits.memory);
  const std::uint64_t relation_memory = limits.memory - working_memory;
  if (limits.threads >= 2) {
    if (result failed =
            split_in_halves(scratch, pass.relation.file, limits.split_read, plan.relation);
        !failed.ok()) {
      return failed;
    }
    if (result failed =
            split_in_halves(scratch, pass.working_file, limits.split_read, plan.working);
        !failed.ok()) {
      return failed;
    }
  }
  // Each half of a file read in halves takes half of the memory.
  plan.relation_share = plan.relation.split() ? relation_memory / 2 : relation_memory;
  plan.working_share = plan.working.split() ? working_memory / 2 : working_memory;
  return success();
}

// Reads the halves of both files into `sides`, `partitions` partitions
// each: the first thread reads the relation's first half and the working
// rows' second, the other thread the rest.
result read_halves(const engine_pass& pass, const read_plan& plan, std::size_t partitions,
                   read_sides& sides) {
  for (std::size_t h = 0; h < 2; ++h) {
    sides.relation[h].parts = std::vector<part_rows>(partitions);
    sides.working[h].filed = filed_keys(partitions);
  }
  result read[4] = {success(), success(), success(), success()};
  auto read_relation_half = [&](std::size_t h) {
    if (!plan.relation.half[h].none()) {
      read[h] = read_relation(pass.scratch, pass.relation.file, pass.keys, plan.relation_share,
                              plan.relation.half[h], sides.relation[h]);
    }
  };
  auto read_working_half = [&](std::size_t h) {
    if (!plan.working.half[h].none()) {
      read[2 + h] = read_working_keys(pass.scratch, pass.working_file, pass.keys,
                                      plan.working_share, plan.working.half[h], sides.working[h]);
    }
  };
  pass.worker.run(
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

fit_result read_partitions(const engine_pass& pass, std::size_t partitions, read_sides& sides) {
  read_plan plan;
  if (result failed = plan_reading(pass, plan); !failed.ok()) {
    return {failed};
  }
  if (result failed = read_halves(pass, plan, partitions, sides); !failed.ok()) {
    return {failed};
  }
  return {success(), join_seams(plan, sides) ? fit::done : fit::too_large};
}
