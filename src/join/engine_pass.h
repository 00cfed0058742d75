#ifndef NATJOIN_JOIN_ENGINE_PASS_H_
#define NATJOIN_JOIN_ENGINE_PASS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "io/line_reader.h"
#include "io/line_writer.h"
#include "io/scratch.h"
#include "join/engine.h"
#include "join/join_keys.h"
#include "join/join_limits.h"
#include "join/pass_counts.h"
#include "join/working_rows.h"
#include "platform/side_thread.h"

// What every engine needs of a pass: the engines share one shape of pass,
// which join_pass sets up once and each engine's steps are handed.

// The relation of a pass, measured once, before an engine is chosen.
struct relation_facts {
  std::string file;         // its scratch file
  std::uint64_t bytes = 0;  // the file's size; 0 when the run did not make it
  int columns = 0;          // in its header line
};

// What an engine's prepare step makes ready for its run step; each engine
// keeps its own kind.
struct engine_state {
  virtual ~engine_state() = default;
};

// The pass an engine joins.
struct engine_pass {
  const relation_facts& relation;
  const join_keys& keys;  // for a natural join
  const std::string& working_file;
  scratch_files& scratch;
  const join_limits& limits;
  side_worker& worker;  // the second thread an engine shares its work with
  std::unique_ptr<engine_state> ready;
};

// Tells a pass's watch, when given, how far the pass has come.
struct pass_teller {
  const pass_watch& watch;
  const line_reader& work;
  const working_rows& batches;
  const line_writer& out;
  const std::uint64_t header;  // the lines of the pass file before its rows
  const std::uint64_t before;  // the bytes of the file before the header line
  pass_counts counts;

  // Tells the counts as they are now.
  void tell() {
    if (watch) {
      count();
      watch(counts);
    }
  }

  // Tells the step of a pass joined in parts. While the relation is split,
  // the working rows are read on another thread: the counts of what is
  // read and written stay as they were.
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

 private:
  void count() {
    counts.rows_read = batches.lines_read();
    counts.bytes_read = work.consumed();
    counts.rows_written = out.lines() - header;
    counts.bytes_written = out.written() - before;
  }
};

// Where an engine's run step takes the working rows from and writes the
// joined rows to, and who is told how far it has come.
struct pass_output {
  working_rows& rows;
  line_writer& out;
  pass_teller& teller;
};

#endif  // NATJOIN_JOIN_ENGINE_PASS_H_
