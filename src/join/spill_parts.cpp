#include "join/spill_parts.h"

#include <algorithm>
#include <array>
#include <span>

#include "formats/row.h"
#include "formats/tagged_row.h"
#include "join/batch_sizes.h"
#include "join/block_rows.h"
#include "join/changed.h"
#include "join/natural_batch.h"
#include "join/partitions.h"
#include "platform/side_thread.h"

namespace {

// Writes the header line of a chunk of `part` that starts here.
void begin_chunk(relation_part& part, const std::string& header) {
  part.chunks.push_back(part.out.written());
  part.out.write_line(header);
  part.rows = 0;
  part.bytes = 0;
}

// Ends the partition's chunk being written, if any, and starts the next;
// makes the partition's spill file for its first.
result start_chunk(scratch_files& scratch, relation_part& part, const std::string& header) {
  if (part.out.is_open()) {
    part.out.write_line("");
  } else if (result failed = create_spill(scratch, part.out, part.name); !failed.ok()) {
    return failed;
  }
  begin_chunk(part, header);
  return success();
}

// Where the joined rows of a chunk task reach each of its cuts (see
// chunk_task): noted once for each, as the first row of it or after is
// written, or at the end.
struct cut_marks {
  explicit cut_marks(chunk_task& task) {
    for (std::uint64_t cut : task.cuts) {
      cuts.push_back(tag_of(cut, task.tag_width));
    }
    task.slice_bytes.assign(task.cuts.size() + 1, 0);
  }

  // Returns how many of `tags`, in order, stand before the next cut: all
  // of them once every cut is reached.
  std::size_t rows_before(std::span<const std::string_view> tags) const {
    if (next == cuts.size()) {
      return tags.size();
    }
    auto before = [&](std::string_view tag) { return tag < cuts[next].view(); };
    return static_cast<std::size_t>(std::partition_point(tags.begin(), tags.end(), before) -
                                    tags.begin());
  }

  // Adds `bytes` to what the merge writes for the rows before the next cut.
  void add(chunk_task& task, std::uint64_t bytes) const { task.slice_bytes[next] += bytes; }

  // Notes that the rows written from now on stand at the next cut or after.
  void reached(chunk_task& task) {
    task.at_cuts.push_back(task.out.written());
    ++next;
  }

  // Notes that the rows written from now on stand after every cut.
  void reached_all(chunk_task& task) {
    while (next < cuts.size()) {
      reached(task);
    }
  }

  std::vector<row_tag> cuts;
  std::size_t next = 0;
};

}  // namespace

join_keys key_row_keys(const join_keys& keys) {
  join_keys key_rows = keys;
  for (std::size_t j = 0; j < key_rows.result_key_cols.size(); ++j) {
    key_rows.result_key_cols[j] = static_cast<int>(j + 1);
  }
  key_rows.result_key_width = key_rows.result_key_cols.size();
  return key_rows;
}

result end_chunks(relation_part& part) {
  if (!part.out.is_open()) {
    return success();
  }
  part.out.write_line("");
  // The last chunk has no successor to bound it, so this must include the closing empty line. With
  // chunks at 0 and 700 and an end of 1000, range_of_chunk gives the second one offset 700 and 300
  // bytes.
  part.end = part.out.written();
  return part.out.close();
}

namespace {

// Returns whether relation row `row`, of `bytes` bytes with its line feed,
// starts a new chunk of `part` (see add_relation_row).
bool starts_chunk(const relation_part& part, std::uint64_t bytes, std::uint64_t memory) {
  return !part.out.is_open() ||
         (part.rows > 0 &&
          (index_bytes(part.rows + 1, part.bytes + bytes) > memory || part.rows + 1 >= UINT32_MAX));
}

// Writes `row` to the chunk of `part` being written, as add_relation_row
// does once the chunk it goes to is started.
void put_relation_row(relation_part& part, std::string_view row, std::uint64_t bytes) {
  part.out.write_line(row);
  ++part.rows;
  part.bytes += bytes;
}

}  // namespace

result open_chunks(scratch_files& scratch, relation_part& part, const std::string& header) {
  return part.out.is_open() ? success() : start_chunk(scratch, part, header);
}

bool add_open_row(relation_part& part, std::string_view row, const std::string& header,
                  std::uint64_t memory) {
  const std::uint64_t bytes = row.size() + 1;
  if (starts_chunk(part, bytes, memory)) {
    part.out.write_line("");
    begin_chunk(part, header);
  }
  put_relation_row(part, row, bytes);
  return !part.out.failed();
}

result add_relation_row(scratch_files& scratch, relation_part& part, std::string_view row,
                        const std::string& header, std::uint64_t memory) {
  const std::uint64_t bytes = row.size() + 1;
  if (starts_chunk(part, bytes, memory)) {
    if (result failed = start_chunk(scratch, part, header); !failed.ok()) {
      return failed;
    }
  }
  put_relation_row(part, row, bytes);
  return part.out.status();
}

result close_parts(std::vector<working_part>& parts) {
  for (working_part& part : parts) {
    if (result failed = part.out.close(); !failed.ok()) {
      return failed;
    }
  }
  return success();
}

bool next_tagged(line_reader& in, const std::string& name, std::size_t width, tagged_batch& batch,
                 result& failed) {
  // A spill file of tagged rows has no empty line but the one that the
  // read meeting its end yields.
  bool ended = false;
  if (!read_block_batch(in, batch.lines, kLineBatch, ended)) {
    return false;
  }
  batch.rows.resize(batch.lines.size());
  batch.bytes.resize(batch.lines.size());
  for (std::size_t i = 0; i < batch.lines.size(); ++i) {
    std::uint64_t position = 0;
    std::string_view rest;
    if (!read_tag(batch.lines[i], width, position, rest) ||
        !read_tag(rest, width, batch.bytes[i], batch.rows[i])) {
      failed = spill_changed(name);
      return false;
    }
  }
  return !batch.lines.empty();
}

namespace {

// Sets task.opened when it goes, unless it was set before.
struct opened_mark {
  chunk_task& task;
  ~opened_mark() { task.opened.store(true, std::memory_order_release); }
};

// The bytes of the working rows of the joined rows of a part of a batch,
// counted as their matches are visited: the part starts at row `from` of
// `batch`, and `visit` is the writer's.
struct row_bytes_count {
  const tagged_batch& batch;
  std::size_t from = 0;
  std::uint64_t bytes = 0;
  const match_visitor* visit = nullptr;
};

// Builds `index` of the task's chunk and opens spill file `working_file`
// into `in`, then sets task.opened, as join_chunk does.
result open_chunk(const scratch_files& scratch, const join_keys& keys,
                  const std::string& working_file, relation_index& index, chunk_task& task,
                  line_reader& in) {
  side_worker alone(1);  // a chunk is joined on one thread, beside the other chunks
  opened_mark opened{task};
  const relation_block block{task.relation, task.chunk.offset, task.chunk.bytes};
  if (result failed = index.build(scratch, block, keys.relation_key_cols, UINT64_MAX, alone).status;
      !failed.ok()) {
    return failed;
  }
  // Read, not mapped: other chunks are joined at the same time, and each
  // unmapping of a window that moves along the file would make the system
  // stop those threads to forget the window too.
  return open_scratch(scratch, working_file, in);
}

}  // namespace

result join_chunk(const scratch_files& scratch, const join_keys& keys,
                  const std::string& working_file, relation_index& index, chunk_task& task) {
  line_reader in;
  if (result failed = open_chunk(scratch, keys, working_file, index, task, in); !failed.ok()) {
    return failed;
  }
  tagged_batch batch;
  row_bytes_count count{batch};
  const match_finder find = [&](std::size_t first, std::span<const row_key> row_keys,
                                const match_visitor& visit, std::vector<std::string_view>&) {
    count.visit = &visit;
    index.visit_matches(row_keys, [&count, first](std::size_t i, std::string_view row) {
      count.bytes += count.batch.bytes[count.from + first + i];
      (*count.visit)(i, row);
    });
  };
  batch_room room;
  result untagged = success();
  cut_marks mark(task);
  while (!task.out.failed() && next_tagged(in, working_file, task.tag_width, batch, untagged)) {
    // Each joined row is its working row's tag and the unshared fields of
    // its match: the working row itself is read again where it lies when
    // the joined rows are merged, in its place of the joined row's tag.
    for (std::string_view& line : batch.lines) {
      line = line.substr(0, task.tag_width);
    }
    const std::span<const std::string_view> heads(batch.lines), tagged(batch.rows);
    for (std::size_t done = 0; done < heads.size();) {
      const std::size_t n = mark.rows_before(heads.subspan(done));
      if (n > 0) {
        const std::uint64_t bytes = task.out.written(), rows = task.out.lines();
        count.from = done;
        count.bytes = 0;
        write_batch({keys, tagged.subspan(done, n), heads.subspan(done, n), find}, room, task.out);
        mark.add(task, task.out.written() - bytes + count.bytes -
                           (task.out.lines() - rows) * task.tag_width);
        done += n;
      }
      if (done < heads.size()) {
        mark.reached(task);
      }
    }
  }
  mark.reached_all(task);
  if (!untagged.ok()) {
    return untagged;
  }
  if (result failed = in.status(); !failed.ok()) {
    return failed;
  }
  return task.out.close();
}

void remove_part(scratch_files& scratch, const relation_part& relation,
                 const working_part& working) {
  for (const std::string* name : {&relation.name, &working.name}) {
    // An empty name means no file was made. The names stay set after removal, and join_chunks
    // calls this again for every partition at its end, so the second test skips files already
    // gone.
    if (!name->empty() && made_by_run(scratch, *name)) {
      remove_now(scratch, *name);
    }
  }
}

result add_joined(scratch_files& scratch, tagged_runs& joined, const chunk_task& task,
                  std::span<std::optional<relation_index>> indexes) {
  add_run(joined, {task.joined, task.out.lines(), task.part, task.at_cuts, task.slice_bytes});
  if (!merge_due(joined)) {
    return success();
  }
  for (std::optional<relation_index>& index : indexes) {
    index.reset();
  }
  return merge_due_runs(scratch, joined);
}

result join_each_chunk(parts_pass& parts, const relation_part& relation,
                       const std::string& working_file) {
  scratch_files& scratch = parts.scratch;
  std::optional<relation_index> index[1];
  for (std::size_t k = 0; k < relation.chunks.size(); ++k) {
    chunk_task task;
    task.part = parts.part;
    task.tag_width = parts.joined.tag_width;
    task.cuts = parts.joined.cuts;
    task.relation = relation.name;
    task.chunk = range_of_chunk(relation, k);
    if (result failed = create_spill(scratch, task.out, task.joined); !failed.ok()) {
      return failed;
    }
    if (!index[0]) {
      index[0].emplace();
    }
    if (result failed = join_chunk(scratch, parts.keys, working_file, *index[0], task);
        !failed.ok()) {
      return failed;
    }
    if (result failed = add_joined(scratch, parts.joined, task, index); !failed.ok()) {
      return failed;
    }
  }
  return success();
}
