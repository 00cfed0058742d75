#include "run/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "formats/scratch_names.h"
#include "io/line_copy.h"
#include "io/line_reader.h"
#include "io/line_writer.h"
#include "platform/streams.h"

namespace fs = std::filesystem;

namespace {

result output_failure(const std::string& name, const std::string& reason) {
  return result{name, reason, true};
}

}  // namespace

result write_output(const user_file& input, const user_file& output, const scratch_files& scratch) {
  line_writer out;
  fs::path temp;
  for (int attempt = 0; !out.is_open(); ++attempt) {
    temp = output.path;
    temp += ".natjoin-" + std::to_string(attempt) + ".part";
    if (!out.create(temp, true) && (out.error() != EEXIST || attempt == 99)) {
      return output_failure(output.name, std::strerror(out.error()));
    }
  }
  auto give_up = [&](result failed) {
    out.abandon();
    [[maybe_unused]] std::error_code ignored = remove_file(temp);
    return failed;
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
    fs::permissions(temp, old.permissions(), error);
  }
  if (std::error_code error = rename_replacing(temp, output.path)) {
    return give_up(output_failure(output.name, error.message()));
  }
  return success();
}
