#include "join/join_pass.h"

#include <algorithm>
#include <span>

#include "formats/scratch_names.h"
#include "io/line_buffer.h"
#include "io/line_reader.h"
#include "io/line_writer.h"
#include "join/batch_sizes.h"
#include "join/join_keys.h"
#include "join/partitioned_join.h"
#include "join/relation_index.h"
#include "join/relation_rows.h"
#include "join/shared_columns.h"
#include "join/spill_join.h"
#include "join/split_batch.h"
#include "join/working_rows.h"
#include "platform/side_thread.h"

namespace {

// What a pass knows once both header lines are read.
struct pass_setup {
  int n_result = 0;
  int n_relation = 0;
  kozos_list shared;
  int n_shared = 0;
  std::string relation_file;
  std::string working_file;
  pass_shape shape;
  join_keys keys;  // for a natural join
  // The relation as cross_product and natural_join read it, made ready
  // before the pass file is made.
  relation_rows rows;
  relation_index index;
  side_worker worker;  // the second thread an engine shares its work with

  explicit pass_setup(int threads) : worker(threads) {}
};

// Sets `header` to the first line of the relation's scratch file `name`
// (empty for an empty file).
result read_relation_header(const scratch_files& scratch, const std::string& name,
                            std::string& header) {
  line_reader in;
  if (result failed = open_scratch(scratch, name, in); !failed.ok()) {
    return failed;
  }
  std::string_view line;
  in.read(line);
  header.assign(line);
  return in.status();
}

// Reads the relation's header line, finds the shared columns and what the
// choice of engine needs. A relation file that this run did not make counts
// as a relation without header or rows: nothing of it is read.
result set_up(const std::string& relation_file, const scratch_files& scratch, pass_columns& cols,
              pass_setup& setup) {
  setup.relation_file = relation_file;
  setup.shape.relation = made_by_run(scratch, relation_file);
  if (setup.shape.relation) {
    std::string header;
    if (result failed = read_relation_header(scratch, relation_file, header); !failed.ok()) {
      return failed;
    }
    setup.n_relation = read_columns(header, cols.relation_columns);
    setup.shape.relation_bytes = scratch_size(scratch, relation_file);
  }
  setup.n_shared = find_shared(cols.result_columns, setup.n_result, cols.relation_columns,
                               setup.n_relation, setup.shared);
  setup.shape.shared = setup.n_shared > 0;
  if (setup.shape.shared) {
    setup.keys = make_join_keys(setup.shared, setup.n_shared, setup.n_relation);
  }
  return success();
}

// Tells a pass's watch, when given, how far the pass has come.
struct pass_teller {
  const pass_watch& watch;
  const line_reader& work;
  const working_rows& batches;
  const line_writer& out;
  const std::uint64_t header;  // the lines of the pass file before its rows
  const std::uint64_t before;  // the bytes of the file before the header line
  pass_counts counts;

  void count() {
    counts.rows_read = batches.lines_read();
    counts.bytes_read = work.consumed();
    counts.rows_written = out.lines() - header;
    counts.bytes_written = out.written() - before;
  }

  void tell() {
    if (watch) {
      count();
      watch(counts);
    }
  }

  // While the relation is split, the working rows are read on another
  // thread: the counts of what is read and written stay as they were.
  void tell_step(pass_step step, std::uint64_t done, std::uint64_t total) {
    if (watch) {
      if (step != pass_step::splitting) {
        count();
      }
      counts.step = step;
      counts.step_done = done;
      counts.step_total = total;
      watch(counts);
    }
  }
};

// What an engine is given: the pass, its working rows, and where its rows go.
struct engine_run {
  pass_setup& setup;
  scratch_files& scratch;
  const join_limits& limits;
  working_rows& batches;
  line_writer& out;
  pass_teller& teller;
};

// no_rows: takes every working row, joining none.
result take_rows(engine_run& run) {
  while (run.batches.next()) {
    run.teller.tell();
  }
  return run.batches.status();
}

// cross_product: writes each working row once with each relation row, held
// in memory (see make_ready), appended whole after ",".
result join_cross(engine_run& run) {
  const relation_rows& rows = run.setup.rows;
  while (run.batches.next()) {
    run.teller.tell();
    for (std::string_view row : run.batches.rows()) {
      for (std::size_t r = 0; r < row_count(rows); ++r) {
        run.out.write_line(row, ",", row_at(rows, r));
      }
    }
  }
  return run.batches.status();
}

// Writes `row` once with each row of the relation file appended whole after
// ",", reading the file from its start.
result write_streamed_cross(const engine_run& run, std::string_view row) {
  line_reader in;
  if (result failed = open_scratch(run.scratch, run.setup.relation_file, in); !failed.ok()) {
    return failed;
  }
  std::string_view line;
  in.read(line);  // the header
  std::vector<std::string_view> lines;
  while (in.read_batch(lines, kLineBatch)) {
    for (std::string_view relation_row : lines) {
      if (relation_row.empty()) {
        return in.status();
      }
      run.out.write_line(row, ",", relation_row);
    }
  }
  return in.status();
}

// streamed_cross: the cross product, the relation read from its file for
// each working row.
result join_streamed_cross(engine_run& run) {
  while (run.batches.next()) {
    run.teller.tell();
    for (std::string_view row : run.batches.rows()) {
      if (result failed = write_streamed_cross(run, row); !failed.ok()) {
        return failed;
      }
    }
  }
  return run.batches.status();
}

// Room that write_natural reuses from batch to batch.
struct natural_buffers {
  std::vector<row_key> keys;
  std::vector<std::string_view> fields;
  std::string suffix;
  line_buffer joined;  // for the half of a batch joined on the second thread
};

// Writes each of `rows`, in order, once with the unshared fields of each
// relation row in `index` that agrees with it on every shared column, in
// file order.
template <class Out>
void write_natural(const join_keys& keys, const relation_index& index,
                   std::span<const std::string_view> rows, natural_buffers& room, Out& out) {
  room.keys.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    working_key(keys, rows[i], room.fields, room.keys[i]);
  }
  index.visit_matches(room.keys, [&](std::size_t i, std::string_view relation_row) {
    unshared_suffix(keys, relation_row, room.fields, room.suffix);
    out.write_line(rows[i], room.suffix);
  });
}

// natural_join: joins each batch of working rows with the relation's
// index (see make_ready), half on each thread when large.
result join_natural(engine_run& run) {
  const pass_setup& setup = run.setup;
  natural_buffers room[2];
  while (run.batches.next()) {
    run.teller.tell();
    write_split_batch(run.setup.worker, run.batches.rows(), room[1].joined, run.out,
                      [&](std::size_t, auto part, int lane, auto& to) {
                        write_natural(setup.keys, setup.index, part, room[lane], to);
                      });
  }
  return run.batches.status();
}

// Makes the relation ready for engine `how` before the pass file is made:
// loads it for cross_product, indexes it whole for natural_join, within
// the whole index. Ends with fit::too_large when the index would not fit.
fit_result make_ready(engine how, pass_setup& setup, const scratch_files& scratch,
                      const join_limits& limits) {
  if (how == engine::cross_product) {
    return {load_relation(scratch, setup.relation_file, setup.rows)};
  }
  if (how == engine::natural_join) {
    return setup.index.build(scratch, relation_block{setup.relation_file},
                             setup.keys.relation_key_cols,
                             std::min(limits.memory, limits.whole_index), setup.worker);
  }
  return {};
}

// Runs engine `how` over the pass.
fit_result run_engine(engine how, engine_run& run) {
  pass_setup& setup = run.setup;
  switch (how) {
    case engine::no_rows:
      return {take_rows(run)};
    case engine::cross_product:
      return {join_cross(run)};
    case engine::streamed_cross:
      return {join_streamed_cross(run)};
    case engine::natural_join:
      return {join_natural(run)};
    case engine::natural_partitioned:
      run.teller.tell();
      return join_partitioned(setup.relation_file, setup.working_file, setup.keys, run.batches,
                              run.scratch, run.limits, setup.worker, run.out,
                              [&] { run.teller.tell(); });
    case engine::natural_in_parts:
      break;
  }
  run.teller.tell();
  return {join_in_parts(setup.relation_file, setup.keys, run.batches, run.scratch, run.limits,
                        run.out, [&](pass_step step, std::uint64_t done, std::uint64_t total) {
                          run.teller.tell_step(step, done, total);
                        })};
}

// Notes in `shape` that engine `how` found part way that the rows do not fit.
void note_too_large(engine how, pass_shape& shape) {
  if (how == engine::natural_join) {
    shape.index_too_large = true;
  } else {
    shape.partitions_too_large = true;
  }
}

// The file a pass writes its rows to: its own pass file, or the file that
// `target` gave.
struct pass_out {
  const pass_target& target;
  line_writer own;
  line_writer* out = &own;
  std::uint64_t before = 0;  // the bytes that `out` held before the header line

  bool direct() const { return out != &own; }
};

// Creates the pass file in `to.own`, points `to.out` at where the rows go
// (the file `to.target` gives, the pass file then closed empty) and writes
// the header line there.
result start_pass_file(scratch_files& scratch, const pass_columns& cols, const pass_setup& setup,
                       pass_out& to) {
  if (result failed = create_scratch(scratch, std::string(kPassFile), to.own); !failed.ok()) {
    return failed;
  }
  if (line_writer* direct = to.target ? to.target() : nullptr) {
    if (result failed = to.own.close(); !failed.ok()) {
      return failed;
    }
    to.out = direct;
  }
  to.before = to.out->written();
  to.out->write_line(fejresz(cols.result_columns, setup.n_result, cols.relation_columns,
                             setup.n_relation, setup.shared, setup.n_shared));
  return success();
}

// The row loop: creates the pass file and writes the joined rows of every
// working row to it, with the engine that choose_engine picks. An engine
// that finds part way that the rows do not fit, while the relation is made
// ready or while it runs, has written nothing: what it found is noted, and
// the engine chosen next takes the pass over.
result join_rows(line_reader& work, pass_setup& setup, scratch_files& scratch,
                 const pass_columns& cols, const join_limits& limits, pass_out& to,
                 const pass_watch& watch) {
  engine how = choose_engine(setup.shape, limits);
  for (;;) {
    fit_result ready = make_ready(how, setup, scratch, limits);
    if (!ready.status.ok()) {
      return ready.status;
    }
    if (ready.outcome == fit::done) {
      break;
    }
    note_too_large(how, setup.shape);
    how = choose_engine(setup.shape, limits);
  }
  if (result failed = start_pass_file(scratch, cols, setup, to); !failed.ok()) {
    return failed;
  }
  line_writer& out = *to.out;
  // The natural engines read the working rows by key, in large batches.
  const bool by_key = setup.shape.shared;
  if (by_key) {
    work.read_ahead(kReadAhead);
  }
  working_rows batches(work, by_key ? kKeyBatch : kLineBatch);
  // The pass file's header line is written; the working result's is read.
  pass_teller teller{watch, work, batches, out, out.lines(), to.before, {}};
  engine_run run{setup, scratch, limits, batches, out, teller};
  for (;;) {
    teller.counts.used = how;
    teller.counts.cross = how == engine::cross_product || how == engine::streamed_cross;
    fit_result ran = run_engine(how, run);
    if (!ran.status.ok() || ran.outcome == fit::done) {
      return ran.status;
    }
    note_too_large(how, setup.shape);
    how = choose_engine(setup.shape, limits);
  }
}

// Returns `limits` for a pass of `bytes` bytes (both files): one thread for
// a small one.
join_limits pass_limits(const join_limits& limits, std::uint64_t bytes) {
  join_limits pass = limits;
  if (bytes < limits.two_threads) {
    pass.threads = 1;
  }
  return pass;
}

}  // namespace

result join_pass(const std::string& relation_file, scratch_files& scratch, pass_columns& cols,
                 const join_limits& given, const pass_watch& watch, const pass_target& target) {
  const std::string result_name(kResultFile);
  const std::string pass_name(kPassFile);

  line_reader work;
  work.use_mapping(true);
  if (result failed = open_scratch(scratch, result_name, work); !failed.ok()) {
    return failed;
  }
  std::string_view line;
  work.read(line);
  const join_limits limits = pass_limits(
      given, scratch_size(scratch, result_name) +
                 (made_by_run(scratch, relation_file) ? scratch_size(scratch, relation_file) : 0));
  pass_setup setup(limits.threads);
  setup.working_file = result_name;
  setup.n_result = read_columns(line, cols.result_columns);
  if (result failed = set_up(relation_file, scratch, cols, setup); !failed.ok()) {
    return failed;
  }

  pass_out to{target, {}};
  if (result failed = join_rows(work, setup, scratch, cols, limits, to, watch); !failed.ok()) {
    return failed;
  }
  work.close();

  // The empty line that ends the working result stops the next pass's rows.
  to.out->write_line("");
  if (to.direct()) {
    return to.out->status();  // the target's owner closes it
  }
  if (result failed = to.own.close(); !failed.ok()) {
    return failed;
  }
  return move_scratch(scratch, pass_name, result_name);
}
