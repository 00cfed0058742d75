#include "run/output.h"

#include "formats/scratch_names.h"
#include "io/file_place.h"
#include "io/line_copy.h"
#include "io/line_reader.h"
#include "io/line_writer.h"
#include "io/utf8_path.h"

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
  std::string temp;
  if (!out.create_temporary(place.dir, output.name, mode, temp).ok()) {
    return output_failure(output.name, out.error());
  }
  auto give_up = [&](result failed) {
    out.abandon();
    (void)remove_name(place.dir, temp);
    return failed;
  };
  if (result failed = write_lines(input, scratch, out); !failed.ok()) {
    return give_up(failed.file == output.name ? on_output(failed) : failed);
  }
  if (result failed = out.close(true); !failed.ok()) {
    return give_up(on_output(failed));
  }
  if (std::error_code failed = rename_name(place.dir, temp, utf8_path(place.name))) {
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
