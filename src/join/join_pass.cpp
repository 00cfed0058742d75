#include "join/join_pass.h"

#include <algorithm>
#include <span>

#include "formats/row.h"
#include "formats/scratch_names.h"
#include "io/line_buffer.h"
#include "io/line_reader.h"
#include "io/line_writer.h"
#include "join/join_keys.h"
#include "join/partitioned_join.h"
#include "join/relation_index.h"
#include "join/relation_rows.h"
#include "join/shared_columns.h"
#include "join/spill_join.h"
#include "join/working_rows.h"
#include "platform/side_thread.h"

namespace {

// How many working rows are read at a time; a natural join shares batches of
// at least kShareBatch rows with a second thread, and reads up to kJoinBatch
// rows, kReadAhead bytes, at a time.
constexpr std::size_t kBatch = 64;
constexpr std::size_t kShareBatch = 1024;
constexpr std::size_t kJoinBatch = 16384;
constexpr std::size_t kReadAhead = 1 << 20;

// How a pass finds the relation rows that a working row joins with.
enum class strategy {
  no_rows,              // no relation file: no working row gains a row
  cross_product,        // no shared column: every relation row, appended whole
  streamed_cross,       // the same, the relation read from its file for each working row
  natural_join,         // the rows that agree on every shared column, by key
  natural_partitioned,  // the same, the relation indexed as partitions held in memory
  natural_in_parts      // the same, joined a part at a time through spill files
};

// What a pass knows once both header lines are read, and the relation's
// rows in the form its strategy reads them.
struct pass_setup {
  int n_result = 0;
  int n_relation = 0;
  kozos_list shared;
  int n_shared = 0;
  strategy how = strategy::no_rows;
  std::string relation_file;
  relation_rows rows;    // the relation for the cross product
  relation_index index;  // the relation for the natural join, by key
  join_keys keys;
  side_worker worker;  // the second thread a natural join shares its batches with

  explicit pass_setup(int threads) : worker(threads) {}
};

// Returns the highest of `cols`, 0 when there is none.
std::size_t highest(const std::vector<int>& cols) {
  return cols.empty() ? 0 : static_cast<std::size_t>(*std::max_element(cols.begin(), cols.end()));
}

// Chooses how the cross product finds the relation's rows: held in memory
// when they fit (a row's bytes and an 8-byte start, rows being at least 2
// bytes with their line feed), else read from the file for each working row.
result choose_cross(pass_setup& setup, const scratch_files& scratch, const join_limits& limits) {
  std::uint64_t size = scratch_size(scratch, setup.relation_file);
  if (size > limits.memory / 5) {
    setup.how = strategy::streamed_cross;
    return success();
  }
  setup.how = strategy::cross_product;
  return load_relation(scratch, setup.relation_file, setup.rows);
}

// Chooses how the relation's rows are found and reads them: all in file
// order for the cross product, indexed on the shared columns otherwise. An
// index that would not fit in memory or be too large to be fast is built
// as partitions when the pass comes to it (or, should those not fit either,
// the relation is joined in parts).
result choose_strategy(pass_setup& setup, const scratch_files& scratch, const join_limits& limits) {
  if (setup.n_shared == 0) {
    return choose_cross(setup, scratch, limits);
  }
  join_keys& keys = setup.keys;
  for (int j = 1; j <= setup.n_shared; ++j) {
    keys.result_key_cols.push_back(setup.shared[j].result_col);
    keys.relation_key_cols.push_back(setup.shared[j].relation_col);
  }
  keys.result_width = highest(keys.result_key_cols);
  keys.unshared = unshared_columns(setup.n_relation, setup.shared, setup.n_shared);
  keys.relation_width = highest(keys.unshared);
  setup.how = strategy::natural_partitioned;
  std::uint64_t whole = std::min(limits.memory, limits.whole_index);
  if (scratch_size(scratch, setup.relation_file) > whole) {
    return success();  // the rows alone would not fit
  }
  bool fits = false;
  result built = setup.index.build(keys.relation_key_cols, whole, setup.worker, fits);
  if (fits) {
    setup.how = strategy::natural_join;
  }
  return built;
}

// Reads the relation's header line, finds the shared columns and readies
// the relation's rows. A relation file that this run did not make counts as
// a relation without header or rows: nothing of it is read.
result set_up(const std::string& relation_file, const scratch_files& scratch, pass_columns& cols,
              const join_limits& limits, pass_setup& setup) {
  bool have_relation = made_by_run(scratch, relation_file);
  if (have_relation) {
    std::string header;
    if (result failed = setup.index.read_header(scratch, relation_file, header); !failed.ok()) {
      return failed;
    }
    setup.n_relation = read_columns(header, cols.relation_columns);
  }
  setup.n_shared = find_shared(cols.result_columns, setup.n_result, cols.relation_columns,
                               setup.n_relation, setup.shared);
  setup.relation_file = relation_file;
  return have_relation ? choose_strategy(setup, scratch, limits) : success();
}

// Writes each of `rows` once with each relation row appended whole after ",".
void write_cross(const pass_setup& setup, const std::vector<std::string_view>& rows,
                 line_writer& out) {
  for (std::string_view row : rows) {
    for (std::size_t r = 0; r < row_count(setup.rows); ++r) {
      out.write_line(row, ",", row_at(setup.rows, r));
    }
  }
}

// Writes `row` once with each row of the relation file appended whole after
// ",", reading the file from its start.
result write_streamed_cross(const pass_setup& setup, const scratch_files& scratch,
                            std::string_view row, line_writer& out) {
  line_reader in;
  if (result failed = open_scratch(scratch, setup.relation_file, in); !failed.ok()) {
    return failed;
  }
  std::string_view line;
  in.read(line);  // the header
  std::vector<std::string_view> lines;
  while (in.read_batch(lines, 64)) {
    for (std::string_view relation_row : lines) {
      if (relation_row.empty()) {
        return in.status();
      }
      out.write_line(row, ",", relation_row);
    }
  }
  return in.status();
}

// Room that write_natural reuses from batch to batch.
struct natural_buffers {
  std::vector<row_key> keys;
  std::vector<std::string_view> fields;
  std::string suffix;
  line_buffer joined;  // for the half of a batch joined on the second thread
};

// Writes each of `rows`, in order, once with the unshared fields of each
// relation row that agrees with it on every shared column, in file order.
template <class Out>
void write_natural(const pass_setup& setup, std::span<const std::string_view> rows,
                   natural_buffers& room, Out& out) {
  room.keys.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    working_key(setup.keys, rows[i], room.fields, room.keys[i]);
  }
  setup.index.visit_matches(room.keys, [&](std::size_t i, std::string_view relation_row) {
    unshared_suffix(setup.keys, relation_row, room.fields, room.suffix);
    out.write_line(rows[i], room.suffix);
  });
}

// write_natural for a batch large enough to share: the first half on this
// thread, straight to `out`, the second half beside it into memory, written
// after the first.
void write_natural_shared(pass_setup& setup, std::span<const std::string_view> rows,
                          natural_buffers (&room)[2], line_writer& out) {
  if (rows.size() < kShareBatch) {
    write_natural(setup, rows, room[0], out);
    return;
  }
  std::size_t half = rows.size() / 2;
  line_buffer& second = room[1].joined;
  second.clear();
  setup.worker.run([&] { write_natural(setup, rows.first(half), room[0], out); },
                   [&] { write_natural(setup, rows.subspan(half), room[1], second); });
  out.write_lines(second.text, second.lines);
}

// Writes the joined rows of one batch of working rows to `out`.
result write_batch(pass_setup& setup, const scratch_files& scratch,
                   const std::vector<std::string_view>& rows, natural_buffers (&room)[2],
                   line_writer& out) {
  switch (setup.how) {
    case strategy::cross_product:
      write_cross(setup, rows, out);
      break;
    case strategy::streamed_cross:
      for (std::string_view row : rows) {
        if (result failed = write_streamed_cross(setup, scratch, row, out); !failed.ok()) {
          return failed;
        }
      }
      break;
    case strategy::natural_join:
      write_natural_shared(setup, rows, room, out);
      break;
    case strategy::no_rows:
    case strategy::natural_partitioned:
    case strategy::natural_in_parts:
      break;
  }
  return success();
}

// The row loop: writes the joined rows of every working row to `out`.
result join_rows(line_reader& work, pass_setup& setup, scratch_files& scratch,
                 const join_limits& limits, line_writer& out, const pass_watch& watch) {
  bool by_key = setup.how == strategy::natural_join || setup.how == strategy::natural_partitioned;
  if (by_key) {
    work.read_ahead(kReadAhead);
  }
  working_rows batches(work, by_key ? kJoinBatch : kBatch);
  pass_counts counts;
  counts.cross = setup.how == strategy::cross_product || setup.how == strategy::streamed_cross;
  // The pass file's header line is written; the working result's is read.
  const std::uint64_t header = out.lines();
  auto count = [&] {
    counts.rows_read = batches.lines_read;
    counts.bytes_read = work.consumed();
    counts.rows_written = out.lines() - header;
    counts.bytes_written = out.written();
  };
  auto tell = [&] {
    if (watch) {
      count();
      watch(counts);
    }
  };
  // While the relation is split, the working rows are read on another
  // thread: the counts of what is read and written stay as they were.
  auto tell_step = [&](pass_step step, std::uint64_t done, std::uint64_t total) {
    if (watch) {
      if (step != pass_step::splitting) {
        count();
      }
      counts.step = step;
      counts.step_done = done;
      counts.step_total = total;
      watch(counts);
    }
  };
  if (setup.how == strategy::natural_partitioned) {
    tell();
    bool fits = false;
    result joined = join_partitioned(setup.relation_file, setup.keys, batches, scratch, limits,
                                     setup.worker, out, tell, fits);
    if (!joined.ok() || fits) {
      return joined;
    }
    setup.how = strategy::natural_in_parts;
  }
  if (setup.how == strategy::natural_in_parts) {
    tell();
    return join_in_parts(setup.relation_file, setup.keys, batches, scratch, limits, out, tell_step);
  }
  natural_buffers room[2];
  while (batches.next()) {
    tell();
    if (result failed = write_batch(setup, scratch, batches.rows, room, out); !failed.ok()) {
      return failed;
    }
  }
  return work.status();
}

}  // namespace

result join_pass(const std::string& relation_file, scratch_files& scratch, pass_columns& cols,
                 const join_limits& limits, const pass_watch& watch) {
  const std::string result_name(kResultFile);
  const std::string pass_name(kPassFile);

  line_reader work;
  if (result failed = open_scratch(scratch, result_name, work); !failed.ok()) {
    return failed;
  }
  std::string_view line;
  work.read(line);
  pass_setup setup(limits.threads);
  setup.n_result = read_columns(line, cols.result_columns);
  if (result failed = set_up(relation_file, scratch, cols, limits, setup); !failed.ok()) {
    return failed;
  }

  line_writer out;
  if (result failed = create_scratch(scratch, pass_name, out); !failed.ok()) {
    return failed;
  }
  out.write_line(fejresz(cols.result_columns, setup.n_result, cols.relation_columns,
                         setup.n_relation, setup.shared, setup.n_shared));
  if (result failed = join_rows(work, setup, scratch, limits, out, watch); !failed.ok()) {
    return failed;
  }
  work.close();

  // The empty line that ends the working result stops the next pass's rows.
  out.write_line("");
  if (result failed = out.close(); !failed.ok()) {
    return failed;
  }
  return move_scratch(scratch, pass_name, result_name);
}
