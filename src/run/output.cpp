#include "run/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "formats/scratch_names.h"
#include "io/line_copy.h"
#include "io/line_reader.h"
#include "io/line_writer.h"
#include "platform/signals.h"

namespace fs = std::filesystem;

namespace {

result output_failure(const std::string& name, const std::string& reason) {
  return result{name, reason, true};
}

// The output file while it is written under a temporary name: recorded for
// an interruption to remove, and removed when the run gives it up (a failure,
// or an exception on the way) instead of renaming it into place.
struct temporary_output {
  fs::path path;
  bool pending = false;

  temporary_output() = default;
  temporary_output(const temporary_output&) = delete;
  temporary_output& operator=(const temporary_output&) = delete;
  ~temporary_output() {
    if (pending) {
      interrupt_guard guard;
      std::remove(path.c_str());
      record_temporary_output({}, {});
    }
  }

  // Creates the file exclusively in `out`; returns false when it cannot.
  bool create(line_writer& out) {
    directory dir;
    [[maybe_unused]] std::error_code ignored = open_directory(directory{}, path.parent_path(), dir);
    interrupt_guard guard;
    pending = out.create(path, true);
    if (pending) {
      record_temporary_output(dir, path.filename().string());
    }
    return pending;
  }

  // Renames the file over `to`; returns false (errno set) when it cannot.
  bool place(const fs::path& to) {
    interrupt_guard guard;
    errno = 0;
    if (std::rename(path.c_str(), to.c_str()) != 0) {
      return false;
    }
    pending = false;
    record_temporary_output({}, {});
    return true;
  }
};

}  // namespace

result write_output(const user_file& input, const user_file& output, const scratch_files& scratch) {
  line_writer out;
  temporary_output temp;
  for (int attempt = 0; !out.is_open(); ++attempt) {
    temp.path = output.path;
    temp.path += ".natjoin-" + std::to_string(attempt) + ".part";
    if (!temp.create(out) && (out.error() != EEXIST || attempt == 99)) {
      return output_failure(output.name, std::strerror(out.error()));
    }
  }
  auto give_up = [&](result failed) {
    out.abandon();
    return failed;  // `temp` removes the file
  };

  line_reader in;
  if (!in.open(input.path, true)) {
    return give_up(open_failure(input.name, in.error()));
  }
  copy_as_lines(in, out);
  if (in.failed()) {
    return give_up(read_failure(input.name, in.error()));
  }
  out.write_line("");

  const std::string result_name(kResultFile);
  if (!in.open(scratch_path(scratch, result_name), false)) {
    return give_up(open_failure(result_name, in.error()));
  }
  copy_as_lines(in, out);
  if (in.failed()) {
    return give_up(read_failure(result_name, in.error()));
  }
  in.close();

  if (!out.close()) {
    return give_up(output_failure(output.name, std::strerror(out.error())));
  }
  // Keep the permissions of a file that the output replaces.
  std::error_code error;
  fs::file_status old = fs::status(output.path, error);
  if (!error && fs::is_regular_file(old)) {
    fs::permissions(temp.path, old.permissions(), error);
  }
  if (!temp.place(output.path)) {
    return give_up(output_failure(output.name, std::strerror(errno)));
  }
  return success();
}
