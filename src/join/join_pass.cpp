#include "join/join_pass.h"

#include <memory>
#include <optional>

#include "formats/scratch_names.h"
#include "io/line_reader.h"
#include "io/line_writer.h"
#include "join/batch_sizes.h"
#include "join/engine_pass.h"
#include "join/join_keys.h"
#include "join/shared_columns.h"
#include "join/working_rows.h"
#include "platform/side_thread.h"

namespace {

// What a pass knows once both header lines are read, measured once and
// handed to every engine.
struct pass_setup {
  int n_result = 0;
  relation_facts relation;
  kozos_list shared;
  int n_shared = 0;
  std::string working_file;
  pass_shape shape;
  join_keys keys;  // for a natural join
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

// Reads the relation's header line, finds the shared columns and measures
// what the choice of engine needs. A relation file that this run did not
// make counts as a relation without header or rows: nothing of it is read.
result set_up(const std::string& relation_file, const scratch_files& scratch, pass_columns& cols,
              pass_setup& setup) {
  setup.relation.file = relation_file;
  setup.shape.relation = made_by_run(scratch, relation_file);
  if (setup.shape.relation) {
    std::string header;
    if (result failed = read_relation_header(scratch, relation_file, header); !failed.ok()) {
      return failed;
    }
    setup.relation.columns = read_columns(header, cols.relation_columns);
    setup.relation.bytes = scratch_size(scratch, relation_file);
    setup.shape.relation_bytes = setup.relation.bytes;
  }
  setup.n_shared = find_shared(cols.result_columns, setup.n_result, cols.relation_columns,
                               setup.relation.columns, setup.shared);
  setup.shape.shared = setup.n_shared > 0;
  if (setup.shape.shared) {
    setup.keys = make_join_keys(setup.shared, setup.n_shared, setup.relation.columns);
  }
  return success();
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
                             setup.relation.columns, setup.shared, setup.n_shared));
  return success();
}

// What the row loop works with once the pass file is made.
struct pass_rows {
  line_reader& work;
  pass_out& to;
  const pass_watch& watch;
  std::optional<working_rows> batches;
  std::optional<pass_teller> teller;
};

// Creates the pass file and readies the working rows for an engine, once.
result start_rows(const pass_setup& setup, scratch_files& scratch, const pass_columns& cols,
                  pass_rows& rows) {
  if (rows.batches) {
    return success();
  }
  if (result failed = start_pass_file(scratch, cols, setup, rows.to); !failed.ok()) {
    return failed;
  }
  line_writer& out = *rows.to.out;
  // The natural engines read the working rows by key, in large batches
  // unless the file is small.
  const bool by_key = setup.shape.shared;
  std::size_t batch = kLineBatch;
  if (by_key) {
    rows.work.read_ahead(kReadAhead);
    std::uint64_t bytes = kReadAhead;
    batch = key_batch(rows.work.size(bytes) ? bytes : kReadAhead);
  }
  rows.batches.emplace(rows.work, batch);
  // The pass file's header line is written; the working result's is read.
  rows.teller.emplace(
      pass_teller{rows.watch, rows.work, *rows.batches, out, out.lines(), rows.to.before, {}});
  // Joined rows are counted as they are written, not per batch of working
  // rows: one working row of a cross product may write for minutes.
  if (rows.watch) {
    out.on_flush([&teller = *rows.teller] { teller.tell(); });
  }
  return success();
}

// Removes the relation file of a run's last pass once the engine holds its
// rows: no later pass reads it. Its cached pages go on a background thread
// while the rows are joined, not at the run's end.
void let_go_of_relation(scratch_files& scratch, const std::string& relation_file) {
  auto holds = std::make_shared<std::vector<file_hold>>();
  remove_now(scratch, relation_file, holds.get());
  if (!holds->empty()) {
    run_in_background([holds] { holds->clear(); });
  }
}

// The row loop: the engine that choose_member picks makes the relation
// ready, then the pass file is made and the engine writes the joined rows
// of every working row to it. An engine that finds, while it makes ready
// or while it runs, that the rows do not fit has written nothing: that is
// noted in the pass's shape, and the engine chosen next takes over.
result join_rows(pass_setup& setup, scratch_files& scratch, const pass_columns& cols,
                 const join_limits& limits, pass_rows& rows) {
  struct stop_telling {
    const pass_out& to;
    ~stop_telling() { to.out->on_flush({}); }
  } until_return{rows.to};
  side_worker worker(limits.threads);
  for (;;) {
    const engine_member& member = choose_member(setup.shape, limits);
    engine_pass pass{setup.relation, setup.keys, setup.working_file, scratch, limits, worker, {}};
    fit_result step = member.prepare ? member.prepare(pass) : fit_result{};
    if (step.status.ok() && step.outcome == fit::done && member.holds_relation && rows.to.target &&
        limits.threads > 1) {
      let_go_of_relation(scratch, setup.relation.file);
    }
    if (step.status.ok() && step.outcome == fit::done) {
      if (result failed = start_rows(setup, scratch, cols, rows); !failed.ok()) {
        return failed;
      }
      rows.teller->counts.used = member.id;
      rows.teller->counts.cross = member.cross;
      pass_output output{*rows.batches, *rows.to.out, *rows.teller};
      step = member.run(pass, output);
    }
    if (step.status.ok() && step.outcome == fit::done && pass.ready && limits.threads > 1) {
      // What the engine holds goes back beside what the run does next; a
      // small pass's, at once.
      run_in_background([ready = std::shared_ptr<engine_state>(std::move(pass.ready))]() mutable {
        ready.reset();
      });
    }
    if (!step.status.ok() || step.outcome == fit::done) {
      return step.status;
    }
    setup.shape.too_large = setup.shape.too_large.with(member.id);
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
  wait_for_background();  // the memory of the pass before is given back

  line_reader work;
  // The working result stays as it is through the pass, which writes a new one.
  work.use_mapping(true);
  if (result failed = open_scratch(scratch, result_name, work); !failed.ok()) {
    return failed;
  }
  std::string_view line;
  work.read(line);
  pass_setup setup;
  setup.working_file = result_name;
  setup.n_result = read_columns(line, cols.result_columns);
  if (result failed = set_up(relation_file, scratch, cols, setup); !failed.ok()) {
    return failed;
  }
  const std::uint64_t working_bytes = scratch_size(scratch, result_name);
  const join_limits limits = pass_limits(given, working_bytes + setup.relation.bytes);

  pass_out to{target, {}};
  pass_rows rows{work, to, watch, {}, {}};
  if (result failed = join_rows(setup, scratch, cols, limits, rows); !failed.ok()) {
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
