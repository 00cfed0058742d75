#include "run/output.h"

#include "formats/scratch_names.h"
#include "io/file_place.h"
#include "io/line_copy.h"
#include "io/line_reader.h"
#include "io/line_writer.h"
#include "platform/signals.h"

#include <new>
#include <system_error>
#include <thread>

namespace {

result output_failure(const std::string& name, std::error_code error) {
  return result{
      name, error.message(), true,
      error == std::errc::no_space_on_device ? failure_kind::no_space : failure_kind::write};
}

// Marks a failure to write the output file as such.
result on_output(result failed) {
  failed.on_output = true;
  return failed;
}

// Marks `failed`, a failure while the output file was written, as one of
// the output file when it is a write's: the output is the one file written.
result on_output_when_written(result failed) {
  return is_write_failure(failed) ? on_output(failed) : failed;
}

// Writes the output file's first part to `out`: the input, then an empty
// line (whose write failure the next copy reports). `dir` is where a
// relative input path is taken.
result write_input_part(const user_file& input, const directory& dir, line_writer& out) {
  line_reader in;
  if (result failed = in.open(dir, input.path, input.name, true); !failed.ok()) {
    return failed;
  }
  if (result failed = copy_as_lines(in, out); !failed.ok()) {
    return failed;
  }
  out.write_line("");
  return success();
}

// Writes the output file's second part to `out`: the working result.
result write_result_part(const scratch_files& scratch, line_writer& out) {
  line_reader in;
  if (result failed = open_scratch(scratch, std::string(kResultFile), in); !failed.ok()) {
    return failed;
  }
  return copy_as_lines(in, out);
}

// Writes the output file's lines to `out`: the input, an empty line, the
// working result.
result write_lines(const user_file& input, const scratch_files& scratch, line_writer& out) {
  if (result failed = write_input_part(input, scratch.dir, out); !failed.ok()) {
    return failed;
  }
  return write_result_part(scratch, out);
}

// Writes a FIFO or a character device in place.
result write_stream(const user_file& input, const user_file& output, const scratch_files& scratch) {
  line_writer out;
  if (!out.create(scratch.dir, output.path, output.name, create_mode::existing, {}).ok()) {
    return output_failure(output.name, out.error());
  }
  result written = write_lines(input, scratch, out);
  result closed = out.close();
  if (!written.ok()) {
    return on_output_when_written(written);
  }
  return closed.ok() ? closed : on_output(closed);
}

// The output file while it is written under a temporary name in `dir`:
// recorded for an interruption to remove, and removed when the run gives it
// up (a failure, or an exception on the way) instead of renaming it into place.
struct temporary_output {
  const directory& dir;
  std::string name;
  bool pending = false;

  explicit temporary_output(const directory& in) : dir(in) {}
  temporary_output(const temporary_output&) = delete;
  temporary_output& operator=(const temporary_output&) = delete;
  ~temporary_output() {
    if (pending) {
      interrupt_guard guard;
      (void)remove_name(dir, name);
      record_temporary_output({}, {});
    }
  }

  // Creates the file under a fresh name, opened in `out` (see
  // line_writer::create_temporary).
  result create(line_writer& out, const std::string& shown, std::optional<unsigned> mode) {
    name.reserve(64);  // no allocation between making the file and recording it
    interrupt_guard guard;
    result made = out.create_temporary(dir, shown, mode, name);
    pending = made.ok();
    if (pending) {
      record_temporary_output(dir, name);
    }
    return made;
  }

  // Renames the file over `to` in `dir`.
  std::error_code place(const std::string& to) {
    interrupt_guard guard;
    std::error_code error = rename_name(dir, name, to);
    if (!error) {
      pending = false;
      record_temporary_output({}, {});
    }
    return error;
  }
};

// A regular output file while it is written under a temporary name beside
// where it goes. It stays where it is made: `temp` holds `place.dir`.
struct replacement {
  file_place place;
  line_writer out;
  temporary_output temp{place.dir};
  bool rows_in = false;             // the last pass wrote the working result into `out`
  std::optional<file_id> replaces;  // the regular file found at `place`, if any
};

// Returns whether `output` is a FIFO or a character device, written in place.
bool is_stream(const user_file& output, const scratch_files& scratch) {
  file_status status;
  return !stat_name(scratch.dir, output.path, true, status) &&
         (status.kind == file_kind::fifo || status.kind == file_kind::char_device);
}

// Finds where `output` finally leads and creates its temporary file there,
// with the final mode (the replaced file's, else 0666 less the umask).
result begin_replacement(const user_file& output, const scratch_files& scratch, replacement& r) {
  if (std::error_code error = final_place_of(scratch.dir, output.path, r.place)) {
    return output_failure(output.name, error);
  }
  file_status old;
  std::error_code error = stat_name(r.place.dir, r.place.name, false, old);
  std::optional<unsigned> mode;
  if (!error && old.kind == file_kind::regular) {
    mode = old.permissions;  // the file keeps its permissions
    r.replaces = id_of(old);
  }
  if (!r.temp.create(r.out, output.name, mode).ok()) {
    return output_failure(output.name, r.out.error());
  }
  return success();
}

// Writes the end of the output file after the working result that the last
// pass wrote into it: the last empty line, as copying the result would.
result end_rows(line_writer& out) {
  out.write_line("");
  return out.status();
}

// The smallest output whose flush to the disk runs on a thread of its own,
// beside what the run does meanwhile.
constexpr std::uint64_t kSyncBeside = std::uint64_t{1} << 20;

// Flushes `out` to the disk; where it holds kSyncBeside bytes or more and
// `meanwhile` is given, on a second thread while `meanwhile` runs on this
// one. Returns what the flush gave.
result sync_beside(line_writer& out, const std::function<void()>& meanwhile) {
  auto one_after_the_other = [&] {
    result synced = out.sync();
    if (meanwhile && synced.ok()) {
      meanwhile();
    }
    return synced;
  };
  if (!meanwhile || out.written() < kSyncBeside) {
    return one_after_the_other();
  }
  result synced;
  std::thread flusher;
  try {
    flusher = start_worker([&] { synced = out.sync(); });
  } catch (const std::system_error&) {
    return one_after_the_other();  // the system gives no second thread
  }
  try {
    meanwhile();
  } catch (...) {
    flusher.join();
    throw;
  }
  flusher.join();
  return synced;
}

// Ends the temporary file whose first part gave `first`: writes the working
// result after it (unless it is in already), flushes it to the disk and renames it over the output,
// and flushes the rename too. On a failure the file is given up.
result end_replacement(result first, const user_file& output, const scratch_files& scratch,
                       replacement& r, const std::function<void()>& meanwhile) {
  auto give_up = [&](result failed) {
    r.out.abandon();
    return failed;  // `r.temp` removes the file
  };
  if (first.ok()) {
    first = r.rows_in ? end_rows(r.out) : write_result_part(scratch, r.out);
  }
  if (!first.ok()) {
    return give_up(on_output_when_written(first));
  }
  if (result failed = sync_beside(r.out, meanwhile); !failed.ok()) {
    return give_up(on_output(failed));
  }
  if (result failed = r.out.close(false); !failed.ok()) {
    return give_up(on_output(failed));
  }
  if (std::error_code failed = r.temp.place(r.place.name)) {
    return give_up(output_failure(output.name, failed));
  }
  if (std::error_code failed = sync_directory(r.place.dir)) {
    return output_failure(output.name, failed);
  }
  return success();
}

}  // namespace

result write_output(const user_file& input, const user_file& output, const scratch_files& scratch) {
  if (is_stream(output, scratch)) {
    return write_stream(input, output, scratch);
  }
  replacement r;
  if (result failed = begin_replacement(output, scratch, r); !failed.ok()) {
    return failed;
  }
  result first = write_input_part(input, scratch.dir, r.out);
  return end_replacement(first, output, scratch, r, {});
}

// The smallest input whose copy starts the output file on a second thread,
// beside the split and the joins. A smaller one is copied at once: the
// thread would cost more than it saves.
constexpr std::uint64_t kCopyBeside = std::uint64_t{1} << 20;

// The bytes of joined rows after which their write-back is started.
constexpr std::uint64_t kWriteBackStep = std::uint64_t{8} << 20;

// The file and the thread that writes its first part; `first` is what that
// part gave, read once the thread has ended.
struct early_output::state {
  replacement r;
  result first;
  std::thread worker;
  bool out_of_memory = false;
};

early_output::early_output() = default;

early_output::~early_output() {
  if (started) {
    if (started->worker.joinable()) {
      started->worker.join();
    }
    started->r.out.abandon();  // closed first: the file is then removed
  }
}

void start_output(const user_file& input, const user_file& output, const scratch_files& scratch,
                  early_output& early) {
  if (is_stream(output, scratch)) {
    return;
  }
  auto s = std::make_unique<early_output::state>();
  if (!begin_replacement(output, scratch, s->r).ok()) {
    return;  // `s` removes whatever was made; the failure comes again later
  }
  file_status status;
  if (!stat_name(scratch.dir, input.path, true, status) && status.size < kCopyBeside) {
    s->first = write_input_part(input, scratch.dir, s->r.out);
    early.started = std::move(s);
    return;
  }
  early_output::state* job = s.get();
  const directory& dir = scratch.dir;  // only read, never changed, while the thread runs
  try {
    s->worker = start_worker([job, input, &dir] {
      try {
        job->first = write_input_part(input, dir, job->r.out);
        if (job->first.ok()) {
          // On the disk early, so that the last flush has only the rest to write.
          job->first = job->r.out.sync();
        }
        if (job->r.replaces) {
          // The cached pages of the file replaced would go as the rename
          // replaces it, at the run's end; here they go beside the join.
          drop_cached_pages(job->r.place.dir, job->r.place.name, *job->r.replaces);
        }
      } catch (const std::bad_alloc&) {
        job->out_of_memory = true;
      }
    });
  } catch (const std::system_error&) {
    s->r.out.abandon();
    return;  // no second thread: the output is written after the join
  }
  early.started = std::move(s);
}

line_writer* output_rows_writer(early_output& early) {
  early_output::state* s = early.started.get();
  if (!s) {
    return nullptr;
  }
  if (s->worker.joinable()) {
    s->worker.join();
  }
  if (s->out_of_memory || !s->first.ok()) {
    s->r.out.abandon();
    early.started.reset();  // removes the file
    return nullptr;
  }
  s->r.rows_in = true;
  // The rows are on their way to the disk while the join goes on.
  s->r.out.write_back_every(kWriteBackStep);
  return &s->r.out;
}

result finish_output(const user_file& input, const user_file& output, const scratch_files& scratch,
                     early_output& early, const std::function<void()>& meanwhile) {
  std::unique_ptr<early_output::state> s = std::move(early.started);
  if (!s) {
    return write_output(input, output, scratch);
  }
  if (s->worker.joinable()) {
    s->worker.join();
  }
  if (s->out_of_memory || !s->first.ok()) {
    s->r.out.abandon();
    s.reset();  // removes the file, so that the run starts over as it would have
    return write_output(input, output, scratch);
  }
  return end_replacement(success(), output, scratch, s->r, meanwhile);
}
