#include "run/output.h"

#include "formats/scratch_names.h"
#include "io/file_place.h"
#include "io/line_copy.h"
#include "io/line_reader.h"
#include "io/line_writer.h"
#include "io/utf8_path.h"
#include "platform/signals.h"

namespace {

result output_failure(const std::string& name, std::error_code error) {
  return result{name, error.message(), true};
}

// Marks a failure to write the output file as such.
result on_output(result failed) {
  failed.on_output = true;
  return failed;
}

// Writes the output file's lines to `out`: the input, an empty line, the
// working result.
result write_lines(const user_file& input, const scratch_files& scratch, line_writer& out) {
  line_reader in;
  if (result failed = in.open(scratch.dir, input.path, input.name, true); !failed.ok()) {
    return failed;
  }
  if (result failed = copy_as_lines(in, out); !failed.ok()) {
    return failed;
  }
  out.write_line("");
  if (result failed = open_scratch(scratch, std::string(kResultFile), in); !failed.ok()) {
    return failed;
  }
  return copy_as_lines(in, out);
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
    return written.file == output.name ? on_output(written) : written;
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
    std::error_code error = rename_name(dir, name, utf8_path(to));
    if (!error) {
      pending = false;
      record_temporary_output({}, {});
    }
    return error;
  }
};

// Writes a regular file under a temporary name in `place` and renames it
// over `place.name`, each step flushed to the disk.
result replace_file(const user_file& input, const user_file& output, const file_place& place,
                    const scratch_files& scratch) {
  file_status old;
  std::error_code error = stat_name(place.dir, utf8_path(place.name), false, old);
  std::optional<unsigned> mode;
  if (!error && old.kind == file_kind::regular) {
    mode = old.permissions;  // the file keeps its permissions
  }
  line_writer out;
  temporary_output temp(place.dir);
  if (!temp.create(out, output.name, mode).ok()) {
    return output_failure(output.name, out.error());
  }
  auto give_up = [&](result failed) {
    out.abandon();
    return failed;  // `temp` removes the file
  };
  if (result failed = write_lines(input, scratch, out); !failed.ok()) {
    return give_up(failed.file == output.name ? on_output(failed) : failed);
  }
  if (result failed = out.close(true); !failed.ok()) {
    return give_up(on_output(failed));
  }
  if (std::error_code failed = temp.place(place.name)) {
    return give_up(output_failure(output.name, failed));
  }
  if (std::error_code failed = sync_directory(place.dir)) {
    return output_failure(output.name, failed);
  }
  return success();
}

}  // namespace

result write_output(const user_file& input, const user_file& output, const scratch_files& scratch) {
  file_status status;
  if (!stat_name(scratch.dir, output.path, true, status) &&
      (status.kind == file_kind::fifo || status.kind == file_kind::char_device)) {
    return write_stream(input, output, scratch);
  }
  file_place place;
  if (std::error_code error = final_place_of(scratch.dir, output.path, place)) {
    return output_failure(output.name, error);
  }
  return replace_file(input, output, place, scratch);
}
